#ifndef ZV_LEARNERS_MULTI_CLASSIFIER_H
#define ZV_LEARNERS_MULTI_CLASSIFIER_H

// A classifier for labels of several output parameters: one inner classifier per
// label column, each trained and tested on its own column, their answers
// concatenated. The inner classifiers keep their own files, listed one a line in
// an index file at classifier_file.

#include "zv_learners/classifier.h"

#include <vector>

namespace zv {

class multi_classifier : public classifier {
 public:
  multi_classifier();
  explicit multi_classifier(configuration& config);
  multi_classifier(const multi_classifier&) = delete;  // owns its inner classifiers
  multi_classifier& operator=(const multi_classifier&) = delete;
  ~multi_classifier() override;

  // Reads classes and classifier_file (the base checks do not apply) and appends
  // output_parameters inner classifiers made by the factory with this choice
  // suppressed; an earlier init's inner classifiers stay in front.
  void init(configuration& config) override;
  // Inner classifier i gets label column i.
  void train(std::vector<feature_vector*>* samples, matrix<double>* labels) override;
  // Inner classifier i is tested on column i without reports of its own, then the
  // standard report step through this object's output.
  void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) override;
  // The inner answers one after the other.
  std::vector<double>* classify(feature_vector* sample, bool probabilities) const override;
  // Inner classifier i is saved as "<index name less its last 4 characters>_i.txt"
  // and listed in the index. The index's folder is made and the index opened
  // before any inner file is written; an index that cannot be opened or written
  // raises.
  void serialize() override;
  // Inner classifier i reads the file named on line i of the index (an empty name
  // when the index is missing or short).
  void unserialize() override;
  // "Classifier i", then inner classifier i's report, for every inner classifier.
  void output(std::ostream& stream, int flags) const override;
  // One row per inner classifier: the first classes * classes values of the first
  // row of its error matrix; zeros for an inner classifier that gives none.
  matrix<double>* get_errors() const override;

  std::vector<classifier*> classifiers;  // owned, in label-column order

  // The file name inner classifier i is saved under.
  std::string inner_file(size_t i) const;
};

}  // namespace zv

#endif
