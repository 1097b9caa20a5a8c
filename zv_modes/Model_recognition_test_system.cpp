/*
 * Measures how often each known model is recognised as itself or as another. init() restores the
 * learner, loads the true labels and fills the model database. run() then takes one posed sample
 * at a time, matches it against the database and counts the outcome in a matrix with the matched
 * model as row and the true model as column, which it finally normalises and prints with the mean
 * matching time.
 */
#include "zv_modes/Model_recognition_test_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_learners/classifier.h"
#include "zv_modes/model_mode_steps.h"
#include "zv_modes/recognition_pipeline.h"

#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace zv {

Model_recognition_test_system::Model_recognition_test_system() : output_parameters(0) {}

Model_recognition_test_system::Model_recognition_test_system(configuration& cfg)
    : Model_recognition_test_system() {
  init(cfg);
}

Model_recognition_test_system::~Model_recognition_test_system() {}

void Model_recognition_test_system::init(configuration& cfg) {
  system_interface::init(cfg);
  std::cout << "Base system initialised." << std::endl;
  // This check must precede the next statement, which dereferences the learner.
  if (const char* missing = missing_part(*this)) ZV_RAISE(missing);
  learner->unserialize();
  cfg.get_copy("output_parameters", output_parameters);
  if (output_parameters != 0) {
    const std::vector<double>* labels = required_labels(cfg, "Model_recognition_test_system::init()");
    fill_label_matrix(class_matrix, *labels, output_parameters);
    std::cout << "Class matrix retrieved" << std::endl;
  }
  std::vector<std::string>* locations = nullptr;
  cfg.get_copy("model_loc", locations);
  if (locations == nullptr || locations->empty())
    ZV_RAISE("Model_recognition_test_system::init() : no model_loc was given, so there are no "
             "models to match against");
  database.init(cfg);
  std::cout << "System initialisation complete" << std::endl;
}

void Model_recognition_test_system::run() {
  if (!pipeline_ready(*this)) return;
  const int models = database.max_model_index();
  std::printf("Creating results matrix of size (%i,%i)\n", models, models);
  std::fflush(stdout);
  matrix<double> results;
  // The loop only ever adds to these cells, so the counts rely on them being zero after
  // set_size().
  results.set_size(models, models);
  std::cout << "Beginning extraction" << std::endl;
  std::vector<int> counts(static_cast<size_t>(models), 0);
  double total_ms = 0;
  int counter = 0;
  // The counter is both the sample index and the label row, so labels must be in extraction order.
  // It is not advanced on the break, so it ends as the number of samples processed.
  for (;; ++counter) {
    posed_sample sample;
    if (!next_posed_sample(*this, counter, sample)) break;
    const int64_t start = cv::getTickCount();
    const CvRect& rect = sample.rect();
    const int m = database.compare(sample.appearance(), sample.disparity(), sample.pose.get(),
                                   rect.x, rect.y, nullptr);
    // Ticks divided by ticks per millisecond: 5,000,000 ticks at 1 GHz add 5 ms. Extraction lies
    // outside the timed span.
    total_ms += static_cast<double>(cv::getTickCount() - start) / (cv::getTickFrequency() / 1000.0);
    std::printf("input matched to model %i\n", m);
    std::fflush(stdout);
    // A negative result means no match. Such a sample enters neither the matrix nor the counts,
    // though its time still goes into the average.
    if (m >= 0) {
      const int t = static_cast<int>(class_matrix.get(static_cast<unsigned>(counter), 0));
      std::printf("true model was %i\n", t);
      std::fflush(stdout);
      // Keep this ahead of the counts line, whose index is unchecked. A negative t turns into a
      // huge unsigned value and fails the test here as well.
      results.get(static_cast<unsigned>(m), static_cast<unsigned>(t)) += 1;  // tests t first
      counts[static_cast<size_t>(t)] += 1;
      std::cout << "result stored" << std::endl;
    }
    std::cout << "vectors cleared" << std::endl;
  }
  std::printf("Normalising results matrix of size (%i,%i)\n", static_cast<int>(results.rows()),
              static_cast<int>(results.cols()));
  std::fflush(stdout);
  // Each column is divided by the matched samples of that true model. If model 2 was matched three
  // times to itself and once to model 0, column 2 holds 0.75 in row 2 and 0.25 in row 0. Models
  // without samples get zeros instead of a division by zero.
  for (unsigned j = 0; j < results.rows(); ++j)
    for (unsigned k = 0; k < results.cols(); ++k)
      results.get(j, k) = counts[k] > 0 ? results.get(j, k) / counts[k] : 0.0;
  std::cout << results.rows() << "\t" << results.cols() << "\n";
  for (unsigned j = 0; j < results.rows(); ++j) {
    for (unsigned k = 0; k < results.cols(); ++k) std::cout << results.get(j, k) << "\t";
    std::cout << "\n";
  }
  // No sample: no time was spent matching.
  std::cout << "\nAverage recognition time=" << (counter > 0 ? total_ms / counter : 0.0) << "ms."
            << std::endl;
}

}  // namespace zv
