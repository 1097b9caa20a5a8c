#ifndef ZV_LEARNERS_NEAREST_NEIGHBOUR_H
#define ZV_LEARNERS_NEAREST_NEIGHBOUR_H

// Exemplar classifier: training keeps every sample with its label row, and a
// query gets the labels of its nearest exemplar under the configured distance
// (a linear scan). Handles several output parameters (label columns) at once;
// tests classification only, into its own report folder.

#include "zv_core/Distance_function.h"
#include "zv_core/matrix.h"
#include "zv_core/tensor.h"
#include "zv_learners/classifier.h"
#include "zv_learners/exemplar_screen.h"

#include <vector>

namespace zv {

class Nearest_neighbour : public classifier {
 public:
  Nearest_neighbour();
  // classifier::init, then the distance named by `distance_function`.
  explicit Nearest_neighbour(configuration& config);
  Nearest_neighbour(const Nearest_neighbour&) = delete;  // owns its distance object
  Nearest_neighbour& operator=(const Nearest_neighbour&) = delete;

  void init(configuration& config) override;
  // Keeps copies of the samples' bins and the label rows. Everything is checked
  // before anything is replaced (one label row per sample, equal bin counts,
  // labels in 0 ... classes-1), so a refused training keeps the old exemplars. An
  // empty sample list changes nothing.
  void train(std::vector<feature_vector*>* samples, matrix<double>* labels) override;
  // Counts predictions per output parameter, true and predicted class, prints the
  // report and writes it to "conf.txt" in the report folder. `flags` is unused.
  void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) override;
  // Without `probabilities`: the label row of the nearest exemplar (the first of
  // equally near ones; exemplar 0 when none is nearer than 1e25). With it: per
  // class of the first label column, the smallest distance to an exemplar of that
  // class; a class without exemplars, or an exemplar class outside 0 ...
  // classes-1, raises. Const and safe to call from several threads at once.
  std::vector<double>* classify(feature_vector* sample, bool probabilities) const override;
  // The classifier file at classifier_file (its folders made first): exemplars in
  // the nested-vector text form, labels in the matrix text form, six significant
  // digits. A write that fails raises.
  void serialize() override;
  // Reads that file; nothing is replaced unless the whole file reads.
  void unserialize() override;
  ~Nearest_neighbour() override;
  // The counts of the last test as per-class distributions, one block per output
  // parameter (0/0 rows for untested classes print as the stream prints NaN).
  // `flags` is unused; nothing before a test.
  void output(std::ostream& stream, int flags) const override;
  // Not provided: reports so on standard error and returns null.
  matrix<double>* get_errors() const override;

  // Code that changes `exemplars` in place after train or unserialize (same
  // count and lengths) calls this before the next classify, which otherwise
  // screens them by their earlier single-precision copies.
  void exemplars_changed();

  std::vector<std::vector<double>> exemplars;
  matrix<double> exemplar_labels;  // one row per exemplar, one column per output parameter
  Distance_function<double>* distance;  // owned; made by init
  tensor<int> confusion;     // (output parameter, true class, predicted class) counts of the last test
  matrix<int> label_counts;  // (output parameter, true class) counts of the last test

 private:
  size_t nearest(const std::vector<double>& query) const;
  size_t nearest_euclidean(const std::vector<double>& query) const;

  // Single-precision copies of the exemplars for the Euclidean scan, made by
  // train, unserialize and exemplars_changed; a screen that does not fit the
  // exemplars (filled some other way) is not used.
  exemplar_screen screen;
};

}  // namespace zv

#endif
