#include "zv_descriptors/orientation_bins.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <vector>

namespace zv {
namespace orientation_bins {
namespace {

// Rows of planes for n pixels, and the plane each pixel's magnitude went to.
struct planes {
  planes(int bins, int n) : rows(bins, std::vector<float>(n, -1.0f)), pointers(bins) {
    for (int k = 0; k < bins; ++k) pointers[k] = rows[k].data();
  }
  std::vector<std::vector<float>> rows;
  std::vector<float*> pointers;
};

// Every plane is 0 but plane `bin`, which holds `magnitude` (bitwise).
::testing::AssertionResult holds_only(const planes& p, int i, int bin, float magnitude) {
  for (int k = 0; k < static_cast<int>(p.rows.size()); ++k) {
    const float expected = k == bin ? magnitude : 0.0f;
    if (std::memcmp(&p.rows[k][i], &expected, sizeof expected) != 0)
      return ::testing::AssertionFailure()
             << "plane " << k << " holds " << p.rows[k][i] << ", expected " << expected
             << " (bin " << bin << ")";
  }
  return ::testing::AssertionSuccess();
}

// A 3x3 Sobel derivative of an 8-bit image lies within +-4 * 255.
TEST(OrientationBins, GradientRowEqualsTheAngleFormulaForEverySobelPair) {
  const int limit = 1020, n = 2 * limit + 1;
  std::vector<short> gx(n), gy(n);
  for (int i = 0; i < n; ++i) gx[i] = static_cast<short>(i - limit);
  planes p(gradient_bins, n);
  long mismatches = 0;
  for (int y = -limit; y <= limit; ++y) {
    for (int i = 0; i < n; ++i) gy[i] = static_cast<short>(y);
    bin_gradient_row(gx.data(), gy.data(), n, p.pointers.data());
    for (int i = 0; i < n; ++i) {
      const int x = i - limit;
      const float magnitude = std::sqrt(static_cast<float>(x * x + y * y));
      // A flat pixel writes 0 into every plane whichever its bin.
      const int bin = magnitude == 0 ? 0 : gradient_bin(x, y);
      if (!holds_only(p, i, bin, magnitude) && ++mismatches <= 5)
        ADD_FAILURE() << "gx=" << x << " gy=" << y << ": " << holds_only(p, i, bin, magnitude).message();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(OrientationBins, AxesAndFlatPixelsFallWhereTheFormulaPutsThem) {
  struct row {
    int gx, gy, bin;
  } rows[] = {
      {0, 4, 7}, {0, -4, 0}, {0, 1020, 7}, {0, -1, 0},  // horizontal edges: first or last bin
      {4, 0, 4}, {-4, 0, 4}, {0, 0, 4},                 // vertical edges and flat pixels
      {1, 1, 6}, {1, -1, 2}, {-1, 1, 2},                // 135 and 45 degrees
  };
  for (const row& r : rows) EXPECT_EQ(gradient_bin(r.gx, r.gy), r.bin) << r.gx << "," << r.gy;
  EXPECT_FLOAT_EQ(gradient_angle(1, 1), 135.0f);
}

TEST(OrientationBins, FlowOnTheAxesFallsInTheFormulasBins) {
  struct row {
    float fx, fy;
    int bin;
  } rows[] = {
      {0.0f, 1.0f, 9}, {0.0f, -1.0f, 0}, {-0.0f, 2.5f, 9},  // pure y: the end bins
      {1.0f, 0.0f, 5}, {-1.0f, 0.0f, 5}, {0.0f, 0.0f, 5},   // pure x and no motion: bin 5
      {0.0f, 1e-6f, 5},  // fx == 0 keeps its 0.00001: a tiny fy stays near 90 degrees
      {1.0f, 1.0f, 7},   {1.0f, -1.0f, 2},
  };
  for (const row& r : rows) EXPECT_EQ(flow_bin(r.fx, r.fy), r.bin) << r.fx << "," << r.fy;

  const int n = sizeof rows / sizeof rows[0];
  std::vector<float> fx(n), fy(n);
  for (int i = 0; i < n; ++i) fx[i] = rows[i].fx, fy[i] = rows[i].fy;
  planes p(flow_bins, n);
  bin_flow_row(fx.data(), fy.data(), n, p.pointers.data());
  for (int i = 0; i < n; ++i)
    EXPECT_TRUE(holds_only(p, i, rows[i].bin, std::sqrt(fx[i] * fx[i] + fy[i] * fy[i])))
        << rows[i].fx << "," << rows[i].fy;
}

// Flow components are any floats: the row is compared with the formula on
// random flow and on a run of consecutive floats across every bin edge, for a
// non-zero fx of either sign and for fx == 0 (whose edges lie in fy itself).
TEST(OrientationBins, FlowRowEqualsTheAngleFormulaAcrossEveryBinEdge) {
  std::vector<float> fx, fy;
  cv::RNG rng(17);
  for (int i = 0; i < 200000; ++i) {
    fx.push_back(static_cast<float>(rng.gaussian(3)));
    fy.push_back(static_cast<float>(rng.gaussian(3)));
  }
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -1e-30f, 1e-6f, -1e-6f, 1e30f};
  for (float a : specials)
    for (float b : specials) fx.push_back(a), fy.push_back(b);
  for (int k = 1; k < flow_bins; ++k) {
    const double edge = (18.0 * k - 90.0) * CV_PI / 180.0;
    float ratio = static_cast<float>(std::tan(edge));
    for (int j = 0; j < 4096; ++j) ratio = std::nextafter(ratio, -INFINITY);
    float vertical = static_cast<float>(std::tan(edge) * 0.00001);
    for (int j = 0; j < 4096; ++j) vertical = std::nextafter(vertical, -INFINITY);
    for (int j = 0; j < 8192; ++j) {
      fx.push_back(1.0f), fy.push_back(ratio);
      fx.push_back(-2.5f), fy.push_back(-2.5f * ratio);
      fx.push_back(0.0f), fy.push_back(vertical);
      ratio = std::nextafter(ratio, INFINITY);
      vertical = std::nextafter(vertical, INFINITY);
    }
  }
  const int n = static_cast<int>(fx.size());
  planes p(flow_bins, n);
  bin_flow_row(fx.data(), fy.data(), n, p.pointers.data());
  long mismatches = 0;
  for (int i = 0; i < n; ++i) {
    const float magnitude = std::sqrt(fx[i] * fx[i] + fy[i] * fy[i]);
    const int bin = magnitude == 0 ? 0 : flow_bin(fx[i], fy[i]);
    if (!holds_only(p, i, bin, magnitude) && ++mismatches <= 5)
      ADD_FAILURE() << "fx=" << fx[i] << " fy=" << fy[i] << ": "
                    << holds_only(p, i, bin, magnitude).message();
  }
  EXPECT_EQ(mismatches, 0);
}

// Values spread over 80 binary orders, with zeros and negative zeros, so that
// any difference in summation order or scaling shows in the bits.
TEST(OrientationBins, NormalisationEqualsOpenCvsBitForBit) {
  cv::RNG rng(5);
  for (int trial = 0; trial < 20000; ++trial) {
    const int n = 1 + rng.uniform(0, 100);
    cv::Mat v(1, n, CV_32F);
    for (int i = 0; i < n; ++i) {
      const int pick = rng.uniform(0, 20);
      v.at<float>(i) = pick == 0   ? 0.0f
                       : pick == 1 ? -0.0f
                                   : static_cast<float>(rng.uniform(-1.0, 1.0)) *
                                         std::ldexp(1.0f, rng.uniform(-40, 40));
    }
    if (trial % 50 == 0) v.setTo(0);
    if (trial % 50 == 1) v *= 1e-30;  // a norm under DBL_EPSILON gives zeros
    if (trial % 50 == 2) {            // a norm of 1 leaves the values as they are
      v.setTo(0);
      v.at<float>(0) = 1.0f;
      v.at<float>(n - 1) = -0.0f;
    }
    for (int type : {cv::NORM_L1, cv::NORM_L2}) {
      cv::Mat expected = v.clone(), ours = v.clone();
      cv::normalize(expected, expected, 1, 0, type);
      if (type == cv::NORM_L1)
        normalise_l1(ours.ptr<float>(), n);
      else
        normalise_l2(ours.ptr<float>(), n);
      ASSERT_EQ(std::memcmp(expected.data, ours.data, n * sizeof(float)), 0)
          << "trial " << trial << " norm " << type << "\n" << v;
    }
  }
}

}  // namespace
}  // namespace orientation_bins
}  // namespace zv
