/*
 * Checks the spotting and accumulation sequence wrappers without a real learner underneath: a
 * scripted inner classifier gives a fixed score vector for each sample, so running scores, errors
 * and reports can be worked out by hand. Each case builds a wrapper around such a script, passes a
 * column of true labels to test(), and then reads the wrapper's counters, the captured text and
 * the files below confusion/name/. Sample k gets answer k, so labels, answers and sequence lengths
 * have to be read side by side. The refusal cases compare exact message texts, so a reworded
 * message in a wrapper breaks them.
 */
#include "zv_learners/Accumulation_classifier.h"
#include "zv_learners/Spotting_classifier.h"

#include "zv_learners/Nearest_neighbour.h"

#include "learners_test_support.h"
#include "scripted_classifier.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zv;
using namespace zv_test;

namespace {

// Stored as "classifiers/name.txt": reports go to "confusion/name/".
const char* const stored_as = "classifiers/name.txt";

// Builds a wrapper of type W that is ready to test, with the inner classifier, class count, file
// name and sequence lengths set directly instead of through a configuration. The wrapper holds the
// address of the lengths member, so a copy of this struct would still point at the lengths of the
// one it was copied from.
template <typename W>
struct scripted_wrapper {
  W wrapper;
  // Kept as its concrete type so that a case can still read what the wrapper passed on to it.
  scripted_classifier* inner = new scripted_classifier();
  // Has to be a member, not a constructor local, because test() reads it through the wrapper's
  // pointer long after the constructor has returned.
  std::vector<int> lengths;
  scripted_wrapper(int classes, const std::vector<int>& sequence_lengths, const std::vector<vec>& answers) {
    wrapper.inner_classifier = inner;
    wrapper.classes = classes;
    wrapper.classifier_file = stored_as;
    lengths = sequence_lengths;
    wrapper.sequence_lengths = &lengths;
    // The position in the list becomes the sample's name: answers[2] is returned for the sample
    // whose first bin is 2. A sample without an entry makes the script's map lookup throw
    // std::out_of_range.
    for (size_t k = 0; k < answers.size(); ++k) inner->answers[static_cast<int>(k)] = answers[k];
  }
  // Runs the wrapper over one fresh sample per label and returns what it printed. Names restart at
  // 0 on each call, so calling it twice replays the same answers, which the cases on accumulated
  // and fresh counts depend on.
  printed test(const vec& labels) {
    named_samples samples(static_cast<int>(labels.size()));
    matrix<double> m = column_of(labels);
    return capture([&] { wrapper.test(&samples.list, &m, 0); });
  }
};

// Fixture for the cases that write reports, since the report paths are relative. The cases that
// write none use the separate suite name SequenceWrapperChecks, because GoogleTest does not allow
// TEST and TEST_F to share one suite name.
class SequenceWrappers : public InTempDir {};

// Gives the settings needed to construct either wrapper from a configuration. Setting
// sequence_lengths twice adds a second entry instead of replacing the first, which is why the case
// below expects {2, 1} in that order.
void wrapper_settings(configuration& config) {
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "3");
  config.set_param("classifier_type", "nn");
  config.set_param("distance_function", "euclidean");
  config.set_param("sequence_lengths", "2");
  config.set_param("sequence_lengths", "1");
  config.set_param("acc_classifier_averaging", "true");
}

}  // namespace

// Follows a wrapper from construction to use: which inner classifier the settings select, that
// calls reach it, and that a wrapper built without settings raises an error instead of using a
// null inner classifier.
TEST(SequenceWrapperChecks, InitForwardingAndMissingInnerClassifiers) {
  configuration config;
  wrapper_settings(config);
  Spotting_classifier spotting(config);
  Accumulation_classifier accumulation(config);
  for (classifier* inner : {spotting.inner_classifier, accumulation.inner_classifier})
    EXPECT_NE(dynamic_cast<Nearest_neighbour*>(inner), nullptr);
  ASSERT_NE(spotting.sequence_lengths, nullptr);
  EXPECT_EQ(*accumulation.sequence_lengths, (std::vector<int>{2, 1}));
  EXPECT_TRUE(spotting.averaging && accumulation.averaging);
  // The same configuration is reused with one more flag, which makes the accumulation wrapper hold
  // a spotting wrapper where it held a nearest neighbour classifier before.
  config.set_param("spotting_classifier", "true");
  Accumulation_classifier over_spotting(config);
  EXPECT_NE(dynamic_cast<Spotting_classifier*>(over_spotting.inner_classifier), nullptr);

  scripted_wrapper<Spotting_classifier> s(2, {1}, {{0.25, 0.75}});
  named_samples samples(1);
  matrix<double> labels = column_of({1});
  s.wrapper.train(&samples.list, &labels);
  EXPECT_EQ(s.inner->trained_names.size(), 1u);
  // The script allocates a new vector for each answer, so the result is put in a unique_ptr to be
  // freed here.
  std::unique_ptr<vec> r(s.wrapper.classify(samples.list[0], true));
  EXPECT_EQ(*r, (vec{0.25, 0.75}));
  s.wrapper.serialize();
  s.wrapper.unserialize();
  // One save and one load give the total of 2.
  EXPECT_EQ(s.inner->saved_as.size() + s.inner->loaded_from.size(), 2u);

  Spotting_classifier bare_spotting;
  Accumulation_classifier bare_accumulation;
  const std::string tail = "() : called without a base classifier being created";
  // Both wrappers go through the same five calls, with the class name and source path chosen by
  // comparing addresses.
  for (classifier* bare : std::vector<classifier*>{&bare_spotting, &bare_accumulation}) {
    const std::string name = bare == &bare_spotting ? "Spotting_classifier::" : "Accumulation_classifier::";
    const std::string source = bare == &bare_spotting ? "zv_learners/Spotting_classifier" : "zv_learners/Accumulation_classifier";
    expect_raises([&] { bare->train(&samples.list, &labels); }, name + "train" + tail, source);
    // The delete matters if classify returns instead of raising: the vector is then freed while
    // the check fails.
    expect_raises([&] { delete bare->classify(samples.list[0], true); }, name + "classify" + tail, source);
    expect_raises([&] { bare->serialize(); }, name + "serialize" + tail, source);
    expect_raises([&] { bare->unserialize(); }, name + "unserialize" + tail);
    expect_raises([&] { bare->test(&samples.list, &labels, 0); }, name + "test" + tail);
  }
}

// Takes the checks at the start of test() one at a time. Each input is valid for the checks before
// it, so the expected message can come from one cause.
TEST(SequenceWrapperChecks, StartChecks) {
  scripted_wrapper<Spotting_classifier> s(2, {1}, {{1, 0}});
  scripted_wrapper<Accumulation_classifier> a(2, {1}, {{1, 0}});
  s.wrapper.num_viewpoints = a.wrapper.num_viewpoints = 2;
  named_samples samples(2);
  // Four rows at 2 viewpoints match the 2 samples, so the second label column is the fault that
  // gets reported.
  matrix<double> wide = rows_of({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
  expect_raises([&] { s.wrapper.test(&samples.list, &wide, 0); },
                "Spotting_classifier::test() : Not currently implemented for more than 1 output variable (although "
                "it should be easy to do)");
  expect_raises([&] { a.wrapper.test(&samples.list, &wide, 0); },
                "Accumulation_classifier::test() : Not currently implemented for more than 1 output variable "
                "(although it should be easy to do)");
  // Six label rows at 2 viewpoints call for 6 / 2 = 3 feature vectors, but 2 are passed.
  matrix<double> six = column_of({0, 0, 0, 0, 0, 0});
  expect_raises([&] { s.wrapper.test(&samples.list, &six, 0); },
                "Spotting_classifier::test() : The config file contained 6 samples, and specified 2 viewpoints. "
                "Expected 3 feature vectors, but was passed 2");
  expect_raises([&] { a.wrapper.test(&samples.list, &six, 0); },
                "Accumulation_classifier::test() : config contained 6 samples, and 2 viewpoints. Expected3 features "
                "to be passed, but got 2");
  // Four rows give 4 / 2 = 2 vectors, which agrees with the samples, so the run gets as far as the
  // null sequence_lengths.
  matrix<double> four = column_of({0, 0, 0, 0});
  s.wrapper.sequence_lengths = a.wrapper.sequence_lengths = nullptr;
  expect_raises([&] { s.wrapper.test(&samples.list, &four, 0); },
                "Spotting_classifier::test() : no sequence_lengths were given in the config file, so there are no "
                "sequences to test");
  expect_raises([&] { a.wrapper.test(&samples.list, &four, 0); },
                "Accumulation_classifier::test() : no sequence_lengths were given in the config file, so there are no "
                "sequences to test");
}

TEST_F(SequenceWrappers, SpottingStartAndStopErrors) {
  // Summed scores (averaging): running argmax 0 0 0 2 2 0.
  scripted_wrapper<Spotting_classifier> s(3, {6}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 5}, {0, 0, 0}, {3, 0, 0}});
  // The running scores start at 1 for each class, as the printed { 2 1 1 } after frame 0 shows.
  // They reach (4, 1, 1) at frame 2, (4, 1, 6) at frames 3 and 4, and (7, 1, 6) at frame 5.
  s.wrapper.averaging = true;
  const printed p = s.test({0, 0, 2, 2, 0, 0});
  // The true event covers frames 2 and 3, so it starts at 2 and stops at 4. The predicted one
  // starts at 3 and stops at 5, one frame late at both ends, and the errors are booked under the
  // true class 2.
  EXPECT_EQ(s.wrapper.start_errors, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(s.wrapper.stop_errors, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(s.wrapper.class_counts, (std::vector<int>{0, 0, 1}));
  const std::string report =
      "class 0 average start error N/A frames\nclass 0 average stop error N/A frames\n"
      "class 1 average start error N/A frames\nclass 1 average stop error N/A frames\n"
      "class 2 average start error 1 frames\nclass 2 average stop error 1 frames\n";
  // Classes 0 and 1 have a count of 0, so their averages are written as N/A instead of dividing by
  // zero.
  EXPECT_EQ(read_file("confusion/name//conf.txt"), report);
  EXPECT_EQ(p.out.rfind("beginning sequence analysis\nanalysing sequence 0\n checking frame 0\nrunning probs= Size: 3", 0),
            0u);
  EXPECT_NE(p.out.find("running probs= Size: 3 { 2 1 1 }  checking frame 1\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("output base path will be confusion/name/\n" + report), std::string::npos) << p.out;

  // An event lasting to the end stops at the length, for the truth as for the
  // prediction; predictions never non-zero start at 0. Sums accumulate.
  scripted_wrapper<Spotting_classifier> to_end(2, {4}, {{1, 0}, {1, 0}, {1, 0}, {1, 0}});
  // The truth starts at 2 and stops at the length 4. The prediction stays at class 0, so its start
  // is 0 and its stop is also 4, giving errors of 2 and 0.
  to_end.test({0, 0, 1, 1});
  EXPECT_EQ(to_end.wrapper.start_errors, (std::vector<int>{0, 2}));
  EXPECT_EQ(to_end.wrapper.stop_errors, (std::vector<int>{0, 0}));
  to_end.test({0, 0, 1, 1});
  EXPECT_EQ(to_end.wrapper.start_errors, (std::vector<int>{0, 4}));
  EXPECT_EQ(to_end.wrapper.class_counts, (std::vector<int>{0, 2}));
  std::ostringstream out;
  // The average is the summed error over the count: 4 / 2 = 2 frames after two runs.
  to_end.wrapper.output(out, 0);
  EXPECT_NE(out.str().find("class 1 average start error 2 frames\nclass 1 average stop error 0 frames\n"),
            std::string::npos);
}

TEST_F(SequenceWrappers, SpottingLabelAndLengthRefusals) {
  const vec answers{1, 0, 0};
  struct row {
    vec labels;
    std::vector<int> lengths;
    const char* message;
  };
  // With 3 classes the valid labels are 0 to 2, so 3 itself is refused. The third row moves from
  // one non-zero class to another inside a sequence, and the last asks for a third frame when
  // there are two samples.
  const row rows[] = {
      {{0, 3}, {2},
       "Spotting_classifier::test() : the next sample had a class label 3 which is greater than the number of classes "
       "specified in the config file 3"},
      {{0, -1}, {2}, "Spotting_classifier::test() : the next sample had a class label -1 which is below 0"},
      {{0, 1, 2}, {3},
       "Spotting_classifier::test() : classifying sequence 0 of length 3. currently at frame 2 class label of sample "
       "is 2 while the previous class labels were 1"},
      {{0, 0}, {3},
       "Spotting_classifier::test() : classifying sequence 0 of length 3. currently at frame 2 but we seem to have "
       "reached max number of samples 2"},
  };
  for (const row& r : rows) {
    scripted_wrapper<Spotting_classifier> s(3, r.lengths, {answers, answers, answers});
    expect_raises([&] { s.test(r.labels); }, r.message, "zv_learners/Spotting_classifier");
  }
  // The same change of class is accepted across a sequence boundary: two sequences of length 1 may
  // hold classes 1 and 2.
  scripted_wrapper<Spotting_classifier> two(3, {1, 1}, {answers, answers});
  EXPECT_NO_THROW(two.test({1, 2}));
  EXPECT_EQ(two.wrapper.class_counts, (std::vector<int>{0, 1, 1}));
}

TEST_F(SequenceWrappers, AccumulationConfusionLikelihoodsAndReports) {
  // Products normalised per frame: (0.2, 0.8) then (0.5, 0.5) stays (0.2, 0.8).
  // The second sequence multiplies in zeros: 0/0 is no positive value, so class 0.
  scripted_wrapper<Accumulation_classifier> a(2, {2, 1}, {{0.2, 0.8}, {0.5, 0.5}, {0, 0}});
  const printed p = a.test({1, 1, 1});
  // Rows are true classes and columns are predicted ones. Both sequences are truly class 1, one is
  // predicted as 1 and the other as 0, so the row is normalised to halves. Class 0 did not occur
  // and its row stays zero.
  EXPECT_EQ(a.wrapper.results.get_row(1), (vec{0.5, 0.5}));
  EXPECT_EQ(a.wrapper.results.get_row(0), (vec{0, 0}));
  EXPECT_EQ(a.wrapper.class_counts, (std::vector<int>{0, 2}));
  // The text -nan is how this platform's stream prints the result of 0/0, so this expectation
  // depends on the platform.
  EXPECT_EQ(read_file("confusion/name/likelihoods.txt"), "1  Size: 2 { 0.2 0.8 } \n1  Size: 2 { -nan -nan } \n");
  EXPECT_NE(p.out.find("sequence 0\nframe 0\nframe 1\ntop class=1\ntrue_class=1\nsequence 1\nframe 0\ntop class=0\n"),
            std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("occurences= Size: 2 { 0 2 } "), std::string::npos);
  for (const char* name : {"confusion.ppm", "ascii_confusion.txt", "latex_confusion.txt", "summary.txt", "errors.txt"})
    EXPECT_TRUE(std::filesystem::exists(std::string("confusion/name/") + name)) << name;
  EXPECT_EQ(read_file("confusion/name/ascii_confusion.txt").substr(0, 16), "----------------");
  EXPECT_NE(p.err.find("ERROR_TEXT output mode not supported for rdf classification mode."), std::string::npos);

  // A second test counts afresh.
  a.test({1, 1, 1});
  EXPECT_EQ(a.wrapper.class_counts, (std::vector<int>{0, 2}));
  EXPECT_EQ(a.wrapper.results.get_row(1), (vec{0.5, 0.5}));

  // Averaging sums, then normalises once at the end: (1.8, 2.2) / 4.
  scripted_wrapper<Accumulation_classifier> summed(2, {2}, {{0.2, 0.8}, {0.6, 0.4}});
  summed.wrapper.averaging = true;
  summed.test({0, 0});
  EXPECT_EQ(read_file("confusion/name/likelihoods.txt"), "0  Size: 2 { 0.45 0.55 } \n");
  // The sums are 1 + 0.2 + 0.6 and 1 + 0.8 + 0.4, so class 1 wins although the truth is 0, and the
  // whole of row 0 falls in column 1.
  EXPECT_EQ(summed.wrapper.results.get_row(0), (vec{0, 1}));
}

TEST_F(SequenceWrappers, AccumulationRefusalsAndUnwritableReports) {
  struct row {
    vec labels;
    const char* message;
  };
  // Unlike spotting, a sequence here has a single label throughout, so even a change from 1 to 0
  // is refused. The range check applies to the label at the start.
  const row rows[] = {
      {{1, 0},
       "Accumulation_classifier::test() : classifying sequence 0 of length 2. currently at frame 1 but class label of "
       "sample is 0 while the class label at the start of the sequence was 1"},
      {{2, 2},
       "Accumulation_classifier::test() : sequence 0 starts with the class label 2, outside the classes 0 to 1 "
       "specified in the config file"},
      {{-1, -1},
       "Accumulation_classifier::test() : sequence 0 starts with the class label -1, outside the classes 0 to 1 "
       "specified in the config file"},
  };
  for (const row& r : rows) {
    scripted_wrapper<Accumulation_classifier> a(2, {2}, {{0.5, 0.5}, {0.5, 0.5}});
    expect_raises([&] { a.test(r.labels); }, r.message, "zv_learners/Accumulation_classifier");
  }
  // A report folder that cannot be made.
  std::filesystem::remove_all("confusion");
  // The temporary stream closes at the end of the statement, leaving a plain file where the folder
  // would have to go.
  std::ofstream("confusion") << "a file, not a folder";
  scripted_wrapper<Accumulation_classifier> a(2, {1}, {{0.5, 0.5}});
  expect_raises([&] { a.test({0}); },
                "classifier::make_report_folder() : the report folder \"confusion/name/\" could not be made");
  scripted_wrapper<Spotting_classifier> s(2, {1}, {{0.5, 0.5}});
  EXPECT_THROW(s.test({0}), exception_l);
  // A short classifier_file name is refused by the folder rule itself.
  s.wrapper.classifier_file = "short.txt";
  // The blocking file is still there, so the different exception type shows that the name is
  // refused before any folder is made.
  EXPECT_THROW(s.test({0}), std::out_of_range);
}
