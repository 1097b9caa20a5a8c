/*
 * Checks HOS_generator, which turns per-pixel 3D motions into block histograms of motion
 * orientation weighted by magnitude. The HOS fixture swaps in a scripted estimator, so a test
 * chooses the motion of each pixel, feeds a plain grey frame and compares the resulting bins with
 * values worked out by hand or by an oracle. With default settings a block is 33 x 33 pixels, cut
 * into 3 x 3 cells of 11, and a cell holds 16 values at altitude bin x 4 + azimuth bin, giving 144
 * per block. The HOSConfigured tests build the generator from a configuration file instead, the
 * last one with precomputed optical flow and disparity images.
 */
#include "zv_sceneflow/HOS_generator.h"
#include "zv_sceneflow/sf_from_of.h"
#include "zv_sceneflow/tests/of_test_support.h"

#include "zv_core/opencv_compat.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace of_test;
using zv::HOS_generator;
using zv::feature_vector;

typedef std::function<cv::Vec3f(int, int)> motion_field;

// An estimator whose per-pixel motion is a function the test gives.
class scripted_estimator : public zv::Scene_flow_estimator {
 public:
  explicit scripted_estimator(motion_field m) : motion(std::move(m)) {}
  void update(std::vector<cv::Mat>*) override { ++updates; }
  // Fills the six values the generator reads per pixel: 3D position in 0..2, motion in 3..5. The
  // look-up succeeds for every pixel and ignores the camera index.
  bool flow_lookup_2d(const int& x, const int& y, const int&, std::vector<float>& flow) const override {
    const cv::Vec3f m = motion(x, y);
    // An empty std::function tests false, so a test that never sets `position` gets the pixel
    // itself at depth 1.
    const cv::Vec3f p = position ? position(x, y) : cv::Vec3f(float(x), float(y), 1.f);
    flow = {p[0], p[1], p[2], m[0], m[1], m[2]};
    return true;
  }
  motion_field motion;
  motion_field position;  // null: (x, y, 1)
  int updates = 0;
};

struct ImageDeleter {
  // cvReleaseImage takes the address of a pointer and nulls it; here that is the by-value
  // parameter, which is enough because unique_ptr has already given the pointer up.
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<IplImage, ImageDeleter>;

// The caller owns both the result vector and the descriptors it points to, so both levels are
// freed, descriptors first.
struct ResultDeleter {
  void operator()(std::vector<feature_vector*>* r) const {
    if (r == nullptr) return;
    for (feature_vector* f : *r) delete f;
    delete r;
  }
};
using ResultPtr = std::unique_ptr<std::vector<feature_vector*>, ResultDeleter>;

std::vector<double> values(const feature_vector& f) { return std::vector<double>(f.read(), f.read() + f.get_bins()); }

// A generator on a scripted estimator, quiet on destruction.
class HOS : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    hos.reset();
    ::testing::internal::GetCapturedStdout();
  }
  // Replaces the generator as well as the estimator. Options such as indie_orie, the frame counter
  // and `updates` therefore start afresh, and a test must set its options after this call, not
  // before.
  void make(motion_field m = [](int, int) { return cv::Vec3f(1, 0, 0); }) {
    ::testing::internal::CaptureStdout();
    hos.reset(new HOS_generator());
    ::testing::internal::GetCapturedStdout();
    estimator = new scripted_estimator(std::move(m));
    hos->estimator = estimator;
  }
  // Feeds a frame of the given size (3-channel).
  void feed(int width = 99, int height = 66) {
    // The pixels are uniform grey on purpose: the motion comes from the script, so only the
    // frame's size matters.
    ImagePtr image(zv::cv_compat::to_ipl_copy(cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 40, 40))));
    std::vector<IplImage*> batch{image.get()};
    hos->update_scene_flow(batch);
  }
  // extract_features feeds its batch itself, so each call advances the generator by one frame and
  // no feed() is needed before it. Output is captured every time and handed back only where asked
  // for.
  ResultPtr extract(int width, int height, std::string* out = nullptr, std::string* err = nullptr) {
    ImagePtr image(zv::cv_compat::to_ipl_copy(cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 40, 40))));
    std::vector<IplImage*> batch{image.get()};
    ResultPtr result;
    std::string o, e;
    captured([&] { result.reset(hos->extract_features(&batch)); }, o, e);
    if (out) *out = o;
    if (err) *err = e;
    return result;
  }
  std::unique_ptr<HOS_generator> hos;
  scripted_estimator* estimator = nullptr;
};

TEST_F(HOS, MotionsFallIntoTheirOrientationBins) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct bin_case {
    // Altitude is the angle of dz against dy, not against the horizontal length. For (0,0,1) it is
    // 90, so (90 + 90) / 180.1 x 4 = 3.998 gives altitude bin 3, and with azimuth bin 0 the index
    // is 3 x 4 + 0 = 12.
    cv::Vec3f motion;
    int bin;  // -1: no vote
    // Index of the second vote when orientations are independent: the cell then has 4 azimuth bins
    // followed by 4 altitude bins, so this is 4 + altitude bin.
    int indie_second;
  } cases[] = {
      {{1, 0, 0}, 4, 5},    // azimuth 0, altitude 0 (bin 1: 90 / 180.1 x 4 = 1.999)
      {{0, 0, 1}, 12, 7},   // altitude 90: bin 3
      {{-1, -1, 0}, 6, 5},  // azimuth 225 (bin 2), altitude 180 folded to 0
      {{0, -1, 0}, 6, 5},   // azimuth 270 (bin 2, 270 / 360.1 x 4 = 2.999)
      {{0, 0, -2}, 0, 4},   // altitude -90
      {{3, 4, 0}, 4, 5},    // azimuth 53: bin 0, weight 5
      {{0, 0, 0}, -1, -1},  {{nan, 0, 0}, -1, -1}, {{0, inf, 0}, -1, -1}, {{1, 0, -inf}, -1, -1},
  };
  for (bool indie : {false, true}) {
    for (const bin_case& bc : cases) {
      SCOPED_TRACE(testing::Message() << bc.motion << " indie=" << indie);
      make([&](int, int) { return bc.motion; });
      hos->indie_orie = indie;
      feed();
      feature_vector histogram(hos->features_per_cell());
      // A one-pixel cell isolates a single vote. Cell histograms are not normalised, so the bin
      // holds the motion's magnitude itself; the empty PCA and the identity axes leave the motion
      // unrotated.
      hos->cell_histogram(histogram, cv::Rect(0, 0, 1, 1), 0, cv::PCA(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
      std::vector<double> expected(size_t(indie ? 8 : 16), 0.0);
      // Computed in float and widened to double only afterwards; the exact comparison below
      // depends on the same rounding as the generator's. For the NaN and infinite motions the
      // value goes unused, since bin is -1.
      const double magnitude = std::sqrt(bc.motion[0] * bc.motion[0] + bc.motion[1] * bc.motion[1] + bc.motion[2] * bc.motion[2]);
      if (bc.bin >= 0) {
        if (indie) {
          // The full magnitude is cast twice, once per angle, so an independent cell sums to twice
          // the motion's length.
          expected[size_t(bc.bin % 4)] += magnitude;
          expected[size_t(bc.indie_second)] += magnitude;
        } else {
          expected[size_t(bc.bin)] = magnitude;
        }
      }
      EXPECT_EQ(values(histogram), expected);
    }
  }
  // Bins past the configured counts are refused with their context.
  feature_vector histogram(16);
  // Four bins are configured, so indices run 0..3 and 4 is the first one refused.
  const std::string text = thrown_text([&] { hos->bin_flow(histogram, 1.5f, 4, 0, 0); });
  EXPECT_TRUE(contains(text, "Details: HOS_generator::bin_flow() : azimuth bin specified was 4 but the config file "
                             "only specified 4\n"))
      << text;
  EXPECT_TRUE(contains(text, "Details: HOS_generator::bin_flow() : mag=1.5 az_bin=4 alt_bin=0 bas_idx=0\n")) << text;
  EXPECT_TRUE(contains(thrown_text([&] { hos->bin_flow(histogram, 1.f, 0, 4, 0); }),
                       "HOS_generator::bin_flow() : altitude bin specified was 4 but the config file only specified 4\n"));
}

TEST_F(HOS, FrameLayoutsAndTheFitMessage) {
  std::string out, err;
  ResultPtr fits = extract(99, 66, &out, &err);
  ASSERT_EQ(fits->size(), 1u);
  // 99 x 66 holds 3 x 2 blocks of 33, and 6 blocks x 9 cells x 16 bins = 864. The printed lines
  // above the fit message show blocks running down each column before moving right.
  EXPECT_EQ((*fits)[0]->get_bins(), 864);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "block=(0,0,33,33)\nblock=(0,33,33,33)\nblock=(33,0,33,33)\nblock=(33,33,33,33)\n"
                 "block=(66,0,33,33)\nblock=(66,33,33,33)\n");
  // Uniform motion (1,0,0): every cell's bin 4 holds a ninth of its block.
  for (int i = 0; i < 864; ++i) EXPECT_NEAR((*fits)[0]->read(i), i % 16 == 4 ? 1.0 / 9 : 0.0, 1e-12) << i;

  // One spare pixel column is left out of the descriptor: the length stays 864 and only a message
  // on the error stream tells of it.
  ResultPtr wide = extract(100, 66, &out, &err);
  EXPECT_EQ((*wide)[0]->get_bins(), 864);
  EXPECT_EQ(err, "HOS_generator::extract_features() : block size didn't perfectly fit image. bottom right of last "
                 "block was at 99,66 but image dimensions were 100,66\n");
  // An image smaller than a block still yields one descriptor, with zero bins, rather than an
  // exception.
  ResultPtr tiny = extract(20, 20, &out, &err);
  EXPECT_EQ((*tiny)[0]->get_bins(), 0);
  EXPECT_TRUE(contains(err, "bottom right of last block was at 33,33 but image dimensions were 20,20\n")) << err;
  // Frames count from 0, so three extractions leave the index at 2 while the estimator has been
  // updated three times.
  EXPECT_EQ(hos->current_frame, 2);
  EXPECT_EQ(estimator->updates, 3);
  EXPECT_TRUE(hos->features_ready());
}

TEST_F(HOS, CellsRunColumnByColumnAndEmptyBlocksStayUnnormalised) {
  // Motion only in cell (1, 0) of the first block: pixels x 11..21, y 0..10.
  make([](int x, int y) { return (x >= 11 && x < 22 && y < 11) ? cv::Vec3f(0, 0, 2) : cv::Vec3f(0, 0, 0); });
  ResultPtr r = extract(66, 66);
  const std::vector<double> v = values(*(*r)[0]);
  ASSERT_EQ(v.size(), 4u * 144);
  // Cell (1,0) comes fourth, after the three cells of column 0, so its vote lands at 3 x 16 + 12 =
  // 60. It holds the block's whole weight and normalises to 1. The other three blocks have a sum
  // of zero and must stay at zero instead of turning into NaN.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], i == (1 * 3 + 0) * 16 + 12 ? 1.0 : 0.0) << i;

  // A block reaching outside reads the clamped border flow; one wholly outside is refused.
  feature_vector block(144);
  // This block covers rows 40 and below, out of reach of the moving pixels in rows 0..10, so zeros
  // are expected however the columns left of the image are clamped.
  hos->block_histogram(block, cv::Rect(-20, 40, 33, 33), 0);
  EXPECT_EQ(values(block), std::vector<double>(144, 0.0));
  // Columns run 0..65, so a block starting at x = 66 shares no pixel with the image.
  const std::string text = thrown_text([&] { hos->block_histogram(block, cv::Rect(66, 0, 33, 33), 0); });
  EXPECT_TRUE(contains(text, "Details: Attempted to create a histogram for block (66,0,33,33) which lies completely "
                             "outside image of size 66,66\n"))
      << text;
}

TEST_F(HOS, FlowsAreClampedToTheImageAndOptionallyProjected) {
  make([](int x, int y) { return cv::Vec3f(0.01f * x, 0.02f * y, 0.f); });
  feed(40, 30);
  std::vector<float> flow(6);
  hos->get_flow(-5, 100, flow);
  // In a 40 x 30 frame (-5, 100) clamps to pixel (0, 29), whose motion is 0.02 x 29 = 0.58 in y.
  EXPECT_EQ(flow, (std::vector<float>{0, 29, 1, 0, 0.58f, 0}));
  hos->proj_flows = true;
  hos->cameras = {test_camera()};
  estimator->position = [](int x, int y) { return cv::Vec3f(0.01f * x, 0.01f * y, 2.f); };
  hos->get_flow(50, 3, flow);
  double u1, v1, d1, u2, v2, d2;
  test_camera().project(0.01f * 39, 0.01f * 3, 2.0, u1, v1, d1);
  // Column 50 clamps to 39, where the scripted motion is (0.39, 0.06, 0). The projected flow is
  // the difference between the projections of the point after and before that motion; the sums are
  // taken in double on float terms.
  test_camera().project(double(0.01f * 39) + 0.39f, double(0.01f * 3) + 0.06f, 2.0, u2, v2, d2);
  ASSERT_GT(d1, 0);
  // Guards the test itself: with a displacement near zero the comparisons below would hold for
  // almost anything.
  ASSERT_GT(u2 - u1, 1);
  // With projection on, the position slots carry the clamped pixel and a zero, not the 3D point.
  EXPECT_EQ(flow[0], 39.f);
  EXPECT_EQ(flow[1], 3.f);
  EXPECT_EQ(flow[2], 0.f);
  EXPECT_FLOAT_EQ(flow[3], float(u2 - u1));
  EXPECT_FLOAT_EQ(flow[4], float(v2 - v1));
  EXPECT_FLOAT_EQ(flow[5], float(d2 - d1));
}

TEST_F(HOS, LocalFeaturesCheckTheFrame) {
  for (int i = 0; i < 3; ++i) feed();
  int level = -1;
  const std::string text = thrown_text([&] { delete hos->local_features(cv::Point(40, 40), 5); }, &level);
  EXPECT_EQ(level, 1);
  EXPECT_TRUE(contains(text, "Details: Interest point was requested from frame 5 but the scene flow system is "
                             "currently updated to frame 2\n"))
      << text;
  // Frame -1 stands for the current frame, so it must give the same descriptor as asking for frame
  // 2 by number.
  std::unique_ptr<feature_vector> current(hos->local_features(cv::Point(40, 40), -1));
  std::unique_ptr<feature_vector> same(hos->local_features(cv::Point(40, 40), 2));
  EXPECT_EQ(current->get_bins(), 144);
  EXPECT_EQ(values(*current), values(*same));
  ImagePtr image(zv::cv_compat::to_ipl_copy(cv::Mat(66, 99, CV_8UC3, cv::Scalar(0))));
  std::vector<IplImage*> batch{image.get()};
  ResultPtr two(hos->local_features(batch, std::vector<cv::Point>{{10, 10}, {60, 30}}, -1));
  EXPECT_EQ(two->size(), 2u);
  // Three feeds plus the list call make 4, which also shows that the single-point calls above fed
  // nothing.
  EXPECT_EQ(estimator->updates, 4) << "a point list feeds its batch once";
  EXPECT_TRUE(contains(thrown_text([&] { delete hos->extract_concatenated_features(&batch, 1); }),
                       "Details: Not implemented. Use non concatenated version\n"));
}

TEST_F(HOS, CollapseMergesAzimuthBinsAndRefusesBeforeAnyChange) {
  feature_vector histogram(144);
  // Each bin holds its own index, so a merged value reveals which inputs went into it.
  for (int i = 0; i < 144; ++i) histogram.write(i, i);
  feature_vector merged(histogram);
  hos->collapse_features(merged, 2, 1, 1, 1, false, false);
  ASSERT_EQ(merged.get_bins(), 72);
  for (int cell = 0; cell < 9; ++cell)
    for (int alt = 0; alt < 4; ++alt)
      for (int az = 0; az < 2; ++az) {
        // Merged bins are averages, not sums. Cell 1, altitude 2, azimuth 1 reads inputs 26 and 27
        // and writes 26.5 to output 1 x 8 + 2 x 2 + 1 = 13.
        const int in = cell * 16 + alt * 4 + 2 * az;
        EXPECT_DOUBLE_EQ(merged.read(cell * 8 + alt * 2 + az), (histogram.read(in) + histogram.read(in + 1)) / 2);
      }
  // Mirrored: opposite azimuths (0 and 2, 1 and 3) fold together.
  feature_vector mirrored(histogram);
  hos->collapse_features(mirrored, 2, 1, 1, 1, false, true);
  EXPECT_DOUBLE_EQ(mirrored.read(0), (histogram.read(0) + histogram.read(2)) / 2);
  feature_vector altitudes(histogram);
  hos->collapse_features(altitudes, 1, 2, 1, 1, false, false);
  ASSERT_EQ(altitudes.get_bins(), 72);
  // Output 5 is altitude 1, azimuth 1 of the first cell, the mean of inputs 9 and 13, which is 11.
  // Azimuth stays the faster index after altitudes are merged.
  EXPECT_DOUBLE_EQ(altitudes.read(4 + 1), (histogram.read(8 + 1) + histogram.read(12 + 1)) / 2);

  // a, b, c and d are the reduction factors for azimuth bins, altitude bins, x cells and y cells;
  // `bins` is the input length. Each row trips one check: the last, for instance, has factors that
  // divide 4, 4, 3 and 3 evenly, so it gets past the divisibility check and stops at cell
  // collapse.
  struct refusal {
    int a, b, c, d;
    bool mirror;
    int bins;
    std::string details;
  } refusals[] = {
      {0, 1, 1, 1, false, 144,
       "Invalid reduction factors (must be >0): azi bins factor=0\t alt bins factor=1\t x cells factor=1\t y cells "
       "factor=1\n"},
      {3, 1, 1, 1, false, 144,
       "Invalid parameters (reductions scaling must be factor of current size): azi bins factor=3\t alt bins "
       "factor=1\t x cells factor=1\t y cells factor=1\nCurrent vals: azi bins=4\t alt bins=4\t x cells=3\t y "
       "cells=3\n"},
      {4, 1, 1, 1, true, 144, "Mirror mode was specified, which implies halfing bins, but collapse factors were 4 and 1\n"},
      {2, 1, 1, 1, false, 288,
       "This system produces features of length 144 but input vector had 288 entries (note function only takes a "
       "single block histogram, not concatenated blocks)\n"},
      {2, 2, 3, 1, false, 144, "Cell collapse not implemented\n"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.details);
    feature_vector h(r.bins);
    for (int i = 0; i < r.bins; ++i) h.write(i, i);
    const std::vector<double> before = values(h);
    EXPECT_TRUE(contains(thrown_text([&] { hos->collapse_features(h, r.a, r.b, r.c, r.d, false, r.mirror); }),
                         "Details: " + r.details));
    EXPECT_EQ(values(h), before);
  }
  // The same arguments succeeded at the top of this test, so the refusal comes from the encoding
  // alone.
  hos->indie_orie = true;
  EXPECT_TRUE(contains(thrown_text([&] { hos->collapse_features(histogram, 2, 1, 1, 1, false, false); }),
                       "Details: Not currently implemented for independent flow encoding\n"));
}

// A rotation about an oblique axis.
cv::Vec3f rotated(const cv::Vec3f& v) {
  // Turns by -0.9 rad about x first, then by 0.5 rad about z. A rotation keeps lengths, so vote
  // weights are the same for a field and its rotated twin and only the directions differ.
  const float c1 = std::cos(0.5f), s1 = std::sin(0.5f), c2 = std::cos(-0.9f), s2 = std::sin(-0.9f);
  const cv::Matx33f about_z(c1, -s1, 0, s1, c1, 0, 0, 0, 1), about_x(1, 0, 0, 0, c2, -s2, 0, s2, c2);
  return about_z * (about_x * v);
}

TEST_F(HOS, DominantDirectionFrameMakesRotatedMotionsOneDescriptor) {
  const cv::Vec3f a(1, 2, 0.5f), b(-1.5f, 0.5f, 1);
  // Each pair is one field and the same field rotated; the two must give one descriptor once the
  // frame follows the dominant motion. In the second pair columns 0..21 of 33 move by `a`.
  const motion_field fields[][2] = {
      // A rigid translation: nothing is left after deflation.
      {[&](int, int) { return a; }, [&](int, int) { return rotated(a); }},
      // Two motions, the one of two thirds of the pixels dominant.
      {[&](int x, int) { return x < 22 ? a : b; }, [&](int x, int) { return x < 22 ? rotated(a) : rotated(b); }},
  };
  for (const auto& pair : fields) {
    std::vector<std::vector<double> > descriptors;
    for (const motion_field& field : pair) {
      make(field);
      hos->rot_inv_biggest = true;
      feed(33, 33);
      feature_vector block(144);
      hos->block_histogram(block, cv::Rect(0, 0, 33, 33), 0);
      descriptors.push_back(values(block));
    }
    ASSERT_EQ(descriptors[0].size(), descriptors[1].size());
    for (size_t i = 0; i < descriptors[0].size(); ++i) EXPECT_NEAR(descriptors[0][i], descriptors[1][i], 1e-5) << i;
    // The dominant motion lies along the frame's first axis: azimuth 0, altitude 0.
    EXPECT_GT(descriptors[0][4], 0.05);
  }
  // The translation's frame: axes[1] orthogonal to axes[0] and unit.
  make([&](int, int) { return a; });
  feed(33, 33);
  std::vector<std::vector<float> > axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  hos->find_max_magnitude(axes, cv::Rect(0, 0, 33, 33));
  const cv::Vec3f a0(axes[0][0], axes[0][1], axes[0][2]), a1(axes[1][0], axes[1][1], axes[1][2]);
  // A dot product of +1 fixes the sign as well: the axis points along the motion, not against it.
  EXPECT_NEAR(a0.dot(a / cv::norm(a)), 1.0, 1e-6);
  EXPECT_NEAR(a0.dot(a1), 0.0, 1e-6);
  EXPECT_NEAR(cv::norm(a1), 1.0, 1e-6);
  // No motion at all: the first axis keeps what it came with, the frame stays
  // orthonormal and no vote is cast.
  make([](int, int) { return cv::Vec3f(0, 0, 0); });
  hos->rot_inv_biggest = true;
  feed(33, 33);
  axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  hos->find_max_magnitude(axes, cv::Rect(0, 0, 33, 33));
  EXPECT_EQ(axes, (std::vector<std::vector<float> >{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  feature_vector block(144);
  hos->block_histogram(block, cv::Rect(0, 0, 33, 33), 0);
  EXPECT_EQ(values(block), std::vector<double>(144, 0.0));
}

// Bin of a motion by the documented angles, for the oracle below.
int bin_of(double dx, double dy, double dz) {
  // Example: (0,-1,0) gives -90, then 270, and 270 / 360.1 x 4 = 2.999, bin 2. Dividing by 360.1
  // keeps an angle that rounds up to exactly 360 in bin 3 instead of a fifth bin.
  float az = std::atan2(float(dy), float(dx)) / 6.2831855f * 360.f;
  if (az < 0) az += 360.f;
  float alt = std::atan2(float(dz), float(dy)) / 6.2831855f * 360.f;
  // Altitudes beyond vertical are mirrored back into -90..90, so 135 becomes 45 and -135 becomes
  // -45.
  if (alt > 90.f) alt = 180.f - alt;
  if (alt < -90.f) alt = -180.f - alt;
  return int(az / 360.1f * 4) + int((alt + 90.f) / 180.1f * 4) * 4;
}

TEST_F(HOS, PrincipalComponentFrameBinsWhatPcaProjectGives) {
  const motion_field field = [](int x, int y) {
    return cv::Vec3f(0.3f * x - 2.f, 0.1f * y + 0.05f * x, 0.7f * std::sin(0.3f * (x + 2 * y)));
  };
  make(field);
  hos->rot_inv = true;
  feed(33, 33);
  feature_vector block(144);
  hos->block_histogram(block, cv::Rect(0, 0, 33, 33), 0);
  cv::PCA pca;
  // Trained on the same rectangle and frame as the block above, so the oracle projects onto the
  // basis the generator used.
  hos->train_pca(pca, cv::Rect(0, 0, 33, 33));
  std::vector<double> expected(144, 0.0);
  double total = 0;
  for (int x = 0; x < 33; ++x)
    for (int y = 0; y < 33; ++y) {
      const cv::Vec3f m = field(x, y);
      cv::Mat row = (cv::Mat_<double>(1, 3) << m[0], m[1], m[2]);
      // project subtracts the mean motion before rotating, so both the angles and the weight below
      // belong to the motion relative to the block's mean.
      const cv::Mat p = pca.project(row);
      const float px = float(p.at<double>(0)), py = float(p.at<double>(1)), pz = float(p.at<double>(2));
      const float magnitude = std::sqrt(px * px + py * py + pz * pz);
      // Column-major like the generator: pixel (25, 3) lies in cell 2 x 3 + 0 = 6.
      const int cell = (x / 11) * 3 + y / 11;
      expected[size_t(cell * 16 + bin_of(px, py, pz))] += magnitude;
      total += magnitude;
    }
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(block.read(int(i)), expected[i] / total, 1e-5) << i;
  // Two rotation invariances at once are refused by init.
}

TEST_F(HOS, DrawingNeedsTwoFramesAndGivesOneImagePerAltitudeBin) {
  std::vector<cv::Mat> images;
  EXPECT_TRUE(contains(thrown_text([&] { hos->gen_imgs(images, 0, false); }),
                       "Details: HOS_generator::gen_img() : called but no frames seem to have been loaded yet.\n"));
  feed();
  EXPECT_TRUE(contains(thrown_text([&] { hos->gen_imgs(images, 0, false); }),
                       "Details: HOS_generator::gen_img() : called but only 0 frames have been loaded. SF requires at "
                       "least 2\n"));
  feed();
  std::string out, err;
  captured([&] { EXPECT_EQ(hos->gen_imgs(images, 0, false), 0); }, out, err);
  EXPECT_EQ(out, "") << "no window and no block lines without show";
  ASSERT_EQ(images.size(), 4u);
  for (const cv::Mat& image : images) {
    EXPECT_EQ(image.size(), cv::Size(99, 66));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 255, 0)) << "the block's green frame";
  }
  // Motion (1,0,0) votes at altitude bin 1: only image 1 gets spokes.
  EXPECT_EQ(cv::norm(images[0](cv::Rect(2, 40, 7, 7)), images[2](cv::Rect(2, 40, 7, 7))), 0.0);
  // The compared patch lies inside a block, clear of its green frame, so a difference can come
  // only from spokes.
  EXPECT_GT(cv::norm(images[1](cv::Rect(2, 40, 7, 7)), images[0](cv::Rect(2, 40, 7, 7))), 0.0);
  hos->indie_orie = true;
  captured([&] { hos->gen_imgs(images, 0, false); }, out, err);
  // The vector still held four images from the previous call; they are replaced, not added to.
  EXPECT_EQ(images.size(), 2u);
  // Gives 4 + 3 = 7 features per cell, which no longer fills two images of four bins each.
  hos->altitude_bins = 3;
  EXPECT_TRUE(contains(thrown_text([&] { hos->gen_imgs(images, 0, false); }),
                       "independent orientations are set, so expected to create 2 images, but there are 7 features "
                       "per cell, leading to 1 images\n"));
}

class HOSConfigured : public TempFolder {};

TEST_F(HOSConfigured, InitNeedsAnEstimatorAndOneRotationInvariance) {
  const std::string unknown = path("u.txt");
  {
    // The temporary stream is closed at the end of the statement, so the configuration reads a
    // complete file.
    std::ofstream(unknown) << "sf_estimator=nope\n";
  }
  std::string out, err, text;
  captured([&] {
    zv::configuration cfg(unknown);
    text = thrown_text([&] { HOS_generator h(cfg); });
  }, out, err);
  EXPECT_TRUE(contains(err, "Unrecognised Scene flow estimator type: nope\n")) << err;
  EXPECT_TRUE(contains(text, "Details: HOS_generator::init() : no scene flow estimator could be created")) << text;
  const std::string both = path("b.txt");
  {
    std::ofstream(both) << kCamera << "\nsf_estimator=sf_from_of\nhosf_rot_inv=1\nhosf_rot_inv_biggest=1\n"
                        << "hosf_cell_width=5\n";
  }
  captured([&] {
    zv::configuration cfg(both);
    text = thrown_text([&] { HOS_generator h(cfg); });
  }, out, err);
  EXPECT_TRUE(contains(text, "Details: Both types of rotational invariance were enabled. Choose either PCA or "
                             "biggest\n"))
      << text;
  const std::string good = path("g.txt");
  {
    std::ofstream(good) << kCamera << "\nsf_estimator=sf_from_of\nhosf_azimuth_bins=8\nhosf_cell_width=5\n"
                        << "hosf_indie_orie=1\n";
  }
  captured([&] {
    zv::configuration cfg(good);
    HOS_generator h(cfg);
    EXPECT_EQ(h.azimuth_bins, 8);
    EXPECT_EQ(h.cell_width, 5);
    EXPECT_EQ(h.cell_height, 11);
    EXPECT_TRUE(h.indie_orie);
    // 8 configured azimuth bins plus the 4 default altitude bins; independent orientations add the
    // counts instead of multiplying them.
    EXPECT_EQ(h.features_per_cell(), 12);
    EXPECT_EQ(h.cameras.size(), 1u);
    EXPECT_NE(dynamic_cast<zv::Sf_from_of*>(h.estimator), nullptr);
    EXPECT_FALSE(h.features_ready());
  }, out, err);
}


TEST_F(HOSConfigured, EndToEndOnPrecomputedFlow) {
  cv::Mat flow(kHeight, kWidth, CV_32FC2, cv::Scalar(1.f, 0.f));
  ASSERT_TRUE(cv::writeOpticalFlow(path("f0.flo"), flow));
  const std::string d0 = disparity_png("d0.png", 20), d1 = disparity_png("d1.png", 40);
  // sf_gt_disp_loc is given once per frame, while precomputed_of_paths has one entry per frame
  // pair, so two frames need two disparity images and one flow file.
  auto cfg = config({kCamera, "sf_estimator=sf_from_of_precomputed", "sf_gt_disp_loc=" + d0,
                     "sf_gt_disp_loc=" + d1, "precomputed_of_paths=" + path("f0.flo"), "sf_write_flows=false"});
  std::unique_ptr<HOS_generator> hos;
  std::string out, err, text;
  captured([&] { hos.reset(new HOS_generator(*cfg)); }, out, err);
  ImagePtr image(zv::cv_compat::to_ipl_copy(textured(0)));
  std::vector<IplImage*> batch{image.get()};
  // The first frame has no flow step yet: the estimator's look-up fails.
  int level = -1;
  // The call fails, yet the frame has been taken in: the second call completes the pair and
  // current_frame ends at 1.
  captured([&] { text = thrown_text([&] { ResultPtr r(hos->extract_features(&batch)); }, &level); }, out, err);
  EXPECT_TRUE(contains(text, "tensor::operator[] : ")) << text;
  EXPECT_TRUE(contains(text, "Details: HOS_generator::extract_features()\n")) << text;
  ResultPtr r;
  captured([&] { r.reset(hos->extract_features(&batch)); }, out, err);
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ((*r)[0]->get_bins(), 144);
  double sum = 0;
  int voted = 0;
  for (int i = 0; i < 144; ++i) {
    sum += (*r)[0]->read(i);
    voted += (*r)[0]->read(i) > 0;
  }
  // 144 bins mean a single block, and a normalised block with at least one vote sums to 1.
  EXPECT_NEAR(sum, 1.0, 1e-9);
  EXPECT_GT(voted, 0);
  EXPECT_EQ(hos->current_frame, 1);
  EXPECT_EQ(hos->current_image.size(), cv::Size(kWidth, kHeight));
  // Destroyed inside the capture so that anything printed on destruction stays out of the test
  // log.
  captured([&] { hos.reset(); }, out, err);
}

}  // namespace
