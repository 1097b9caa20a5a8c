/*
 * Supplies the base behaviour learners share: configuration reading with refusals, empty training
 * and storage steps, and five text reports about the last test. A report request passes from the
 * report step, which handles one flag at a time, to the output method, which checks the flag
 * against classification or regression and picks a writer. The matrix writers fetch cells through
 * a callback taking true class and predicted class, so they need only a matrix size and a way to
 * read one share. They read the results and statistics as they stand, so a test has to fill these
 * members before reports are asked for.
 */
#include "zv_learners/classifier.h"

#include "zv_learners/confusion_reports.h"

#include "zv_core/exception_l.h"
#include "zv_input/mkdir.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace zv {

// With classes at 0 the object counts as regression in output(), which treats only 2 or more
// classes as classification.
classifier::classifier()
    : classifier_file(),
      num_viewpoints(1),
      classes(0),
      results(),
      class_counts(),
      average_error(0.0),
      rms_error(0.0),
      variance_of_error(0.0) {}

// The qualified call runs the base init. An override in a derived class cannot be reached while
// the base part is being constructed, so a derived constructor has to read its own keys.
classifier::classifier(configuration& config) : classifier() { classifier::init(config); }

classifier::~classifier() {}

// On a fresh object classes is 0, so a configuration that does not set it to at least 1 is
// refused, while num_viewpoints starts at the acceptable value 1. Values are stored before they
// are checked, so a refused value stays in the member after the exception.
void classifier::init(configuration& config) {
  config.get_copy("num_viewpoints", num_viewpoints);
  if (num_viewpoints < 1)
    ZV_RAISE("classifier::init() : num_viewpoints from config file was " << num_viewpoints
                                                                         << " this will confuse the classifier.");
  config.get_copy("classes", classes);
  if (classes < 1)
    ZV_RAISE("classifier::init() : classes from config file was " << classes << " this will confuse the classifier.");
  config.get_copy("classifier_file", classifier_file);
}

void classifier::train(std::vector<feature_vector*>*, matrix<double>*) {}

void classifier::test(std::vector<feature_vector*>*, matrix<double>*, int) {}

void classifier::serialize() {}

void classifier::unserialize() {}

matrix<double>* classifier::get_errors() const { return new matrix<double>(results); }

namespace {

// Ties a report flag to the kind of classifier it fits; output() walks the table from the top, so
// the position of an entry is its priority.
struct report_choice {
  int bit;
  bool for_classification;  // else for regression
  const char* refusal;      // the line on standard error when it does not fit
};

// output's order of precedence.
const report_choice precedence[] = {
    {LATEX_CONFUSION_TABLE, true, "LATEX_CONFUSION_TABLE output mode not supported for rdf regression."},
    {CONFUSION_TABLE, true, "CONFUSION_TABLE output mode not supported for rdf regression."},
    {CONFUSION_IMAGE, true, "CONFUSION_IMAGE output mode not supported for rdf regression."},
    {ERROR_TEXT, false, "ERROR_TEXT output mode not supported for rdf classification mode."},
    {SUMMARY, true, "SUMMARY output mode not supported for rdf regression mode."},
};

// The report step's order.
const int step_order[] = {CONFUSION_IMAGE, CONFUSION_TABLE, LATEX_CONFUSION_TABLE, SUMMARY, ERROR_TEXT};

}  // namespace

// At most one report is written per call. With CONFUSION_TABLE and SUMMARY both set, a
// classification object writes the table alone. A selected report of the wrong kind also ends the
// call: ERROR_TEXT with SUMMARY on 5 classes gives the refusal line and no summary, because
// ERROR_TEXT comes earlier in the table.
void classifier::output(std::ostream& stream, int flags) const {
  for (const report_choice& choice : precedence) {
    if ((flags & choice.bit) == 0) continue;
    if (choice.for_classification != (classes >= 2)) {
      std::cerr << choice.refusal << std::endl;
      return;
    }
    switch (choice.bit) {
      case LATEX_CONFUSION_TABLE: write_latex(stream); break;
      case CONFUSION_TABLE: write_table(stream); break;
      case CONFUSION_IMAGE: write_image(stream); break;
      case ERROR_TEXT: write_error_text(stream); break;
      default: write_summary(stream); break;
    }
    return;
  }
}

const char* classifier::report_file_name(int report) {
  switch (report) {
    case CONFUSION_IMAGE: return "confusion.ppm";
    case CONFUSION_TABLE: return "ascii_confusion.txt";
    case LATEX_CONFUSION_TABLE: return "latex_confusion.txt";
    case ERROR_TEXT: return "errors.txt";
    case SUMMARY: return "summary.txt";
    default: return nullptr;
  }
}

// Passes output() a single bit at a time, which sidesteps its one-report precedence and lets
// several selected reports come out of one call.
void classifier::write_standard_reports(int flags, const std::string& folder) const {
  const bool to_files = (flags & WRITE_FILES) != 0;
  // Problems are collected so that one unwritable file costs no other report.
  std::vector<std::string> problems;
  if (to_files && !makepath(folder)) problems.push_back("the report folder \"" + folder + "\" could not be made");
  for (int bit : step_order) {
    if ((flags & bit) == 0) continue;
    if (to_files) {
      // The name is appended directly, so the folder has to end with a slash.
      const std::string path = folder + report_file_name(bit);
      std::ofstream file(path, std::ios::out | std::ios::trunc);
      if (!file.is_open()) {
        problems.push_back("the report file \"" + path + "\" could not be opened");
      } else {
        output(file, bit);
        // Closing before the check flushes the buffer, so a write error that shows up only at the
        // flush, such as a full disk, is still recorded.
        file.close();
        if (file.fail()) problems.push_back("the report file \"" + path + "\" could not be fully written");
      }
    }
    // The echo does not depend on the file: it happens even when the file could not be opened.
    if (flags & ECHO_STDOUT) output(std::cout, bit);
  }
  if (!problems.empty()) {
    std::ostringstream all;
    for (size_t i = 0; i < problems.size(); ++i) all << (i ? "; " : "") << problems[i];
    ZV_RAISE("classifier::write_standard_reports() : " << all.str());
  }
}

std::string classifier::report_folder() const {
  // size() - 16 wraps for names of 12 to 15 characters, and substr then keeps
  // the rest; below 12 substr throws std::out_of_range.
  return "confusion/" + classifier_file.substr(12, classifier_file.size() - 16) + "/";
}

std::string classifier::make_report_folder() const {
  const std::string folder = report_folder();
  std::cout << "output base path will be " << folder << std::endl;
  if (!makepath(folder)) ZV_RAISE("classifier::make_report_folder() : the report folder \"" << folder << "\" could not be made");
  return folder;
}

// R(t, p); the row test of `results` comes first, so a report asked before any
// test fails with the matrix's row error.
double classifier::result_at(int true_class, int predicted) const {
  (void)results[static_cast<unsigned int>(true_class)];
  return results.get(static_cast<unsigned int>(true_class), static_cast<unsigned int>(predicted));
}

void classifier::write_image(std::ostream& out) const {
  confusion_reports::write_image(out, classes, [this](int t, int p) { return result_at(t, p); },
                                 "#Confusion matrix output of RIR-AZA system by Orrin Falkmer");
}

void classifier::write_table(std::ostream& out) const {
  confusion_reports::write_table(out, classes, [this](int t, int p) { return result_at(t, p); });
}

void classifier::write_latex(std::ostream& out) const {
  confusion_reports::write_latex(out, classes, [this](int t, int p) { return result_at(t, p); });
}

void classifier::write_error_text(std::ostream& out) const {
  out << "average error=" << average_error << std::endl;
  out << "rms error=" << rms_error << std::endl;
  out << "variance of error=" << variance_of_error << std::endl;
}

// Which classes count is decided by class_counts, so a class without test samples does not pull
// the average rates down.
void classifier::write_summary(std::ostream& out) const {
  confusion_reports::write_summary(
      out, classes, [this](int t, int p) { return result_at(t, p); }, static_cast<int>(class_counts.size()),
      [this](int i) { return class_counts[static_cast<size_t>(i)] != 0; });
}

namespace confusion_reports {

// Each share becomes a grey level by truncation: 0 gives 0, 0.5 gives 127 and 1 gives 255. Image
// rows are predicted classes and columns are true classes, the transpose of the stored matrix,
// hence the inner loop over t. Shares are not clamped, so they have to lie in 0 to 1 to stay
// within the declared maximum.
void write_image(std::ostream& out, int c, const cell_reader& cell, const char* comment) {
  out << "P2" << "\n" << comment << "\n";
  out << c << " " << c << "\n255" << std::endl;
  for (int p = 0; p < c; ++p)
    for (int t = 0; t < c; ++t) out << static_cast<int>(255.0 * cell(t, p)) << " ";
}

void write_table(std::ostream& out, int c, const cell_reader& cell) {
  // One segment more than there are classes, since the first column holds the predicted class
  // number.
  auto rule = [&] {
    for (int k = 0; k <= c; ++k) out << "----------------";
    out << std::endl;
  };
  rule();
  out << "|predicted\\real" << "\t" << "|";
  for (int t = 0; t < c; ++t) out << "\t" << t << "\t" << "|";
  out << std::endl;
  rule();
  for (int p = 0; p < c; ++p) {
    out << "|" << "\t" << p << "\t" << "|";
    for (int t = 0; t < c; ++t) out << "   " << std::setw(10) << cell(t, p) << "\t" << "|";
    out << std::endl;
    rule();
  }
}

void write_latex(std::ostream& out, int c, const cell_reader& cell) {
  out << "\\begin{table}" << std::endl;
  out << "\\resizebox{\\textwidth}{!}" << std::endl;
  out << "{" << std::endl;
  out << "\\begin{tabular}{ | ";
  for (int k = 0; k <= c; ++k) out << "c | ";
  out << "}" << std::endl;
  out << "\\hline" << std::endl;
  out << "predicted/real";
  for (int t = 0; t < c; ++t) out << " & " << t;
  out << "\\\\" << std::endl;
  out << "\\hline" << std::endl;
  for (int p = 0; p < c; ++p) {
    out << p << " ";
    for (int t = 0; t < c; ++t) {
      out << "& " << std::setprecision(4) << cell(t, p) << " ";
    }
    out << "\\\\" << std::endl;
  }
  out << "\\hline" << std::endl;
  out << "\\end{tabular}" << std::endl;
  out << "}" << std::endl;
  out << "\\label{<>}" << std::endl;
  out << "\\caption{<>}" << std::endl;
  out << "\\end{table}" << std::endl;
}

void write_summary(std::ostream& out, int c, const cell_reader& cell, int candidates,
                   const std::function<bool(int)>& present) {
  // Pose classes on a grid of 9 pan classes per tilt row: i +/- 1 are the pan
  // neighbours, i +/- 9 the tilt neighbours, i +/- 8 and i +/- 10 the diagonals.
  // The grid's row ends are not treated specially.
  static const int neighbours[] = {-10, -9, -8, -1, 1, 8, 9, 10};
  int counted = 0;
  double exact = 0.0;
  double near = 0.0;
  for (int i = 0; i < candidates; ++i) {
    if (!present(i)) continue;
    ++counted;
    exact += cell(i, i);
    for (int offset : neighbours) {
      const int j = i + offset;
      // Neighbours outside the matrix are dropped. For class 10 of 12, the offsets reach 0, 1, 2,
      // 9 and 11, while 18, 19 and 20 are skipped.
      if (j >= 0 && j < c) near += cell(i, j);
    }
  }
  out.precision(5);
  out << "classifier performance (exact)=" << exact / counted << std::endl;
  out.precision(5);
  out << "classifier performance (+/- 1 tilt and 1 pan class)=" << (exact + near) / counted << std::endl;
  for (int i = 0; i < c; ++i) {
    double sum = 0.0;
    for (int j = 0; j < c; ++j) sum += cell(i, j);
    // The sum runs over all answers for true class i, which the printed table shows as a column.
    // The tolerance absorbs rounding, and a sum of exactly 0 passes because an untested class has
    // no shares.
    if (std::fabs(sum - 1.0) > 1e-6 && sum != 0.0) std::cerr << "Error: column " << i << " does not sum to 1.0" << std::endl;
  }
}

}  // namespace confusion_reports

}  // namespace zv
