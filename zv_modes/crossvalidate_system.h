#ifndef ZV_MODES_CROSSVALIDATE_SYSTEM_H
#define ZV_MODES_CROSSVALIDATE_SYSTEM_H

// Mode "crossvalidate": one normalised feature vector per sample, then
// `crossvalidation_iterations` random splits into a training part of
// `training_ratio` of the samples and a test part of the rest; the classifier's
// error matrices are averaged (magnitudes) and their variance taken, written to
// "confusion/crossvalidation_error.txt".

#include "zv_core/matrix.h"
#include "zv_modes/system_interface.h"

#include <ostream>
#include <vector>

namespace zv {

class feature_vector;

// The errors of one output parameter over the iterations: a plain error, or a
// confusion matrix of s x s (s = int(sqrt(columns)) of the error rows).
struct crossval_summary {
  bool confusion;
  double average;
  double variance;
  matrix<double> average_matrix;
  matrix<double> variance_matrix;
};

// Per output parameter, from each iteration's error matrix (one row per
// parameter: an error in one column, or a confusion matrix flattened row by row).
// With `outputs` 1, a square error matrix of more than one row (the confusion
// matrix a forest or a wrapper reports) is read as that one parameter's
// confusion matrix. The first matrix decides the form; matrices of another shape
// fail in the matrix operations. No matrices: std::out_of_range.
std::vector<crossval_summary> summarise_errors(const std::vector<matrix<double>>& errors, int outputs);

// The file's text for `summaries`.
void write_summaries(std::ostream& out, const std::vector<crossval_summary>& summaries);

// Flags `k` training samples of `n` by the split rule: while k < ratio * n, draw
// rand() % n until an unflagged one comes. `ratio` must lie in [0, 1].
std::vector<char> choose_training(size_t n, double ratio, size_t& k);

class crossvalidate_system : public system_interface {
 public:
  crossvalidate_system();
  // init; when it raises, what was built is released and the error passes on.
  // crossvalidation_iterations=0 ends the process with status 1.
  explicit crossvalidate_system(configuration& cfg);
  ~crossvalidate_system() override;

  // Labels (required: no sample entries are refused), output_bitmap, the
  // pipeline, the iteration count, then training_ratio (refused outside [0, 1]).
  void init(configuration& cfg) override;
  void run() override;

  std::vector<feature_vector*> data_set;  // owned
  matrix<double> label_matrix;            // one row per sample
  int output_bitmap;
  int iterations;
  double training_ratio;
  int output_parameters;

 private:
  void release();
};

}  // namespace zv

#endif
