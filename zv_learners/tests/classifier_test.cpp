/*
 * Checks how a classifier turns its confusion matrix and error figures into reports, reads its
 * configuration and picks its report folder. A small subclass takes matrix rows set by hand, so no
 * training or classification runs. The first tests send a single report to a string stream and
 * compare it with literal text; the later ones let the report step write under the relative folder
 * confusion/ and compare files, standard output and standard error. Matrix rows stand for true
 * classes and columns for predicted ones, while the printed tables show the transpose.
 */
#include "zv_learners/classifier.h"

#include "learners_test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace zv;
using zv_test::capture;
using zv_test::expect_raises;
using zv_test::read_bytes;

namespace {

// A classifier whose results are set by hand, as a test would leave them.
class fixed_classifier : public classifier {
 public:
  fixed_classifier() = default;
  explicit fixed_classifier(configuration& config) : classifier(config) {}
  // Gives the same one-element result for any input; the reports read the stored matrix instead,
  // so no test here depends on it.
  std::vector<double>* classify(feature_vector*, bool) const override { return new std::vector<double>(1, 0.0); }

  // Needs at least one row, since the column count is taken from rows[0]. The class count follows
  // the number of rows, but class_counts is left alone, so a test that wants a summary must fill
  // it separately.
  void set_results(const std::vector<std::vector<double>>& rows) {
    results.set_size(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
    for (unsigned int i = 0; i < rows.size(); ++i) results.set_row(i, rows[i]);
    classes = static_cast<int>(rows.size());
  }
};

// Uses a new stream for each call, so the precision that one report leaves behind cannot alter the
// numbers of the next.
std::string report(const classifier& c, int flags) {
  std::ostringstream out;
  c.output(out, flags);
  return out.str();
}

// Three classes, class 1 absent from the test, the row of class 2 not summing to 1.
fixed_classifier three_classes() {
  fixed_classifier c;
  c.set_results({{1, 0, 0}, {0, 0, 0}, {0.25, 1.0 / 3, 0.4}});
  // A zero count marks class 1 as absent, which keeps its all-zero row out of the summary's
  // averages and its row check.
  c.class_counts = {4, 0, 3};
  return c;
}

fixed_classifier regression() {
  fixed_classifier c;
  // A class count of one makes output() treat the object as regression: it prints the three error
  // figures and refuses the confusion reports.
  c.classes = 1;
  c.average_error = 0.5;
  c.rms_error = 0.75;
  c.variance_of_error = 0.125;
  return c;
}

// Only classes 0 and 2 count, and equally: exact is (1 + 0.4) / 2 = 0.7, where weighting by the
// counts 4 and 3 would give about 0.743. With neighbours, class 2 also gains 0.3333 from predicted
// class 1, so (1 + 0.7333) / 2 = 0.86667.
const std::string summary_of_three =
    "classifier performance (exact)=0.7\n"
    "classifier performance (+/- 1 tilt and 1 pan class)=0.86667\n";

// Each printed row is a matrix column: predicted 0 shows 1, 0, 0.25, the first entries of the
// three true-class rows. The four c columns are one label plus three classes.
const std::string latex_of_three =
    "\\begin{table}\n"
    "\\resizebox{\\textwidth}{!}\n"
    "{\n"
    "\\begin{tabular}{ | c | c | c | c | }\n"
    "\\hline\n"
    "predicted/real & 0 & 1 & 2\\\\\n"
    "\\hline\n"
    "0 & 1 & 0 & 0.25 \\\\\n"
    "1 & 0 & 0 & 0.3333 \\\\\n"
    "2 & 0 & 0 & 0.4 \\\\\n"
    "\\hline\n"
    "\\end{tabular}\n"
    "}\n"
    "\\label{<>}\n"
    "\\caption{<>}\n"
    "\\end{table}\n";

}  // namespace

TEST(ClassifierReports, ConfusionImageOfTwoClasses) {
  fixed_classifier c;
  // The value 0.999 tells truncation from rounding: 255 x 0.999 = 254.745 must print as 254, not
  // 255. Likewise 63.75 becomes 63. The off-diagonal values differ so that a swapped loop order
  // would show.
  c.set_results({{0.999, 0.001}, {0.25, 0.75}});
  // Predicted class outer, true class inner; 255 x R truncated; no final line break.
  EXPECT_EQ(report(c, CONFUSION_IMAGE),
            "P2\n#Confusion matrix output of RIR-AZA system by Orrin Falkmer\n2 2\n255\n254 63 0 191 ");
  EXPECT_NE(report(c, LATEX_CONFUSION_TABLE).find("\n\\begin{tabular}{ | c | c | c | }\n"), std::string::npos);
}

TEST(ClassifierReports, AsciiTableOfThreeClasses) {
  // The rule is 16 dashes for each column, label column included, so its length changes with the
  // class count. The values below are right-aligned to 13 characters at the default precision of
  // six digits.
  const std::string rule(16 * 4, '-');
  const std::string expected = rule + "\n" +
                               "|predicted\\real\t|\t0\t|\t1\t|\t2\t|\n" + rule + "\n" +
                               "|\t0\t|            1\t|            0\t|         0.25\t|\n" + rule + "\n" +
                               "|\t1\t|            0\t|            0\t|     0.333333\t|\n" + rule + "\n" +
                               "|\t2\t|            0\t|            0\t|          0.4\t|\n" + rule + "\n";
  EXPECT_EQ(report(three_classes(), CONFUSION_TABLE), expected);
}

TEST(ClassifierReports, LatexTableLeavesPrecisionFour) {
  std::ostringstream out;
  three_classes().output(out, LATEX_CONFUSION_TABLE);
  EXPECT_EQ(out.str(), latex_of_three);
  // Clearing the text leaves the stream's formatting in place, so printing 1/3 next reveals the
  // precision the report left set. Callers that reuse the stream see four digits from then on.
  out.str("");
  out << 1.0 / 3;
  EXPECT_EQ(out.str(), "0.3333");
}

TEST(ClassifierReports, SummarySkipsAbsentClassesAndChecksEveryRow) {
  std::ostringstream out;
  // The row complaint goes to standard error and not to the stream, so the summary text stays the
  // same even when a row is off.
  const auto p = capture([&] { three_classes().output(out, SUMMARY); });
  EXPECT_EQ(out.str(), summary_of_three);
  // Row 1 (all zero) is not checked; row 2 sums to 0.98333.
  EXPECT_EQ(p.err, "Error: column 2 does not sum to 1.0\n");
  out.str("");
  out << 1.0 / 3;
  EXPECT_EQ(out.str(), "0.33333");
}

TEST(ClassifierReports, SummaryNeighboursOnTheNinePerRowGrid) {
  // R(i, j) = j + 1, so a neighbour sum names the neighbours it took.
  fixed_classifier c;
  std::vector<std::vector<double>> rows(20, std::vector<double>(20));
  for (auto& row : rows)
    for (int j = 0; j < 20; ++j) row[j] = j + 1;
  // Neighbours are taken by index offsets of 1, 8, 9 and 10 either way, kept within 0 to 19. Class
  // 9 opens a grid row, yet 8 and 17 still count for it.
  c.set_results(rows);
  struct row {
    int present;
    const char* expected;
  };
  // Class 9: exact 10; neighbours 0, 1, 8, 10, 17, 18, 19 sum to 80.
  // Class 19: exact 20; neighbours 9, 10, 11, 18 sum to 52 (nothing from 20 on).
  const row cases[] = {
      {9, "classifier performance (exact)=10\nclassifier performance (+/- 1 tilt and 1 pan class)=90\n"},
      {19, "classifier performance (exact)=20\nclassifier performance (+/- 1 tilt and 1 pan class)=72\n"},
  };
  for (const row& r : cases) {
    // With a single class present the average divides by one, so the printed figure is the bare
    // sum, such as 10 + 80 = 90. The count of 5 does not scale it.
    c.class_counts.assign(20, 0);
    c.class_counts[r.present] = 5;
    std::string text;
    // Each row sums to 210, so the capture keeps the expected row complaint out of the test log.
    capture([&] { text = report(c, SUMMARY); });
    EXPECT_EQ(text, r.expected) << "class " << r.present;
  }
}

TEST(ClassifierReports, OutputWritesOnlyTheFirstSelectedReport) {
  const fixed_classifier three = three_classes();
  // When several report bits are set, LaTeX wins over the table and the image. The destination
  // bits alone select no report and give empty text.
  EXPECT_EQ(report(three, CONFUSION_IMAGE | CONFUSION_TABLE | LATEX_CONFUSION_TABLE), latex_of_three);
  EXPECT_EQ(report(three, ECHO_STDOUT | WRITE_FILES), "");
  std::string text;
  auto p = capture([&] { text = report(three, ERROR_TEXT | ECHO_STDOUT); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(p.err, "ERROR_TEXT output mode not supported for rdf classification mode.\n");

  const fixed_classifier reg = regression();
  p = capture([&] { text = report(reg, ERROR_TEXT | ECHO_STDOUT); });
  EXPECT_EQ(text, "average error=0.5\nrms error=0.75\nvariance of error=0.125\n");
  EXPECT_EQ(p.err, "");
  const std::pair<int, const char*> refused[] = {
      {CONFUSION_IMAGE, "CONFUSION_IMAGE output mode not supported for rdf regression.\n"},
      {CONFUSION_TABLE, "CONFUSION_TABLE output mode not supported for rdf regression.\n"},
      {LATEX_CONFUSION_TABLE, "LATEX_CONFUSION_TABLE output mode not supported for rdf regression.\n"},
      {SUMMARY, "SUMMARY output mode not supported for rdf regression mode.\n"},
  };
  // A refused report writes nothing to the stream and only explains itself on standard error; it
  // does not throw.
  for (const auto& r : refused) {
    p = capture([&] { text = report(reg, r.first); });
    EXPECT_EQ(text, "") << r.first;
    EXPECT_EQ(p.err, r.second);
  }
}

TEST(ClassifierReports, ConfusionReportBeforeATestRaisesTheRowError) {
  fixed_classifier c;
  // Sets a class count without any matrix rows, the state before a test has run, so the first row
  // access raises the error.
  c.classes = 2;
  expect_raises([&] { report(c, CONFUSION_TABLE); },
                "matrix<T>::operator[const] : Error tried to access row 0 with [] but matrix only has 0 rows.",
                "zv_learners/../zv_core/matrix");
  // get_errors() hands over a pointer that the caller must delete, hence the unique_ptr and the
  // reset() for the second matrix.
  std::unique_ptr<matrix<double>> errors(c.get_errors());
  EXPECT_EQ(errors->rows(), 0u);
  c.set_results({{0.5, 0.5}, {0, 1}});
  errors.reset(c.get_errors());
  EXPECT_EQ(errors->get_row(0), (std::vector<double>{0.5, 0.5}));
}

TEST(ClassifierInit, ReadsTheThreeKeysAndRefusesCountsBelowOne) {
  configuration config;
  // A missing key reads as -1 and is refused. The viewpoint count is checked before the class
  // count, so with both missing only the first is reported.
  expect_raises([&] { fixed_classifier c(config); },
                "classifier::init() : num_viewpoints from config file was -1 this will confuse the classifier.",
                "zv_learners/classifier");
  config.set_param("num_viewpoints", "2");
  expect_raises([&] { fixed_classifier c(config); },
                "classifier::init() : classes from config file was -1 this will confuse the classifier.");
  config.set_param("classes", "4");
  config.set_param("classifier_file", "classifiers/model.txt");
  fixed_classifier c(config);
  EXPECT_EQ(c.num_viewpoints, 2);
  EXPECT_EQ(c.classes, 4);
  EXPECT_EQ(c.classifier_file, "classifiers/model.txt");
  const fixed_classifier fresh;
  EXPECT_EQ(fresh.num_viewpoints, 1);
  EXPECT_EQ(fresh.classes, 0);
  EXPECT_EQ(fresh.classifier_file, "");
}

// The report paths are relative, so each test here needs a working directory that starts without
// an entry named confusion.
class ReportStep : public zv_test::InTempDir {};

TEST_F(ReportStep, EchoAndFileFlagsChooseWhereTheSummaryGoes) {
  const fixed_classifier c = three_classes();
  auto p = capture([&] { c.write_standard_reports(ECHO_STDOUT | SUMMARY); });
  EXPECT_EQ(p.out, summary_of_three);
  EXPECT_FALSE(std::filesystem::exists("confusion"));

  // With neither destination bit set the step prints nothing and does not create the folder.
  p = capture([&] { c.write_standard_reports(SUMMARY); });
  EXPECT_EQ(p.out, "");
  EXPECT_FALSE(std::filesystem::exists("confusion"));

  p = capture([&] { c.write_standard_reports(WRITE_FILES | SUMMARY); });
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(read_bytes("confusion/summary.txt"), summary_of_three);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("confusion"), std::filesystem::directory_iterator()), 1);
}

TEST_F(ReportStep, EveryReportToItsFileThenToStandardOutputInStepOrder) {
  const fixed_classifier c = three_classes();
  // The seven low bits turn on both destinations and all five reports.
  const auto p = capture([&] { c.write_standard_reports(0x7f); });
  EXPECT_EQ(read_bytes("confusion/latex_confusion.txt"), latex_of_three);
  EXPECT_EQ(read_bytes("confusion/confusion.ppm").substr(0, 3), "P2\n");
  EXPECT_EQ(read_bytes("confusion/ascii_confusion.txt").substr(0, 64), std::string(64, '-'));
  EXPECT_EQ(read_bytes("confusion/summary.txt"), summary_of_three);
  EXPECT_TRUE(std::filesystem::exists("confusion/errors.txt"));  // empty: regression only
  EXPECT_EQ(read_bytes("confusion/errors.txt"), "");
  // Image, table, LaTeX, summary, errors; each echo right after its file.
  const std::string expected_out = read_bytes("confusion/confusion.ppm") + read_bytes("confusion/ascii_confusion.txt") +
                                   read_bytes("confusion/latex_confusion.txt") + read_bytes("confusion/summary.txt");
  EXPECT_EQ(p.out, expected_out);
  // Each message appears twice because a report is produced once for its file and again for the
  // echo.
  EXPECT_EQ(p.err,
            "Error: column 2 does not sum to 1.0\nError: column 2 does not sum to 1.0\n"
            "ERROR_TEXT output mode not supported for rdf classification mode.\n"
            "ERROR_TEXT output mode not supported for rdf classification mode.\n");
}

TEST_F(ReportStep, UnwritableFolderOrFileRaisesAfterTheOtherReports) {
  const fixed_classifier c = three_classes();
  // A plain file holding the folder's name makes both the folder creation and every file opening
  // below it fail. The step gathers these failures into one message and throws after the echoes
  // are done.
  std::ofstream("confusion") << "a plain file";
  std::string out;
  expect_raises(
      [&] {
        ::testing::internal::CaptureStdout();
        try {
          c.write_standard_reports(WRITE_FILES | ECHO_STDOUT | CONFUSION_IMAGE | LATEX_CONFUSION_TABLE);
        } catch (...) {
          // The capture must end before the exception leaves, because GoogleTest allows only one
          // standard output capture at a time. Rethrowing lets expect_raises check the message.
          out = ::testing::internal::GetCapturedStdout();
          throw;
        }
        out = ::testing::internal::GetCapturedStdout();
      },
      "classifier::write_standard_reports() : the report folder \"confusion/\" could not be made; the report file "
      "\"confusion/confusion.ppm\" could not be opened; the report file \"confusion/latex_confusion.txt\" could not be "
      "opened",
      "zv_learners/classifier");
  EXPECT_EQ(out.substr(0, 3), "P2\n");
  EXPECT_NE(out.find(latex_of_three), std::string::npos);

  // One file that cannot be opened costs only itself.
  std::filesystem::remove("confusion");
  // A directory at the report's own path stops just that file from being opened, while the folder
  // itself is usable.
  std::filesystem::create_directories("confusion/summary.txt");
  ::testing::internal::CaptureStderr();
  expect_raises([&] { c.write_standard_reports(WRITE_FILES | SUMMARY | LATEX_CONFUSION_TABLE); },
                "classifier::write_standard_reports() : the report file \"confusion/summary.txt\" could not be opened");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes("confusion/latex_confusion.txt"), latex_of_three);
}

TEST_F(ReportStep, ReportFolderFromTheClassifierFile) {
  fixed_classifier c;
  // The first 12 characters, the length of "classifiers/", are dropped and so is the extension.
  // From "rdf/deeper/path/hands.txt" that cuts "rdf/deeper/p" and leaves "ath/hands".
  const std::pair<const char*, const char*> rows[] = {
      {"classifiers/hands.txt", "confusion/hands/"},
      {"classifiers/", "confusion//"},
      {"classifiers/abc", "confusion/abc/"},
      {"rdf/deeper/path/hands.txt", "confusion/ath/hands/"},  // characters counted, not folders
  };
  for (const auto& r : rows) {
    c.classifier_file = r.first;
    EXPECT_EQ(c.report_folder(), r.second) << r.first;
  }
  c.classifier_file = "classifiers/hands.txt";
  const auto p = capture([&] { EXPECT_EQ(c.make_report_folder(), "confusion/hands/"); });
  EXPECT_EQ(p.out, "output base path will be confusion/hands/\n");
  EXPECT_TRUE(std::filesystem::is_directory("confusion/hands"));

  c.classifier_file = "short_name";
  std::string out;
  ::testing::internal::CaptureStdout();
  // The name has 10 characters, fewer than the 12 to be skipped, so the cut throws before the path
  // is announced.
  EXPECT_THROW(c.make_report_folder(), std::out_of_range);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // Relies on confusion/ having been made by the earlier successful call, as opening a stream does
  // not create parent folders. The plain file then blocks the creation of blocked/x below it.
  std::ofstream("confusion/blocked") << "a plain file";
  c.classifier_file = "classifiers/blocked/x.txt";
  ::testing::internal::CaptureStdout();
  expect_raises([&] { c.make_report_folder(); },
                "classifier::make_report_folder() : the report folder \"confusion/blocked/x/\" could not be made");
  ::testing::internal::GetCapturedStdout();
}
