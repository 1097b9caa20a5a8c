/*
 * Checks a tracker that feeds a classifier's scores into a value tracker and answers with the
 * tracker's prediction. Most cases replace both parts with scripted ones, so the expected numbers
 * follow from a fixed score per sample and a fixed list of predictions. Training goes to the inner
 * classifier, while classifying and testing pass through both parts, and a test leaves statistics
 * behind that the error and output calls read. Later cases build the tracker from a configuration,
 * with a placeholder and then a particle filter, and the last one calls it from several threads.
 */
#include "zv_learners/classification_tracker.h"

#include "zv_learners/Nearest_neighbour.h"
#include "zv_particles/particle_filter.h"

#include "learners_test_support.h"
#include "scripted_classifier.h"

#include <cmath>
#include <sstream>
#include <thread>

using namespace zv;
using namespace zv_test;

namespace {

// A tracker over a scripted inner classifier and a scripted tracker.
struct scripted_setup {
  classification_tracker tracked;
  // These raw pointers are also handed to tracked, so a test can read what the scripted parts
  // recorded after a call.
  scripted_classifier* inner = new scripted_classifier();
  scripted_tracker* follower = new scripted_tracker();
  // Wires the parts in directly, with no configuration. The class count also picks the mode of a
  // test: 2 gives confusion counts, 1 gives regression errors.
  scripted_setup(int classes, const std::vector<vec>& predictions) {
    tracked.inner_classifier = inner;
    tracked.tracker = follower;
    tracked.class_count = classes;
    follower->predictions = predictions;
    // Scores are keyed by sample name, so sample 2 yields {0.5, 1.0}. Eight entries cover the
    // largest sample set used here, that of the threaded test.
    for (int k = 0; k < 8; ++k) inner->answers[k] = {0.25 * k, 1.0};
  }
  void test(std::vector<feature_vector*>& samples, matrix<double>& labels, int flags = 0) {
    capture([&] { tracked.test(&samples, &labels, flags); });
  }
};

}  // namespace

TEST(ClassificationTracker, TrainingLeavesOutTheMarkedSamples) {
  scripted_setup s(2, {{0}});
  named_samples samples(3);
  // A -2 in the first column marks a sample to leave out. Row 1 goes, and of the rest only the
  // first column is passed on: labels 3 and 5, none of the 7s.
  matrix<double> labels = rows_of({{3, 7}, {-2, 7}, {5, 7}});
  s.tracked.train(&samples.list, &labels);
  ASSERT_EQ(s.inner->trained_names.size(), 1u);
  EXPECT_EQ(s.inner->trained_names[0], (vec{0, 2}));
  EXPECT_EQ(s.inner->trained_labels[0].cols(), 1u);
  EXPECT_EQ(column(s.inner->trained_labels[0], 0), (vec{3, 5}));
}

TEST(ClassificationTracker, ClassifyPassesScoresToTheTrackerAndAnswersItsPrediction) {
  scripted_setup s(2, {{7.0, 8.0}});
  std::vector<bool> flags;
  s.inner->probability_flags = &flags;
  named_samples samples(3);
  // The caller owns the returned vector. The false given here does not reach the inner classifier,
  // which is asked with true because the tracker needs scores to update on.
  std::unique_ptr<vec> r(s.tracked.classify(samples.list[2], false));
  EXPECT_EQ(*r, (vec{7.0, 8.0}));
  EXPECT_EQ(flags, (std::vector<bool>{true})) << "the inner classifier is always asked for scores";
  EXPECT_EQ(s.follower->updates, (std::vector<vec>{{0.5, 1.0}}));
}

TEST(ClassificationTracker, ClassificationTestCountsPerOutputAndTrueClass) {
  scripted_setup s(2, {{0}, {1}, {1}, {1}});
  named_samples samples(4);
  // Predictions pair with labels in order: class 0 is predicted as 0 and then as 1, class 1 as 1.
  // The fourth sample carries the leave-out mark.
  matrix<double> labels = column_of({0, 1, 0, -2});
  s.test(samples.list, labels);
  ASSERT_EQ(s.tracked.output_count, 1);
  ASSERT_EQ(s.tracked.class_confusion.size(), 2u);
  // The matrices are indexed by true class, with a row per predicted class and a column per
  // output. Class 0 was right once in two samples, hence 0.5 and 0.5.
  EXPECT_EQ(column(*s.tracked.class_confusion[0], 0), (vec{0.5, 0.5}));
  EXPECT_EQ(column(*s.tracked.class_confusion[1], 0), (vec{0, 1})) << "the -2 sample is not counted";
  EXPECT_EQ(s.tracked.class_totals[0][0], 2.0);
  std::unique_ptr<matrix<double>> e(s.tracked.get_errors());
  // The rates are flattened by predicted class first, then true class: predicted 0 gives 0.5 and
  // 0, predicted 1 gives 0.5 and 1.
  EXPECT_EQ(e->get_row(0), (vec{0.5, 0, 0.5, 1}));

  std::ostringstream out;
  s.tracked.output(out, 0);
  EXPECT_EQ(out.str(), "Output Parameter 0\n\n");
  std::ostringstream image;
  s.tracked.output(image, CONFUSION_IMAGE);
  // The image is a plain-text PGM, 2 by 2 with maximum 255. Each rate is scaled and truncated, so
  // 0.5 * 255 = 127.5 becomes 127.
  EXPECT_EQ(image.str(),
            "Output Parameter 0\n\nP2\n#Confusion matrix output of tracked classification system by Orrin Falkmer\n2 "
            "2\n255\n127 0 127 255 ");
  std::ostringstream summary;
  // An unsupported mode in the flags suppresses the summary asked for along with it: just the
  // heading is written.
  const auto printed = capture([&] { s.tracked.output(summary, SUMMARY | ERROR_TEXT); });
  EXPECT_EQ(printed.err, "ERROR_TEXT output mode not supported for tracked classification mode.\n");
  EXPECT_EQ(summary.str(), "Output Parameter 0\n\n");
  s.tracked.output(summary, SUMMARY);
  // 0.75 is the mean of the per-class rates 0.5 and 1, not the share of correct samples, which
  // would be 2 of 3.
  EXPECT_NE(summary.str().find("classifier performance (exact)=0.75\n"), std::string::npos) << summary.str();
}

TEST(ClassificationTracker, RegressionTestErrorsAndNoSamples) {
  scripted_setup s(1, {{1.0}, {3.0}});
  named_samples samples(2);
  matrix<double> labels = column_of({2.0, 2.0});
  s.test(samples.list, labels);
  // The errors are -1 and +1. Signed values would average to 0 with variance 1, so an average of 1
  // with variance 0 shows that magnitudes are used.
  EXPECT_EQ(s.tracked.tracked_average_error, 1.0);
  EXPECT_EQ(s.tracked.tracked_rms_error, 1.0);
  EXPECT_EQ(s.tracked.tracked_error_variance, 0.0);
  std::unique_ptr<matrix<double>> e(s.tracked.get_errors());
  EXPECT_EQ(e->get_row(0), (vec{1.0}));
  std::ostringstream out;
  s.tracked.output(out, ERROR_TEXT);
  EXPECT_EQ(out.str(), "Output Parameter 0\n\naverage error=1\nrms error=1\nvariance of error=0\n");
  const auto refused = capture([&] { s.tracked.output(out, CONFUSION_TABLE); });
  EXPECT_EQ(refused.err, "CONFUSION_TABLE output mode not supported for tracked regression.\n");

  // Every sample left out: no scored sample, statistics 0/0.
  matrix<double> skipped = column_of({-2.0, -2.0});
  s.test(samples.list, skipped);
  EXPECT_TRUE(std::isnan(s.tracked.tracked_average_error));
  // No samples: nothing of the earlier tests stands.
  std::vector<feature_vector*> none;
  matrix<double> no_labels;
  s.test(none, no_labels);
  EXPECT_EQ(s.tracked.output_count, 0);
  EXPECT_TRUE(s.tracked.class_confusion.empty());
  std::unique_ptr<matrix<double>> cleared(s.tracked.get_errors());
  EXPECT_EQ(cleared->rows(), 0u);
}

TEST(ClassificationTracker, RefusesClassesOutsideTheRange) {
  // One label just past the top class, one negative that is not the -2 mark, and one too large for
  // an int, which has to be refused before any conversion.
  for (double label : {2.0, -1.0, 1e300}) {
    scripted_setup s(2, {{0}});
    named_samples samples(1);
    matrix<double> labels = column_of({label});
    std::ostringstream text;
    // The label goes through a stream so that 1e300 is formatted as a stream prints it.
    text << "classification_tracker::test() : sample 0 had the class label " << label
         << " for output 0, outside the classes 0 to 1";
    expect_raises([&] { s.test(samples.list, labels); }, text.str(), "zv_learners/classification_tracker");
  }
  scripted_setup s(2, {{2}});  // a predicted class outside: the matrix's bounds test
  named_samples samples(1);
  // Label 1 is valid here, so the exception stems from the prediction.
  matrix<double> labels = column_of({1});
  EXPECT_THROW(s.test(samples.list, labels), exception_l);
}

TEST(ClassificationTracker, TrackerTypes) {
  configuration config;
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "2");
  config.set_param("classifier_type", "nn");
  config.set_param("distance_function", "euclidean");
  const auto printed = capture([&] {
    // With no value_tracker_type set, neither part is created, although the classifier settings
    // are complete. Construction itself does not throw; the later calls do.
    classification_tracker unknown(config);
    EXPECT_EQ(unknown.tracker, nullptr);
    EXPECT_EQ(unknown.inner_classifier, nullptr);
    named_samples samples(1);
    matrix<double> labels = column_of({0});
    const std::string tail = "() : called without a tracker and a base classifier being created";
    expect_raises([&] { unknown.train(&samples.list, &labels); }, "classification_tracker::train" + tail);
    expect_raises([&] { unknown.test(&samples.list, &labels, 0); }, "classification_tracker::test" + tail);
    // The delete releases the result should the call return one instead of raising.
    expect_raises([&] { delete unknown.classify(samples.list[0], false); }, "classification_tracker::classify" + tail);
    expect_raises([&] { unknown.serialize(); }, "classification_tracker::serialize" + tail);
    expect_raises([&] { unknown.unserialize(); }, "classification_tracker::unserialize" + tail);
    std::ostringstream out;
    expect_raises([&] { unknown.output(out, 0); }, "classification_tracker::output" + tail);
    expect_raises([&] { delete unknown.get_errors(); }, "classification_tracker::get_errors" + tail);
  });
  // This single line also shows that the refused calls print nothing to the error stream
  // themselves.
  EXPECT_EQ(printed.err, "Unrecognised value_tracker_type in classification_tracker: \n");

  config.set_param("value_tracker_type", "kalman_filter");
  // This type is accepted and the inner classifier is built and trainable, but classify gives an
  // empty vector rather than null.
  classification_tracker placeholder(config);
  EXPECT_NE(dynamic_cast<Nearest_neighbour*>(placeholder.inner_classifier), nullptr);
  EXPECT_EQ(placeholder.class_count, 2);
  named_samples samples(2);
  matrix<double> labels = column_of({0, 1});
  placeholder.train(&samples.list, &labels);
  std::unique_ptr<vec> r(placeholder.classify(samples.list[0], false));
  EXPECT_TRUE(r->empty()) << "the placeholder predicts nothing";
}

TEST(ClassificationTracker, OnARealParticleFilter) {
  configuration config;
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "2");
  config.set_param("classifier_type", "nn");
  config.set_param("distance_function", "euclidean");
  config.set_param("value_tracker_type", "particle_filter");
  config.set_param("value_num_particles", "10");
  // Two dimensions call for two entries in each bound and noise list, and four in the dynamics
  // matrix.
  config.set_param("value_hypothesis_dimensions", "2");
  config.set_param("value_particle_upper_bounds", "1|1");
  // Values from 0 to 1 truncate to 0 or 1, both valid with two classes, which the test call
  // further down relies on.
  config.set_param("value_particle_lower_bounds", "0|0");
  config.set_param("value_noise_level", "0|0");
  config.set_param("value_dynamics_matrix", "0|0|0|0");
  config.set_param("value_peak_extractor", "mean");
  config.set_param("value_fitness_type", "fitness_interpolator");
  config.set_param("frame_interval", "0.5");
  std::unique_ptr<classification_tracker> tracked;
  capture([&] { tracked.reset(new classification_tracker(config)); });
  auto* pf = dynamic_cast<particle_filter*>(tracked->tracker);
  ASSERT_NE(pf, nullptr);
  named_samples samples(3);
  matrix<double> labels = column_of({0, 1, 1});
  tracked->train(&samples.list, &labels);
  std::unique_ptr<vec> r;
  const auto printed = capture([&] { r.reset(tracked->classify(samples.list[1], false)); });
  EXPECT_EQ(*r, pf->prediction) << "a copy of the filter's best prediction";
  EXPECT_EQ(r->size(), 2u);
  // The filter's own message shows that classify ran an update and did not just read an old
  // prediction.
  EXPECT_NE(printed.out.find("Updating best prediction."), std::string::npos);
  // A test counts what each of the prediction's two values truncates to, one
  // label column per value.
  matrix<double> two = rows_of({{0, 0}, {1, 1}, {1, 0}});
  capture([&] { tracked->test(&samples.list, &two, 0); });
  EXPECT_EQ(tracked->output_count, 2);
}

TEST(ClassificationTrackerThreaded, ConcurrentCallsUpdateTheTrackerOnceEach) {
  scripted_setup s(2, {{1.0}});
  named_samples samples(8);
  // Each thread starts at a different sample and wraps round, thread 3 taking 3 to 7 and then 0,
  // so different samples are in flight together. The tracker carries state from call to call, so
  // its updates must not overlap.
  auto run = [&](int from) {
    for (int k = 0; k < 200; ++k) {
      std::unique_ptr<vec> r(s.tracked.classify(samples.list[static_cast<size_t>((from + k) % 8)], false));
      EXPECT_EQ(*r, vec{1.0});
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(run, t);
  for (std::thread& t : threads) t.join();
  // 8 threads times 200 calls. A lost or doubled update would change the record's length or the
  // position in the script. Both are read after the joins, when no thread can still write.
  EXPECT_EQ(s.follower->updates.size(), 1600u);
  EXPECT_EQ(s.follower->next, 1600u);
}
