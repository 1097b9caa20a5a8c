#ifndef ZV_LEARNERS_CLASSIFICATION_TRACKER_H
#define ZV_LEARNERS_CLASSIFICATION_TRACKER_H

// Follows a stream of classifications over time: every answer of an inner
// classifier (its class scores) goes through a tracker, and the tracker's
// prediction is the answer. Its test scores the tracked answers per output: a
// confusion matrix per output for classification, absolute errors for
// regression, with reports of its own ("tracked" texts).

#include "zv_core/matrix.h"
#include "zv_learners/classifier.h"
#include "zv_particles/tracker_interface.h"

#include <libalglib/ap.h>

#include <mutex>
#include <vector>

namespace zv {

class classification_tracker : public classifier {
 public:
  classification_tracker();
  explicit classification_tracker(configuration& config);
  classification_tracker(const classification_tracker&) = delete;  // owns its tracker and inner classifier
  classification_tracker& operator=(const classification_tracker&) = delete;
  ~classification_tracker() override;

  // The tracker named by value_tracker_type ("particle_filter"; "kalman" or
  // "kalman_filter" for the placeholder), initialised with the value_ keys, then
  // the inner classifier (the factory with the multi-output and tracker choices
  // suppressed) and classes. An unknown type is reported on standard error and
  // leaves the object without either, after which every operation raises.
  void init(configuration& config) override;
  // Trains the inner classifier on the samples whose column-0 label is not -2.0
  // (the mark of a sample to leave out), with that column as labels.
  void train(std::vector<feature_vector*>* samples, matrix<double>* labels) override;
  // Scores the tracked answers (a -2.0 label skips a sample), then the standard
  // report step through this object's output. True classes outside 0 ...
  // classes-1 are refused; a test without samples clears the results.
  void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) override;
  // The inner classifier's class scores go to the tracker; the answer is a copy
  // of the tracker's prediction (empty when it has none). The tracker is updated
  // and read under a lock, so threads may call this at once.
  std::vector<double>* classify(feature_vector* sample, bool probabilities) const override;
  void serialize() override;    // the inner classifier's
  void unserialize() override;  // the inner classifier's
  // Per output of the last test, "Output Parameter i" and one report.
  void output(std::ostream& stream, int flags) const override;
  // output_count rows; classification: column t + p * class_count holds the share
  // of true class t answered p; one class: column 0 the average error.
  matrix<double>* get_errors() const override;

  classifier* inner_classifier;  // owned
  tracker_interface* tracker;    // owned
  int class_count;               // below 2: regression
  // Classification: per true class, class_count x output_count shares of answers.
  // Regression: per scored sample, 1 x output_count absolute errors.
  std::vector<matrix<double>*> class_confusion;  // owned
  alglib::real_2d_array class_totals;            // class_count x output_count samples per true class
  int output_count;                              // answer length of the last test
  double tracked_average_error;
  double tracked_rms_error;
  double tracked_error_variance;

 private:
  void require_parts(const char* operation) const;
  void clear_results();
  double share(int true_class, int predicted, int output) const;

  mutable std::mutex tracker_lock;
};

}  // namespace zv

#endif
