/*
 * Tests a random forest learner built on ALGLIB: training, classification, scoring, saving and
 * loading, and the refusals between them. Most tests follow one path: settings go into a
 * configuration, a forest is made from it, seeded clusters train it, and its answers, printed text
 * or saved file are compared with expected ones. The helpers hold the sample ownership and silence
 * the printing. Tests of refused calls take an answer beforehand and compare it afterwards,
 * because a failed build or load has to leave the earlier forest in use. The last part of the file
 * edits forests word by word and byte by byte to reach the checks on damaged trees.
 */
#include "zv_learners/rdf.h"
#include "zv_learners/forest_walk.h"

#include "learners_test_support.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace zv;
using zv_test::capture;
using zv_test::expect_raises;
using zv_test::poke;
using zv_test::read_bytes;
using vec = std::vector<double>;

namespace {

// Owns a batch of samples as the callers of train and test hold them.
struct batch {
  // Keeps the samples alive for as long as the batch. The raw pointers in list stay valid when
  // this vector grows, since growth moves the unique_ptrs and not the vectors they point to.
  std::vector<std::unique_ptr<feature_vector>> owned;
  std::vector<feature_vector*> list;
  matrix<double> labels;  // one row per view
  // Appends one sample and as many label rows as it has views. The first row gets the label and
  // the others get 99, so code that reads the wrong view's row shows up as a wrong label: add(x,
  // 4, 2) appends the rows 4 and 99.
  void add(const vec& bins, double label, int views = 1) {
    owned.emplace_back(new feature_vector());
    *owned.back() = bins;
    list.push_back(owned.back().get());
    const unsigned int rows = labels.rows();
    // The labels are rebuilt in a larger matrix with the earlier rows copied over, which costs a
    // full copy per sample but keeps rows and samples in step.
    matrix<double> grown;
    grown.set_size(static_cast<int>(rows) + views, 1);
    for (unsigned int i = 0; i < rows; ++i) grown.get(i, 0) = labels.get(i, 0);
    for (int v = 0; v < views; ++v) grown.get(rows + static_cast<unsigned int>(v), 0) = v == 0 ? label : 99.0;
    labels = std::move(grown);
  }
};

// Seeded clusters around (10k, 10k, ...) for class k, within +/- 2 per feature.
batch clusters(int classes, int per_class, int features, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-2.0, 2.0);
  batch b;
  // The classes take turns, so sample i has class i % classes. With three classes, sample 7
  // belongs to class 1; tests that change a single label by index rely on this order.
  for (int i = 0; i < per_class; ++i)
    for (int k = 0; k < classes; ++k) {
      vec bins(static_cast<size_t>(features));
      // Class 1 lies between 8 and 12 in every feature and class 0 between -2 and 2, so
      // neighbouring clusters keep a gap of about 6 and one split on one feature can part them.
      for (double& v : bins) v = 10.0 * k + noise(rng);
      b.add(bins, k);
    }
  return b;
}

// Fills in valid values for the settings that the constructor checks, so that a test can spoil one
// of them and know which one caused the refusal.
void forest_settings(configuration& config, int classes, int trees = 20) {
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", std::to_string(classes));
  config.set_param("ratio", "0.6");
  config.set_param("feature_ratio", "0.5");
  config.set_param("trees", std::to_string(trees));
}

// Makes an untrained forest. A class count of 1 selects regression, where the label is a target
// value and not a class index.
std::unique_ptr<rdf> forest_for(int classes, int trees = 20) {
  configuration config;
  forest_settings(config, classes, trees);
  return std::unique_ptr<rdf>(new rdf(config));
}

// Trains with the printed report captured and dropped. An error raised by train still reaches the
// caller, which the tests of refused builds depend on.
void quiet_train(rdf& f, batch& b) {
  capture([&] { f.train(&b.list, &b.labels); });
}

// Copies the answer out and frees the vector that rdf::classify hands over to its caller. For a
// classifier the result is one number, the class index, or with probabilities one score per class.
vec classify(const rdf& f, const vec& bins, bool probabilities = false) {
  feature_vector q;
  q = bins;
  std::unique_ptr<vec> r(f.classify(&q, probabilities));
  return *r;
}

// The message of the innermost raise, behind every context an error passed.
std::string innermost(const exception_l& e) {
  const std::string text = e.what();
  // The 9 is the length of "Details: ". Searching from the end picks the last such marker, and the
  // newlines after the message are then stripped so that it can be compared exactly.
  std::string details = text.substr(text.rfind("Details: ") + 9);
  while (!details.empty() && details.back() == '\n') details.pop_back();
  return details;
}

// Requires both the exact innermost message and a level of at least 1, meaning that the error
// picked up context on its way out. An error of level 0 with the right text fails here.
void expect_wrapped(const std::function<void()>& run, const std::string& message) {
  try {
    run();
    ADD_FAILURE() << "no exception_l; expected: " << message;
  } catch (const exception_l& e) {
    EXPECT_EQ(innermost(e), message) << e.what();
    EXPECT_GE(e.level, 1);
  }
}

// Saves the forest and returns the file's bytes. It leaves classifier_file pointing at the path,
// and the path needs a folder part, since serialize refuses a bare file name.
std::string saved_text(rdf& f, const std::string& path) {
  f.classifier_file = path;
  f.serialize();
  return read_bytes(path);
}

// The tests on these fixtures read and write files by relative paths such as "m/forest.txt".
class RdfFiles : public zv_test::InTempDir {};
class RdfThreaded : public zv_test::InTempDir {};

}  // namespace

// Trains and tests on clusters with the same centres but different seeds, so the held-out samples
// are new to the forest while still clearly inside their class.
TEST(Rdf, SeparableClustersAreAllRightOnHeldOutSamples) {
  auto f = forest_for(3);
  batch training = clusters(3, 30, 4, 1);
  const auto printed = capture([&] { f->train(&training.list, &training.labels); });
  // 3 classes of 30 samples each give the 90.
  EXPECT_NE(printed.out.find("NUMBER OF DATA SAMPLES=90\n"), std::string::npos);
  EXPECT_NE(printed.out.find("forest built successfully\nforest grown: relclserror=0.000000 "), std::string::npos)
      << printed.out;
  batch held_out = clusters(3, 10, 4, 2);
  for (size_t i = 0; i < held_out.list.size(); ++i) {
    EXPECT_EQ(classify(*f, vec(held_out.list[i]->values, held_out.list[i]->values + 4)),
              vec{held_out.labels.get(static_cast<unsigned int>(i), 0)});
    const vec p = classify(*f, vec(held_out.list[i]->values, held_out.list[i]->values + 4), true);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-9);
  }
  capture([&] { f->test(&held_out.list, &held_out.labels, 0); });
  // Rows are the true class and columns the predicted one. The cells are shares of the row and not
  // counts: 10 of 10 right gives 1.0 on the diagonal.
  for (unsigned int t = 0; t < 3; ++t)
    for (unsigned int p = 0; p < 3; ++p) EXPECT_EQ(f->results.get(t, p), t == p ? 1.0 : 0.0);
  EXPECT_EQ(f->class_counts, (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(f->nvars, 4);
  EXPECT_EQ(f->npoints, 30) << "a test refills the data array";
}

TEST(Rdf, RegressionTargetAndItsErrors) {
  auto f = forest_for(1, 30);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  batch training, held_out;
  for (int i = 0; i < 300; ++i) {
    // The target is x0 + 2 * x1, which runs from 0 to 3 and is 1.5 at the point (0.5, 0.5) asked
    // below. The first 240 samples train and the last 60 are held out.
    const vec x{u(rng), u(rng)};
    (i < 240 ? training : held_out).add(x, x[0] + 2.0 * x[1]);
  }
  quiet_train(*f, training);
  // Probabilities or not, regression answers the value.
  EXPECT_EQ(classify(*f, {0.5, 0.5}), classify(*f, {0.5, 0.5}, true));
  EXPECT_NEAR(classify(*f, {0.5, 0.5})[0], 1.5, 0.25);
  const auto printed = capture([&] { f->test(&held_out.list, &held_out.labels, ERROR_TEXT | ECHO_STDOUT); });
  ASSERT_EQ(f->results.rows(), 60u);
  double sum = 0, squares = 0;
  // In regression, results has one row per tested sample with its error in column 0. The summary
  // fields are recomputed here from those rows, so they must agree with the matrix and not just
  // look plausible.
  for (unsigned int i = 0; i < 60; ++i) {
    sum += f->results.get(i, 0);
    squares += f->results.get(i, 0) * f->results.get(i, 0);
  }
  EXPECT_DOUBLE_EQ(f->average_error, sum / 60);
  EXPECT_DOUBLE_EQ(f->rms_error, std::sqrt(squares / 60));
  // The variance is checked as the mean of the squares minus the square of the mean. A small
  // tolerance is needed because another order of the same sums may round differently.
  EXPECT_NEAR(f->variance_of_error, squares / 60 - (sum / 60) * (sum / 60), 1e-12);
  EXPECT_LT(f->average_error, 0.2);
  EXPECT_EQ(printed.out.find("0,0\n"), std::string::npos) << "no cell lines for regression";
  EXPECT_NE(printed.out.find("average error="), std::string::npos);
}

TEST(Rdf, InitRefusesUnsetOrOutOfRangeSettings) {
  struct row {
    const char* key;
    double value;  // trees as an int
    const char* message;  // null: accepted
  };
  // Both limits of the ratios are excluded: 0 and 1 are refused while 0.999 passes. For trees, 1
  // is the smallest accepted count.
  const row rows[] = {
      {"ratio", 1.0, "rdf::init() : ratio value was 1 should be 0 to 1. Probably not set in config file."},
      {"ratio", 0.0, "rdf::init() : ratio value was 0 should be 0 to 1. Probably not set in config file."},
      {"ratio", 0.999, nullptr},
      {"feature_ratio", 1.0,
       "rdf::init() : feature_ratio value was 1 should be 0 to 1. Probably not set in config file."},
      {"trees", 0, "rdf::init() : trees value was 0 should be greater than 0. Probably not set in config file."},
      {"trees", -1, "rdf::init() : trees value was -1 should be greater than 0. Probably not set in config file."},
      {"trees", 1, nullptr},
  };
  for (const row& r : rows) {
    configuration config;
    forest_settings(config, 2);
    // trees is stored as an int and the two ratios as doubles, so the value has to be poked with
    // the matching type.
    if (std::string(r.key) == "trees")
      poke<int>(config, r.key, static_cast<int>(r.value));
    else
      poke<double>(config, r.key, r.value);
    if (r.message)
      expect_raises([&] { rdf f(config); }, r.message, "zv_learners/rdf");
    else
      EXPECT_NO_THROW(rdf f(config)) << r.key << " " << r.value;
  }
  // feature_ratio and trees are missing here too, yet the message names ratio, with -1 as the
  // value an unset ratio reads as.
  configuration unset;
  unset.set_param("num_viewpoints", "1");
  unset.set_param("classes", "2");
  expect_raises([&] { rdf f(unset); },
                "rdf::init() : ratio value was -1 should be 0 to 1. Probably not set in config file.");
}

TEST(Rdf, FillDataArrayShapesAndTheFirstViewsLabel) {
  auto f = forest_for(20);
  f->num_viewpoints = 2;
  batch b;
  // Sample i gets the label i in row 2i and 99 in row 2i + 1. Ten samples with two views therefore
  // make 20 label rows.
  for (int i = 0; i < 10; ++i) b.add({double(i), 1.0}, i, 2);
  capture([&] { f->fill_data_array(&b.list, &b.labels); });
  ASSERT_EQ(f->npoints, 10);
  ASSERT_EQ(f->nvars, 2);
  // The label sits in the column after the features, so with two features it is column 2.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f->xy[i][2], i) << "label rows 0, 2, ..., 18";

  batch nine;
  for (int i = 0; i < 9; ++i) nine.add({1.0, 2.0}, 0, 2);
  // 20 label rows at two views call for 10 samples, one more than the batch holds.
  matrix<double> twenty;
  twenty.set_size(20, 1);
  expect_raises([&] { f->fill_data_array(&nine.list, &twenty); },
                "Error: The config file specified 20 samples and 2 views. Expected 10 feature vectors, but got 9",
                "zv_learners/rdf");
  // 18 rows would fit the nine samples at two views, so the second column is the one reason left
  // to refuse this matrix.
  matrix<double> wide;
  wide.set_size(18, 2);
  expect_raises([&] { f->fill_data_array(&nine.list, &wide); },
                "Error, class matrix passed to fill_data_array of rdf was of size 18 by 2 but rdfs only operate on "
                "single parameters, meaning 1 column");
  EXPECT_EQ(f->npoints, 10) << "refused before anything changed";

  // A sample shorter than the first fails in the feature vector's read; the
  // earlier array stays.
  batch ragged;
  ragged.add({1.0, 2.0, 3.0}, 0);
  ragged.add({1.0}, 0);
  // Back to one view, so that two label rows match two samples. With two views the count check
  // would refuse the batch before the short sample was ever read.
  f->num_viewpoints = 1;
  EXPECT_THROW(capture([&] { f->fill_data_array(&ragged.list, &ragged.labels); }), exception_l);
  EXPECT_EQ(f->npoints, 10);
  EXPECT_EQ(f->nvars, 2);
}

TEST(Rdf, BuildCodesAreCheckedBeforeAlglibAndKeepTheOldForest) {
  auto f = forest_for(3);
  batch training = clusters(3, 10, 2, 3);
  quiet_train(*f, training);
  // The answer of the good forest, compared again after the refused builds.
  const vec before = classify(*f, {10.0, 10.0}, true);

  // Labels round half up, as ALGLIB rounds: 2.4 is class 2, 2.5 and -0.6 lie outside.
  const std::string minus_two =
      "rdf::train() : return code from dfbuildrandomdecisionforest() indicates that at least 1 sample had a class "
      "valuegreater than Nclases, which is 3";
  for (double label : {2.5, -0.6}) {
    batch bad = clusters(3, 5, 2, 4);
    // 2.5 rounds to 3, which is not below the class count 3, and -0.6 rounds to -1. One such label
    // among the 15 is enough to refuse the whole build.
    bad.labels.get(7, 0) = label;
    expect_wrapped([&] { capture([&] { f->train(&bad.list, &bad.labels); }); }, minus_two);
  }
  batch edge = clusters(3, 5, 2, 4);
  edge.labels.get(7, 0) = 2.4;
  EXPECT_NO_THROW(quiet_train(*f, edge));
  // The build with the label 2.4 succeeded and replaced the forest, so the first data is trained
  // again before comparing with the earlier answer.
  quiet_train(*f, training);
  EXPECT_EQ(classify(*f, {10.0, 10.0}, true), before) << "the same data and seed give the same forest";

  // Set on the object after construction, since the constructor itself would refuse 0. This way
  // the check inside train is the one reached.
  f->trees = 0;
  expect_wrapped([&] { capture([&] { f->train(&training.list, &training.labels); }); },
                 "rdf::train() : return code from dfbuildrandomdecisionforest() indicates incorrect parameters."
                 "\nNPoints should be 1 or more, value is 30\nNVars should be 1 or more, value is 2"
                 "\nNClasses should be 1 or more, value is 3\nNTrees should be 1 or more, value is 0");
  f->trees = 20;
  f->ratio = 1.5;
  EXPECT_THROW(capture([&] { f->train(&training.list, &training.labels); }), exception_l);
  EXPECT_EQ(classify(*f, {10.0, 10.0}, true), before) << "a refused build keeps the old forest";
}

TEST(Rdf, TrainingWithoutSamplesBuildsNothing) {
  auto f = forest_for(2);
  batch none;
  matrix<double> no_labels;  // no rows: the empty matrix
  // An empty training raises nothing: it writes one line to the error stream and still prints a
  // report in which every figure is zero.
  auto printed = capture([&] { f->train(&none.list, &no_labels); });
  EXPECT_EQ(printed.err, "No data input to train on\n");
  EXPECT_EQ(printed.out,
            "Data array is empty, can't grow\nforest grown: relclserror=0.000000 avgce=0.000000 rmserror=0.000000 "
            "avgerror=0.000000 avgrelerror=0.000000 oobrelclserror=0.000000 oobavgce=0.000000 "
            "oobrmserror=0.000000 oobavgerror=0.000000 oobavgrelerror=0.000000\n");
  EXPECT_FALSE(f->has_forest());

  // After a test the data array holds the test's samples: an empty training
  // must not grow a forest from them.
  batch training = clusters(2, 10, 2, 6);
  quiet_train(*f, training);
  const vec before = classify(*f, {5.0, 5.0}, true);
  batch swapped = clusters(2, 10, 2, 7);
  // Turns class 0 into 1 and 1 into 0, so a forest grown from the test's samples would learn the
  // opposite classes.
  for (unsigned int i = 0; i < swapped.labels.rows(); ++i) swapped.labels.get(i, 0) = 1 - swapped.labels.get(i, 0);
  // The test has to run between the two trainings, because it is what leaves samples in the data
  // array for the empty training to find.
  capture([&] { f->test(&swapped.list, &swapped.labels, 0); });
  printed = capture([&] { f->train(&none.list, &no_labels); });
  EXPECT_NE(printed.out.find("Data array is empty, can't grow"), std::string::npos);
  EXPECT_EQ(printed.out.find("forest built successfully"), std::string::npos);
  EXPECT_EQ(classify(*f, {5.0, 5.0}, true), before);
}

TEST(Rdf, ClassifyAndTestRefusals) {
  auto f = forest_for(3);
  // The sample is empty as well, but the missing forest is what gets reported.
  expect_raises([&] { classify(*f, {}); }, "rdf::classify() : no forest has been trained or loaded");
  batch training = clusters(3, 10, 2, 8);
  quiet_train(*f, training);
  expect_raises([&] { classify(*f, {1.0, 2.0, 3.0}); }, "Invalid input format (3 bins) for this forest (2 bins).",
                "zv_learners/rdf");

  // A test labelled 2.7 counts as class 2.
  batch one;
  // The test cuts 2.7 down to 2, while training would round it to 3 and refuse it. The point (20,
  // 20) is the centre of class 2, so the prediction is right and lands on the diagonal.
  one.add({20.0, 20.0}, 2.7);
  capture([&] { f->test(&one.list, &one.labels, 0); });
  EXPECT_EQ(f->class_counts, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(f->results.get(2, 2), 1.0);

  // A refused sample length leaves no earlier result standing.
  batch longer;
  longer.add({1.0, 2.0, 3.0}, 0);
  // Here test raises nothing: the message goes to the error stream and the results are emptied.
  // The earlier test had filled them, so a stale matrix would be noticed.
  const auto printed = capture([&] { f->test(&longer.list, &longer.labels, 0); });
  EXPECT_EQ(printed.err, "Invalid input format (3 bins) for this forest (2 bins).\n");
  EXPECT_EQ(f->results.rows(), 0u);
  EXPECT_TRUE(f->class_counts.empty());

  // A class outside the matrix ends the test with the matrix's row error.
  batch outside;
  // With three classes the matrix has the rows 0 to 2, and the true class 3 asks for a fourth.
  outside.add({1.0, 1.0}, 3.0);
  try {
    capture([&] { f->test(&outside.list, &outside.labels, 0); });
    ADD_FAILURE() << "no error";
  } catch (const exception_l& e) {
    EXPECT_NE(innermost(e).find("matrix<T>::operator[nonconst] : Error tried to access row 3"), std::string::npos)
        << e.what();
    // The counts were already reset to three zeros when the error came, so nothing of the earlier
    // test remains in them.
    EXPECT_EQ(f->class_counts, (std::vector<int>{0, 0, 0}));
  }
  batch none;
  matrix<double> no_labels;
  try {
    f->test(&none.list, &no_labels, 0);
    ADD_FAILURE() << "no error";
  } catch (const exception_l& e) {
    EXPECT_EQ(e.level, 0) << "a standard error wrapped";
  }
}

TEST(Rdf, EquallyLikelyClassesGoToTheLowestIndex) {
  auto f = forest_for(3, 5);
  batch training = clusters(3, 10, 2, 18);
  quiet_train(*f, training);
  // Every tree made a single leaf, of the classes 1, 0, 1, 0, 2: scores 0.4,
  // 0.4, 0.2.
  alglib_impl::decisionforest& raw = *f->forest.c_ptr();
  const double leaves[] = {1, 0, 1, 0, 2};
  // ALGLIB keeps the uncompressed trees one after another in a single array of doubles. A tree
  // starts with its own length, followed by its root: the tested feature and the threshold, or -1
  // and the leaf's value.
  double* t = raw.trees.ptr.p_double;
  long long offs = 0;
  for (double leaf : leaves) {
    // Writing -1 here makes the root a leaf, so the nodes behind it are no longer reached. The
    // length in front is left alone, because the step to the next tree is read from it.
    t[offs + 1] = -1.0;
    t[offs + 2] = leaf;
    offs += static_cast<long long>(t[offs]);
  }
  // The trees were edited in place behind the object's back, so it is told before the next
  // classify.
  f->forest_changed();
  // Two of the five trees vote for class 0, two for class 1 and one for class 2. The input does
  // not matter, as no tree tests a feature any more.
  EXPECT_EQ(classify(*f, {0.0, 0.0}, true), (vec{0.4, 0.4, 0.2}));
  EXPECT_EQ(classify(*f, {0.0, 0.0}), vec{0.0});
  batch one;
  one.add({30.0, 30.0}, 1);
  capture([&] { f->test(&one.list, &one.labels, 0); });
  EXPECT_EQ(f->results.get(1, 0), 1.0) << "the test counts it as predicted class 0 too";
}

TEST(Rdf, TestPrintsCellLinesAndRunsTheReportStep) {
  auto f = forest_for(2);
  batch training = clusters(2, 10, 2, 9);
  quiet_train(*f, training);
  // Testing on the training samples themselves gives a performance of exactly 1, which makes the
  // printed line predictable.
  const auto printed = capture([&] { f->test(&training.list, &training.labels, SUMMARY | ECHO_STDOUT); });
  // Everything printed before the report is compared, so an extra line would fail as well. Two
  // classes give 2 x 2 cell lines.
  EXPECT_EQ(printed.out.substr(0, printed.out.find("classifier performance")),
            "NUMBER OF DATA SAMPLES=20\n0,0\n0,1\n1,0\n1,1\n");
  EXPECT_NE(printed.out.find("classifier performance (exact)=1\n"), std::string::npos) << printed.out;
}

TEST_F(RdfFiles, FileHeaderRoundTripAndRepeatableText) {
  configuration config;
  forest_settings(config, 12, 50);
  rdf f(config);
  batch training = clusters(12, 2, 256, 10);
  quiet_train(f, training);
  const std::string text = saved_text(f, "models/forest.txt");
  // The header is five lines: a marker, the ratio, the classes, the trees and the features. Here
  // they take 4 + 4 + 3 + 3 + 4 = 18 characters, and ALGLIB's own text follows.
  EXPECT_EQ(text.substr(0, 18), "3.1\n0.6\n12\n50\n256\n");
  EXPECT_EQ(text.back(), '.');

  rdf again(config);
  quiet_train(again, training);
  EXPECT_EQ(saved_text(again, "models/again.txt"), text) << "two trainings give the same forest";

  // The file's values replace the configuration's.
  configuration other;
  // Chosen to differ from the saved forest in classes and trees, so that values kept from the
  // configuration would be caught below.
  forest_settings(other, 5, 3);
  rdf loaded(other);
  loaded.classifier_file = "models/forest.txt";
  loaded.unserialize();
  EXPECT_EQ(loaded.classes, 12);
  EXPECT_EQ(loaded.trees, 50);
  EXPECT_EQ(loaded.nvars, 256);
  EXPECT_DOUBLE_EQ(loaded.ratio, 0.6);
  const vec q(training.list[5]->values, training.list[5]->values + 256);
  EXPECT_EQ(classify(loaded, q, true), classify(f, q, true));
  // Saving the loaded forest gives the same bytes again, so neither the header nor the trees lose
  // anything on the way through a file.
  EXPECT_EQ(saved_text(loaded, "models/loaded.txt"), text);
}

TEST_F(RdfFiles, EditedHeadersJunkAndUnopenableFiles) {
  auto f = forest_for(3, 5);
  batch training = clusters(3, 5, 2, 11);
  quiet_train(*f, training);
  const std::string text = saved_text(*f, "m/forest.txt");
  // Differs from the saved forest in classes, trees and features, so a load that stops halfway
  // would show in at least one of the fields checked below.
  auto g = forest_for(2, 4);
  batch other = clusters(2, 5, 3, 12);
  quiet_train(*g, other);
  const vec before = classify(*g, {1.0, 1.0, 1.0}, true);

  // The 6 is the length of the three header lines searched for, so body starts with the first
  // character of ALGLIB's text and can be put behind any other header.
  const std::string body = text.substr(text.find("3\n5\n2\n") + 6);
  struct edit {
    const char* header;
    const char* message;
  };
  // Each row changes one header line. The third has a feature count that is no number, which reads
  // as 0 and so disagrees with the forest's 2.
  const edit edits[] = {
      {"3.1\n0.6\n5\n5\n2\n",
       "rdf::unserialize() : the header of \"m/edited.txt\" gives 5 classes, 5 trees and 2 features, but the forest in "
       "it has 3 classes, 5 trees and 2 features"},
      {"3.1\n0.6\n3\n6\n2\n",
       "rdf::unserialize() : the header of \"m/edited.txt\" gives 3 classes, 6 trees and 2 features, but the forest in "
       "it has 3 classes, 5 trees and 2 features"},
      {"3.1\n0.6\n3\n5\nx\n",
       "rdf::unserialize() : the header of \"m/edited.txt\" gives 3 classes, 5 trees and 0 features, but the forest in "
       "it has 3 classes, 5 trees and 2 features"},
  };
  for (const edit& e : edits) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // unserialize opens the file.
    std::ofstream(("m/edited.txt")) << e.header << body;
    g->classifier_file = "m/edited.txt";
    expect_raises([&] { g->unserialize(); }, e.message, "zv_learners/rdf");
    EXPECT_EQ(g->classes, 2);
    EXPECT_EQ(g->trees, 4);
    EXPECT_EQ(g->nvars, 3);
    EXPECT_EQ(classify(*g, {1.0, 1.0, 1.0}, true), before);
  }
  // The marker is not checked; the ratio reads as strtod reads it.
  std::ofstream("m/edited.txt") << "9.9\n0.25abc\n3\n5\n2\n" << body;
  // This load succeeds, so from here on g holds the three-class forest. The failed loads below are
  // therefore compared with 3 classes and no longer with 2.
  g->unserialize();
  EXPECT_EQ(g->ratio, 0.25);
  EXPECT_EQ(g->classes, 3);

  std::ofstream("m/junk.txt") << "3.1\n0.6\n3\n5\n2\nthis is no forest .";
  g->classifier_file = "m/junk.txt";
  EXPECT_THROW(g->unserialize(), alglib::ap_error) << "ALGLIB's own error passes unchanged";
  EXPECT_EQ(g->classes, 3);

  g->classifier_file = "m/missing.txt";
  expect_raises([&] { g->unserialize(); }, "Error opening classifier file from location: m/missing.txt");

  // Saving: no folder separator, an unopenable file, no forest.
  f->classifier_file = "forest.txt";
  expect_raises([&] { f->serialize(); }, "makebaspath() : Couldn't find any slashes in path \"forest.txt\"");
  // A path that goes through a plain file cannot be opened, which makes the save fail without
  // touching permissions.
  std::ofstream("plain") << "a file, not a folder";
  f->classifier_file = "plain/forest.txt";
  expect_raises([&] { f->serialize(); }, "rdf::serialize() : the forest file \"plain/forest.txt\" could not be opened");
  rdf empty;
  empty.classifier_file = "m/empty.txt";
  expect_raises([&] { empty.serialize(); },
                "rdf::serialize() : no forest has been trained or loaded to save at \"m/empty.txt\"");
  // The missing forest is noticed before the file is opened, so no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists("m/empty.txt"));
}

// classify's outputs are ALGLIB's own, bit for bit, for classification and
// regression, also for inputs on the thresholds, far outside and NaN, and for a
// compressed forest loaded from a file.
TEST_F(RdfFiles, ClassifyGivesAlglibsOutputs) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> u(-5.0, 35.0);
  // (classes, trees): regression; groups of trees walked together, whole and
  // in part; a single tree.
  const std::pair<int, int> shapes[] = {{1, 15}, {3, 15}, {7, 16}, {2, 1}, {3, 3}};
  for (const auto& shape : shapes) {
    const int classes = shape.first;
    SCOPED_TRACE(testing::Message() << classes << " classes, " << shape.second << " trees");
    auto f = forest_for(classes, shape.second);
    // The shape with seven classes is trained on three clusters, so four of its classes have no
    // samples and their scores are compared too.
    batch training = clusters(classes == 2 ? 2 : 3, 20, 5, 17);
    // Regression needs a target that varies, and the first feature serves as one.
    if (classes == 1)
      for (unsigned int i = 0; i < training.labels.rows(); ++i) training.labels.get(i, 0) = training.list[i]->values[0];
    quiet_train(*f, training);
    // A copy of its own, so ALGLIB evaluates it independently and the compression further down
    // does not change the forest inside f.
    alglib::decisionforest copy = f->forest;
    alglib::real_1d_array x, y;
    x.setlength(5);
    // Queries exactly on a threshold: the root split of each tree.
    std::vector<std::pair<int, double>> roots;
    const alglib_impl::decisionforest& raw = *copy.c_ptr();
    // Steps from tree to tree by adding each tree's length, found at its first word. Trees whose
    // root is a leaf have no threshold and are skipped.
    for (long long t = 0, offs = 0; t < raw.ntrees; ++t, offs += static_cast<long long>(raw.trees.ptr.p_double[offs]))
      if (raw.trees.ptr.p_double[offs + 1] != -1.0)
        roots.push_back({static_cast<int>(raw.trees.ptr.p_double[offs + 1]), raw.trees.ptr.p_double[offs + 2]});
    for (int k = 0; k < 400; ++k) {
      vec q(5);
      for (double& v : q) v = u(rng);
      if (k < 60) {  // on the thresholds' sides
        // The modulo is for the two-class shape, which has just 40 training samples for the 60
        // queries taken from them.
        const feature_vector& sample = *training.list[static_cast<size_t>(k) % training.list.size()];
        q = vec(sample.values, sample.values + 5);
      }
      // A value equal to the threshold decides between "less than" and "less or equal", a
      // difference that random queries would hardly ever hit.
      if (k >= 60 && k - 60 < static_cast<int>(roots.size())) q[static_cast<size_t>(roots[k - 60].first)] = roots[k - 60].second;
      // As 50 is a multiple of 5, the NaN lands on feature 2 (k = 7, 57, ...) and the huge
      // negative value below on feature 4 (k = 9, 59, ...).
      if (k % 50 == 7) q[k % 5] = std::nan("");
      if (k % 50 == 9) q[k % 5] = -1e300;
      for (int j = 0; j < 5; ++j) x[j] = q[static_cast<size_t>(j)];
      alglib::dfprocess(copy, x, y);
      const vec ours = classify(*f, q, true);
      ASSERT_EQ(ours.size(), static_cast<size_t>(classes));
      // Compared without a tolerance, so even a different order of summing the trees' votes could
      // fail here.
      for (int c = 0; c < classes; ++c) ASSERT_EQ(ours[static_cast<size_t>(c)], y[c]) << k;
    }
    if (classes != 3 || shape.second != 15) continue;
    // A forest assigned directly, of another shape, without forest_changed:
    // evaluated as it is.
    rdf assigned;
    // No training or loading has filled in these fields, so they are set by hand to match the
    // assigned forest.
    assigned.nvars = 5;
    assigned.classes = 3;
    assigned.forest = f->forest;
    assigned.forest_changed();
    auto other = forest_for(3, 4);
    quiet_train(*other, training);
    // Replaces 15 trees by 4 with no notice given, so anything remembered about the first forest's
    // shape is out of date here.
    assigned.forest = other->forest;
    alglib::decisionforest copy_of_other = other->forest;
    for (int k = 0; k < 30; ++k) {
      const vec q(training.list[k]->values, training.list[k]->values + 5);
      for (int j = 0; j < 5; ++j) x[j] = q[static_cast<size_t>(j)];
      alglib::dfprocess(copy_of_other, x, y);
      EXPECT_EQ(classify(assigned, q, true), vec(y.getcontent(), y.getcontent() + 3)) << k;
    }
    // The same forest compressed and loaded from a file.
    alglib::dfbinarycompression(copy);
    {
      std::ofstream out("compressed.txt");
      // The classes, trees and features must match the forest written below, or the load refuses
      // the file.
      out << "3.1\n0.6\n3\n15\n5\n";
      alglib::dfserialize(copy, out);
    }
    rdf loaded;
    loaded.classifier_file = "compressed.txt";
    loaded.unserialize();
    for (int k = 0; k < 50; ++k) {
      const vec q(training.list[k]->values, training.list[k]->values + 5);
      for (int j = 0; j < 5; ++j) x[j] = q[static_cast<size_t>(j)];
      // copy is compressed by now, and compression shortens the stored thresholds. The loaded
      // forest is therefore compared with the compressed copy and not with f.
      alglib::dfprocess(copy, x, y);
      const vec ours = classify(loaded, q, true);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(ours[static_cast<size_t>(c)], y[c]);
    }
  }
}

TEST_F(RdfThreaded, OneAndFifteenThreadsClassifyAlike) {
  auto f = forest_for(4, 25);
  batch training = clusters(4, 20, 6, 13);
  quiet_train(*f, training);
  // A second forest, compressed, asked in turn by the same threads: each keeps
  // one evaluation buffer per forest.
  alglib::decisionforest compressed;
  {
    auto built = forest_for(4, 10);
    quiet_train(*built, training);
    compressed = built->forest;
    alglib::dfbinarycompression(compressed);
    std::ofstream out("compressed.txt");
    out << "3.1\n0.6\n4\n10\n6\n";
    alglib::dfserialize(compressed, out);
  }
  // Made without a configuration, so its classes, trees and features come from the file.
  auto g = std::make_unique<rdf>();
  g->classifier_file = "compressed.txt";
  g->unserialize();
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> u(-5.0, 35.0);
  std::vector<feature_vector> queries(300);
  for (feature_vector& q : queries) {
    vec bins(6);
    for (double& v : bins) v = u(rng);
    q = bins;
  }
  // Answers every step-th query, starting at from. With step 15, thread 0 takes 0, 15, ..., 285
  // and thread 1 takes 1, 16, ..., 286, so no two threads write the same slot and no lock is
  // needed.
  auto run = [&](size_t from, size_t step, std::vector<vec>* out) {
    for (size_t i = from; i < queries.size(); i += step) {
      std::unique_ptr<vec> a(f->classify(&queries[i], true));
      std::unique_ptr<vec> b(g->classify(&queries[i], false));
      vec both = *a;
      // One row holds the four class scores of f followed by the class chosen by g, so a single
      // comparison covers both forests.
      both.push_back((*b)[0]);
      (*out)[i] = both;
    }
  };
  // Sized before the threads start, because they write into existing elements and the vectors must
  // not move meanwhile.
  std::vector<vec> one(queries.size()), many(queries.size());
  run(0, 1, &one);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 15; ++t) threads.emplace_back(run, t, 15, &many);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(one, many);
  // A new forest renews the threads' buffers.
  batch fewer = clusters(4, 20, 3, 15);
  quiet_train(*f, fewer);
  std::thread later([&] { EXPECT_EQ(classify(*f, {10.0, 10.0, 10.0}).size(), 1u); });
  later.join();
}

// One number of a stored tree changed, as a damaged file holds it: the forest is
// refused before anything evaluates it (ALGLIB would read out of bounds, or walk
// without end), and the forest loaded before stays.
TEST_F(RdfFiles, DamagedTreesAreRefusedBeforeAnyClassify) {
  // Only feature 3 separates the classes, so every split tests feature 3, which
  // the stored text writes as "00000000804"; a leaf marker -1 is "00000000m_B".
  batch training;
  // Feature 3 is 0 to 2 for class 0 and 10 to 12 for class 1, while the other three are constant
  // and offer nothing to split on.
  for (int i = 0; i < 20; ++i) training.add({1.0, 1.0, 1.0, (i % 2) * 10.0 + i % 3}, i % 2);
  auto f = forest_for(2, 3);
  quiet_train(*f, training);
  const std::string text = saved_text(*f, "m/forest.txt");
  // The search for a word starts behind the header, so the edit falls inside the stored forest.
  const size_t body = text.find("3\n4\n") + 4;  // after the header's trees and nvars lines
  auto g = forest_for(2, 4);
  // Has four features like the damaged forest, so the feature count alone would not reveal a
  // wrongly accepted load. The comparison of the scores does that.
  batch other = clusters(2, 5, 4, 12);
  quiet_train(*g, other);
  const vec before = classify(*g, {1.0, 1.0, 1.0, 1.0}, true);
  struct damage {
    const char* word;
    const char* changed;
    const char* fault;
  } damages[] = {
      {"00000000m_B", "00000200m_B", "tests feature -1.0000004768371582, which is not below the feature count 4"},
      {"00000000804", "00000000844", "tests feature 196608, which is not below the feature count 4"},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.changed);
    std::string edited = text;
    const size_t at = edited.find(d.word, body);
    ASSERT_NE(at, std::string::npos);
    // Each replacement has the same 11 characters as the word it replaces, so the rest of the text
    // keeps its place and just one number changes.
    edited.replace(at, 11, d.changed);
    std::ofstream("m/damaged.txt") << edited;
    g->classifier_file = "m/damaged.txt";
    try {
      g->unserialize();
      ADD_FAILURE() << "a damaged forest was loaded";
    } catch (const exception_l& e) {
      const std::string message = zv_test::details_of(e);
      // Finding the text at position 0 means that the message starts with it. The details of the
      // fault are then looked for separately, since they differ from row to row.
      EXPECT_EQ(message.rfind("rdf::unserialize() : the forest in \"m/damaged.txt\" is damaged and was not loaded: tree 0: ", 0), 0u)
          << message;
      EXPECT_NE(message.find(d.fault), std::string::npos) << message;
    }
    EXPECT_EQ(g->nvars, 4);
    EXPECT_EQ(classify(*g, {1.0, 1.0, 1.0, 1.0}, true), before);
  }
}

// The same check on ALGLIB's compressed layout, one byte of a tree changed in
// memory; sound forests of both layouts, classes and regression, pass.
TEST(Rdf, ForestWalkRefusesDamagedCompressedTrees) {
  batch training = clusters(3, 10, 4, 21);
  // The same labels 0 to 2 serve as plain target values when the class count is 1.
  for (int classes : {1, 3}) {
    auto f = forest_for(classes, 4);
    quiet_train(*f, training);
    alglib::decisionforest compressed = f->forest;
    EXPECT_EQ(forest_fault(compressed), "");
    alglib::dfbinarycompression(compressed);
    EXPECT_EQ(forest_fault(compressed), "");
  }
  // One tree that is a single leaf (every sample of class 1): its bytes are the
  // length 2, the leaf code 2 x 4 and the class 1.
  batch pure;
  // With a single class there is nothing to separate, so the tree stays one leaf although the
  // first feature varies.
  for (int i = 0; i < 6; ++i) pure.add({1.0 * i, 2.0, 3.0, 4.0}, 1);
  auto leaf = forest_for(3, 1);
  quiet_train(*leaf, pure);
  // A forest whose first tree splits at its root: length, code, 3 bytes of
  // threshold, the jump length.
  auto split = forest_for(3, 1);
  quiet_train(*split, training);
  // The first three rows change the bytes 2, 8, 1 of the single leaf one at a time: a class equal
  // to the class count, a code one above the leaf code, and a length of 3 where two bytes follow.
  // The last raises the jump length at byte 5, behind the length, the code and three threshold
  // bytes, so the jump leaves the tree.
  struct edit {
    const alglib::decisionforest* forest;
    int byte;
    unsigned char value;
    const char* fault;
  } edits[] = {
      {&leaf->forest, 2, 3, "tree 0: the leaf at byte 1 gives the class 3, which is not below the class count 3"},
      {&leaf->forest, 1, 9, "tree 0: the node at byte 1 has the code 9, above the leaf code 8 of 4 features"},
      {&leaf->forest, 0, 3, "tree 0: its length at byte 0 is not 2 to 2 bytes (the forest holds 3)"},
      {&split->forest, 5, 127, "tree 0: the split at byte 1 or one of its children reaches past the tree's end"},
  };
  for (const edit& e : edits) {
    SCOPED_TRACE(e.fault);
    // Each edit works on a fresh copy, since several rows share the leaf forest and damage from
    // one must not reach the next.
    alglib::decisionforest damaged = *e.forest;
    alglib::dfbinarycompression(damaged);
    alglib_impl::decisionforest& d = *damaged.c_ptr();
    // The byte must exist before it is overwritten. The leaf forest must also be exactly three
    // bytes long, or the rows' positions would mean something else.
    ASSERT_GT(d.trees8.cnt, e.byte);
    if (e.forest == &leaf->forest) {
      ASSERT_EQ(d.trees8.cnt, 3);
    }
    d.trees8.ptr.p_ubyte[e.byte] = e.value;
    // Just the start of the message is compared, which leaves room for further detail after it.
    EXPECT_EQ(forest_fault(damaged).rfind(e.fault, 0), 0u) << forest_fault(damaged);
  }
}
