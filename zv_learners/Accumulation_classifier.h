#ifndef ZV_LEARNERS_ACCUMULATION_CLASSIFIER_H
#define ZV_LEARNERS_ACCUMULATION_CLASSIFIER_H

// Classifies whole sequences: along each configured sequence of the test set the
// inner classifier's class scores are accumulated, and the sequence goes to the
// class with the highest accumulated score. The test builds the confusion matrix
// over sequences and writes the standard reports. Training, classification and
// saving are the inner classifier's.

#include "zv_learners/classifier.h"

#include <vector>

namespace zv {

class Accumulation_classifier : public classifier {
 public:
  Accumulation_classifier();
  explicit Accumulation_classifier(configuration& config);
  Accumulation_classifier(const Accumulation_classifier&) = delete;  // owns its inner classifier
  Accumulation_classifier& operator=(const Accumulation_classifier&) = delete;
  ~Accumulation_classifier() override;

  // classifier::init, the inner classifier (the factory with the multi-output,
  // tracker and accumulation choices suppressed), acc_classifier_averaging and
  // sequence_lengths.
  void init(configuration& config) override;
  void train(std::vector<feature_vector*>* samples, matrix<double>* labels) override;
  // One confusion count per sequence (all of a sequence's labels must agree),
  // the accumulated scores to "likelihoods.txt" and all five standard reports,
  // each to its file and to standard output, in the report folder. A folder or
  // file that cannot be made or written raises once the rest is written. `flags`
  // is unused.
  void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) override;
  std::vector<double>* classify(feature_vector* sample, bool probabilities) const override;
  void serialize() override;
  void unserialize() override;

  classifier* inner_classifier;        // owned
  std::vector<int>* sequence_lengths;  // the configuration's own list; null when never given
  bool averaging;                      // sum the scores (normalised once per sequence) instead of multiplying them

 private:
  classifier& inner(const char* operation) const;
};

}  // namespace zv

#endif
