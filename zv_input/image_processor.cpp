/*
 * Builds a chain of steps from a configured list of names and runs batches through it. `init`
 * looks each name up in a table of factory functions and appends the new step, so the configured
 * order is the running order. `process` feeds each step the previous step's result and releases
 * every batch once it has been used, on success and on failure alike.
 */
#include "zv_input/image_processor.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/image_colour_steps.h"
#include "zv_input/image_depth_segmenter.h"
#include "zv_input/image_geometry_steps.h"
#include "zv_input/image_noise_steps.h"
#include "zv_input/image_selection_steps.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace zv {
namespace {

template <typename Step>
image_processing_step* make_step(configuration& cfg) {
  return new Step(cfg);
}

struct step_entry {
  const char* name;  // as written in ip_step, letter case included
  image_processing_step* (*create)(configuration&);
};

// A step can be configured only if it has a row here; names are compared exactly, so "crcb" does
// not match "CrCb".
const step_entry step_table[] = {
    {"subregions", &make_step<image_subregion_splitter>},
    {"combine", &make_step<image_combiner>},
    {"greyscale", &make_step<image_greyscale_converter>},
    {"remove_odd", &make_step<odd_image_remover>},
    {"remove_even", &make_step<even_image_remover>},
    {"CrCb", &make_step<image_cr_cb_converter>},
    {"hue_saturation", &make_step<image_hue_saturation_converter>},
    {"downsample", &make_step<image_downsampler>},
    {"dep_seg", &make_step<image_depth_segmenter>},
    {"gaussian_noise", &make_step<image_gaussian_noise>},
    {"impulse_noise", &make_step<image_impulse_noise>},
};

const step_entry* find_step(const std::string& name) {
  for (const step_entry& entry : step_table)
    if (name == entry.name) return &entry;
  return nullptr;
}

}  // namespace

image_processor::image_processor() {}

image_processor::image_processor(configuration& cfg) { init(cfg); }

image_processor::~image_processor() {
  for (image_processing_step* step : steps) delete step;
}

// Appends to `steps` without clearing it, so a second call lengthens the chain.
void image_processor::init(configuration& cfg) {
  std::vector<std::string>* names = nullptr;
  if (!cfg.get_copy("ip_step", names) || !names) return;
  for (const std::string& name : *names) {
    const step_entry* entry = find_step(name);
    if (!entry) {
      std::cerr << "Unrecognised image processing step: " << name << std::endl;
      // An unknown name is skipped and the rest still run, so the step numbers in errors count
      // created steps, not configured names.
      continue;
    }
    // Holds the step until the vector has it, so that a failing push_back does not leak it.
    std::unique_ptr<image_processing_step> step(entry->create(cfg));
    steps.push_back(step.get());
    step.release();
  }
}

// Takes ownership of `batch` despite the reference: with at least one step it is released here, so
// it must be a heap batch the caller no longer uses. With no steps the same batch is returned.
std::vector<IplImage*>* image_processor::process(std::vector<IplImage*>& batch) {
  std::vector<IplImage*>* current = &batch;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::vector<IplImage*>* next = nullptr;
    try {
      next = steps[i]->process(current);
    } catch (const exception_l&) {
      release_batch(current);
      // An exception_l passes on unchanged; other standard exceptions, such as the combiner's
      // out_of_range, are turned into one that gives the step number.
      throw;
    } catch (const std::exception& e) {
      release_batch(current);
      ZV_RAISE("image_processor::process() : step " << i << " failed: " << e.what());
    } catch (...) {
      release_batch(current);
      throw;
    }
    // Possible because a step's result shares no images with its input.
    release_batch(current);
    current = next;
    // Callers use the result without testing it, so a step that yields no
    // batch ends the chain with an error rather than a null batch.
    if (!current) ZV_RAISE("image_processor::process() : step " << i << " yielded no batch");
  }
  return current;
}

}  // namespace zv
