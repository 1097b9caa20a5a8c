#include "zv_descriptors/Lbp.h"
#include "zv_descriptors/lbp_hist_generator.h"

#include "descriptor_test_support.h"

#include <opencv2/face.hpp>

#include <cmath>
#include <random>

namespace zv {
namespace {

using zv_test::ImagePtr;
using zv_test::ipl_of;

TEST(Lbp, ConstructorsAndWorkedTables) {
  Lbp plain;
  EXPECT_EQ(plain.get_channels(), 3);
  EXPECT_EQ(plain.get_depth(), 8);
  EXPECT_EQ(plain.samples, 8);
  EXPECT_EQ(plain.top_bit, 128);
  EXPECT_EQ(plain.offsets, nullptr);
  EXPECT_EQ(Lbp(16, 2, 1, 16, 40).top_bit, 32768);

  const struct {
    int nearest_x, nearest_y, floor_x, floor_y;
    double dx, dy;
  } rows[] = {
      {1, 0, 1, 0, 0, 0},
      {1, 1, 0, 0, 0.707107, 0.707107},
      {0, 1, 0, 1, 1.8e-9, 0},
      {-1, 1, -1, 0, 0.292893, 0.707107},
      {-1, 0, -1, 0, 0, 3.6e-9},
      {-1, -1, -1, -1, 0.292893, 0.292893},
      {0, -1, -1, -1, 1 - 5.4e-9, 0},
      {1, -1, 0, -1, 0.707107, 0.292893},
  };
  Lbp nearest(8, 1, 1, 8, 10, 0, 0, 0), floor(8, 1, 1, 8, 10, 1, 0, 0);
  nearest.initialise_lbp();
  floor.initialise_lbp();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nearest.offsets[i], std::make_pair(rows[i].nearest_x, rows[i].nearest_y));
    EXPECT_EQ(floor.offsets[i], std::make_pair(rows[i].floor_x, rows[i].floor_y));
    EXPECT_NEAR(floor.fractions[i].first, rows[i].dx, 1e-6);
    EXPECT_NEAR(floor.fractions[i].second, rows[i].dy, 1e-6);
  }
  // Exact zeros only where the snap applies; the truncated constant leaves the
  // axis samples a few 1e-9 off.
  EXPECT_EQ(floor.fractions[0], std::make_pair(0.0, 0.0));
  EXPECT_EQ(floor.fractions[2].second, 0.0);
  EXPECT_GT(floor.fractions[2].first, 1e-9);
  EXPECT_GT(floor.fractions[4].second, 1e-9);
  EXPECT_LT(floor.fractions[6].first, 1.0);
  // Offsets count elements: x times the channel count.
  Lbp three(8, 1, 3, 8, 30);
  three.initialise_lbp();
  EXPECT_EQ(three.offsets[3], std::make_pair(-3, 1));
}

// The code of the centre of a 3 x 3 8-bit image, 8 samples, radius 1, nearest.
int centre_code(int centre, int right, int others) {
  cv::Mat image(3, 3, CV_8UC1, cv::Scalar(others));
  image.at<uchar>(1, 1) = static_cast<uchar>(centre);
  image.at<uchar>(1, 2) = static_cast<uchar>(right);
  Lbp op(8, 1, 1, 8, static_cast<int>(image.step));
  op.initialise_lbp();
  return op.calc_lbp<unsigned char>(reinterpret_cast<const char*>(image.data), 1, 1, 0);
}

TEST(Lbp, BitIsBitOfTheDifferenceNotItsSign) {
  const struct {
    int centre, right, others, code;
  } cases[] = {
      {100, 100, 0, 1},      // equal sets the bit
      {100, 99, 0, 0},       // darker clears it
      {100, 240, 0, 0},      // d = -141: bit 7 of d is clear
      {240, 100, 0, 255},    // d = 139 sets the bit, as do the 0s (d = 239)
      {100, 100, 100, 255},  // uniform: every d is -1
      {100, 227, 227, 255},  // d = -128, bit 7 set
      {100, 228, 228, 0},    // d = -129, bit 7 clear
  };
  for (const auto& c : cases)
    EXPECT_EQ(centre_code(c.centre, c.right, c.others), c.code) << c.centre << " " << c.right << " " << c.others;
}

TEST(Lbp, InterpolatedRampGives199) {
  cv::Mat ramp(10, 10, CV_8UC1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ramp.at<uchar>(y, x) = static_cast<uchar>(10 * x);
  Lbp op(8, 1, 1, 8, static_cast<int>(ramp.step), 1, 0, 0);
  op.initialise_lbp();
  for (int y = 1; y < 8; ++y)
    for (int x = 1; x < 8; ++x)
      EXPECT_EQ(op.calc_lbp<unsigned char>(reinterpret_cast<const char*>(ramp.data), x, y, 0), 199) << x << "," << y;
}

// 64-bit images hold doubles: the bit is V >= C, with interpolated values kept as
// doubles. On a ramp of doubles the sample just left of the centre's column
// (dx a few 1e-9 below 1) reads a hair less than the centre, so bit 6 clears.
TEST(Lbp, DoubleImagesCompareValues) {
  cv::Mat image(40, 40, CV_64FC1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) image.at<double>(y, x) = 0.1 * x;
  const char* data = reinterpret_cast<const char*>(image.data);
  Lbp interpolated(8, 1, 1, 64, static_cast<int>(image.step), 1, 0, 0);
  interpolated.initialise_lbp();
  EXPECT_EQ(interpolated.calc_lbp<double>(data, 20, 20, 0), 1 + 2 + 4 + 128);
  std::vector<int> row(10);
  interpolated.calc_lbp_row<double>(data, 15, 25, 20, 0, row.data());
  EXPECT_EQ(row, std::vector<int>(10, 1 + 2 + 4 + 128));
  Lbp nearest(8, 1, 1, 64, static_cast<int>(image.step));
  nearest.initialise_lbp();
  EXPECT_EQ(nearest.calc_lbp<double>(data, 20, 20, 0), 1 + 2 + 4 + 64 + 128);
  // Values far outside the int range compare as values; a row unit is 8 rows.
  image.setTo(0.5);
  image.at<double>(20, 21) = 1e12;
  image.at<double>(20 + 8, 20) = -3e15;
  EXPECT_EQ(nearest.calc_lbp<double>(data, 20, 20, 0), 255 - 4);
}

// The code of (x, y, c) computed from the description alone: trigonometry per
// pixel, samples read by image coordinates, one position unit of y being
// `rows_per_unit` image rows (the element-counted row offsets).
template <typename T>
int oracle_code(const cv::Mat& image, int x, int y, int c, int samples, double radius, bool interpolate) {
  const int channels = image.channels();
  const int rows_per_unit = static_cast<int>(sizeof(T));
  auto value = [&](int col, int row) { return static_cast<int>(image.ptr<T>(row)[col * channels + c]); };
  const int centre = value(x, y);
  int code = 0;
  for (int i = 0; i < samples; ++i) {
    const double angle = i * (6.2831853 / samples);
    const double X = radius * std::cos(angle), Y = radius * std::sin(angle);
    double fx = X - std::trunc(X), fy = Y - std::trunc(Y);
    int bx = static_cast<int>(std::trunc(X)), by = static_cast<int>(std::trunc(Y));
    if (std::fabs(fx) < 1e-10) fx = 0;
    if (std::fabs(fy) < 1e-10) fy = 0;
    int v;
    if (interpolate) {
      if (X < 0 && fx != 0) bx -= 1, fx += 1;
      if (Y < 0 && fy != 0) by -= 1, fy += 1;
      const int col = x + bx, row = y + by * rows_per_unit, below = row + rows_per_unit;
      if (fx == 0 && fy == 0) {
        v = value(col, row);
      } else {
        const double sum = ((value(col, row) * (1 - fx) * (1 - fy) + value(col + 1, row) * fx * (1 - fy)) +
                            value(col + 1, below) * fx * fy) +
                           value(col, below) * (1 - fx) * fy;
        v = static_cast<int>(sum + 0.5);
      }
    } else {
      bx += fx >= 0.5 ? 1 : (fx <= -0.5 ? -1 : 0);
      by += fy >= 0.5 ? 1 : (fy <= -0.5 ? -1 : 0);
      v = value(x + bx, y + by * rows_per_unit);
    }
    const int d = centre - v - 1;
    code |= ((d >> (samples - 1)) & 1) << i;
  }
  return code;
}

TEST(Lbp, MatchesAPerPixelOracle) {
  std::mt19937 random(7);
  for (int depth : {8, 16}) {
    for (int channels : {1, 3}) {
      cv::Mat image(36, 30, CV_MAKETYPE(depth == 8 ? CV_8U : CV_16U, channels));
      cv::randu(image, 0, depth == 8 ? 256 : 65536);
      for (int samples : {4, 8, 16}) {
        for (double radius : {1.0, 1.5, 2.0}) {
          for (int interpolate : {0, 1}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << channels << " channels, P " << samples << ", R "
                                            << radius << ", interpolate " << interpolate);
            Lbp op(samples, radius, channels, depth, static_cast<int>(image.step), interpolate, 0, 0);
            op.initialise_lbp();
            const char* data = reinterpret_cast<const char*>(image.data);
            const int margin = (depth / 8) * 2 + 2;
            int mismatches = 0;
            for (int y = margin + 1; y < image.rows - margin - 1; ++y)
              for (int x = margin; x < image.cols - margin; ++x)
                for (int c = 0; c < channels; ++c) {
                  const int got = depth == 8 ? op.calc_lbp<unsigned char>(data, x, y, c)
                                             : op.calc_lbp<short>(data, x, y, c);
                  const int want = depth == 8 ? oracle_code<uchar>(image, x, y, c, samples, radius, interpolate)
                                              : oracle_code<short>(image, x, y, c, samples, radius, interpolate);
                  mismatches += got != want;
                }
            EXPECT_EQ(mismatches, 0);
            // The row form gives the same codes.
            std::vector<int> row(static_cast<size_t>(image.cols));
            int row_mismatches = 0;
            for (int y = margin + 1; y < image.rows - margin - 1; ++y)
              for (int c = 0; c < channels; ++c) {
                if (depth == 8)
                  op.calc_lbp_row<unsigned char>(data, margin, image.cols - margin, y, c, row.data());
                else
                  op.calc_lbp_row<short>(data, margin, image.cols - margin, y, c, row.data());
                for (int x = margin; x < image.cols - margin; ++x)
                  row_mismatches += row[static_cast<size_t>(x - margin)] !=
                                    (depth == 8 ? op.calc_lbp<unsigned char>(data, x, y, c)
                                                : op.calc_lbp<short>(data, x, y, c));
              }
            EXPECT_EQ(row_mismatches, 0);
          }
        }
      }
    }
  }
}

// OpenCV contrib's LBPH codes bit n at angle -n steps and compares neighbour >=
// centre: with 4 neighbours on values 0-7 (all differences inside the range where
// our bit rule is neighbour >= centre) its normalised histogram is ours with the
// bits renumbered. It covers one pixel less at the right and bottom, so it is
// given our image without its last row and column.
class LbphCrossCheck : public testing::TestWithParam<int> {};

std::vector<double> our_histogram(const cv::Mat& grey, int samples, bool interpolate) {
  std::vector<double> values;
  testing::internal::CaptureStdout();  // the extractor's closing average line
  {
    lbp_hist_generator extractor;
    extractor.interpolate = interpolate;
    ImagePtr image = ipl_of(grey);
    std::unique_ptr<feature_vector> h(extractor.gen_hist(image.get(), samples, 1.0f, false, false));
    h->normalise(-1);
    values = zv_test::values_of(*h);
  }
  testing::internal::GetCapturedStdout();
  return values;
}

std::vector<double> lbph_histogram(const cv::Mat& grey, int neighbours) {
  cv::Ptr<cv::face::LBPHFaceRecognizer> lbph = cv::face::LBPHFaceRecognizer::create(1, neighbours, 1, 1);
  lbph->train(std::vector<cv::Mat>{grey(cv::Rect(0, 0, grey.cols - 1, grey.rows - 1)).clone()},
              std::vector<int>{0});
  const cv::Mat h = lbph->getHistograms().at(0);
  std::vector<double> values(h.total());
  double sum = 0;
  for (size_t i = 0; i < values.size(); ++i) sum += values[i] = h.at<float>(static_cast<int>(i));
  for (double& v : values) v /= sum;
  return values;
}

int renumbered(int code, int samples) {
  int out = 0;
  for (int n = 0; n < samples; ++n)
    if (code & (1 << n)) out |= 1 << ((samples - n) % samples);
  return out;
}

TEST_P(LbphCrossCheck, FourNeighboursAgreeEightRoughly) {
  cv::Mat grey(48, 40, CV_8UC1);
  cv::RNG rng(GetParam());
  rng.fill(grey, cv::RNG::UNIFORM, 0, 8);
  for (bool interpolate : {false, true}) {
    const std::vector<double> ours = our_histogram(grey, 4, interpolate);
    const std::vector<double> theirs = lbph_histogram(grey, 4);
    ASSERT_EQ(ours.size(), 16u);
    ASSERT_EQ(theirs.size(), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(ours[k], theirs[renumbered(k, 4)], 1e-6) << k;
  }
  // Diagonal samples interpolate differently (their float weights, no rounding):
  // the histograms only stay close.
  const std::vector<double> ours = our_histogram(grey, 8, true);
  const std::vector<double> theirs = lbph_histogram(grey, 8);
  double distance = 0;
  for (int k = 0; k < 256; ++k) distance += std::fabs(ours[k] - theirs[renumbered(k, 8)]);
  EXPECT_LT(distance, 0.6);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LbphCrossCheck, testing::Values(1, 2, 3));

}  // namespace
}  // namespace zv
