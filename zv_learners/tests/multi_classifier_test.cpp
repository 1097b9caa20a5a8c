/*
 * Exercises a classifier that answers for several outputs by holding one inner classifier per
 * output. Most tests plug in scripted inner classifiers, which record what they were given and
 * return prepared answers, so the splitting of labels and the joining of results can be seen
 * directly. One test builds real inner classifiers through a configuration. Tests that write
 * reports or model files run in a fixture with a temporary directory, because the paths are
 * relative.
 */
#include "zv_learners/multi_classifier.h"

#include "zv_learners/Nearest_neighbour.h"

#include "learners_test_support.h"
#include "scripted_classifier.h"

#include <filesystem>
#include <fstream>

using namespace zv;
using namespace zv_test;

namespace {

// A multi-output classifier over `n` scripted inner classifiers.
struct scripted_multi {
  multi_classifier multi;
  // The same pointers, in the same order, as multi.classifiers, kept with their concrete type so
  // that tests can script them and read their records. This struct does not delete them.
  std::vector<scripted_classifier*> inner;
  explicit scripted_multi(int n, const std::string& file = "models/pose.txt") {
    // Sets the fields by hand in place of init, which would append classifiers made by the
    // factory.
    multi.classifier_file = file;
    multi.classes = 2;
    for (int i = 0; i < n; ++i) {
      inner.push_back(new scripted_classifier());
      multi.classifiers.push_back(inner.back());
    }
  }
};

class MultiClassifierFiles : public InTempDir {};

}  // namespace

TEST(MultiClassifier, InitBuildsAndAppendsInnerClassifiers) {
  configuration config;
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "3");
  config.set_param("classifier_type", "nn");
  config.set_param("distance_function", "euclidean");
  config.set_param("output_parameters", "2");
  config.set_param("classifier_file", "models/pose.txt");
  multi_classifier m(config);
  ASSERT_EQ(m.classifiers.size(), 2u);
  EXPECT_NE(dynamic_cast<Nearest_neighbour*>(m.classifiers[1]), nullptr);
  EXPECT_EQ(m.classes, 3);
  EXPECT_EQ(m.classifier_file, "models/pose.txt");
  m.init(config);
  EXPECT_EQ(m.classifiers.size(), 4u) << "a second init appends";
  // Zero outputs is a valid empty case: classify returns an empty vector and get_errors a matrix
  // without rows, neither of them null.
  poke<int>(config, "output_parameters", 0);
  multi_classifier none(config);
  EXPECT_TRUE(none.classifiers.empty());
  named_samples s(1);
  std::unique_ptr<vec> r(none.classify(s.list[0], false));
  EXPECT_TRUE(r->empty());
  std::unique_ptr<matrix<double>> e(none.get_errors());
  EXPECT_EQ(e->rows(), 0u);
}

TEST(MultiClassifier, ColumnsSplitAnswersJoin) {
  scripted_multi m(2);
  m.inner[0]->answers[0] = {1.0};
  m.inner[1]->answers[0] = {2.0, 3.0};
  named_samples s(3);
  matrix<double> labels = rows_of({{0, 5}, {1, 6}, {2, 7}});
  m.multi.train(&s.list, &labels);
  // Label column i goes to inner classifier i as a one-column matrix, while the samples are passed
  // on whole: the second classifier receives 5, 6, 7 as labels and still sees samples 0, 1 and 2.
  EXPECT_EQ(column(m.inner[0]->trained_labels.at(0), 0), (vec{0, 1, 2}));
  EXPECT_EQ(column(m.inner[1]->trained_labels.at(0), 0), (vec{5, 6, 7}));
  EXPECT_EQ(m.inner[1]->trained_names.at(0), (vec{0, 1, 2}));
  capture([&] { m.multi.test(&s.list, &labels, 0x7f); });
  EXPECT_EQ(m.inner[0]->tested_flags, (std::vector<int>{0})) << "inner tests write no reports";
  EXPECT_EQ(column(m.inner[1]->tested_labels.at(0), 0), (vec{5, 6, 7}));
  std::unique_ptr<vec> r(m.multi.classify(s.list[0], true));
  // Answers are appended in classifier order and may differ in length: {1} followed by {2, 3}.
  EXPECT_EQ(*r, (vec{1, 2, 3}));
  // Fewer label columns than inner classifiers: the first is trained, then the
  // matrix's bounds test stops the second.
  matrix<double> narrow = rows_of({{0}, {1}, {2}});
  EXPECT_THROW(m.multi.train(&s.list, &narrow), exception_l);
  // The first classifier has now been trained twice and the second once, so a failed train is not
  // rolled back.
  EXPECT_EQ(m.inner[0]->trained_labels.size(), 2u);
  EXPECT_EQ(m.inner[1]->trained_labels.size(), 1u);
}

TEST_F(MultiClassifierFiles, ErrorsOutputAndTheReportStep) {
  scripted_multi m(2);
  m.inner[0]->errors.reset(new matrix<double>(rows_of({{0.5, 0, 0.5, 1, 9}})));
  std::unique_ptr<matrix<double>> e(m.multi.get_errors());
  ASSERT_EQ(e->rows(), 2u);
  // With two classes a row of the result is four wide. The fifth value of the first inner matrix,
  // 9, is dropped, whereas the two-value matrix set further down is too short to fill a row and
  // throws.
  ASSERT_EQ(e->cols(), 4u);
  EXPECT_EQ(e->get_row(0), (vec{0.5, 0, 0.5, 1}));
  EXPECT_EQ(e->get_row(1), (vec{0, 0, 0, 0})) << "no inner error matrix: zeros";
  m.inner[1]->errors.reset(new matrix<double>(rows_of({{1, 2}})));
  EXPECT_THROW(delete m.multi.get_errors(), exception_l);

  std::ostringstream out;
  m.multi.output(out, CONFUSION_TABLE);
  const std::string report = "Classifier 0\ninner report 2\n\n\nClassifier 1\ninner report 2\n\n\n";
  EXPECT_EQ(out.str(), report);

  named_samples s(1);
  matrix<double> labels = rows_of({{0, 0}});
  const auto printed = capture([&] { m.multi.test(&s.list, &labels, WRITE_FILES | ECHO_STDOUT | CONFUSION_TABLE); });
  // One test call sends the same text to stdout and to the report file, identical to what output
  // wrote to the stream above.
  EXPECT_EQ(printed.out, report);
  EXPECT_EQ(read_file("confusion/ascii_confusion.txt"), report);
}

TEST_F(MultiClassifierFiles, IndexNamesFoldersAndShortIndexes) {
  scripted_multi m(2, "models/deep/pose.txt");
  m.multi.serialize();
  // The index number goes in before the extension, and the index file lists one inner file per
  // line. The test creates no folders beforehand, so serialize has to make models/deep.
  EXPECT_EQ(read_file("models/deep/pose.txt"), "models/deep/pose_0.txt\nmodels/deep/pose_1.txt\n");
  EXPECT_EQ(m.inner[1]->saved_as, (std::vector<std::string>{"models/deep/pose_1.txt"}));

  scripted_multi brief(1, "ab");
  brief.multi.serialize();
  // A name too short to hold a ".txt" ending is kept whole and extended.
  EXPECT_EQ(read_file("ab"), "ab_0.txt\n");

  scripted_multi three(3, "models/deep/pose.txt");
  // Reads the index written by the first object above, so the order of these blocks matters.
  three.multi.unserialize();
  EXPECT_EQ(three.inner[1]->loaded_from, (std::vector<std::string>{"models/deep/pose_1.txt"}));
  EXPECT_EQ(three.inner[2]->loaded_from, (std::vector<std::string>{""})) << "the index has two lines";

  // An index that cannot be opened is refused before any inner file is written.
  std::ofstream("plain") << "a file, not a folder";
  scripted_multi blocked(2, "plain/pose.txt");
  expect_raises([&] { blocked.multi.serialize(); },
                "multi_classifier::serialize() : the index file \"plain/pose.txt\" could not be opened",
                "zv_learners/multi_classifier");
  EXPECT_TRUE(blocked.inner[0]->saved_as.empty());
}
