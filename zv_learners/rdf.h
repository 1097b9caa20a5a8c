#ifndef ZV_LEARNERS_RDF_H
#define ZV_LEARNERS_RDF_H

// Random decision forest on ALGLIB: classification into `classes` classes, or
// with one class the regression of one value. Adds to ALGLIB's forest the data
// array built from feature vectors and label rows, the parameter checks, the
// reading of the forest's outputs, the test with the standard reports, and a
// five-line header in front of the forest in its file.

#include "zv_learners/classifier.h"
#include "zv_learners/compact_forest.h"

#include <libalglib/dataanalysis.h>

#include <cstdint>
#include <vector>

namespace zv {

class rdf : public classifier {
 public:
  rdf();
  // classifier::init, then ratio, feature_ratio (each strictly between 0 and 1)
  // and trees (1 or more).
  explicit rdf(configuration& config);
  ~rdf() override;

  void init(configuration& config) override;
  // xy from the samples and labels: one label column, one label row per view
  // (sample i's label is row num_viewpoints * i). Shape errors raise before
  // anything changes; no samples leave the data array as it was.
  void fill_data_array(std::vector<feature_vector*>* samples, matrix<double>* labels);
  // Fills the data array and builds a new forest from it (repeatably: the seed is
  // fixed). Bad parameters (-1) and class labels that round outside 0 ...
  // classes-1 (-2) are refused before the build; the old forest stays until a
  // build succeeds. No samples: reports so and builds nothing.
  void train(std::vector<feature_vector*>* samples, matrix<double>* labels) override;
  // Confusion matrix (labels truncated) or absolute regression errors of the
  // samples, then the standard report step with `flags`.
  void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) override;
  // Without `probabilities` the class index (lowest of equal best) or, for
  // regression, the value; with it every output of the forest (ALGLIB's values,
  // bit for bit). Safe to call from several threads at once; a call allocates
  // only its result.
  std::vector<double>* classify(feature_vector* sample, bool probabilities) const override;
  // The header ("3.1", ratio, classes, trees, nvars) and the forest's text at
  // classifier_file, its folders made first. Raises when there is no forest, or
  // when the file cannot be opened or written.
  void serialize() override;
  // Reads that file. The header's ratio, classes, trees and nvars replace the
  // configuration's; a header whose classes, trees or nvars disagree with the
  // forest read is refused, and so is a forest whose trees ALGLIB could not
  // evaluate safely (forest_fault), keeping the old forest and values. ALGLIB's
  // own errors pass unchanged.
  void unserialize() override;

  // Code that edits or assigns `forest` itself, rather than through train or
  // unserialize, calls this before the next classify or test: the forest gets
  // a new id, by which the threads' evaluation buffers know whether they fit
  // it, and its compact copy is made again.
  void forest_changed();

  // Whether a forest has been built or loaded.
  bool has_forest() const { return forest_id != 0; }

  int nvars;             // features per sample
  double ratio;          // share of the samples each tree is built from
  double feature_ratio;  // share of the features tried at each split
  int trees;
  int npoints;  // samples in the data array
  alglib::dfreport report;
  alglib::decisionforest forest;
  alglib::real_2d_array xy;  // npoints x (nvars + 1): features, then the label

 private:
  // Takes `built` as the forest (see forest_changed).
  void replace_forest(const alglib::decisionforest& built);
  // The forest's outputs (its class count) for the nvars features at x.
  void evaluate(const double* x, double* y) const;

  // 0: no forest. Each thread evaluates through ALGLIB with a buffer of its own
  // for this forest, made on its first call and kept.
  std::uint64_t forest_id;
  // The forest's trees in a compact table, evaluated without ALGLIB (to the
  // same outputs); empty for a forest it cannot take, which ALGLIB evaluates.
  compact_forest walk;
};

}  // namespace zv

#endif
