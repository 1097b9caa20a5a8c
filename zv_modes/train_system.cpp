/*
 * Training run in one pass: init() fetches the label list and output_parameters on top of the base
 * settings, then run() collects the feature vectors, builds the label matrix and passes both to
 * the learner before having it serialize. init() has to succeed before run(), which dereferences
 * class_vector.
 */
#include "zv_modes/train_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"

#include <cstdio>
#include <iostream>

namespace zv {

train_system::train_system() : training_vectors(nullptr), class_vector(nullptr), output_parameters(1) {}

train_system::train_system(configuration& cfg) : train_system() {
  try {
    init(cfg);
  } catch (...) {
    // The delegated constructor has already finished, so the destructor runs too after the
    // rethrow. release() nulls its pointer, which makes that second call do nothing.
    release();
    throw;
  }
}

train_system::~train_system() { release(); }

void train_system::release() {
  if (training_vectors == nullptr) return;
  for (feature_vector* v : *training_vectors) delete v;
  delete training_vectors;
  training_vectors = nullptr;
}

void train_system::init(configuration& cfg) {
  system_interface::init(cfg);
  if (const char* missing = missing_part(*this)) ZV_RAISE(missing);
  class_vector = required_labels(cfg, "train_system::init()");
  cfg.get_copy("output_parameters", output_parameters);
  std::cout << "System initialisation complete" << std::endl;
}

void train_system::run() {
  std::cout << "Running train system" << std::endl;
  if (!pipeline_ready(*this)) return;
  std::cout << "Beginning extraction" << std::endl;
  // Frees the vectors of an earlier run(), whose only owning pointer is overwritten next.
  release();
  training_vectors = new std::vector<feature_vector*>();
  collect_samples(*this, *training_vectors, true, true);

  const feature_vector* first = training_vectors->at(0);  // none collected: std::out_of_range
  std::printf("training_vectors size=%lu with each vector having %i entries\n",
              static_cast<unsigned long>(training_vectors->size()), first->get_bins());
  std::fflush(stdout);
  matrix<double> labels;
  fill_label_matrix(labels, *class_vector, output_parameters);
  // The vectors stay owned here after training, until the next run() or the destructor.
  learner->train(training_vectors, &labels);
  std::cout << "training complete" << std::endl;
  learner->serialize();
}

}  // namespace zv
