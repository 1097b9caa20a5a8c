/*
 * Checks the flow descriptor against independent references: a direct Farneback call for the flow,
 * a double-precision oracle for the histograms, and single blocks for the window. Many tests push
 * a moving_pair through describe_second and then inspect what the RHOF object still holds from the
 * second frame, such as its flow, orientation planes and frame number. The order of frames
 * therefore matters, since each flow is measured from the frame before. The remaining tests pin
 * refusals, exact messages, re-initialisation and drawing.
 */
#include "zv_descriptors/RHOF.h"

#include "rect_hist_test_support.h"
#include "zv_core/configuration.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <memory>
#include <numeric>

namespace zv {
namespace {

using zv_test::batch;
using zv_test::ImagePtr;
using zv_test::ipl_of;
using zv_test::ResultPtr;
using zv_test::texture;
using zv_test::values_of;

// Two frames of one texture, the second moved by (dx, dy) pixels.
struct moving_pair {
  // The 10-pixel margin on each side lets dx and dy run from -10 to 10 without leaving the
  // texture. Cropping from 10 - dx makes the content of the second frame appear dx pixels further
  // right, so positive values mean motion right and down.
  moving_pair(int width, int height, int dx, int dy, int channels = 1) {
    const cv::Mat big = texture(width + 20, height + 20, channels, 2.0, 31);
    first = big(cv::Rect(10, 10, width, height)).clone();
    second = big(cv::Rect(10 - dx, 10 - dy, width, height)).clone();
  }
  cv::Mat first, second;
};

// Runs both frames through `rhof` (initialised for their size) and returns the
// second descriptor.
std::vector<double> describe_second(RHOF& rhof, const moving_pair& pair) {
  // These owners must outlive the extraction, because the vector below holds bare pointers. Only
  // the second descriptor reflects the real motion, as the first frame is compared with black.
  ImagePtr a = ipl_of(pair.first), b = ipl_of(pair.second);
  rhof.init(a.get());
  std::vector<IplImage*> images{a.get(), b.get()};
  testing::internal::CaptureStdout();
  ResultPtr result(rhof.extract_features(&images));
  testing::internal::GetCapturedStdout();
  return values_of(*result->at(1));
}

double l2_of(std::vector<double>::const_iterator from, int n) {
  // The start value 0.0 keeps the sum in double; an integer 0 would truncate every partial sum.
  return std::sqrt(std::inner_product(from, from + n, from, 0.0));
}

TEST(RHOF, FactoryMadeFlowExtractorIsNotInitialised) {
  configuration cfg;
  cfg.set_param("features", "hof");
  std::unique_ptr<feature_extractor> made(create_features(cfg));
  // This must stop the test on failure, because the static_cast below relies on the type.
  ASSERT_NE(dynamic_cast<RHOF*>(made.get()), nullptr);
  EXPECT_FALSE(made->features_ready());
  ImagePtr image = ipl_of(texture(33, 33));
  batch b(image.get());
  EXPECT_RAISES(made->extract_features(b.get()), "System not yet initialised!");
  EXPECT_RAISES(static_cast<RHOF*>(made.get())->update(image.get()), "System not yet initialised!");
  made.reset();  // deletes with nothing to release
}

TEST(RHOF, LengthsUnitBlocksAndOneFinishedLinePerCall) {
  // A 33 x 33 image holds one block of 3 x 3 cells with 10 bins, so 90 values. A width of 44 gives
  // (44 - 33) / 11 + 1 = 2 blocks, and 40 x 40 still gives one, its last 7 pixels on each axis
  // unused.
  const struct {
    int width, height, length;
  } rows[] = {{33, 33, 90}, {44, 33, 180}, {40, 40, 90}};
  for (const auto& row : rows) {
    const moving_pair pair(row.width, row.height, 1, 0);
    ImagePtr a = ipl_of(pair.first), b = ipl_of(pair.second);
    RHOF rhof;
    rhof.init(a.get());
    std::vector<IplImage*> images{a.get(), b.get()};
    testing::internal::CaptureStdout();
    ResultPtr result(rhof.extract_features(&images));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RHOG perform finished\n");
    ASSERT_EQ(result->size(), 2u);
    for (const feature_vector* d : *result) {
      const std::vector<double> v = values_of(*d);
      ASSERT_EQ(static_cast<int>(v.size()), row.length);
      for (int block = 0; block < row.length; block += 90) EXPECT_NEAR(l2_of(v.begin() + block, 90), 1.0, 1e-6);
    }
    // Frames count from 0, so two images end on frame 1.
    EXPECT_EQ(rhof.current_frame, 1);
  }
}

// The first frame's flow runs from the black frame that init leaves; each
// later one from the frame before.
TEST(RHOF, FlowEqualsADirectFarnebackCall) {
  const moving_pair pair(66, 44, 1, 1, 3);
  ImagePtr a = ipl_of(pair.first), b = ipl_of(pair.second);
  RHOF rhof;
  rhof.init(a.get());
  EXPECT_EQ(cv::countNonZero(zv::cv_compat::as_mat(rhof.previous_image)), 0);

  cv::Mat grey_a, grey_b, flow;
  cv::cvtColor(pair.first, grey_a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(pair.second, grey_b, cv::COLOR_BGR2GRAY);
  const cv::Mat black(grey_a.size(), CV_8UC1, cv::Scalar(0));
  const cv::Mat* from[] = {&black, &grey_a};
  const cv::Mat* to[] = {&grey_a, &grey_b};
  IplImage* frames[] = {a.get(), b.get()};
  // Each frame is compared straight after its update, since the next one replaces the flow images.
  for (int i = 0; i < 2; ++i) {
    rhof.update(frames[i]);
    // These parameters must equal those RHOF uses, because the comparison below allows no
    // difference at all. The flags do not request an initial flow, so what the last pass left in
    // `flow` has no influence.
    cv::calcOpticalFlowFarneback(*from[i], *to[i], flow, 0.5, 2, 3, 2, 5, 1.1, cv::OPTFLOW_FARNEBACK_GAUSSIAN);
    cv::Mat parts[2];
    cv::split(flow, parts);
    EXPECT_EQ(cv::norm(zv::cv_compat::as_mat(rhof.x_flow), parts[0], cv::NORM_INF), 0.0) << "frame " << i;
    EXPECT_EQ(cv::norm(zv::cv_compat::as_mat(rhof.y_flow), parts[1], cv::NORM_INF), 0.0) << "frame " << i;
  }
}

// An oracle from the descriptor's definition on the flow RHOF computed: every
// pixel binned by the angle formula, cells summed pixel by pixel in double,
// cells and blocks L2-normalised in double.
int oracle_bin(float fx, float fy) {
  // The constant 0.00001 is a double, so the vertical case runs in double and the other in float.
  // Flow (1, 1) gives 45 + 90 = 135 degrees and 135 / 18 = 7.5, bin 7. No flow at all gives 90
  // degrees, bin 5, where it adds a magnitude of 0.
  const float angle = fx == 0
                          ? static_cast<float>(std::atan(fy / (fx + 0.00001)) * 57.2957763671875) + 90.0f
                          : std::atan(fy / fx) * 57.2957763671875f + 90.0f;
  const int bin = static_cast<int>(angle / 18.0f);
  // An angle of exactly 180 divides to 10, one past the last bin.
  return bin > 9 ? 9 : bin;
}

void l2(std::vector<double>& v) {
  const double length = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
  // A cell or block without any flow stays zero instead of becoming NaN.
  if (length > 0)
    for (double& x : v) x /= length;
}

std::vector<double> oracle_window(const cv::Mat& fx, const cv::Mat& fy) {
  std::vector<double> window;
  // Blocks advance by one cell of 11 pixels and must fit whole: 66 x 44 gives 4 across and 2 down,
  // 720 values.
  for (int by = 0; by <= fx.rows - 33; by += 11)
    for (int bx = 0; bx <= fx.cols - 33; bx += 11) {
      std::vector<double> block;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          // Each cell is summed afresh for every block holding it, so the oracle shares none of
          // the reuse of cells that the window relies on.
          std::vector<double> cell(10, 0.0);
          for (int y = by + 11 * r; y < by + 11 * r + 11; ++y)
            for (int x = bx + 11 * c; x < bx + 11 * c + 11; ++x) {
              const float u = fx.at<float>(y, x), v = fy.at<float>(y, x);
              cell[oracle_bin(u, v)] += std::sqrt(u * u + v * v);
            }
          l2(cell);
          block.insert(block.end(), cell.begin(), cell.end());
        }
      l2(block);
      window.insert(window.end(), block.begin(), block.end());
    }
  return window;
}

TEST(RHOF, WindowEqualsTheOracleAndItsBlocksOneByOne) {
  RHOF rhof;
  const std::vector<double> window = describe_second(rhof, moving_pair(66, 44, 1, -1));
  const std::vector<double> expected =
      oracle_window(zv::cv_compat::as_mat(rhof.x_flow), zv::cv_compat::as_mat(rhof.y_flow));
  ASSERT_EQ(window.size(), expected.size());
  // The tolerance covers float rounding in the descriptor, which the oracle avoids by summing and
  // normalising in double.
  for (size_t i = 0; i < window.size(); ++i) EXPECT_NEAR(window[i], expected[i], 2e-6) << i;

  const std::vector<double> blocks =
      zv_test::blocks_one_by_one([&](CvRect r, CvMat* row) { rhof.calculateHOF_block(r, row); }, 90, 66, 44);
  // Exact equality is meant here: a block must come out the same alone as within the window.
  EXPECT_EQ(window, blocks);
}

// Orientations are modulo 180 degrees and the axes lie on bin edges, so flow
// along an axis splits over the two bins beside it.
TEST(RHOF, MotionPutsItsMassInItsBins) {
  // Expected bins follow from the angle: (1, 1) is 135 degrees, bin 7, and (1, -1) is 45 degrees,
  // bin 2. Vertical motion lies near 0 or 180, bins 0 and 9, and horizontal motion near 90, the
  // edge between bins 4 and 5.
  const struct {
    int dx, dy;
    std::vector<int> bins;
  } rows[] = {
      {1, 1, {7}}, {1, -1, {2}}, {0, 1, {0, 9}}, {0, -1, {0, 9}}, {1, 0, {4, 5}}, {-1, 0, {4, 5}},
  };
  for (const auto& row : rows) {
    RHOF rhof;
    describe_second(rhof, moving_pair(66, 66, row.dx, row.dy));
    double total = 0, in_bins = 0;
    for (int k = 0; k < 10; ++k) {
      const double mass = cv::sum(zv::cv_compat::as_mat(rhof.orientation_images[k]))[0];
      total += mass;
      for (int b : row.bins) in_bins += b == k ? mass : 0;
    }
    // A share is tested rather than a total, leaving a fifth for pixels whose estimated flow
    // strays from the true motion.
    EXPECT_GT(in_bins / total, 0.8) << row.dx << "," << row.dy;
  }
}

TEST(RHOF, LocalFeaturesInsideAndClippedAtACorner) {
  RHOF rhof;
  const std::vector<double> window = describe_second(rhof, moving_pair(44, 44, 1, 0));
  // A 33-pixel block centred on (16, 16) starts at (0, 0), so it must match the first block of the
  // window.
  std::unique_ptr<feature_vector> inside(rhof.local_features(cv::Point(16, 16), 0));
  EXPECT_EQ(values_of(*inside), std::vector<double>(window.begin(), window.begin() + 90));

  std::unique_ptr<feature_vector> corner(rhof.local_features(cv::Point(0, 0), 1));
  const std::vector<double> got = values_of(*corner);
  ASSERT_EQ(got.size(), 90u);
  // Centred on (0, 0) the block starts at -16, so its first row and column of cells cover -16 to
  // -6 and lie wholly outside. Those are cells 0, 1, 2, 3 and 6; the middle cell keeps pixels 0 to
  // 5.
  for (int cell : {0, 1, 2, 3, 6})
    for (int k = 0; k < 10; ++k) EXPECT_EQ(got[cell * 10 + k], 0.0) << "cell " << cell;
  EXPECT_NEAR(l2_of(got.begin(), 90), 1.0, 1e-6);

  // Past the far corner: clipped as well, nothing read outside.
  std::unique_ptr<feature_vector> far(rhof.local_features(cv::Point(43, 43), 0));
  // Here the block runs from 27 to 59 in a 44-pixel image: on each axis the first cell is whole,
  // the second keeps 38 to 43 and the third is outside.
  EXPECT_NEAR(l2_of(values_of(*far).begin(), 90), 1.0, 1e-6);

  EXPECT_RAISES(rhof.local_features(cv::Point(16, 16), 3),
                "Frame mismatch. RHOF system is currently on frame 1 but features were requested for frame 3");
}

TEST(RHOF, RefusedCallsAndTheirMessages) {
  RHOF rhof;
  ImagePtr image = ipl_of(texture(33, 33));
  rhof.init(image.get());
  std::vector<IplImage*> none;
  EXPECT_RAISES(rhof.extract_features(nullptr), "Passed image vector was null");
  EXPECT_RAISES(rhof.extract_features(&none), "Passed image vector was empty");
  // One pixel wider still holds a whole block, so only the comparison with the initialised size
  // can refuse it.
  ImagePtr wrong = ipl_of(texture(34, 33));
  batch b(wrong.get());
  EXPECT_RAISES_AT(rhof.extract_features(b.get()), 1,
                   "Inconsistent sizes. RHOG was initialised with size of (33,33) but input image had size 34,33");
  EXPECT_RAISES(rhof.update(nullptr), "Passed image was null");

  // A frame of 4 channels is refused; the frame before stays the previous one.
  rhof.update(image.get());
  // The clone is needed because a plain header would share the pixels and then be compared with
  // itself.
  const cv::Mat previous = zv::cv_compat::as_mat(rhof.previous_image).clone();
  ImagePtr four = ipl_of(texture(33, 33, 4, 1.5, 99));
  EXPECT_RAISES(rhof.update(four.get()), "image passed to RHOF::calculateIntegralHOF() contained 4 channels");
  EXPECT_EQ(rhof.current_frame, 0);
  EXPECT_EQ(cv::norm(zv::cv_compat::as_mat(rhof.previous_image), previous, cv::NORM_INF), 0.0);

  testing::internal::CaptureStderr();
  std::vector<IplImage*> two{image.get(), image.get()};
  testing::internal::CaptureStdout();
  ResultPtr concatenated(rhof.extract_concatenated_features(&two, 5));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning, RHOG concatenated is not implemented, just calling standard non-concat\n");
  // One descriptor per image comes back, so nothing has been joined.
  EXPECT_EQ(concatenated->size(), 2u);
}

TEST(RHOF, InitRefusesImagesUnderOneBlockAndReinitReplacesBuffers) {
  RHOF rhof;
  ImagePtr image = ipl_of(texture(44, 33));
  rhof.init(image.get());
  // Only the height falls short, by a single pixel.
  ImagePtr tiny = ipl_of(texture(40, 32));
  EXPECT_RAISES(rhof.init(tiny.get()), "Image of size (40,32) is smaller than one block of 33x33 pixels");
  // The refused size must leave the earlier layout in force: 44 x 33 gives two blocks of 90.
  EXPECT_EQ(rhof.descriptor_length, 180);
  EXPECT_RAISES(rhof.init(nullptr), "Passed image was null");

  // Before any frame the zeroed integral images give zeros; a second init for
  // another size replaces every buffer (the sanitizer's leak check sees any lost).
  std::unique_ptr<feature_vector> before(rhof.calculateHOF_window());
  EXPECT_EQ(values_of(*before), std::vector<double>(180, 0.0));
  RHOF fresh;
  const moving_pair pair(33, 40, 1, 1);
  // The reused object must match a fresh one, which would fail if anything of the 44 x 33 layout
  // or its frames survived.
  EXPECT_EQ(describe_second(rhof, pair), describe_second(fresh, pair));
  // Ten and not twenty: the second init replaces the list instead of extending it.
  EXPECT_EQ(rhof.integral_images.size(), 10u);

  rhof.clear();
  EXPECT_TRUE(rhof.integral_images.empty());
  EXPECT_RAISES(rhof.update(image.get()), "System not yet initialised!");
}

TEST(RHOF, DisplayPrintsTheLargestCellSumAndDrawsNothingForZeros) {
  RHOF rhof;
  const std::vector<double> real = describe_second(rhof, moving_pair(44, 33, 1, 1));
  // Point 0 is the negated end (-a, -b). An x of 1 therefore means a = trunc(5 / c) = -1, and a y
  // of 3 below means b = trunc(5 * c) = -3, both rounded towards zero.
  EXPECT_EQ(rhof.bin_segments[1][0].x, 1);  // the table's truncations
  EXPECT_EQ(rhof.bin_segments[3][0].y, 3);

  // The canvas starts white so that a black result proves display clears it.
  cv::Mat canvas(33, 44, CV_8UC1, cv::Scalar(255));
  IplImage header = cvIplImage(canvas);
  std::vector<double> zeros(180, 0.0);
  testing::internal::CaptureStdout();
  rhof.display(&header, cvRect(0, 0, 0, 0), zeros);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "HOF 0\n");
  EXPECT_EQ(cv::countNonZero(canvas), 0);

  std::vector<double> drawn = real;
  testing::internal::CaptureStdout();
  rhof.display(&header, cvRect(0, 0, 0, 0), drawn);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, testing::StartsWith("HOF "));
  EXPECT_GT(std::stod(printed.substr(4)), 0.0);
  // A line reaching at most 5 pixels from a centre at offset 5 stays within its 11-pixel cell, so
  // lit pixels in a cell come from its own histogram.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_GT(cv::countNonZero(canvas(cv::Rect(j * 11, i * 11, 11, 11))), 0);
}

}  // namespace
}  // namespace zv
