/*
 * Checks the likelihood that fitness_function_patch_ssd derives from how much pixel values differ
 * between the frames at a particle's projected positions. Each case builds small synthetic images
 * and a projection table, wraps them in stack_inputs and scores them against a value worked out by
 * hand. The common rule is that the samples of one patch offset and channel give a standard
 * deviation, these terms are gated and averaged, and the average becomes the likelihood. Disparity
 * maps, when handed over, contribute a further factor.
 */
#include "zv_particles/fitness_function_patch_ssd.h"

#include "camera_fitness_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using zv::fitness_function_patch_ssd;
using namespace zv_test;

namespace {

constexpr int W = 16, H = 12;
// Converted from the float constant, because the double 1e-8 differs slightly and would shift the
// expected value for identical frames, where this term is all that is left under the root.
const double kEps = static_cast<double>(1e-8f);

std::unique_ptr<zv::configuration> one_camera(std::vector<std::pair<std::string, std::string>> extra = {}) {
  return camera_config(W, H, 1, extra);
}

}  // namespace

// Samples of 100 and 110 have mean 105 and a standard deviation of 5, so the exponential form
// gives exp(-5) and the other about 1/5. The patch size does not matter on flat images, because
// terms are averaged and not added up. Identical frames give 1 in the exponential form and about
// 10000 in the other, kept finite by kEps.
TEST(PatchSsd, SpreadOverTheFramesBecomesALikelihood) {
  struct row {
    int patch;
    const char* exponential;
    double slot0, slot1, expected;
  } rows[] = {
      {1, "true", 100, 110, std::exp(-5.0)},
      {1, "false", 100, 110, 1.0 / std::sqrt(25.0 + kEps)},
      {3, "true", 100, 110, std::exp(-5.0)},
      {4, "true", 100, 110, std::exp(-5.0)},
      {1, "true", 90, 90, 1.0},
      {1, "false", 90, 90, 1.0 / std::sqrt(kEps)},
  };
  for (const row& r : rows) {
    auto cfg = one_camera({{"sf_patch_size", std::to_string(r.patch)}, {"sf_exponential_cost", r.exponential}});
    fitness_function_patch_ssd f(*cfg, 0);
    EXPECT_EQ(f.patch_size, r.patch);
    EXPECT_DOUBLE_EQ(f.ssd_gate, 100000.0);
    stack_inputs in({flat(W, H, r.slot0), flat(W, H, r.slot1)}, same_everywhere(2, {6, 6}));
    EXPECT_DOUBLE_EQ(in.score(f), r.expected) << r.patch << " " << r.exponential;
  }
  EXPECT_NEAR(std::exp(-5.0), 0.006737947, 1e-9);
  // The default constructor reads no configuration and has its own gate, ten times the one seen
  // above.
  fitness_function_patch_ssd bare;
  EXPECT_EQ(bare.patch_size, 3);
  EXPECT_EQ(bare.ssd_gate, 1000000.0);
}

TEST(PatchSsd, GateCapsEachTermAndStageIsIgnored) {
  auto cfg = one_camera({{"sf_patch_size", "1"}, {"sf_patch_ssd_gate", "2"}});
  fitness_function_patch_ssd f(*cfg, 0);
  f.stage = 0;  // slot 1 is measured all the same
  stack_inputs in({flat(W, H, 100), flat(W, H, 110)}, same_everywhere(2, {6, 6}));
  EXPECT_DOUBLE_EQ(in.score(f), std::exp(-2.0));
  // Two channels: one spread 5 (gated to 2), one 1.
  std::vector<cv::Mat> two = {cv::Mat(H, W, CV_8UC2, cv::Scalar(100, 50)), cv::Mat(H, W, CV_8UC2, cv::Scalar(110, 52))};
  stack_inputs in2(two, same_everywhere(2, {6, 6}));
  // The gate applies to each term before averaging: (2 + 1) / 2 = 1.5. Gating the average of 5 and
  // 1 instead would give 2.
  EXPECT_DOUBLE_EQ(in2.score(f), std::exp(-(2.0 + 1.0) / 2.0));
}

// With nothing to average there is no meaningful likelihood, so the scorer raises instead of
// returning a number that could pass for a real score.
TEST(PatchSsd, NoReadableSampleRaisesNoNeighbours) {
  for (const char* size : {"0", "1"}) {
    auto cfg = one_camera({{"sf_patch_size", size}});
    fitness_function_patch_ssd f(*cfg, 0);
    // Size 0 has no offsets; size 1 at a position outside every image.
    const projection p = std::string(size) == "0" ? projection{6, 6} : projection{40, 6};
    stack_inputs in({flat(W, H, 1), flat(W, H, 2)}, same_everywhere(2, p));
    const std::string text = raised_text([&] { in.score(f); });
    EXPECT_EQ(text.rfind("zv_particles/fitness_function_patch_ssd(", 0), 0u) << text;
    EXPECT_NE(text.find("\ndouble zv::fitness_function_patch_ssd::lookup_variance(std::vector<std::vector<std::pair<"
                        "double, double> > >&, std::vector<cv::Mat>*)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(details_of(text),
              std::string("fitness_function_patch_ssd::lookup_variance() : Error, no neighbours projected to any "
                          "cameras, from neighbourhood size of ") +
                  size + ", despite system not returning DBL_MIN.");
  }
}

TEST(PatchSsd, UnreadableSamplesAreSkippedAndNegativeFractionsReadColumnZero) {
  auto cfg = one_camera({{"sf_patch_size", "1"}});
  fitness_function_patch_ssd f(*cfg, 0);
  // Column 0 differs between the frames, column 1 does not.
  auto frame0 = [](int, int) { return 100; };
  auto frame1 = [](int x, int) { return x == 0 ? 110 : 100; };
  std::vector<cv::Mat> images = {painted(W, H, frame0), painted(W, H, frame1)};
  stack_inputs in(images, same_everywhere(2, {-0.5, 4}));
  // The position -0.5 is cut towards zero to column 0, where the frames differ by 10. Rounding
  // down would give column -1, which is unreadable.
  EXPECT_DOUBLE_EQ(in.score(f), std::exp(-5.0));
  // Slot 1 outside: only one sample per term, spread 0.
  projection_table table = {{{1, 4}, {-3, 4}}};
  stack_inputs part(images, table);
  EXPECT_DOUBLE_EQ(part.score(f), 1.0);
  // Patch 3 at the left edge: the column -1 samples are left out, column 0
  // terms count 5, column 1 terms 0.
  auto cfg3 = one_camera({{"sf_patch_size", "3"}});
  fitness_function_patch_ssd g(*cfg3, 0);
  stack_inputs edge(images, same_everywhere(2, {0, 4}));
  // Of the nine offsets, six are readable: three in column 0 with 5 each and three in column 1
  // with 0. The average is 15 / 6 = 2.5, so skipped offsets are left out of the divisor as well.
  EXPECT_DOUBLE_EQ(edge.score(g), std::exp(-5.0 * 3 / 6));
  // A marker is not special: its offset samples inside are used.
  stack_inputs marker(images, same_everywhere(2, {-1, 4}));
  // From column -1, a patch of 3 reaches columns -2 to 0. Only the three samples in column 0 can
  // be read, and each gives 5.
  EXPECT_DOUBLE_EQ(marker.score(g), std::exp(-5.0));
  // A particle beyond the table.
  EXPECT_THROW(in.score(f, 1), std::out_of_range);
}

// Slots are grouped by camera, three for each, so two cameras need six images. Terms from both are
// averaged together: camera 0 gives about 8.16 and camera 1 gives 0, hence the division by 2.
TEST(PatchSsd, ForwardAndBackMeasuresThreeSlotsPerCamera) {
  auto cfg = camera_config(W, H, 2, {{"sf_patch_size", "1"}, {"sf_forward_and_back", "true"}});
  fitness_function_patch_ssd f(*cfg, 0);
  // Camera 0: 100, 110, 120 (spread sqrt(200/3)); camera 1: 50, 50, 50.
  stack_inputs in({flat(W, H, 100), flat(W, H, 110), flat(W, H, 120), flat(W, H, 50), flat(W, H, 50), flat(W, H, 50)},
                  same_everywhere(6, {3, 3}));
  EXPECT_DOUBLE_EQ(in.score(f), std::exp(-std::sqrt(200.0 / 3.0) / 2.0));
  auto fe = camera_config(W, H, 2, {{"sf_patch_size", "1"}, {"sf_forward_est", "true"}});
  fitness_function_patch_ssd g(*fe, 0);
  // Under sf_forward_est slot 1 is never read: 100 and 120 spread 10.
  EXPECT_DOUBLE_EQ(in.score(g), std::exp(-10.0 / 2.0));
}

// Disparities of 10 and 14 have a standard deviation of 2, which multiplies the image likelihood
// by exp(-2).
TEST(PatchSsd, DisparityMapsMultiplyInTheirLikelihood) {
  auto cfg = one_camera({{"sf_patch_size", "1"}});
  fitness_function_patch_ssd f(*cfg, 0);
  stack_inputs in({flat(W, H, 100), flat(W, H, 110)}, same_everywhere(2, {6, 6}));
  cv::Mat current = flat(W, H, 10, CV_32FC1), previous = flat(W, H, 14, CV_32FC1);
  cv::Mat* cur = &current;
  cv::Mat* prev = &previous;
  cv::Mat* none = nullptr;
  // Takes the addresses of the pointers, in the order previous, current, next. Repointing cur or
  // prev later therefore changes the following scores, and these variables must live as long as
  // the scorer is used.
  f.store_disp_ptrs(&prev, &cur, &none);
  EXPECT_DOUBLE_EQ(in.score(f), std::exp(-5.0) * std::exp(-2.0));
  // The handles are read at every call.
  previous = flat(W, H, 10, CV_32FC1);
  EXPECT_DOUBLE_EQ(in.score(f), std::exp(-5.0));
  // A null current map drops the disparity factor entirely, even though a previous map is present.
  // The opposite case, a current map without its partner, raises.
  cur = nullptr;  // switched off for this call only
  EXPECT_DOUBLE_EQ(in.score(f), std::exp(-5.0));
  cur = &current;
  prev = nullptr;
  EXPECT_EQ(details_of(raised_text([&] { in.score(f); })),
            "fitness_function_patch_ssd::gated_ssd_score() : a current disparity map was handed over but the "
            "previous disparity map, which this configuration compares with it, is null");

  // Under sf_forward_est: current and next, no previous map needed.
  auto fe = one_camera({{"sf_patch_size", "1"}, {"sf_forward_est", "true"}});
  fitness_function_patch_ssd g(*fe, 0);
  // The middle image is deliberately different to show that it is not read. The images then
  // contribute 1, and disparities of 10 and 16 contribute exp(-3); prev is still null here and is
  // not missed.
  stack_inputs three({flat(W, H, 100), flat(W, H, 1), flat(W, H, 100)}, same_everywhere(3, {6, 6}));
  cv::Mat next = flat(W, H, 16, CV_32FC1);
  cv::Mat* nxt = &next;
  g.store_disp_ptrs(&prev, &cur, &nxt);
  EXPECT_DOUBLE_EQ(three.score(g), std::exp(-3.0));
  nxt = nullptr;
  EXPECT_NE(details_of(raised_text([&] { three.score(g); })).find("but the next disparity map"), std::string::npos);

  // Maps in camera resolution are brought to the images' resolution.
  auto big = camera_config(31, 23, 1, {{"sf_patch_size", "1"}});
  fitness_function_patch_ssd h(*big, 0);
  cv::Mat ramp_now = painted(31, 23, [](int x, int) { return 2.0 * x; }, CV_32FC1);
  // Exactly 4 above the other ramp at every pixel, so the gap survives any averaging during
  // resizing and the expected spread stays 2.
  cv::Mat ramp_before = painted(31, 23, [](int x, int) { return 2.0 * x + 4.0; }, CV_32FC1);
  cv::Mat* a = &ramp_now;
  cv::Mat* b = &ramp_before;
  h.store_disp_ptrs(&b, &a, &none);
  stack_inputs half({flat(16, 12, 100), flat(16, 12, 100)}, same_everywhere(2, {10, 10}));
  EXPECT_NEAR(half.score(h), std::exp(-2.0), 1e-6);
  // The resized copy goes into the scorer's scratch storage, and the caller's map keeps its 31
  // columns.
  EXPECT_EQ(h.depth_scratch[0].cols, 16);
  EXPECT_EQ(ramp_now.cols, 31);
}
