/*
 * Scores a saved classifier in two stages. init reads the labels, builds the pipeline and loads
 * the classifier; run then collects the feature vectors, shapes the labels into a matrix and hands
 * both to the classifier's test. The label list is borrowed, so the configuration must still exist
 * when run reads it.
 */
#include "zv_modes/test_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"

#include <libalglib/ap.h>

#include <cstdio>
#include <iostream>

namespace zv {

test_system::test_system() : class_vector(nullptr), output_bitmap(0), output_parameters(1) {}

test_system::test_system(configuration& cfg) : test_system() {
  try {
    init(cfg);
  } catch (...) {
    release();
    throw;
  }
}

test_system::~test_system() { release(); }

void test_system::release() {
  for (feature_vector* v : testing_vectors) delete v;
  // Clearing makes a second call harmless. One does happen when init raises in the constructor:
  // the delegated constructor has already finished, so the destructor runs as well.
  testing_vectors.clear();
}

void test_system::init(configuration& cfg) {
  // Labels come first, so a configuration without them fails before any pipeline part is built.
  class_vector = required_labels(cfg, "test_system::init()");
  cfg.get_copy("output_parameters", output_parameters);
  cfg.get_copy("output_bitmap", output_bitmap);
  system_interface::init(cfg);
  if (const char* missing = missing_part(*this)) ZV_RAISE(missing);
  std::cout << "Unserializing classifier" << std::endl;
  try {
    learner->unserialize();
  } catch (const alglib::ap_error& e) {
    ZV_RAISE("ap_error thrown during classifier unserialization in test_system init: " << e.msg);
  }
  std::cout << "System initialisation complete" << std::endl;
}

void test_system::run() {
  std::cout << "Running test system" << std::endl;
  if (!pipeline_ready(*this)) return;
  std::cout << "Beginning extraction" << std::endl;
  collect_samples(*this, testing_vectors, true, true);

  const feature_vector* first = testing_vectors.at(0);  // none collected: std::out_of_range
  std::printf("testing_vectors size=%lu with each vector having %i entries\n",
              static_cast<unsigned long>(testing_vectors.size()), first->get_bins());
  std::fflush(stdout);
  matrix<double> labels;
  // With output_parameters 2, a list of 6 labels becomes a 3 x 2 matrix.
  fill_label_matrix(labels, *class_vector, output_parameters);
  learner->test(&testing_vectors, &labels, output_bitmap);
  std::cout << "testing complete" << std::endl;
}

}  // namespace zv
