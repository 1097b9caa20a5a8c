/*
 * Builds a model from a stream of samples and writes it to one file. init prepares the pipeline,
 * classifier and model and refuses an unusable output location; run takes posed samples one by
 * one, adds each to the model and serializes it after the last. Nothing is written before that
 * final step, so an exception on the way leaves no model file from this run.
 */
#include "zv_modes/model_builder_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_learners/classifier.h"
#include "zv_modes/model_mode_steps.h"
#include "zv_modes/recognition_pipeline.h"

#include <filesystem>
#include <iostream>

namespace zv {

model_builder_system::model_builder_system() : model_size(nullptr), model_loc(nullptr) {}

model_builder_system::model_builder_system(configuration& cfg) : model_builder_system() { init(cfg); }

model_builder_system::~model_builder_system() {}

void model_builder_system::init(configuration& cfg) {
  system_interface::init(cfg);
  if (const char* missing = missing_part(*this)) ZV_RAISE(missing);
  learner->unserialize();
  cfg.get_copy("model_size", model_size);
  cfg.get_copy("model_loc", model_loc);
  // Without a location the model could never be written: the whole run would
  // be lost at its last step.
  if (model_loc == nullptr || model_loc->empty())
    ZV_RAISE("Error no model location parameter entered for model builder system");
  // Tested here for the same reason: a folder would otherwise show up only when the finished model
  // is written.
  if (std::filesystem::is_directory(model_loc->front()))
    ZV_RAISE("model_builder_system::init() : model_loc \"" << model_loc->front()
                                                           << "\" is a folder; the model is written to a file");
  model.init(cfg);
  std::cout << "System initialisation complete" << std::endl;
}

void model_builder_system::run() {
  if (!pipeline_ready(*this)) return;
  if (model_size == nullptr) {
    std::cerr << "Model size was not specified before system was run" << std::endl;
    run_refused = true;  // no model is built: the run failed
    return;
  }
  std::cout << "Beginning extraction" << std::endl;
  int counter = 0;
  // The counter rises only after a sample was added, so after the loop it is the number of samples
  // in the model: three samples are numbered 0, 1 and 2 and leave it at 3.
  for (;; ++counter) {
    // Declared inside the loop so that each sample's images, rectangles and pose are freed before
    // the next is obtained.
    posed_sample sample;
    if (!next_posed_sample(*this, counter, sample)) break;
    const CvRect& rect = sample.rect();
    model.add_image_pair(sample.appearance(), sample.disparity(), sample.pose.get(), rect.x, rect.y);
    std::cout << "model updated" << std::endl;
  }
  if (counter == 0)
    ZV_RAISE("model_builder_system::run() : no sample was added to the model, so no model is "
             "written to \""
             << model_loc->at(0) << "\"");
  std::cout << "Serializing model" << std::endl;
  model.serialize(model_loc->at(0));
}

}  // namespace zv
