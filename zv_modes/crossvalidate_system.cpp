/*
 * Estimates how well a classifier does on samples it was not trained on, by repeated random splits
 * of one sample set. init() reads the labels and settings and builds the pipeline. run() extracts
 * the features once, then trains, tests and keeps an error matrix per iteration, and finally
 * passes these through summarise_errors() to write_summaries(). One index picks both a vector in
 * data_set and its row in label_matrix, so their orders must agree. The split lists only borrow
 * the vectors; release() frees them.
 */
#include "zv_modes/crossvalidate_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_input/loading_functions.h"
#include "zv_input/mkdir.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

namespace zv {

namespace {

// One output parameter per row, each row flattened; a single parameter's
// square confusion matrix becomes one row.
matrix<double> per_parameter_rows(const matrix<double>& e, bool whole_matrix) {
  matrix<double> rows;
  if (!whole_matrix) {
    rows = e;
    return rows;
  }
  // Cell (i, j) moves to column i * cols + j: a 3 x 3 matrix becomes 1 x 9, with cell (1, 2) in
  // column 5.
  rows.set_size(1, static_cast<int>(e.rows() * e.cols()));
  for (unsigned i = 0; i < e.rows(); ++i)
    for (unsigned j = 0; j < e.cols(); ++j) rows.set(0, i * e.cols() + j, e.get(i, j));
  return rows;
}

void unflatten_row(matrix<double>& square, const matrix<double>& rows, unsigned p, int s) {
  // The shape has to be set before the assignment, because the flat row carries none of its own.
  square.set_size(s, s);
  square = rows.get_row(p);
}

}  // namespace

std::vector<crossval_summary> summarise_errors(const std::vector<matrix<double>>& errors, int outputs) {
  const matrix<double>& first = errors.at(0);
  // With outputs 1, a 2 x 2 matrix is one parameter's confusion matrix and gets flattened, while a
  // 1 x 1 matrix stays a plain error. With outputs 2, a 2 x 4 matrix is kept as it is: two
  // parameters, each with a flattened 2 x 2 matrix.
  const bool whole = outputs == 1 && first.rows() > 1 && first.rows() == first.cols();
  std::vector<matrix<double>> rows;
  rows.reserve(errors.size());
  for (const matrix<double>& e : errors) rows.push_back(per_parameter_rows(e, whole));

  const unsigned params = rows[0].rows();
  const unsigned columns = rows[0].cols();
  const bool confusion = columns > 1;
  // Nine columns give s = 3. The cast drops any fraction, so the column count is expected to be a
  // perfect square.
  const int s = static_cast<int>(std::sqrt(static_cast<double>(columns)));
  const int n = static_cast<int>(rows.size());
  std::vector<crossval_summary> out(params);

  std::cout << "Summing errors for each crossval iteration" << std::endl;
  for (unsigned p = 0; p < params; ++p) {
    crossval_summary& r = out[p];
    r.confusion = confusion;
    r.average = 0.0;
    r.variance = 0.0;
    if (confusion) {
      // Both sums need their s x s shape before the first += adds a square to them.
      r.average_matrix.set_size(s, s);
      r.variance_matrix.set_size(s, s);
    }
    matrix<double> square;
    for (const matrix<double>& e : rows) {
      if (!confusion) {
        // Magnitudes are summed so that opposite errors do not cancel: -2 and 2 average to 2, not
        // 0.
        r.average += std::fabs(e.get(p, 0));
      } else {
        unflatten_row(square, e, p, s);
        r.average_matrix += square;
      }
    }
  }
  std::cout << "Dividing sum by number of iterations" << std::endl;
  // The averages must be complete before the variance pass, which subtracts them from each
  // iteration's errors.
  for (crossval_summary& r : out) {
    if (!r.confusion)
      r.average /= n;
    else
      r.average_matrix /= n;
  }
  std::cout << "Summing squared distance from average error for each crossval iteration" << std::endl;
  for (unsigned p = 0; p < params; ++p) {
    crossval_summary& r = out[p];
    matrix<double> d;
    for (const matrix<double>& e : rows) {
      if (!r.confusion) {
        const double diff = e.get(p, 0) - r.average;  // the signed error, not its magnitude
        r.variance += diff * diff;
      } else {
        unflatten_row(d, e, p, s);
        d -= r.average_matrix;
        // Squares cell by cell, not as a matrix product, so each cell of the confusion matrix gets
        // its own variance.
        for (unsigned i = 0; i < d.rows(); ++i)
          for (unsigned j = 0; j < d.cols(); ++j) d.set(i, j, d.get(i, j) * d.get(i, j));
        r.variance_matrix += d;
      }
    }
  }
  std::cout << "Dividing variance sum by number of iterations" << std::endl;
  // Dividing by n rather than n - 1 gives the population variance: errors 1 and 3 have average 2
  // and variance (1 + 1) / 2 = 1.
  for (crossval_summary& r : out) {
    if (!r.confusion)
      r.variance /= n;
    else
      r.variance_matrix /= n;
  }
  return out;
}

void write_summaries(std::ostream& out, const std::vector<crossval_summary>& summaries) {
  for (size_t k = 0; k < summaries.size(); ++k) {
    const crossval_summary& r = summaries[k];
    out << "output parameter " << k << std::endl;
    if (!r.confusion) {
      out << "average error=" << r.average << std::endl;
      out << "error variance=" << r.variance << std::endl;
    } else {
      out << "average confusion matrix=" << std::endl << r.average_matrix << std::endl;
      out << "variance matrix=" << std::endl << r.variance_matrix << std::endl;
    }
    out << std::endl;
  }
}

std::vector<char> choose_training(size_t n, double ratio, size_t& k) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(ratio >= 0.0 && ratio <= 1.0))
    ZV_RAISE("choose_training() : training ratio " << ratio << " is outside [0, 1]");
  std::vector<char> chosen(n, 0);
  k = 0;
  // The count rounds up: for n = 10 and ratio 0.75 the loop runs while k < 7.5 and ends at k = 8.
  // With n = 0 it never starts, so the modulo below cannot divide by zero.
  while (static_cast<double>(k) < ratio * static_cast<double>(n)) {
    size_t r;
    // An unflagged sample is left on every pass, since k < ratio * n and ratio <= 1 imply k < n.
    // Close to ratio 1 most draws hit flagged samples and are repeated.
    do {
      r = static_cast<size_t>(std::rand()) % n;
    } while (chosen[r]);
    chosen[r] = 1;
    ++k;
  }
  return chosen;
}

// Zero iterations and a zero ratio mean "not set"; init() refuses both if the configuration leaves
// them so.
crossvalidate_system::crossvalidate_system()
    : output_bitmap(0), iterations(0), training_ratio(0.0), output_parameters(1) {}

crossvalidate_system::crossvalidate_system(configuration& cfg) : crossvalidate_system() {
  try {
    init(cfg);
  } catch (...) {
    release();
    throw;
  }
}

crossvalidate_system::~crossvalidate_system() {
  std::cout << "Crossvalidate destructor called..." << std::flush;
  release();
  std::cout << " done" << std::endl;
}

// May run twice for one object: if init() throws, the delegated constructor has already finished,
// so the destructor runs after the catch block has called this. Clearing the list after the
// deletes makes the second call do nothing.
void crossvalidate_system::release() {
  for (feature_vector* v : data_set) delete v;
  data_set.clear();
  label_matrix.clear();
}

void crossvalidate_system::init(configuration& cfg) {
  const std::vector<double>* labels = required_labels(cfg, "crossvalidate_system::init()");
  // Read before the label matrix is filled, because fill_label_matrix() needs the number of
  // outputs per sample.
  cfg.get_copy("output_parameters", output_parameters);
  cfg.get_copy("output_bitmap", output_bitmap);
  fill_label_matrix(label_matrix, *labels, output_parameters);
  system_interface::init(cfg);
  // Can be asked only after system_interface::init() has had its chance to build the parts; a null
  // result means none is missing.
  if (const char* missing = missing_part(*this)) ZV_RAISE(missing);
  cfg.get_copy("crossvalidation_iterations", iterations);
  if (iterations == 0) {
    std::cerr << "Error can't run a crossvalidation mode system with crossvalidation_iterations=0" << std::endl;
    // std::exit() does not unwind the stack, so neither the constructor's catch block nor this
    // object's destructor runs.
    std::exit(1);
  }
  std::cout << "System initialisation complete" << std::endl;
  cfg.get_copy("training_ratio", training_ratio);
  // More than every sample could never be drawn: the split would not end.
  if (!(training_ratio >= 0.0 && training_ratio <= 1.0))
    ZV_RAISE("crossvalidate_system::init() : training_ratio must lie between 0 and 1, but is " << training_ratio);
  // 0 is the default, also what is left when the configuration refused the
  // value: every iteration would train on nothing.
  if (training_ratio == 0.0)
    ZV_RAISE("crossvalidate_system::init() : training_ratio is 0 (not set, or its value was refused), so no sample "
             "would be trained on; set the share of samples to train on, above 0 and below 1 (e.g. 0.75)");
}

void crossvalidate_system::run() {
  // Seeded once per run, not per iteration: the generator runs on from one split to the next, and
  // seeding again within the same second would repeat a split.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::cout << "Running crossvalidate system" << std::endl;
  if (!pipeline_ready(*this)) return;
  std::cout << "Beginning extraction" << std::endl;
  collect_samples(*this, data_set, false, false);

  const feature_vector* first = data_set.at(0);  // none collected: std::out_of_range
  std::printf("dataset size=%lu with each vector having %i entries\n", static_cast<unsigned long>(data_set.size()),
              first->get_bins());
  std::fflush(stdout);
  const size_t n = data_set.size();
  const unsigned outputs = label_matrix.cols();

  std::vector<matrix<double>> errors;
  for (int t = 0; t < iterations; ++t) {
    std::printf("Doing crossval iteration %i\n", t);
    std::fflush(stdout);
    size_t k = 0;
    const std::vector<char> chosen = choose_training(n, training_ratio, k);
    // Rounding up can leave no test samples even when the ratio is below 1: 3 samples at 0.75 give
    // k = 3 and are refused, while 4 samples give k = 3 and one to test on.
    if (k == 0 || k == n)
      ZV_RAISE("crossvalidate_system::run() : training_ratio " << training_ratio << " splits the " << n
                                                               << " samples into " << k << " training and " << n - k
                                                               << " testing; each part needs at least one sample");
    matrix<double> train_labels, test_labels;
    train_labels.set_size(static_cast<int>(k), static_cast<int>(outputs));
    test_labels.set_size(static_cast<int>(n - k), static_cast<int>(outputs));
    std::vector<feature_vector*> train_part, test_part;
    train_part.reserve(k);
    test_part.reserve(n - k);
    for (size_t j = 0; j < n; ++j) {
      const std::vector<double> row = label_matrix.get_row(static_cast<unsigned>(j));
      if (chosen[j]) {
        // The list's size before the push is the next free row, so the label must be set first to
        // share its index with the vector. The test branch relies on the same order.
        train_labels.set_row(static_cast<unsigned>(train_part.size()), row);
        train_part.push_back(data_set[j]);
      } else {
        test_labels.set_row(static_cast<unsigned>(test_part.size()), row);
        test_part.push_back(data_set[j]);
      }
    }
    std::printf("Data split decided, %lu training, %lu testing\n", static_cast<unsigned long>(train_part.size()),
                static_cast<unsigned long>(test_part.size()));
    std::fflush(stdout);
    learner->train(&train_part, &train_labels);
    std::cout << "Classifier trained" << std::endl;
    learner->test(&test_part, &test_labels, output_bitmap);
    std::cout << "Classifier tested" << std::endl;
    // Takes ownership of the returned matrix, so it is freed even when one of the checks below
    // raises.
    std::unique_ptr<matrix<double>> e(learner->get_errors());
    if (!e)
      ZV_RAISE("crossvalidate_system::run() : the classifier gave no error matrix after its test in iteration "
               << t << ", so it cannot be cross-validated");
    // An empty matrix holds no error to average: the summary would be empty.
    if (e->rows() == 0 || e->cols() == 0)
      ZV_RAISE("crossvalidate_system::run() : the classifier gave an empty (" << e->rows() << " x " << e->cols()
                                                                              << ") error matrix after its test in "
                                                                                 "iteration "
                                                                              << t << ", so it cannot be cross-validated");
    errors.push_back(std::move(*e));
    std::cout << "Error vector retrieved" << std::endl;
  }

  const std::vector<crossval_summary> summaries = summarise_errors(errors, static_cast<int>(outputs));
  std::cout << "Writing out errors" << std::endl;
  const std::string path = "confusion/crossvalidation_error.txt";
  // Opening a file does not create its folder, so the folder has to exist first. The truncating
  // open then replaces the results of an earlier run.
  if (!makepath("confusion"))
    ZV_RAISE("crossvalidate_system::run() : could not make the folder \"confusion\" for " << path);
  std::ofstream file;
  open_file(file, path, std::ios::trunc);
  write_summaries(file, summaries);
  // Closed before the state is checked, because buffered text may reach the disk only now and a
  // failed write would otherwise go unnoticed.
  file.close();
  if (file.fail()) ZV_RAISE("crossvalidate_system::run() : could not write the errors to \"" << path << "\"");
  std::cout << "Errors saved" << std::endl;
}

}  // namespace zv
