#ifndef ZV_LEARNERS_SPOTTING_CLASSIFIER_H
#define ZV_LEARNERS_SPOTTING_CLASSIFIER_H

// Measures how well events are spotted in time. The test set is cut into the
// configured sequences; along each, the inner classifier's class scores are
// accumulated frame by frame, and the frames where the accumulated prediction
// first turns to a non-zero class and back to 0 are compared with those of the
// true labels (0 = no event, at most one event class per sequence). Training,
// classification and saving are the inner classifier's.

#include "zv_learners/classifier.h"

#include <vector>

namespace zv {

class Spotting_classifier : public classifier {
 public:
  Spotting_classifier();
  explicit Spotting_classifier(configuration& config);
  Spotting_classifier(const Spotting_classifier&) = delete;  // owns its inner classifier
  Spotting_classifier& operator=(const Spotting_classifier&) = delete;
  ~Spotting_classifier() override;

  // classifier::init, the inner classifier (the factory with every wrapper choice
  // suppressed), sequence_lengths and acc_classifier_averaging.
  void init(configuration& config) override;
  void train(std::vector<feature_vector*>* samples, matrix<double>* labels) override;
  // Adds each sequence's start and stop errors (frames) to its event class, then
  // prints the report and writes it to "conf.txt" in the report folder (a folder
  // or file that cannot be made or written raises, after standard output has its
  // copy). Sums accumulate over tests. `flags` is unused.
  void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) override;
  std::vector<double>* classify(feature_vector* sample, bool probabilities) const override;
  void serialize() override;
  void unserialize() override;
  // Per class the average start and stop error, or N/A without sequences.
  void output(std::ostream& stream, int flags) const override;

  classifier* inner_classifier;          // owned
  std::vector<int>* sequence_lengths;    // the configuration's own list; null when never given
  std::vector<int> start_errors;         // per class, summed |true start - predicted start|
  std::vector<int> stop_errors;          // per class, summed |true stop - predicted stop|
  bool averaging;                        // sum the scores instead of multiplying them

 private:
  classifier& inner(const char* operation) const;
};

}  // namespace zv

#endif
