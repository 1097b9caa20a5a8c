/*
 * Smooths a classifier's answers over time by feeding its scores into a tracker and returning the
 * tracker's current prediction. init builds both parts, and the operations that need them raise
 * while either is missing. Since the tracker is updated by each classify call, answers depend on
 * the order of the samples, and test therefore runs them in sequence. With two or more classes the
 * test gathers confusion shares per output; otherwise it gathers absolute errors and their
 * statistics. Both kinds of result live in class_confusion, whose meaning changes with the mode,
 * and output and get_errors read them afterwards.
 */
#include "zv_learners/classification_tracker.h"

#include "zv_core/exception_l.h"
#include "zv_learners/confusion_reports.h"
#include "zv_learners/create_classifier.h"
#include "zv_particles/kalman_filter.h"
#include "zv_particles/particle_filter.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

namespace zv {

namespace {

// Marks a sample that training and testing leave out.
const double left_out = -2.0;

// A class index from a stored double, truncated toward zero; -1 (outside every
// class range) for values that are not finite or lie outside int.
int truncated_class(double value) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  // Truncation means 1.9 gives 1 and -0.5 gives 0.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return -1;
  return static_cast<int>(value);
}

}  // namespace

classification_tracker::classification_tracker()
    : classifier(),
      inner_classifier(nullptr),
      tracker(nullptr),
      class_count(0),
      class_confusion(),
      class_totals(),
      output_count(0),
      tracked_average_error(0.0),
      tracked_rms_error(0.0),
      tracked_error_variance(0.0) {}

// The delegated constructor has finished before init runs, so if init raises, the destructor still
// frees what the object holds.
classification_tracker::classification_tracker(configuration& config) : classification_tracker() {
  classification_tracker::init(config);
}

// The matrices in class_confusion are owned through raw pointers, so whatever empties that vector
// must delete them first, as here, in clear_results and in test.
classification_tracker::~classification_tracker() {
  delete inner_classifier;
  delete tracker;
  for (matrix<double>* m : class_confusion) delete m;
}

void classification_tracker::init(configuration& config) {
  std::string type;
  config.get_copy("value_tracker_type", type);
  std::unique_ptr<tracker_interface> made;
  // "kalman_filter" is the name the configuration accepts for the placeholder.
  if (type == "particle_filter")
    made.reset(new particle_filter());
  else if (type == "kalman" || type == "kalman_filter")
    made.reset(new kalman_filter());
  // Both old parts go before the new ones are complete. An unrecognised type, or an exception
  // further down, therefore leaves both pointers null, and later calls raise in require_parts
  // rather than pairing an old part with a new one.
  delete inner_classifier;
  inner_classifier = nullptr;
  delete tracker;
  tracker = nullptr;
  if (!made) {
    std::cerr << "Unrecognised value_tracker_type in classification_tracker: " << type << std::endl;
    return;
  }
  made->init(config, 0);
  std::unique_ptr<classifier> inner(create_classifier(config, true, true, false, false));
  config.get_copy("classes", class_count);
  // Ownership passes to the members only after every step that can raise; until then the
  // unique_ptrs free the new parts.
  tracker = made.release();
  inner_classifier = inner.release();
}

void classification_tracker::require_parts(const char* operation) const {
  if (inner_classifier == nullptr || tracker == nullptr)
    ZV_RAISE("classification_tracker::" << operation
                                        << "() : called without a tracker and a base classifier being created");
}

// Passes on only the samples whose first label is not the left-out mark, with a fresh one-column
// label matrix so that rows and samples still match. Labels 1, -2, 0 become two samples labelled 1
// and 0. Further label columns are not used, and the samples themselves are not copied, only their
// pointers.
void classification_tracker::train(std::vector<feature_vector*>* samples, matrix<double>* labels) {
  require_parts("train");
  const size_t count = samples == nullptr ? 0 : samples->size();
  if (count > 0 && labels == nullptr) ZV_RAISE("classification_tracker::train() : no label matrix");
  std::vector<feature_vector*> kept;
  std::vector<double> kept_labels;
  for (size_t i = 0; i < count; ++i) {
    const double label = labels->get(static_cast<unsigned int>(i), 0);
    if (label == left_out) continue;
    kept.push_back((*samples)[i]);
    kept_labels.push_back(label);
  }
  matrix<double> column;
  column.set_size(static_cast<int>(kept_labels.size()), 1);
  for (unsigned int i = 0; i < kept_labels.size(); ++i) column.get(i, 0) = kept_labels[i];
  inner_classifier->train(&kept, &column);
}

// Asks the inner classifier for probabilities whatever the caller requested, because those scores
// are the tracker's input. The caller owns the returned vector.
std::vector<double>* classification_tracker::classify(feature_vector* sample, bool) const {
  require_parts("classify");
  std::unique_ptr<std::vector<double>> scores(inner_classifier->classify(sample, true));
  // Update and read must happen under one lock, or another thread's update could come between
  // them. The inner classifier has already run outside it, and the prediction is copied before the
  // lock is released.
  std::lock_guard<std::mutex> hold(tracker_lock);
  tracker->update(scores.get());
  scores.reset();
  const void* prediction = tracker->get_current_prediction();
  // A tracker without a prediction yields an empty vector, which test takes as zero outputs.
  if (prediction == nullptr) return new std::vector<double>();
  return new std::vector<double>(*static_cast<const std::vector<double>*>(prediction));
}

void classification_tracker::clear_results() {
  for (matrix<double>* m : class_confusion) delete m;
  class_confusion.clear();
  output_count = 0;
  class_totals.setlength(0, 0);
  // NaN keeps the statistics from looking like a perfect score of 0 when nothing was tested.
  tracked_average_error = tracked_rms_error = tracked_error_variance = std::numeric_limits<double>::quiet_NaN();
}

void classification_tracker::test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags) {
  require_parts("test");
  const size_t count = samples == nullptr ? 0 : samples->size();
  if (count > 0 && labels == nullptr) ZV_RAISE("classification_tracker::test() : no label matrix");
  // No answer of this test gives an output count: an earlier test's results
  // must not stand for it.
  if (count == 0) clear_results();
  const bool classification = class_count >= 2;
  for (size_t s = 0; s < count; ++s) {
    const unsigned int row = static_cast<unsigned int>(s);
    // Left-out samples are classified as well, since the skip comes further down: the tracker has
    // to see each frame to keep its state in step with the sequence.
    std::unique_ptr<std::vector<double>> r(classify((*samples)[s], false));
    // The number of outputs is known only from the first answer, so storage is sized here. This
    // comes before the left-out check, so it happens even if the first sample is not scored.
    if (s == 0) {
      for (matrix<double>* m : class_confusion) delete m;
      class_confusion.clear();
      output_count = static_cast<int>(r->size());
      if (classification) {
        class_totals.setlength(class_count, output_count);
        for (int t = 0; t < class_count; ++t)
          for (int j = 0; j < output_count; ++j) class_totals[t][j] = 0.0;
        for (int t = 0; t < class_count; ++t) {
          std::unique_ptr<matrix<double>> shares(new matrix<double>());
          shares->set_size(class_count, output_count);
          // The pointer is released only after push_back has succeeded; if push_back raises, the
          // unique_ptr still frees the matrix.
          class_confusion.push_back(shares.get());
          shares.release();
        }
      }
    }
    if (labels->get(row, 0) == left_out) continue;
    if (classification) {
      for (size_t j = 0; j < r->size(); ++j) {
        const unsigned int col = static_cast<unsigned int>(j);
        const double label = labels->get(row, col);
        const int t = truncated_class(label);
        // The true class indexes both the matrix list and the totals, so it is checked before
        // either is used. A label of -2 in a later column is not skipped but raises here.
        if (t < 0 || t >= class_count)
          ZV_RAISE("classification_tracker::test() : sample " << s << " had the class label " << label
                                                              << " for output " << j << ", outside the classes 0 to "
                                                              << class_count - 1);
        const int p = truncated_class((*r)[j]);
        // The share matrix tests p and j before the unchecked total is touched.
        class_confusion[static_cast<size_t>(t)]->get(static_cast<unsigned int>(p), col) += 1.0;
        class_totals[t][static_cast<int>(j)] += 1.0;
      }
    } else {
      // In regression class_confusion holds one single-row matrix per scored sample, with the
      // absolute error of each output in its columns.
      std::unique_ptr<matrix<double>> errors(new matrix<double>());
      errors->set_size(1, output_count);
      class_confusion.push_back(errors.get());
      matrix<double>* e = errors.release();
      for (size_t j = 0; j < r->size(); ++j) {
        const unsigned int col = static_cast<unsigned int>(j);
        e->get(0, col) += std::fabs((*r)[j] - labels->get(row, col));
      }
    }
  }
  if (count > 0) {
    // Counts become shares of their true class, the form in which share, output and get_errors
    // read them. If 3 of 4 samples of class t were predicted as p, the cell goes from 3 to 0.75. A
    // class with no samples keeps 0 instead of 0/0.
    if (classification) {
      for (int i = 0; i < output_count; ++i)
        for (int p = 0; p < class_count; ++p)
          for (int t = 0; t < class_count; ++t) {
            double& cell = class_confusion[static_cast<size_t>(t)]->get(static_cast<unsigned int>(p),
                                                                         static_cast<unsigned int>(i));
            const double total = class_totals[t][i];
            cell = total == 0.0 ? 0.0 : cell / total;
          }
    } else {
      // One matrix was added per scored sample, so the list's size is the sample count without the
      // left-out ones.
      const double n = static_cast<double>(class_confusion.size());
      for (int i = 0; i < output_count; ++i) {
        double sum = 0.0, squares = 0.0;
        for (const matrix<double>* m : class_confusion) {
          const double e = m->get(0, static_cast<unsigned int>(i));
          sum += e;
          squares += e * e;
        }
        // For errors 1 and 3 the average is 2, the rms is the root of 5, about 2.24, and the
        // variance below is 1. The second pass is needed because the spread is taken around the
        // finished average.
        tracked_average_error = sum / n;  // no scored sample: 0/0
        tracked_rms_error = std::sqrt(squares / n);
        double spread = 0.0;
        for (const matrix<double>* m : class_confusion) {
          const double d = m->get(0, static_cast<unsigned int>(i)) - tracked_average_error;
          spread += d * d;
        }
        tracked_error_variance = spread / n;
      }
    }
  }
  write_standard_reports(flags);
}

void classification_tracker::serialize() {
  require_parts("serialize");
  inner_classifier->serialize();
}

void classification_tracker::unserialize() {
  require_parts("unserialize");
  inner_classifier->unserialize();
}

// Matrices are chosen by true class, with the predicted class as row and the output as column.
// This reading holds only for classification results, so callers check the class count first. at()
// raises for a true class without a matrix.
double classification_tracker::share(int true_class, int predicted, int output) const {
  return class_confusion.at(static_cast<size_t>(true_class))
      ->get(static_cast<unsigned int>(predicted), static_cast<unsigned int>(output));
}

void classification_tracker::output(std::ostream& stream, int flags) const {
  require_parts("output");
  const bool classification = class_count >= 2;
  for (int i = 0; i < output_count; ++i) {
    stream << "Output Parameter " << i << std::endl << std::endl;
    // The report writers know only true and predicted class; the reader fixes the output index,
    // captured by value, and fetches the share.
    const confusion_reports::cell_reader cell = [this, i](int t, int p) { return share(t, p, i); };
    // One format is written per call, the first match in this order, so several flags set together
    // do not add up. A mode that does not suit the kind of result is reported on standard error,
    // and the stream gets only the heading.
    if (flags & LATEX_CONFUSION_TABLE) {
      if (!classification)
        std::cerr << "LATEX_CONFUSION_TABLE output mode not supported for tracked regression." << std::endl;
      else
        confusion_reports::write_latex(stream, class_count, cell);
    } else if (flags & CONFUSION_TABLE) {
      if (!classification)
        std::cerr << "CONFUSION_TABLE output mode not supported for tracked regression." << std::endl;
      else
        confusion_reports::write_table(stream, class_count, cell);
    } else if (flags & CONFUSION_IMAGE) {
      if (!classification)
        std::cerr << "CONFUSION_IMAGE output mode not supported for tracked regression." << std::endl;
      else
        confusion_reports::write_image(stream, class_count, cell,
                                       "#Confusion matrix output of tracked classification system by Orrin Falkmer");
    } else if (flags & ERROR_TEXT) {
      if (classification) {
        std::cerr << "ERROR_TEXT output mode not supported for tracked classification mode." << std::endl;
      } else {
        stream << "average error=" << tracked_average_error << std::endl;
        stream << "rms error=" << tracked_rms_error << std::endl;
        stream << "variance of error=" << tracked_error_variance << std::endl;
      }
    } else if (flags & SUMMARY) {
      if (!classification)
        std::cerr << "SUMMARY output mode not supported for tracked regression mode." << std::endl;
      else
        confusion_reports::write_summary(stream, class_count, cell, class_count,
                                         [this, i](int t) { return class_totals[t][i] != 0.0; });
    }
  }
}

// Returns a new matrix, owned by the caller, with one row per output. In classification each row
// is a flattened confusion matrix in which the true class varies fastest: with 3 classes, true
// class 1 predicted as 2 is in column 1 + 2 * 3 = 7. With a single class, the average error goes
// into column 0.
matrix<double>* classification_tracker::get_errors() const {
  require_parts("get_errors");
  const int c = class_count < 0 ? 0 : class_count;
  std::unique_ptr<matrix<double>> errors(new matrix<double>());
  errors->set_size(output_count, c * c);
  for (int i = 0; i < output_count; ++i) {
    const unsigned int row = static_cast<unsigned int>(i);
    if (class_count >= 2) {
      for (int t = 0; t < c; ++t)
        for (int p = 0; p < c; ++p) errors->get(row, static_cast<unsigned int>(t + p * c)) = share(t, p, i);
    } else if (class_count == 1) {
      errors->get(row, 0) = tracked_average_error;
    }
  }
  return errors.release();
}

}  // namespace zv
