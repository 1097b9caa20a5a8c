#include "zv_learners/classifier_detector.h"

#include <gtest/gtest.h>

#include <boost/thread.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "learners_test_support.h"
#include "zv_core/exception_l.h"
#include "zv_descriptors/lbp_hist_generator.h"
#include "zv_learners/create_classifier.h"

namespace {

using zv::classifier;
using zv::classifier_detector;
using zv::configuration;
using zv::feature_vector;
using zv::matrix;
using zv::scored_detection;
using zv_test::capture;
using zv_test::details_of;

// ---------------------------------------------------------------------------
// Generated scenes: uniform noise with a checkerboard square painted in.

cv::Mat noise_scene(int width, int height, int channels, uint64_t seed) {
  cv::Mat scene(height, width, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
  return scene;
}

void paint_square(cv::Mat& scene, const cv::Rect& square) {
  for (int y = square.y; y < square.y + square.height; ++y)
    for (int x = square.x; x < square.x + square.width; ++x) {
      const unsigned char v = (((x - square.x) / 3 + (y - square.y) / 3) % 2) ? 220 : 30;
      for (int c = 0; c < scene.channels(); ++c) scene.ptr<unsigned char>(y)[x * scene.channels() + c] = v;
    }
}

// ---------------------------------------------------------------------------
// Classifiers set by tests.

// Keeps every feature it is asked about (one thread at a time is enough for
// the tests that read them) and scores nothing.
class recording_classifier : public classifier {
 public:
  std::vector<double>* classify(feature_vector* sample, bool) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen.push_back(*sample);
    return new std::vector<double>{1.0, 0.0};
  }
  mutable std::vector<feature_vector> seen;

 private:
  mutable std::mutex mutex_;
};

// Throws on its n-th call (counted over all threads), or gives one value only.
class failing_classifier : public classifier {
 public:
  failing_classifier(int fail_at, bool short_result) : fail_at_(fail_at), short_result_(short_result) {}
  std::vector<double>* classify(feature_vector*, bool) const override {
    if (short_result_) return new std::vector<double>{0.5};
    if (calls_.fetch_add(1) == fail_at_) ZV_RAISE("failing_classifier::classify() : window refused");
    return new std::vector<double>{0.5, 0.5};
  }

 private:
  int fail_at_;
  bool short_result_;
  mutable std::atomic<int> calls_{0};
};

// ---------------------------------------------------------------------------
// Smoothing, thresholding and merging on given scores.

matrix<double> matrix_of(const std::vector<std::vector<double>>& rows) {
  matrix<double> m;
  m.set_size(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (unsigned r = 0; r < rows.size(); ++r)
    for (unsigned c = 0; c < rows[r].size(); ++c) m.get(r, c) = rows[r][c];
  return m;
}

TEST(ClassifierDetectorScores, NoNeighboursKeepEveryScore) {
  matrix<double> a = matrix_of({{0.1, 0.9, 0.3}, {0.0, 0.7, 0.2}});
  matrix<double> b = matrix_of({{0.4}});
  const auto smoothed = zv::smooth_scores({&a, &b}, {0, 0, 0});
  ASSERT_EQ(smoothed.size(), 2u);
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(smoothed[0].get(r, c), a.get(r, c));
  EXPECT_EQ(smoothed[1].get(0, 0), 0.4);
}

TEST(ClassifierDetectorScores, NeighboursWeighByDistanceAndLeaveOutsideCellsOut) {
  // One 1 in the centre of a 3x3 matrix, extents {0, 3, 3}: offsets -1..1, a
  // cell one step away weighs w = exp(-1 / (2 * 0.75^2)) against 1.
  matrix<double> m = matrix_of({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  const double w = std::exp(-1.0 / (2 * 0.75 * 0.75));
  EXPECT_NEAR(w, 0.41, 0.005);
  const auto smoothed = zv::smooth_scores({&m}, {0, 3, 3});
  const double centre = 1.0 / (1 + 4 * w + 4 * w * w);
  const double edge = w / (1 + 3 * w + 2 * w * w);        // (0, 1): 6 cells inside
  const double corner = w * w / (1 + 2 * w + w * w);      // (0, 0): 4 cells inside
  EXPECT_NEAR(smoothed[0].get(1, 1), centre, 1e-15);
  EXPECT_NEAR(smoothed[0].get(0, 1), edge, 1e-15);
  EXPECT_NEAR(smoothed[0].get(1, 0), edge, 1e-15);
  EXPECT_NEAR(smoothed[0].get(0, 0), corner, 1e-15);
  EXPECT_NEAR(smoothed[0].get(2, 2), corner, 1e-15);

  // Across window scales: the smaller matrix of scale 1 has no row 1, so cell
  // (1, 0) of scale 0 takes only its own scale; (0, 0) both.
  matrix<double> s0 = matrix_of({{0.2}, {0.6}});
  matrix<double> s1 = matrix_of({{1.0}});
  const auto across = zv::smooth_scores({&s0, &s1}, {3, 0, 0});
  EXPECT_NEAR(across[0].get(0, 0), (0.2 + w * 1.0) / (1 + w), 1e-15);
  EXPECT_EQ(across[0].get(1, 0), 0.6);
  EXPECT_NEAR(across[1].get(0, 0), (1.0 + w * 0.2) / (1 + w), 1e-15);
}

TEST(ClassifierDetectorScores, ExponentsAreDividedAsWritten) {
  // Extent 7: sigma 1.75, and 9 / (2 sigma^2) differs in its last bit from 9
  // times the reciprocal of 2 sigma^2. Only the cell 3 columns away holds 1.
  matrix<double> m = matrix_of({{0, 0, 0, 1}});
  const auto smoothed = zv::smooth_scores({&m}, {0, 7, 0});
  double weights = 0;
  for (int j = 0; j <= 3; ++j) weights += std::exp(-(j * j / (2 * (1.75 * 1.75))));
  EXPECT_EQ(smoothed[0].get(0, 0), std::exp(-(9 / (2 * (1.75 * 1.75)))) / weights);
}

TEST(ClassifierDetectorScores, HugeExtentsVisitOnlyExistingCells) {
  // Extents near UINT_MAX weigh every cell almost 1: each cell becomes the
  // mean of all, and the call returns at once.
  matrix<double> a = matrix_of({{0.0, 0.3}, {0.6, 0.9}});
  matrix<double> b = matrix_of({{0.2}});
  const unsigned huge = std::numeric_limits<unsigned>::max();
  const auto smoothed = zv::smooth_scores({&a, &b}, {huge, huge, huge});
  const double mean = (0.0 + 0.3 + 0.6 + 0.9 + 0.2) / 5;
  EXPECT_NEAR(smoothed[0].get(1, 1), mean, 1e-9);
  EXPECT_NEAR(smoothed[1].get(0, 0), mean, 1e-9);
  try {
    zv::smooth_scores({&a}, {1, 2});
    ADD_FAILURE() << "two extents accepted";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e), "smooth_scores() : the neighbours need 3 extents (window scales, columns, rows), not 2");
  }
}

TEST(ClassifierDetectorScores, ThresholdKeepsScoresAtOrAboveAndPlacesWindows) {
  matrix<double> a = matrix_of({{0.5, 0.2}, {0.1, 0.8}});
  matrix<double> b = matrix_of({{0.49, 0.6}});
  const auto found = zv::threshold_scores({a, b}, 0.5, 4, {cvSize(24, 24), cvSize(30, 30)}, cvPoint(50, 20));
  ASSERT_EQ(found.size(), 3u);
  const CvRect expected[] = {{50, 20, 24, 24}, {54, 24, 24, 24}, {54, 20, 30, 30}};
  const double scores[] = {0.5, 0.8, 0.6};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].rect.x, expected[i].x);
    EXPECT_EQ(found[i].rect.y, expected[i].y);
    EXPECT_EQ(found[i].rect.width, expected[i].width);
    EXPECT_EQ(found[i].rect.height, expected[i].height);
    EXPECT_EQ(found[i].score, scores[i]);
  }
}

void expect_detections(const std::vector<scored_detection>& got, const std::vector<scored_detection>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].rect.x, want[i].rect.x);
    EXPECT_EQ(got[i].rect.y, want[i].rect.y);
    EXPECT_EQ(got[i].rect.width, want[i].rect.width);
    EXPECT_EQ(got[i].rect.height, want[i].rect.height);
    EXPECT_DOUBLE_EQ(got[i].score, want[i].score);
  }
}

TEST(ClassifierDetectorScores, MergingAveragesOverlapsInPassesUntilStable) {
  struct merge_case {
    const char* name;
    std::vector<scored_detection> in;
    std::vector<scored_detection> out;
  };
  const std::vector<merge_case> cases = {
      // The intersection covers 64 % of the first.
      {"two overlapping", {{{0, 0, 10, 10}, 0.8}, {{2, 2, 10, 10}, 0.6}}, {{{1, 1, 10, 10}, 0.7}}},
      {"apart stay", {{{0, 0, 10, 10}, 0.8}, {{8, 0, 10, 10}, 0.6}}, {{{0, 0, 10, 10}, 0.8}, {{8, 0, 10, 10}, 0.6}}},
      // Exactly 0.25 of a is not above it.
      {"a quarter stays", {{{0, 0, 10, 10}, 0.8}, {{5, 5, 10, 10}, 0.6}},
       {{{0, 0, 10, 10}, 0.8}, {{5, 5, 10, 10}, 0.6}}},
      // The first reaches the third only after merging with it in the first
      // pass; the second pass then takes the mean of the merged pair and it.
      {"a chain needs a second pass",
       {{{0, 0, 10, 10}, 0.8}, {{10, 0, 10, 10}, 0.4}, {{6, 0, 10, 10}, 0.6}},
       {{{6, 0, 10, 10}, 0.55}}},
      // Three members at once: integer means of the sums.
      {"three at once", {{{0, 0, 10, 10}, 0.9}, {{1, 1, 11, 11}, 0.6}, {{2, 0, 10, 12}, 0.3}},
       {{{1, 0, 10, 11}, 0.6}}},
      // The overlap is measured against the first's own area: the small one
      // inside the large is merged when the small is first, and the large is
      // merged into the small when it covers it.
      {"area of the first counts", {{{0, 0, 40, 40}, 0.8}, {{0, 0, 10, 10}, 0.6}},
       {{{0, 0, 40, 40}, 0.8}, {{0, 0, 10, 10}, 0.6}}},
      {"small first", {{{0, 0, 10, 10}, 0.8}, {{0, 0, 40, 40}, 0.6}}, {{{0, 0, 25, 25}, 0.7}}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<scored_detection> d = c.in;
    zv::merge_detections(d);
    expect_detections(d, c.out);
  }
}

// ---------------------------------------------------------------------------
// Window grid and deal-out.

TEST(ClassifierDetectorGrid, WindowSizesGrowByTruncatedRate) {
  const auto sizes = zv::window_scale_sizes(640, 480, 24, 24, 1.25, 4);
  ASSERT_EQ(sizes.size(), 4u);
  const int expected[] = {24, 30, 37, 46};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(sizes[k].width, expected[k]);
    EXPECT_EQ(sizes[k].height, expected[k]);
  }
  // Stops before a size reaches the grid, and at max_scales.
  EXPECT_EQ(zv::window_scale_sizes(47, 100, 24, 24, 1.25, 100).size(), 4u);
  EXPECT_EQ(zv::window_scale_sizes(46, 100, 24, 24, 1.25, 100).size(), 3u);
  EXPECT_EQ(zv::window_scale_sizes(100, 30, 24, 24, 1.25, 100).size(), 1u);
  EXPECT_EQ(zv::window_scale_sizes(24, 100, 24, 24, 1.25, 100).size(), 0u);
  EXPECT_EQ(zv::window_scale_sizes(640, 480, 24, 24, 1.25, 0).size(), 0u);
  // A shrinking rate ends before a window of no pixel.
  EXPECT_EQ(zv::window_scale_sizes(640, 480, 4, 4, 0.5, 100).size(), 3u);
}

TEST(ClassifierDetectorGrid, WindowsAreDealtInRunsPerScale) {
  // 100 wide, window 40, step 10: x = 0 .. 50 (six columns), seven matrix
  // columns of which the last stays unreached; 50 high: y = 0 only.
  const auto deal = zv::deal_windows(100, 50, 10, {cvSize(40, 40)}, 4);
  EXPECT_EQ(deal.cols[0], 7);
  EXPECT_EQ(deal.rows[0], 2);
  EXPECT_EQ(deal.window_count, 6u);
  // per_worker = int(14 / 4 + 0.9999999) = 4.
  ASSERT_EQ(deal.windows.size(), 2u);
  ASSERT_EQ(deal.windows[0].size(), 4u);
  ASSERT_EQ(deal.windows[1].size(), 2u);
  for (int i = 0; i < 6; ++i) {
    const CvRect& w = deal.windows[i / 4][i % 4];
    const zv::Three_d_point& p = deal.positions[i / 4][i % 4];
    EXPECT_EQ(w.x, 10 * i);
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(w.width, 40);
    EXPECT_EQ(p.x, i);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.z, 0);
  }

  // Two scales, three workers: x outer, y inner, every worker gets a run of
  // every scale, scale after scale.
  const auto two = zv::deal_windows(20, 20, 4, {cvSize(8, 8), cvSize(10, 10)}, 3);
  // Scale 0: rows = cols = 4, windows x, y in {0, 4, 8}: 9, per_worker 6.
  // Scale 1: rows = cols = 3, windows x, y in {0, 4, 8}: 9, per_worker 3.
  ASSERT_EQ(two.windows.size(), 3u);
  EXPECT_EQ(two.windows[0].size(), 6u + 3u);
  EXPECT_EQ(two.windows[1].size(), 3u + 3u);
  EXPECT_EQ(two.windows[2].size(), 3u);
  EXPECT_EQ(two.positions[0][5].x, 1);  // sixth window of scale 0: x = 4, y = 8
  EXPECT_EQ(two.positions[0][5].y, 2);
  EXPECT_EQ(two.positions[0][6].z, 1);
  EXPECT_EQ(two.positions[1][0].x, 2);  // seventh of scale 0: x = 8, y = 0
  EXPECT_EQ(two.positions[1][0].z, 0);
  EXPECT_EQ(two.positions[2][0].x, 2);  // seventh of scale 1
  EXPECT_EQ(two.positions[2][0].z, 1);
  EXPECT_EQ(two.windows[2][0].width, 10);
  for (std::size_t r = 0; r < two.windows.size(); ++r) EXPECT_EQ(two.windows[r].capacity(), two.windows[r].size());
}

// ---------------------------------------------------------------------------
// Construction, the worker count and init.

TEST(ClassifierDetectorInit, ConstructionDefaultsAndWorkerCount) {
  classifier_detector d;
  EXPECT_EQ(d.roi.x, 0);
  EXPECT_EQ(d.roi.width, -1);
  EXPECT_EQ(d.roi.height, -1);
  EXPECT_EQ(d.neighbours, (std::vector<unsigned>{0, 0, 0}));
  EXPECT_EQ(d.lbp_scale_count, 0);
  EXPECT_EQ(d.max_scales, 1000);
  EXPECT_EQ(d.object_classifier, nullptr);
  EXPECT_EQ(d.object_feature_extractor, nullptr);
  EXPECT_EQ(d.haar_detect_params, nullptr);
  EXPECT_EQ(d.second_configuration, nullptr);
  const unsigned hardware = boost::thread::hardware_concurrency();
  EXPECT_EQ(d.get_thread_count(), hardware == 0 ? 2u : hardware);

  const auto p = capture([] { EXPECT_EQ(classifier_detector::default_thread_count(0), 2u); });
  EXPECT_EQ(p.err, "Warning number of threading units not determined, defaulting to 2\n");
  EXPECT_EQ(classifier_detector::default_thread_count(12), 12u);

  d.set_thread_count(7);
  EXPECT_EQ(d.get_thread_count(), 7u);
  try {
    d.set_thread_count(0);
    ADD_FAILURE() << "no workers accepted";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e), "classifier_detector::set_thread_count() : a detector needs at least one worker");
  }
  EXPECT_EQ(d.get_thread_count(), 7u);
}

TEST(ClassifierDetectorInit, LabelCountsMatchTheLabelImages) {
  // The counts init checks against must be the ones gen_imgs reports.
  cv::Mat scene = noise_scene(32, 32, 1, 5);
  IplImage header = cvIplImage(scene);
  std::vector<IplImage*> batch{&header};
  for (int samples : {8, 9, 10, 12}) {
    for (int flags = 0; flags < 4; ++flags) {
      const bool uniform = flags & 1, rotational = flags & 2;
      const long long expected = zv::lbp_label_count(samples, uniform, rotational);
      if (expected > 256) continue;
      SCOPED_TRACE(std::to_string(samples) + " samples, flags " + std::to_string(flags));
      configuration c;
      c.set_param("scale", "(" + std::to_string(samples) + ",2,1)");
      c.set_param("uniform", uniform ? "true" : "false");
      c.set_param("rotationally_invariant", rotational ? "true" : "false");
      zv::lbp_hist_generator g(c);
      std::unique_ptr<std::vector<feature_vector*>> d(g.extract_features(&batch));
      for (feature_vector* f : *d) delete f;
      std::vector<cv::Mat> out;
      EXPECT_EQ(g.gen_imgs(out, 0, false), expected);
    }
  }
  EXPECT_EQ(zv::lbp_label_count(8, false, false), 256);
  EXPECT_EQ(zv::lbp_label_count(8, true, false), 59);
  EXPECT_EQ(zv::lbp_label_count(8, false, true), 36);
  EXPECT_EQ(zv::lbp_label_count(8, true, true), 10);
}

// A folder with a second configuration (features, classifier) and a main
// configuration naming it through haar_setting.
class ClassifierDetectorFiles : public zv_test::InTempDir {
 protected:
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the second configuration and a small forest file trained on two
  // exemplars of `bins` values (classes 0 and 1, three copies each).
  std::string write_setup(const std::string& lbp_keys, int bins) {
    const std::string second = file("detector.cfg");
    std::ofstream(second) << "classifier_type=rdf classes=2 num_viewpoints=1 ratio=0.9 feature_ratio=0.5 trees=2 "
                          << "classifier_file=" << file("forest.txt") << " features=lbp " << lbp_keys << "\n";
    configuration c(second);
    std::unique_ptr<classifier> forest(zv::create_classifier(c));
    std::vector<feature_vector> exemplars(6, feature_vector(bins));
    std::vector<feature_vector*> samples;
    matrix<double> labels;
    labels.set_size(6, 1);
    for (unsigned i = 0; i < 6; ++i) {
      exemplars[i].values[i % 2 == 0 ? 0 : bins - 1] = 1;
      labels.get(i, 0) = i % 2;
      samples.push_back(&exemplars[i]);
    }
    capture([&] { forest->train(&samples, &labels); });
    forest->serialize();
    return second;
  }

  void set_main(configuration& main, const std::string& second, const std::string& extra = "2") {
    main.set_param("haar_setting", second + "|1.25|4|24|24|" + extra);
  }
};

TEST_F(ClassifierDetectorFiles, InitReadsBothConfigurationsAndReportsMissingKeys) {
  const std::string second = write_setup("scale=(8,1,1)", 256);
  configuration main;
  set_main(main, second);
  classifier_detector d;
  const auto p = capture([&] { d.init(main); });
  EXPECT_EQ(p.err,
            "classifier_detector_neighbours was not specified in config file\n"
            "classifier_detector_roi was not specified in config file\n"
            "classifier_detector_max_scales was not set in config file!\n");
  EXPECT_NE(dynamic_cast<zv::lbp_hist_generator*>(d.object_feature_extractor), nullptr);
  EXPECT_NE(d.object_classifier, nullptr);
  EXPECT_NE(d.second_configuration, nullptr);
  EXPECT_EQ(d.lbp_scale_count, 1);
  EXPECT_EQ(d.max_scales, 0);
  EXPECT_EQ(d.detector_threshold, 0.5);

  main.set_param("classifier_detector_neighbours", "1|3|5");
  main.set_param("classifier_detector_roi", "5|6|70|80");
  main.set_param("classifier_detector_max_scales", "3");
  main.set_param("detector_threshold", "0.7");
  // A second init replaces everything (nothing leaks under the sanitizer).
  const auto q = capture([&] { d.init(main); });
  EXPECT_EQ(q.err, "");
  EXPECT_EQ(d.neighbours, (std::vector<unsigned>{1, 3, 5}));
  EXPECT_EQ(d.roi.x, 5);
  EXPECT_EQ(d.roi.height, 80);
  EXPECT_EQ(d.max_scales, 3);
  EXPECT_EQ(d.detector_threshold, 0.7);

  // Without haar_setting: the message, and the detector stays unusable.
  configuration bare;
  const auto r = capture([&] { d.init(bare); });
  EXPECT_EQ(r.err, "No haar_detect_params in config file when using a classifier_detector\n");
  EXPECT_EQ(d.haar_detect_params, nullptr);
  EXPECT_EQ(d.object_classifier, nullptr);
}

TEST_F(ClassifierDetectorFiles, InitRefusesWhatDetectCouldNotCount) {
  struct refusal {
    const char* name;
    std::string lbp_keys;
    int bins;
    std::string main_key, main_value;
    std::string message;
  };
  const std::string label_rule =
      " gives no 8-bit label image holding every label (samples must be 8 to 15 and the labels at most 256)";
  const std::vector<refusal> cases = {
      {"plain labels of 9 samples", "scale=(8,1,1) scale=(9,2,1)", 256, "", "",
       "classifier_detector::init() : the LBP scale (9,2,1)" + label_rule},
      {"fewer than 8 samples", "scale=(4,1,1) uniform=true", 15, "", "",
       "classifier_detector::init() : the LBP scale (4,1,1)" + label_rule},
      {"16 samples", "scale=(16,2,1) uniform=true rotationally_invariant=true", 18, "", "",
       "classifier_detector::init() : the LBP scale (16,2,1)" + label_rule},
      {"rotation-invariant 12 samples", "scale=(12,2,1) rotationally_invariant=true", 352, "", "",
       "classifier_detector::init() : the LBP scale (12,2,1)" + label_rule},
      {"two neighbours", "scale=(8,1,1)", 256, "classifier_detector_neighbours", "1|3",
       "classifier_detector::init() : classifier_detector_neighbours needs 3 entries (window scales, columns, "
       "rows), but there were 2"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string second = write_setup(c.lbp_keys, c.bins);
    configuration main;
    set_main(main, second);
    if (!c.main_key.empty()) capture([&] { main.set_param(c.main_key, c.main_value); });
    try {
      capture([&] { classifier_detector d(main); });
      ADD_FAILURE() << "accepted";
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(details_of(e), c.message);
    }
    // A refused init leaves the detector uninitialised.
    classifier_detector d;
    EXPECT_THROW(capture([&] { d.init(main); }), zv::exception_l);
    EXPECT_EQ(d.object_classifier, nullptr);
    EXPECT_EQ(d.object_feature_extractor, nullptr);
    EXPECT_EQ(d.haar_detect_params, nullptr);
  }
}

// A nearest neighbour's entry 1 is a distance to class 1: read as the window's
// probability, the threshold would keep the windows least like class 1.
TEST_F(ClassifierDetectorFiles, InitRefusesANearestNeighbourClassifier) {
  const std::string second = file("nn.cfg");
  std::ofstream(second) << "classifier_type=nn classes=2 num_viewpoints=1 distance_function=euclidean "
                        << "classifier_file=" << file("nn.txt") << " features=lbp scale=(8,1,1)\n";
  configuration main;
  set_main(main, second);
  classifier_detector d;
  try {
    capture([&] { d.init(main); });
    ADD_FAILURE() << "accepted";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e), "classifier_detector::init() : the second configuration \"" + second +
                                 "\" asks for a nearest-neighbour classifier (classifier_type nn), whose class "
                                 "scores are distances; the detector scores a window by the probability of class 1, "
                                 "which needs a classifier that gives probabilities (classifier_type rdf)");
  }
  EXPECT_EQ(d.object_classifier, nullptr);
}

TEST_F(ClassifierDetectorFiles, InitRefusesAnExtractorWithoutLabelImages) {
  // A readable feature_path file makes the factory return a cache loader.
  std::ofstream(file("cache.txt")) << " Size: 2 { 0.5 0.5 } \n";
  const std::string second = write_setup("scale=(8,1,1) feature_path=" + file("cache.txt"), 256);
  configuration main;
  set_main(main, second);
  try {
    capture([&] { classifier_detector d(main); });
    ADD_FAILURE() << "accepted";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e), "classifier_detector::init() : the second configuration \"" + second +
                                 "\" yields a feature extractor that makes no LBP label images (only the LBP "
                                 "histogram extractor does; a readable feature_path file gives a cache loader)");
  }
}

TEST_F(ClassifierDetectorFiles, EmptySettingListAndMissingClassifierFileThrow) {
  configuration main;
  // A list given but emptied behind the store's back: the standard out-of-range
  // error for its entry 0.
  set_main(main, write_setup("scale=(8,1,1)", 256));
  std::vector<zv::haar_cascade_setting>* list = nullptr;
  main.get_copy("haar_setting", list);
  list->clear();
  classifier_detector d;
  EXPECT_THROW(capture([&] { d.init(main); }), std::out_of_range);

  configuration other;
  std::ofstream(file("no_file.cfg")) << "classifier_type=rdf classes=2 num_viewpoints=1 ratio=0.9 feature_ratio=0.5 "
                                        "trees=2 classifier_file="
                                     << file("missing.txt") << " features=lbp scale=(8,1,1)\n";
  set_main(other, file("no_file.cfg"));
  EXPECT_THROW(capture([&] { classifier_detector e(other); }), zv::exception_l);
}

// ---------------------------------------------------------------------------
// detect: preconditions and refusals.

TEST(ClassifierDetectorDetect, UninitialisedDetectorReportsAndLeavesRectsAlone) {
  classifier_detector d;
  std::vector<CvRect*> before;
  std::vector<CvRect*>* rects = &before;
  cv::Mat scene = noise_scene(64, 64, 1, 1);
  IplImage header = cvIplImage(scene);
  std::vector<double> scores;
  const auto p = capture([&] { scores = d.detect(&header, nullptr, rects); });
  EXPECT_TRUE(scores.empty());
  EXPECT_EQ(rects, &before);
  EXPECT_EQ(p.err,
            "Classifier_detector not initialised before detect() was called.\n"
            "haar_detect_params is null.\n"
            "object_feature_extractor is null.\n"
            "object_classifier is null.\n");
}

// A detector put together by hand: the settings of `main`, an LBP extractor
// of `lbp_keys` and the classifier given (owned by the detector).
std::unique_ptr<classifier_detector> assembled(configuration& main, const std::string& setting,
                                               const std::string& lbp_keys, classifier* c, int max_scales = 4) {
  main.set_param("haar_setting", setting);
  // The extractor reads the scales from its configuration's own list: the
  // detector keeps it as its second configuration.
  std::unique_ptr<classifier_detector> d(new classifier_detector());
  d->second_configuration = new configuration();
  configuration& lbp = *d->second_configuration;
  lbp.set_param("features", "lbp");
  std::istringstream keys(lbp_keys);
  for (std::string token; keys >> token;) {
    const auto eq = token.find('=');
    lbp.set_param(token.substr(0, eq), token.substr(eq + 1));
  }
  d->object_classifier = c;
  main.get_copy("haar_setting", d->haar_detect_params);
  d->object_feature_extractor = zv::create_features(lbp);
  std::vector<zv::lbp_scale>* scales = nullptr;
  lbp.get_copy("scale", scales);
  d->lbp_scale_count = scales == nullptr ? 0 : static_cast<int>(scales->size());
  d->max_scales = max_scales;
  return d;
}

// The scores and rectangles of one detect call, the rectangles released.
struct detected {
  std::vector<double> scores;
  std::vector<CvRect> rects;
};
detected run(classifier_detector& d, IplImage* image, IplImage* second = nullptr) {
  std::vector<CvRect*>* rects = nullptr;
  detected out;
  out.scores = d.detect(image, second, rects);
  EXPECT_NE(rects, nullptr);
  if (rects != nullptr) {
    for (CvRect* r : *rects) {
      out.rects.push_back(*r);
      delete r;
    }
    delete rects;
  }
  EXPECT_EQ(out.scores.size(), out.rects.size());
  return out;
}

// OpenCV's own worker threads synchronise in code the thread checker does not
// see; the detector's workers are the threads under test.
class ClassifierDetectorThreaded : public ::testing::Test {
 protected:
  void SetUp() override { cv::setNumThreads(1); }
};

TEST_F(ClassifierDetectorThreaded, SmoothingGivesTheSameCellsOnAnyWorkerCount) {
  cv::RNG rng(21);
  std::vector<matrix<double>> store;
  for (int k = 0; k < 4; ++k) {
    matrix<double> m;
    m.set_size(23 - 3 * k, 31 - 4 * k);
    for (unsigned r = 0; r < m.rows(); ++r)
      for (unsigned c = 0; c < m.cols(); ++c) m.get(r, c) = rng.uniform(0.0, 1.0);
    store.push_back(m);
  }
  std::vector<matrix<double>*> scores;
  for (matrix<double>& m : store) scores.push_back(&m);
  const auto one = zv::smooth_scores(scores, {3, 5, 5}, 1);
  for (unsigned workers : {2u, 7u, 200u}) {
    SCOPED_TRACE(workers);
    const auto many = zv::smooth_scores(scores, {3, 5, 5}, workers);
    for (std::size_t k = 0; k < one.size(); ++k)
      for (unsigned r = 0; r < one[k].rows(); ++r)
        for (unsigned c = 0; c < one[k].cols(); ++c) ASSERT_EQ(many[k].get(r, c), one[k].get(r, c));
  }
}

TEST_F(ClassifierDetectorThreaded, DetectRefusesBadInputBeforeAnyWork) {
  configuration main;
  auto d = assembled(main, "unused.cfg|1.25|4|24|24|6", "scale=(8,1,1)", new recording_classifier());
  auto* seen = &static_cast<recording_classifier*>(d->object_classifier)->seen;
  cv::Mat scene = noise_scene(64, 48, 1, 2);
  cv::Mat small = noise_scene(63, 48, 1, 2);
  cv::Mat floats(48, 64, CV_32FC1, cv::Scalar(0));
  IplImage image = cvIplImage(scene), other = cvIplImage(small), wrong_depth = cvIplImage(floats);
  std::vector<CvRect*> before;
  struct refusal {
    const char* name;
    IplImage* image;
    IplImage* second;
    CvRect roi;
    std::string message;
  };
  const std::vector<refusal> cases = {
      {"no image", nullptr, &image, cvRect(0, 0, -1, -1),
       "classifier_detector::detect() : no appearance image was given"},
      {"no second image", &image, nullptr, cvRect(0, 0, -1, -1),
       "classifier_detector::detect() : extra_settings 6 asks for the second image, but none was given"},
      {"second of another size", &image, &other, cvRect(0, 0, -1, -1),
       "classifier_detector::detect() : the second image is 63x48 but the appearance image 64x48"},
      {"unreadable depth", &image, &wrong_depth, cvRect(0, 0, -1, -1),
       "classifier_detector::detect() : LBP label images are made of 8-bit, 16-bit unsigned or double images "
       "only, not of depth 32"},
      {"roi beside the image", &image, &image, cvRect(64, 0, 10, 10),
       "classifier_detector::detect() : the roi (64,0,10,10) leaves no pixel of the 64x48 image"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    d->roi = c.roi;
    std::vector<CvRect*>* rects = &before;
    try {
      d->detect(c.image, c.second, rects);
      ADD_FAILURE() << "accepted";
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(details_of(e), c.message);
    }
    EXPECT_EQ(rects, &before);
  }
  EXPECT_TRUE(seen->empty());

  // No window: the grid is no larger than the window of scale 0, or
  // max_scales is 0 (the configuration's default).
  d->roi = cvRect(0, 0, 24, 40);
  std::vector<CvRect*>* rects = &before;
  EXPECT_THROW(d->detect(&image, &image, rects), std::out_of_range);
  d->roi = cvRect(0, 0, -1, -1);
  d->max_scales = 0;
  EXPECT_THROW(d->detect(&image, &image, rects), std::out_of_range);
  EXPECT_EQ(rects, &before);
  EXPECT_TRUE(seen->empty());
}

TEST_F(ClassifierDetectorThreaded, ChannelsAndRoiShapeTheWindows) {
  // Colour and grey together warn and use both (two label images); the roi
  // cuts the grid, and rectangles are shifted into image coordinates.
  configuration main;
  auto* recorder = new recording_classifier();
  auto d = assembled(main, "unused.cfg|1.25|10|40|40|3", "scale=(8,1,1) uniform=true", recorder, 2);
  d->detector_threshold = 0.0;  // every cell a detection
  d->set_thread_count(3);
  cv::Mat scene = noise_scene(320, 160, 3, 3);
  IplImage image = cvIplImage(scene);
  d->roi = cvRect(50, 20, 200, 100);
  detected found;
  const auto p = capture([&] { found = run(*d, &image); });
  EXPECT_EQ(p.err,
            "Haar_cascade_settings specifies that the classifier_detector should use colour and greyscale "
            "channels: 3\n");
  // 200 x 100 with windows 40 and 50, step 10: 16 x 6 and 15 x 5 windows.
  ASSERT_EQ(recorder->seen.size(), 16u * 6u + 15u * 5u);
  EXPECT_EQ(recorder->seen[0].get_bins(), 2 * 59);
  ASSERT_FALSE(found.rects.empty());
  for (const CvRect& r : found.rects) {
    EXPECT_GE(r.x, 50);
    EXPECT_GE(r.y, 20);
    EXPECT_LE(r.x + r.width, 250);
    EXPECT_LE(r.y + r.height, 120);
  }

  // A roi reaching past the image is cut at its edge: the same windows as the
  // roi that ends there.
  recorder->seen.clear();
  d->roi = cvRect(200, 100, 500, 500);
  const detected cut = run(*d, &image);
  const std::size_t past = recorder->seen.size();
  recorder->seen.clear();
  d->roi = cvRect(200, 100, 120, 60);
  const detected exact = run(*d, &image);
  EXPECT_EQ(recorder->seen.size(), past);
  EXPECT_EQ(past, 8u * 2u + 7u * 1u);
  ASSERT_EQ(cut.rects.size(), exact.rects.size());
  for (std::size_t i = 0; i < cut.rects.size(); ++i) EXPECT_EQ(cut.rects[i].x, exact.rects[i].x);
  for (const CvRect& r : cut.rects) {
    EXPECT_GE(r.x, 200);
    EXPECT_GE(r.y, 100);
  }
}

TEST_F(ClassifierDetectorThreaded, WorkerErrorsReachTheCallerAfterTheJoin) {
  cv::Mat scene = noise_scene(96, 80, 1, 4);
  IplImage image = cvIplImage(scene);
  struct failing {
    const char* name;
    int fail_at;
    bool short_result;
  };
  for (const failing& f : {failing{"throws on one window", 37, false}, failing{"one value", 0, true}}) {
    SCOPED_TRACE(f.name);
    for (unsigned workers : {1u, 7u}) {
      SCOPED_TRACE(workers);
      configuration main;
      auto d = assembled(main, "unused.cfg|1.25|4|24|24|2", "scale=(8,1,1)",
                         new failing_classifier(f.fail_at, f.short_result));
      d->set_thread_count(workers);
      std::vector<CvRect*> before;
      std::vector<CvRect*>* rects = &before;
      if (f.short_result) {
        EXPECT_THROW(d->detect(&image, nullptr, rects), std::out_of_range);
      } else {
        try {
          d->detect(&image, nullptr, rects);
          ADD_FAILURE() << "no error";
        } catch (const zv::exception_l& e) {
          EXPECT_EQ(details_of(e), "failing_classifier::classify() : window refused");
        }
      }
      EXPECT_EQ(rects, &before);
    }
  }
}

// ---------------------------------------------------------------------------
// End to end over trained classifiers.

const cv::Rect square(40, 32, 30, 30);  // a window of scale 1 at step 4

// The detector's own window features of a scene, in deal order on one worker,
// labelled 1 where the window and the square overlap by at least 0.6 of their
// union.
struct window_samples {
  std::vector<feature_vector> features;
  std::vector<int> labels;
};

window_samples sample_windows(const cv::Mat& scene, const std::string& lbp_keys, int max_scales) {
  configuration main;
  auto* recorder = new recording_classifier();
  auto d = assembled(main, "unused.cfg|1.25|4|24|24|2", lbp_keys, recorder, max_scales);
  d->set_thread_count(1);
  IplImage image = cvIplImage(scene);
  capture([&] { run(*d, &image); });
  const auto sizes = zv::window_scale_sizes(scene.cols, scene.rows, 24, 24, 1.25, max_scales);
  const auto deal = zv::deal_windows(scene.cols, scene.rows, 4, sizes, 1);
  window_samples out;
  out.features = recorder->seen;
  EXPECT_EQ(out.features.size(), deal.windows[0].size());
  for (const CvRect& w : deal.windows[0]) {
    const cv::Rect r(w.x, w.y, w.width, w.height);
    const double inter = (r & square).area();
    out.labels.push_back(inter / (r.area() + square.area() - inter) >= 0.6 ? 1 : 0);
  }
  return out;
}

// Trains and saves a classifier of `type` on the window features of two
// scenes; returns the second configuration's path.
std::string train_setup(const std::string& dir, const std::string& type, const std::string& lbp_keys) {
  std::vector<feature_vector> features;
  std::vector<int> labels;
  for (uint64_t seed : {11u, 12u}) {
    cv::Mat scene = noise_scene(96, 96, 1, seed);
    paint_square(scene, square);
    window_samples s = sample_windows(scene, lbp_keys, 3);
    // Every positive, a quarter of the negatives: enough to learn from.
    for (std::size_t i = 0; i < s.features.size(); ++i) {
      if (s.labels[i] == 0 && i % 4 != 0) continue;
      features.push_back(s.features[i]);
      labels.push_back(s.labels[i]);
    }
  }
  const std::string second = dir + "/" + type + ".cfg";
  std::ofstream(second) << "classifier_type=" << type << " classes=2 num_viewpoints=1 "
                        << "distance_function=euclidean ratio=0.7 feature_ratio=0.3 trees=25 "
                        << "classifier_file=" << dir << "/" << type << ".txt features=lbp " << lbp_keys << "\n";
  configuration c(second);
  std::unique_ptr<classifier> trained(zv::create_classifier(c));
  std::vector<feature_vector*> samples;
  for (feature_vector& f : features) samples.push_back(&f);
  matrix<double> label_rows;
  label_rows.set_size(static_cast<int>(labels.size()), 1);
  for (unsigned i = 0; i < labels.size(); ++i) label_rows.get(i, 0) = labels[i];
  capture([&] { trained->train(&samples, &label_rows); });
  trained->serialize();
  return second;
}

class ClassifierDetectorFilesThreaded : public zv_test::InTempDir {
 protected:
  void SetUp() override {
    zv_test::InTempDir::SetUp();
    cv::setNumThreads(1);
  }
};

TEST_F(ClassifierDetectorFilesThreaded, TrainedForestFindsTheSquareWithinOneStep) {
  const std::string second = train_setup(dir_, "rdf", "scale=(8,1,1) uniform=true");
  configuration main;
  main.set_param("haar_setting", second + "|1.25|4|24|24|2");
  main.set_param("classifier_detector_neighbours", "0|3|3");
  main.set_param("classifier_detector_max_scales", "3");
  main.set_param("detector_threshold", "0.5");
  std::unique_ptr<classifier_detector> d;
  capture([&] { d.reset(new classifier_detector(main)); });

  // A scene the forest has not seen, the square at the same place.
  cv::Mat scene = noise_scene(96, 96, 1, 99);
  paint_square(scene, square);
  IplImage image = cvIplImage(scene);
  detected found;
  capture([&] { found = run(*d, &image); });
  ASSERT_FALSE(found.rects.empty());
  std::size_t best = 0;
  for (std::size_t i = 1; i < found.scores.size(); ++i)
    if (found.scores[i] > found.scores[best]) best = i;
  const CvRect& r = found.rects[best];
  EXPECT_LE(std::abs(r.x - square.x), 4) << r.x;
  EXPECT_LE(std::abs(r.y - square.y), 4) << r.y;
  EXPECT_LE(std::abs(r.width - square.width), 7) << r.width;
  EXPECT_GE(found.scores[best], 0.5);
  // Nothing on noise alone... or at least nothing far from the square.
  for (const CvRect& other : found.rects) {
    const cv::Rect o(other.x, other.y, other.width, other.height);
    EXPECT_GT((o & square).area(), 0) << other.x << "," << other.y;
  }
}

TEST_F(ClassifierDetectorFilesThreaded, SameDetectionsOnOneAndManyWorkers) {
  const unsigned hardware = boost::thread::hardware_concurrency();
  cv::Mat scene = noise_scene(96, 96, 1, 77);
  paint_square(scene, square);
  IplImage image = cvIplImage(scene);
  {
    for (const std::string lbp_keys : {"scale=(8,1,1)", "scale=(8,1,1) uniform=true"}) {
      SCOPED_TRACE(lbp_keys);
      const std::string second = train_setup(dir_, "rdf", lbp_keys);
      configuration main;
      main.set_param("haar_setting", second + "|1.25|4|24|24|2");
      main.set_param("classifier_detector_neighbours", "1|3|3");
      main.set_param("classifier_detector_max_scales", "3");
      std::unique_ptr<classifier_detector> d;
      capture([&] { d.reset(new classifier_detector(main)); });
      // Every cell a detection, so that every score reaches the result.
      d->detector_threshold = 0.0;
      detected reference;
      bool first = true;
      for (unsigned workers : {1u, 2u, 7u, hardware == 0 ? 3u : hardware}) {
        SCOPED_TRACE(workers);
        d->set_thread_count(workers);
        detected found;
        capture([&] { found = run(*d, &image); });
        if (first) {
          reference = found;
          first = false;
          ASSERT_FALSE(reference.rects.empty());
          continue;
        }
        ASSERT_EQ(found.rects.size(), reference.rects.size());
        for (std::size_t i = 0; i < found.rects.size(); ++i) {
          EXPECT_EQ(found.rects[i].x, reference.rects[i].x);
          EXPECT_EQ(found.rects[i].y, reference.rects[i].y);
          EXPECT_EQ(found.rects[i].width, reference.rects[i].width);
          EXPECT_EQ(found.scores[i], reference.scores[i]);
        }
      }
    }
  }
}

TEST(ClassifierDetectorWorker, LabelsBeyondTheBinCountAreNotCounted) {
  // A 3-label image with the 255 border of uniform label images, and a plain
  // image of label 7 everywhere: the feature is the first 3 bins of the one
  // and the 256 of the other, each normalised, concatenated and normalised.
  cv::Mat a(6, 6, CV_8UC1, cv::Scalar(255)), b(6, 6, CV_8UC1, cv::Scalar(7));
  for (int y = 1; y <= 4; ++y)
    for (int x = 1; x <= 4; ++x) a.at<unsigned char>(y, x) = static_cast<unsigned char>((x + y) % 3);
  IplImage ia = cvIplImage(a), ib = cvIplImage(b);
  std::vector<IplImage*> images{&ia, &ib};
  std::vector<int> bins{3, 256};
  // The second window moves the histograms of the first (the update path).
  CvRect w0 = cvRect(0, 0, 6, 6), w1 = cvRect(2, 0, 4, 6);
  zv::Three_d_point p0(0, 0, 0, 0, 0, 0), p1(1, 0, 0, 0, 0, 0);
  std::vector<CvRect*> windows{&w0, &w1};
  std::vector<zv::Three_d_point*> positions{&p0, &p1};
  matrix<double> m;
  m.set_size(1, 2);
  m.get(0, 0) = m.get(0, 1) = -1;
  std::vector<matrix<double>*> scores{&m};
  recording_classifier recorder;
  zv::thread_calc_region_lbp_img(&windows, &images, &bins, &recorder, &positions, scores);
  EXPECT_EQ(m.get(0, 0), 0.0);
  EXPECT_EQ(m.get(0, 1), 0.0);
  ASSERT_EQ(recorder.seen.size(), 2u);
  const double expected[2][3] = {{5 / 16.0, 5 / 16.0, 6 / 16.0}, {1 / 3.0, 1 / 3.0, 1 / 3.0}};
  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(q);
    const feature_vector& f = recorder.seen[q];
    ASSERT_EQ(f.get_bins(), 3 + 256);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(f.read(i), expected[q][i] / 2);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(f.read(3 + i), i == 7 ? 0.5 : 0.0) << i;
  }

  // A position outside its matrix is the matrix's bounds error.
  zv::Three_d_point outside(2, 0, 0, 0, 0, 0);
  std::vector<zv::Three_d_point*> bad{&p0, &outside};
  EXPECT_THROW(zv::thread_calc_region_lbp_img(&windows, &images, &bins, &recorder, &bad, scores), zv::exception_l);
}

// ---------------------------------------------------------------------------
// The exported region scorer over integral histograms.

TEST(ClassifierDetectorScores, IntegralHistogramRegionScore) {
  // Two label images; the feature is both region histograms concatenated and
  // normalised, as the recording classifier sees it.
  cv::Mat a(8, 8, CV_8UC1, cv::Scalar(0)), b(8, 8, CV_8UC1, cv::Scalar(2));
  a(cv::Rect(0, 0, 4, 8)).setTo(1);
  IplImage ia = cvIplImage(a), ib = cvIplImage(b);
  zv::Integral_histogram ha(&ia), hb(&ib);
  recording_classifier recorder;
  double out = -1;
  zv::thread_calc_region_int_hist({&ha, &hb}, cvRect(2, 0, 4, 4), &recorder, &out);
  EXPECT_EQ(out, 0.0);
  ASSERT_EQ(recorder.seen.size(), 1u);
  const feature_vector& f = recorder.seen[0];
  ASSERT_EQ(f.get_bins(), 2 + 3);
  const double expected[] = {0.25, 0.25, 0, 0, 0.5};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(f.read(i), expected[i]) << i;

  failing_classifier one_value(0, true);
  EXPECT_THROW(zv::thread_calc_region_int_hist({&ha}, cvRect(0, 0, 2, 2), &one_value, &out), std::out_of_range);
}

}  // namespace
