/*
 * Checks the Gaussian filter from both ends: the weight texts it generates and the numbers that
 * come out of filtering. Each filter is configured from kernel_width alone. A tensor holding a
 * single 1 reads the weights back one position at a time, and constant tensors show which border
 * rule applies. A default-constructed filter must refuse every call.
 */
#include "zv_smoothing/gaussian_filter.h"

#include "filter_test_support.h"

#include <cmath>

using zv::Gaussian_filter;
using zv_test::config_with;
using zv_test::delta;
using zv_test::tensor_of;
using zv_test::vec_tensor;

TEST(GaussianFilter, SixDigitWeightTexts) {
  // Entry d of the result is the kernel of d + 1 dimensions.
  EXPECT_EQ(Gaussian_filter::kernel_texts(3)[0], "0.106507|0.786986|0.106507");
  EXPECT_EQ(Gaussian_filter::kernel_texts(5)[0], "0.0269132|0.233368|0.479438|0.233368|0.0269132");
  // Products of the one-dimensional weights in flat order: 0.786986 squared is the centre
  // 0.619347, and 0.106507 squared is the corner 0.0113437.
  EXPECT_EQ(Gaussian_filter::kernel_texts(3)[1],
            "0.0113437|0.0838195|0.0113437|0.0838195|0.619347|0.0838195|0.0113437|0.0838195|0.0113437");
  // Small corner weights of wide kernels are written in exponent notation.
  const std::string wide = Gaussian_filter::kernel_texts(9)[2];
  EXPECT_NE(wide.find("e-0"), std::string::npos) << wide.substr(0, 80);
}

// Filtering a delta reads the weights in use back: the six-digit values, held
// as floats by the private configurations.
TEST(GaussianFilter, DeltaRevealsTheWeights) {
  auto cfg = config_with({{"kernel_width", "3"}});
  Gaussian_filter f(*cfg);
  EXPECT_EQ(f.width(), 3);
  const vec_tensor line = delta({5}, {2});
  const float one_d[] = {0.106507f, 0.786986f, 0.106507f};
  // The 1 sits at position 2, so weight 3 - x meets it: at x = 1 the window covers 0 to 2 and the
  // last weight applies.
  for (int x = 1; x <= 3; ++x) EXPECT_EQ(f.filter(line, x), std::vector<float>{one_d[3 - x]}) << x;

  const vec_tensor plane = delta({5, 5}, {2, 2});
  EXPECT_EQ(f.filter(plane, 2, 2)[0], 0.619347f);
  EXPECT_EQ(f.filter(plane, 1, 2)[0], 0.0838195f);
  EXPECT_EQ(f.filter(plane, 2, 3)[0], 0.0838195f);
  EXPECT_EQ(f.filter(plane, 3, 3)[0], 0.0113437f);

  const vec_tensor volume = delta({5, 5, 5}, {2, 2, 2});
  EXPECT_EQ(f.filter(volume, 2, 2, 2)[0], 0.487418f);
  // One step off on all three axes reads a corner, 0.106507 cubed.
  EXPECT_EQ(f.filter(volume, 1, 3, 1)[0], 0.00120819f);
  // Weights are stored as doubles widened from float, so the expected value must pass through
  // float too.
  EXPECT_EQ(f.kernel_3d().weights()[26], static_cast<double>(0.00120819f));

  auto cfg5 = config_with({{"kernel_width", "5"}});
  Gaussian_filter five(*cfg5);
  const float five_d[] = {0.0269132f, 0.233368f, 0.479438f, 0.233368f, 0.0269132f};
  const vec_tensor long_line = delta({9}, {4});
  for (int x = 2; x <= 6; ++x) EXPECT_EQ(five.filter(long_line, x)[0], five_d[6 - x]) << x;
}

// Forwarded to the kernel filters: a constant field stays constant up to the
// six-digit rounding; the plane refuses its border, the volume repeats it.
TEST(GaussianFilter, ForwardsToTheKernelFilters) {
  auto cfg = config_with({{"kernel_width", "5"}});
  Gaussian_filter f(*cfg);
  const std::vector<float> value{2.5f, -40.0f, 0.0f};
  const vec_tensor plane = tensor_of({6, 7}, [&](int) { return value; });
  const vec_tensor volume = tensor_of({3, 4, 2}, [&](int) { return value; });
  const std::vector<float> in_plane = f.filter(plane, 2, 3);
  const std::vector<float> at_corner = f.filter(volume, 0, 0, 0);
  for (size_t e = 0; e < value.size(); ++e) {
    // The absolute 1e-7 is for the element 0, where the relative tolerance vanishes.
    EXPECT_NEAR(in_plane[e], value[e], 1e-5 * std::fabs(value[e]) + 1e-7);
    EXPECT_NEAR(at_corner[e], value[e], 1e-5 * std::fabs(value[e]) + 1e-7);
  }
  // Half the width is 2, so row 1 starts the window at row -1.
  EXPECT_RAISES(f.filter(plane, 1, 3),
                "tensor::operator[] : Error a value in the lookup index was less than 0, value was at position 0 and "
                "was -1");
}

TEST(GaussianFilter, UnconfiguredFilterRefuses) {
  Gaussian_filter f;
  EXPECT_EQ(f.width(), 0);
  const vec_tensor plane = delta({3, 3}, {1, 1});
  const vec_tensor volume = delta({3, 3, 3}, {1, 1, 1});
  EXPECT_RAISES(f.filter(delta({3}, {1}), 1), "Kernel_filter::filter(1d) : called with a 0 dimensional kernel.");
  EXPECT_RAISES(f.filter(plane, 1, 1), "Kernel_filter::filter(2d) : called with a 0 dimensional kernel.");
  EXPECT_RAISES(f.filter(volume, 1, 1, 1), "Kernel_filter::filter(3d) : called with a 0 dimensional kernel.");
  cv::Mat image;
  EXPECT_RAISES(f.filter(image), "Gaussian_filter::filter(cv::Mat) : not implemented");
}
