/*
 * Checks cross-validation from its helper functions up to whole runs. The split and the summaries
 * are called directly on small inputs whose results can be worked out by hand. Whole runs read a
 * configuration of striped sample images, split the data, train, test and collect one error matrix
 * per iteration, then write the summary to confusion/crossvalidation_error.txt. Where exact output
 * is wanted, a scripted classifier with prepared error matrices replaces the real one; this has to
 * happen after the mode is built and before it runs.
 */
#include "zv_core/configuration.h"
#include "zv_modes/crossvalidate_system.h"
#include "zv_modes/system_wrapper.h"
#include "zv_modes/tests/recognition_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace zv_test;

class Crossvalidation : public RecognitionFolder {
 protected:
  // per_class is the number of sample images for each of the two classes, so 5 gives a data set of
  // 10.
  std::string config(const std::string& classifier_type, const std::string& extra, int per_class) {
    return "mode=crossvalidate " + pipeline_keys(classifier_type) + " classifier_file=classifiers/" +
           classifier_type + ".txt " + extra + stripe_samples(per_class);
  }
  // A mode built from `text` whose classifier is replaced by `learner`.
  std::unique_ptr<zv::crossvalidate_system> mode_with(const std::string& text, zv::classifier* learner) {
    write("cv.cfg", text);
    // The fixture keeps the configuration, so it stays alive while a test uses the returned mode.
    // A second call replaces it, which is why tests reset their mode before building the next.
    cfg.reset(new zv::configuration("cv.cfg"));
    std::unique_ptr<zv::crossvalidate_system> mode;
    // A constructor that raises leaves the pointer null, because capture keeps the error; callers
    // therefore assert the result before using it.
    capture([&] { mode.reset(new zv::crossvalidate_system(*cfg)); });
    if (mode) {
      // Deleted here because the next line overwrites the pointer to it. From then on the mode
      // uses the scripted classifier, while the test keeps its own pointer to read what was
      // recorded.
      delete mode->learner;
      mode->learner = learner;
    }
    return mode;
  }
  std::unique_ptr<zv::configuration> cfg;
};

TEST(CrossvalidationSplit, TrainsOnTheRatioRoundedUp) {
  struct row {
    size_t n;
    double ratio;
    size_t k;
  } rows[] = {{10, 0.7, 7}, {10, 0.75, 8}, {10, 0.0, 0}, {10, 1.0, 10}, {1, 0.5, 1}, {3, 0.34, 2}};
  // Fixes the std::rand sequence. The checks below count the chosen samples and do not depend on
  // which ones they are.
  std::srand(7);
  for (const row& r : rows) {
    // Starts at a value that no row expects, so the call must really write the result.
    size_t k = 99;
    const std::vector<char> chosen = zv::choose_training(r.n, r.ratio, k);
    EXPECT_EQ(k, r.k) << r.n << " " << r.ratio;
    size_t flagged = 0;
    for (char c : chosen) flagged += c ? 1 : 0;
    EXPECT_EQ(flagged, r.k);
  }
  size_t k = 0;
  // A ratio above 1 would ask for 15 of 10 samples, and is refused.
  EXPECT_THROW(zv::choose_training(10, 1.5, k), zv::exception_l);
}

TEST(CrossvalidationSummary, ErrorsAndConfusionMatrices) {
  // One parameter, three one-column errors: mean of magnitudes, variance of the signed values.
  std::ostringstream plain;
  const captured c = capture([&] {
    zv::write_summaries(plain, zv::summarise_errors({one_by_one(0.2), one_by_one(-0.4), one_by_one(0.3)}, 1));
  });
  EXPECT_EQ(c.error, "");
  // The average is (0.2 + 0.4 + 0.3) / 3 = 0.3. The variance takes the signed errors around that
  // average: 0.01 + 0.49 + 0 = 0.5, divided by 3, is 0.166667.
  EXPECT_EQ(plain.str(), "output parameter 0\naverage error=0.3\nerror variance=0.166667\n\n");
  EXPECT_EQ(c.out,
            "Summing errors for each crossval iteration\n"
            "Dividing sum by number of iterations\n"
            "Summing squared distance from average error for each crossval iteration\n"
            "Dividing variance sum by number of iterations\n");

  // Rows of nine values: 3 x 3 matrices; two parameters.
  zv::matrix<double> a, b;
  // Each row is one output parameter and its nine columns are a flattened 3 x 3 matrix. Column 0
  // becomes cell (0, 0) and column 8 becomes cell (2, 2).
  a.set_size(2, 9);
  b.set_size(2, 9);
  a.set(0, 0, 1.0);
  b.set(0, 0, 0.0);
  a.set(1, 8, 0.5);
  b.set(1, 8, 0.5);
  std::ostringstream flat;
  capture([&] { zv::write_summaries(flat, zv::summarise_errors({a, b}, 2)); });
  // Cell (0, 0) of parameter 0 is 1 in one matrix and 0 in the other: average 0.5, variance (0.25
  // + 0.25) / 2 = 0.25. Cell (2, 2) of parameter 1 is 0.5 in both, so its variance is 0.
  EXPECT_EQ(flat.str(),
            "output parameter 0\naverage confusion matrix=\n3\t3\n0.5\t0\t0\t\n0\t0\t0\t\n0\t0\t0\t\n\n"
            "variance matrix=\n3\t3\n0.25\t0\t0\t\n0\t0\t0\t\n0\t0\t0\t\n\n\n"
            "output parameter 1\naverage confusion matrix=\n3\t3\n0\t0\t0\t\n0\t0\t0\t\n0\t0\t0.5\t\n\n"
            "variance matrix=\n3\t3\n0\t0\t0\t\n0\t0\t0\t\n0\t0\t0\t\n\n\n");

  // One output parameter and a classes x classes matrix (a forest's results):
  // that parameter's confusion matrix, not two rows that cannot be unflattened.
  zv::matrix<double> square;
  square.set_size(2, 2);
  // Filled row by row, so the third value, 0.5, is cell (1, 0), the one checked below. Passing the
  // same matrix twice makes each variance 0.
  square = std::vector<double>{1, 0, 0.5, 0.5};
  std::vector<zv::crossval_summary> s;
  capture([&] { s = zv::summarise_errors({square, square}, 1); });
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].confusion);
  EXPECT_EQ(s[0].average_matrix.get(1, 0), 0.5);
  EXPECT_EQ(s[0].variance_matrix.get(1, 0), 0.0);

  // With two parameters the same matrix is two rows of two values, which no
  // square matrix holds.
  EXPECT_NE(capture([&] { zv::summarise_errors({square}, 2); })
                .error.find("Unable to unflatten a vector of 2 elements into a 1 by 1 matrix."),
            std::string::npos);

  // A later matrix with fewer rows fails in the matrix operations.
  const captured shorter = capture([&] { zv::summarise_errors({a, one_by_one(1.0)}, 2); });
  EXPECT_NE(shorter.error.find("matrix"), std::string::npos);
  // With no iterations there is nothing to average, and that is an error as well.
  EXPECT_NE(capture([&] { zv::summarise_errors({}, 1); }).error, "");
}

TEST_F(Crossvalidation, ScriptedErrorsGiveTheFileAndEveryLine) {
  auto* learner = new scripted_learner();
  // One matrix per iteration, the same three values as in the summary test, so the file must hold
  // the same text.
  learner->errors = {one_by_one(0.2), one_by_one(-0.4), one_by_one(0.3)};
  // Five images per class make 10 samples; 10 * 0.75 is rounded up to 8 for training, which leaves
  // 2 for testing in each of the three iterations.
  auto mode = mode_with(config("nn", "crossvalidation_iterations=3 training_ratio=0.75", 5), learner);
  ASSERT_TRUE(mode);
  const captured c = capture([&] { mode->run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(read_file("confusion/crossvalidation_error.txt"),
            "output parameter 0\naverage error=0.3\nerror variance=0.166667\n\n");
  // The scripted classifier is read through the test's own pointer, so this has to come before the
  // mode is reset.
  EXPECT_EQ(learner->trained, (std::vector<size_t>{8, 8, 8}));
  EXPECT_EQ(learner->tested, (std::vector<size_t>{2, 2, 2}));
  std::string expected = "Running crossvalidate system\nBeginning extraction\n";
  for (int i = 0; i < 10; ++i) expected += "image " + std::to_string(i) + " loaded\nimage processed\n";
  expected += "dataset size=10 with each vector having 768 entries\n";
  for (int t = 0; t < 3; ++t)
    expected += "Doing crossval iteration " + std::to_string(t) +
                "\nData split decided, 8 training, 2 testing\nClassifier trained\nClassifier tested\n"
                "Error vector retrieved\n";
  expected +=
      "Summing errors for each crossval iteration\n"
      "Dividing sum by number of iterations\n"
      "Summing squared distance from average error for each crossval iteration\n"
      "Dividing variance sum by number of iterations\n"
      "Writing out errors\n"
      "Errors saved\n";
  // Timing differs from run to run, so it is taken out before the exact comparison.
  EXPECT_EQ(without_timing(c.out), expected);
  // Reset inside capture so that whatever the destruction prints stays out of the test output.
  capture([&] { mode.reset(); });
}

TEST_F(Crossvalidation, ForestOnSeparableStripesHasNoOffDiagonalErrorWhateverTheSplit) {
  // Eight images per class make 16 samples, and 16 * 0.75 = 12 of them train, leaving 4 for the
  // test.
  write("cv.cfg", config("rdf", "crossvalidation_iterations=3 training_ratio=0.75 output_bitmap=0", 8));
  const captured c = capture([] {
    zv::system_wrapper wrapper("cv.cfg");
    wrapper.run();
  });
  EXPECT_EQ(c.error, "");
  EXPECT_NE(c.out.find("Data split decided, 12 training, 4 testing"), std::string::npos);
  std::istringstream file(read_file("confusion/crossvalidation_error.txt"));
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "output parameter 0");
  std::getline(file, line);
  EXPECT_EQ(line, "average confusion matrix=");
  zv::matrix<double> average, variance;
  file >> average;
  // Extraction stops after the last number. The three reads take the rest of that row, the blank
  // line, and then the heading of the variance matrix.
  std::getline(file, line);
  std::getline(file, line);
  std::getline(file, line);
  EXPECT_EQ(line, "variance matrix=");
  file >> variance;
  // Fatal on a mismatch, because the cells read below exist only in a matrix of this size.
  ASSERT_EQ(average.rows(), 2u);
  // Cell (0, 1) and cell (1, 0) hold the confusions between the two classes. The diagonal is left
  // out of the checks.
  EXPECT_EQ(average.get(0, 1), 0.0);
  EXPECT_EQ(average.get(1, 0), 0.0);
  EXPECT_EQ(variance.get(0, 1), 0.0);
  EXPECT_EQ(variance.get(1, 0), 0.0);
}

TEST_F(Crossvalidation, RefusalsOfTheRun) {
  // Nearest neighbour keeps no error matrix.
  write("cv.cfg", config("nn", "crossvalidation_iterations=2 training_ratio=0.5", 2));
  // The wrapper prints the exception of a failed run to the error stream, so the text is looked
  // for in err and not in error.
  const captured nn = capture([] {
    zv::system_wrapper wrapper("cv.cfg");
    wrapper.run();
  });
  EXPECT_NE(nn.err.find("Exception thrown when running system: "), std::string::npos);
  EXPECT_NE(nn.err.find("crossvalidate_system::run() : the classifier gave no error matrix after its test in "
                        "iteration 0, so it cannot be cross-validated"),
            std::string::npos)
      << nn.err;

  // An empty error matrix is refused as the missing one is, before any file.
  {
    // Removes what the run above may have left, so that the check for a missing file below
    // concerns this run.
    std::filesystem::remove_all("confusion");
    auto* learner = new scripted_learner();
    learner->errors = {zv::matrix<double>()};
    auto mode = mode_with(config("nn", "crossvalidation_iterations=1 training_ratio=0.5", 1), learner);
    ASSERT_TRUE(mode);
    const captured c = capture([&] { mode->run(); });
    EXPECT_NE(c.error.find("crossvalidate_system::run() : the classifier gave an empty (0 x 0) error matrix after "
                           "its test in iteration 0, so it cannot be cross-validated"),
              std::string::npos)
        << c.error;
    EXPECT_FALSE(std::filesystem::exists("confusion/crossvalidation_error.txt"));
    capture([&] { mode.reset(); });
  }

  // The folder is made when missing; a folder in place of the file is an error, not "Errors saved".
  for (bool blocked : {false, true}) {
    std::filesystem::remove_all("confusion");
    // A directory that has the name of the output file makes opening the stream fail.
    if (blocked) std::filesystem::create_directories("confusion/crossvalidation_error.txt");
    auto* learner = new scripted_learner();
    learner->errors = {one_by_one(0.1)};
    auto mode = mode_with(config("nn", "crossvalidation_iterations=1 training_ratio=0.5", 1), learner);
    ASSERT_TRUE(mode);
    const captured c = capture([&] { mode->run(); });
    if (blocked) {
      EXPECT_NE(c.error.find("open_file(ofstream) : failed to open file stream at location "), std::string::npos)
          << c.error;
      EXPECT_EQ(c.out.find("Errors saved"), std::string::npos);
    } else {
      EXPECT_EQ(c.error, "");
      // A single iteration is its own average, so the variance is 0.
      EXPECT_EQ(read_file("confusion/crossvalidation_error.txt"),
                "output parameter 0\naverage error=0.1\nerror variance=0\n\n");
    }
    capture([&] { mode.reset(); });
  }
}

TEST_F(Crossvalidation, NoIterationsEndsTheProcessAfterThePipeline) {
  write("cv.cfg", config("nn", "training_ratio=0.5", 1));
  // The constructor ends the whole process, so the statement runs in a child process whose exit
  // code and error text are checked. The configuration leaves out crossvalidation_iterations,
  // which then counts as 0.
  EXPECT_EXIT(
      {
        zv::configuration c("cv.cfg");
        zv::crossvalidate_system mode(c);
      },
      ::testing::ExitedWithCode(1),
      "Error can't run a crossvalidation mode system with crossvalidation_iterations=0");
}

}  // namespace
