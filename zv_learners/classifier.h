#ifndef ZV_LEARNERS_CLASSIFIER_H
#define ZV_LEARNERS_CLASSIFIER_H

// The interface every learner of this library implements, the report flags that
// tests and `output` take, the five standard reports and the two places they are
// written: the standard report step (files under "confusion/") and the
// per-classifier report folder derived from `classifier_file`.

#include "zv_core/configuration.h"
#include "zv_core/matrix.h"
#include "zv_descriptors/feature_vector.h"

#include <ostream>
#include <string>
#include <vector>

namespace zv {

// Report flags (the bitmask of `output_bitmap`).
enum report_flag : int {
  CONFUSION_IMAGE = 0x01,        // confusion matrix as a grey-level PGM text image
  CONFUSION_TABLE = 0x02,        // confusion matrix as an ASCII table
  LATEX_CONFUSION_TABLE = 0x04,  // confusion matrix as a LaTeX table
  ERROR_TEXT = 0x08,             // error statistics of a regression test
  ECHO_STDOUT = 0x10,            // also write each selected report to standard output
  SUMMARY = 0x20,                // recognition rates and a check of the confusion matrix
  WRITE_FILES = 0x40,            // write each selected report to its file
};

class classifier {
 public:
  // classifier_file empty, num_viewpoints 1, classes 0, no results, statistics 0.
  classifier();
  // The same defaults, then classifier::init(config).
  explicit classifier(configuration& config);

  // The slots below are in the interface's fixed order (the destructor is the
  // seventh).

  // Reads num_viewpoints, classes (each refused below 1) and classifier_file.
  virtual void init(configuration& config);
  // Samples and labels stay the caller's: one label row per sample, one column
  // per output parameter (class indices as doubles, or regression targets).
  virtual void train(std::vector<feature_vector*>* samples, matrix<double>* labels);
  virtual void test(std::vector<feature_vector*>* samples, matrix<double>* labels, int flags);
  // A new vector the caller deletes: the prediction (one value per output
  // parameter), or with `probabilities` one score per class. Const and free of
  // shared mutable state: the detector's workers call one object concurrently.
  virtual std::vector<double>* classify(feature_vector* sample, bool probabilities) const = 0;
  virtual void serialize();
  virtual void unserialize();
  virtual ~classifier();
  // Writes one standard report: the first selected of LATEX_CONFUSION_TABLE,
  // CONFUSION_TABLE, CONFUSION_IMAGE, ERROR_TEXT, SUMMARY; other bits ignored. A
  // report that does not fit the classifier's kind goes to standard error as one
  // line instead. Leaves the precision the LaTeX table (4) or summary (5) sets.
  virtual void output(std::ostream& stream, int flags) const;
  // A copy of `results` the caller deletes (empty before any test).
  virtual matrix<double>* get_errors() const;

  // The standard report step: for CONFUSION_IMAGE, CONFUSION_TABLE,
  // LATEX_CONFUSION_TABLE, SUMMARY and ERROR_TEXT in this order, when selected in
  // `flags`: with WRITE_FILES the report's file in `folder` (made first, its
  // parents included), then with ECHO_STDOUT standard output. A folder that
  // cannot be made or a file that cannot be opened or fully written raises
  // exception_l naming each, once every other selected report and echo is done.
  void write_standard_reports(int flags, const std::string& folder = "confusion/") const;
  // The report file names: "confusion.ppm" (a P2 grey-level text, named so by
  // the stored layout), "ascii_confusion.txt", "latex_confusion.txt",
  // "errors.txt", "summary.txt"; null for any other flag.
  static const char* report_file_name(int report);

  // "confusion/" + classifier_file without its first 12 and last 4 characters +
  // "/": a classifier stored as "<11 letters>/name.txt" reports into
  // "confusion/name/". Shorter than 12 characters: std::out_of_range; 12 to 15
  // keep everything after the 12th.
  std::string report_folder() const;
  // report_folder(), announced on standard output ("output base path will be
  // ...") and made with its parents; a folder that cannot be made raises.
  std::string make_report_folder() const;

  std::string classifier_file;
  int num_viewpoints;
  int classes;  // 2 or more: classification; 1: regression
  // Classification: classes x classes, row = true class, column = predicted, each
  // row of a tested class summing to 1. Regression: one row per test sample, one
  // column holding |prediction - truth|.
  matrix<double> results;
  std::vector<int> class_counts;  // test samples per true class
  double average_error;
  double rms_error;
  double variance_of_error;

 private:
  double result_at(int true_class, int predicted) const;
  void write_image(std::ostream& out) const;
  void write_table(std::ostream& out) const;
  void write_latex(std::ostream& out) const;
  void write_error_text(std::ostream& out) const;
  void write_summary(std::ostream& out) const;
};

}  // namespace zv

#endif
