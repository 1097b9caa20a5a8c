/*
 * Labels samples as they arrive. init sets up the shared pipeline and loads the saved classifier;
 * run then loops over obtaining a batch, processing it, extracting feature vectors into
 * pass_features and classifying each one. A vector belongs to that member from extraction until it
 * is classified, so the destructor frees what an exception leaves behind.
 */
#include "zv_modes/live_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"

#include <iostream>
#include <memory>

namespace zv {

live_system::live_system() {}

live_system::live_system(configuration& cfg) : live_system() {
  init(cfg);
  std::cout << "System initialisation complete" << std::endl;
}

live_system::~live_system() { release(); }

void live_system::release() {
  for (feature_vector* v : pass_features) delete v;
  pass_features.clear();
}

void live_system::init(configuration& cfg) {
  system_interface::init(cfg);
  // missing_part returns the error text, or null when the pipeline is complete, so learner is used
  // only after this test.
  if (const char* missing = missing_part(*this)) ZV_RAISE(missing);
  learner->unserialize();
  std::cout << "System initialisation complete" << std::endl;
}

void live_system::run() {
  std::cout << "Running live system" << std::endl;
  if (!pipeline_ready(*this)) return;
  std::cout << "Beginning extraction" << std::endl;
  for (;;) {
    std::vector<IplImage*>* batch = nullptr;
    if (!obtain_batch(*extractor, batch)) return;
    std::cout << "image loaded" << std::endl;
    std::vector<IplImage*>* processed = processor->process(*batch);
    std::cout << "image processed" << std::endl;
    extract_into(*this, processed, -1, pass_features);
    for (size_t i = 0; i < pass_features.size(); ++i) {
      std::cout << "classifying detected object: " << i << std::endl;
      std::unique_ptr<std::vector<double>> values(learner->classify(pass_features[i], false));
      delete pass_features[i];
      // Nulled at once: if a later classify throws, release() would otherwise delete this vector a
      // second time.
      pass_features[i] = nullptr;
      for (size_t j = 0; values && j < values->size(); ++j)
        std::cout << "parameter " << j << "was: " << (*values)[j] << std::endl;
    }
    pass_features.clear();
  }
}

}  // namespace zv
