/*
 * Compares Kernel_filter with loops written out in the tests, down to the last bit, and pins the
 * exact texts of its refusals. Each filter is built from a configuration holding kernel_width and
 * a bar-separated kernel_vals list. The number of values fixes the kernel's dimension count, which
 * in turn decides which filter overload accepts it. Exact float comparison works only because the
 * test loops repeat the filter's order of additions and its conversions, so a change to either
 * side has to be mirrored in the other.
 */
#include "zv_smoothing/kernel_filter.h"

#include "filter_test_support.h"

#include <cmath>
#include <random>
#include <sstream>

using zv::Kernel_filter;
using zv_test::config_with;
using zv_test::tensor_of;
using zv_test::vec_tensor;

namespace {

// Three rows of three, first coordinate outermost. Each row subtracts the lower neighbour along
// the second coordinate from the upper one, and the rows are weighted 0.25, 0.5 and 0.25. All the
// values are exact in binary.
const char* const kDerivative = "-0.25|0|0.25|-0.5|0|0.5|-0.25|0|0.25";

// Builds a kernel_vals text rising in steps of 0.125: joined(3, -1) gives "-1|-0.875|-0.75".
// Starting from -1 every value is exact in float and short enough to print in full, so reading the
// text back returns the same floats. A count of 0 gives an empty text.
std::string joined(int count, float start) {
  std::ostringstream text;
  for (int p = 0; p < count; ++p) text << (p ? "|" : "") << start + 0.125f * p;
  return text.str();
}

}  // namespace

// The dimension count is estimated from the value count in float; a count that
// is no power of the width is refused after the estimate, and an empty list (a
// logarithm of minus infinity) counts as 0 dimensions.
TEST(KernelFilter, DimensionEstimates) {
  // A null message marks a list that must be accepted. For width 3, log 8 / log 3 is 1.89 and log
  // 10 / log 3 is 2.10; both are estimated as 2 dimensions, which call for 9 values, so both lists
  // are refused.
  struct Case {
    int width;
    int values;  // -1: the list is never set
    int dimensions;
    const char* message;
  } cases[] = {
      {3, 3, 1, nullptr},
      {3, 9, 2, nullptr},
      {3, 27, 3, nullptr},
      {5, 25, 2, nullptr},
      {3, 8, 0,
       "Kernel_filter::init() : kernel_vals in config file had 8 elements. kernel_width was specified as 3 leading to "
       "an estimated 2 dimensions, which gave a total of 9 kernel elements"},
      {3, 10, 0,
       "Kernel_filter::init() : kernel_vals in config file had 10 elements. kernel_width was specified as 3 leading "
       "to an estimated 2 dimensions, which gave a total of 9 kernel elements"},
      {3, 1, 0,
       "Kernel_filter::init() : kernel_vals in config file had 1 elements. kernel_width was specified as 3 leading to "
       "an estimated 0 dimensions."},
      {3, -1, 0,
       "Kernel_filter::init() : kernel_vals in config file had 0 elements. kernel_width was specified as 3 leading to "
       "an estimated 0 dimensions."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << ", " << c.values << " values");
    auto cfg = config_with({{"kernel_width", std::to_string(c.width)}});
    if (c.values >= 0) cfg->set_param("kernel_vals", joined(c.values, -1.0f));
    if (c.message != nullptr) {
      // A throwing constructor leaves no object to look at, so the same configuration also goes
      // through init() on an existing filter, whose state can be inspected after the failure.
      EXPECT_RAISES(Kernel_filter{*cfg}, c.message);
      Kernel_filter refused;
      EXPECT_THROW(refused.init(*cfg), zv::exception_l);
      EXPECT_TRUE(refused.sizes().empty());  // no half-built kernel to filter with
      EXPECT_EQ(refused.weights().get_dimensions(), 0);
      continue;
    }
    Kernel_filter f(*cfg);
    EXPECT_EQ(f.width(), c.width);
    // One entry of the width per dimension: 27 values at width 3 give {3, 3, 3}.
    EXPECT_EQ(f.sizes(), std::vector<int>(static_cast<size_t>(c.dimensions), c.width));
    ASSERT_EQ(f.weights().get_max_index() + 1, c.values);
    for (int p = 0; p < c.values; ++p)  // flat order, each float widened to double
      EXPECT_EQ(f.weights()[p], static_cast<double>(-1.0f + 0.125f * p));
  }
  // Width 1 would divide by log10f(1) = 0: no finite estimate, 0 dimensions.
  EXPECT_EQ(zv::estimate_kernel_dimensions(1, 1), 0);
  EXPECT_EQ(zv::estimate_kernel_dimensions(9, 1), 0);
  EXPECT_EQ(zv::estimate_kernel_dimensions(0, 3), 0);
  // 3 to the fifth is 243. The estimate is not capped at the three coordinates the filter
  // overloads take.
  EXPECT_EQ(zv::estimate_kernel_dimensions(243, 3), 5);
}

// Element e is the float sum, i outer and j inner, of float(double(v) * k); on a
// ramp the derivative kernel gives the central difference along the second
// coordinate.
TEST(KernelFilter, DerivativeKernelOnRampMatchesFloatLoop) {
  auto cfg = config_with({{"kernel_width", "3"}, {"kernel_vals", kDerivative}});
  Kernel_filter f(*cfg);
  // Flat index p is row p / 5, column p % 5. For example p = 7 is (1, 2) and holds {1.9, -0.2}.
  // Both elements depend on both coordinates, so swapped axes would show.
  const vec_tensor t = tensor_of({4, 5}, [](int p) {
    const float x = static_cast<float>(p / 5), y = static_cast<float>(p % 5);
    return std::vector<float>{0.7f * x + 0.3f * y * y, -1.1f * y + x * y};
  });
  const float k[9] = {-0.25f, 0, 0.25f, -0.5f, 0, 0.5f, -0.25f, 0, 0.25f};
  // Only centres whose 3 by 3 window stays inside the 4 by 5 tensor; this overload throws at the
  // border.
  for (int x = 1; x <= 2; ++x) {
    for (int y = 1; y <= 3; ++y) {
      const std::vector<float> got = f.filter(t, x, y);
      ASSERT_EQ(got.size(), 2u);
      for (size_t e = 0; e < 2; ++e) {
        // Each product is formed in double and rounded to float before it is added. Summing in
        // double, or in another order, could change the last bits and break the exact comparison
        // below.
        float sum = 0.0f;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            sum += static_cast<float>(static_cast<double>(t[std::vector<int>{x + i - 1, y + j - 1}][e]) *
                                      static_cast<double>(k[i * 3 + j]));
        EXPECT_EQ(got[e], sum) << x << "," << y << " element " << e;
        auto v = [&](int dx, int dy) { return t[std::vector<int>{x + dx, y + dy}][e]; };
        // The same kernel written as differences. At (1, 2), element 0, each row gives 0.3 * (9 -
        // 1) = 2.4 and the row weights add up to 1, so the result is 2.4. The operations are
        // grouped differently here, hence the tolerance.
        const float formula =
            0.25f * (v(-1, 1) - v(-1, -1)) + 0.5f * (v(0, 1) - v(0, -1)) + 0.25f * (v(1, 1) - v(1, -1));
        EXPECT_NEAR(got[e], formula, 1e-5f);
      }
    }
  }
}

// The grid form is what the gradient fitness functions call per sample: its bits
// must be those of the tensor form at the window centre.
TEST(KernelFilter, GridFormIsBitEqualToTensorForm) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-300.0f, 300.0f);
  // Derivatives along either coordinate, a smoothing kernel, and a width-5 kernel whose values are
  // mostly not exact in binary, so that rounding differences have a chance to appear.
  const std::pair<int, std::string> kernels[] = {
      {3, kDerivative},
      {3, "-0.25|-0.5|-0.25|0|0|0|0.25|0.5|0.25"},
      {3, "0.0113437|0.0838195|0.0113437|0.0838195|0.619347|0.0838195|0.0113437|0.0838195|0.0113437"},
      {5, joined(25, -1.3f)},
  };
  for (const auto& kernel : kernels) {
    SCOPED_TRACE(kernel.second);
    auto cfg = config_with({{"kernel_width", std::to_string(kernel.first)}, {"kernel_vals", kernel.second}});
    Kernel_filter f(*cfg);
    const int w = kernel.first;
    for (int round = 0; round < 50; ++round) {
      std::vector<float> grid(static_cast<size_t>(w * w));
      for (float& g : grid) g = value(random);
      // The grid is read in the tensor's flat order. A w by w tensor has a single position where
      // the window fits, (w / 2, w / 2): (1, 1) for width 3 and (2, 2) for width 5.
      const vec_tensor t = tensor_of({w, w}, [&](int p) { return std::vector<float>{grid[static_cast<size_t>(p)]}; });
      EXPECT_EQ(f.filter_grid_2d(grid.data()), f.filter(t, w / 2, w / 2)[0]);
    }
  }
  Kernel_filter unconfigured;
  const float grid[9] = {};
  // The refusal carries the same text as the tensor form, naming filter(2d) although the grid form
  // was called.
  EXPECT_RAISES(unconfigured.filter_grid_2d(grid), "Kernel_filter::filter(2d) : called with a 0 dimensional kernel.");
}

// Each member needs a kernel of its own dimension count; the image form only
// refuses.
TEST(KernelFilter, WrongDimensionsAndImageFormRefused) {
  // Every size is 5 and the calls use position 2, so a width-3 window fits and the dimension count
  // is the only reason left to refuse.
  const vec_tensor t1 = tensor_of({5}, [](int) { return std::vector<float>{1.0f}; });
  const vec_tensor t2 = tensor_of({5, 5}, [](int) { return std::vector<float>{1.0f}; });
  const vec_tensor t3 = tensor_of({5, 5, 5}, [](int) { return std::vector<float>{1.0f}; });
  auto cfg = config_with({{"kernel_width", "3"}, {"kernel_vals", kDerivative}});
  Kernel_filter two_d(*cfg);
  Kernel_filter unconfigured;
  EXPECT_EQ(unconfigured.width(), 0);
  struct Case {
    Kernel_filter* f;
    const char* one;
    const char* three;
  } cases[] = {
      {&two_d, "Kernel_filter::filter(1d) : called with a 2 dimensional kernel.",
       "Kernel_filter::filter(3d) : called with a 2 dimensional kernel."},
      {&unconfigured, "Kernel_filter::filter(1d) : called with a 0 dimensional kernel.",
       "Kernel_filter::filter(3d) : called with a 0 dimensional kernel."},
  };
  for (const Case& c : cases) {
    EXPECT_RAISES(c.f->filter(t1, 2), c.one);
    EXPECT_RAISES(c.f->filter(t3, 2, 2, 2), c.three);
  }
  EXPECT_RAISES(unconfigured.filter(t2, 2, 2), "Kernel_filter::filter(2d) : called with a 0 dimensional kernel.");
  // A filled image and a configured filter show that the refusal does not come from missing input.
  cv::Mat image(2, 2, CV_8UC1);
  EXPECT_RAISES(two_d.filter(image), "Kernel_filter::filter(cv::Mat) : not implemented");
}

// The one- and two-coordinate members refuse a window that leaves the tensor;
// the three-coordinate member repeats border elements instead.
TEST(KernelFilter, BordersThrowExceptInThreeCoordinates) {
  auto cfg2 = config_with({{"kernel_width", "3"}, {"kernel_vals", kDerivative}});
  Kernel_filter two_d(*cfg2);
  const vec_tensor t2 = tensor_of({3, 4}, [](int p) { return std::vector<float>{static_cast<float>(p)}; });
  EXPECT_RAISES(two_d.filter(t2, 0, 0),
                "tensor::operator[] : Error a value in the lookup index was less than 0, value was at position 0 and "
                "was -1");
  // Columns 2 to 4 are needed but the last one is 3. An index past the end is reported by a
  // different function than a negative one.
  EXPECT_RAISES(two_d.filter(t2, 1, 3),
                "tensor::convert_to_flat_index() : Tried to access element 4 along dimension 1 in "
                "convert_to_flat_index, but the tensors size in this dimension is only 4");
  auto cfg1 = config_with({{"kernel_width", "3"}, {"kernel_vals", "1|2|3"}});
  Kernel_filter one_d(*cfg1);
  const vec_tensor t1 = tensor_of({4}, [](int p) { return std::vector<float>{static_cast<float>(p)}; });
  // The first weight meets the lower neighbour, giving 0 + 2 + 6 = 8. A kernel applied in reverse
  // would give 4, which the symmetric Gaussian weights could not reveal.
  EXPECT_EQ(one_d.filter(t1, 1), std::vector<float>{0.0f * 1 + 1.0f * 2 + 2.0f * 3});
  EXPECT_RAISES(one_d.filter(t1, 3),
                "tensor::convert_to_flat_index() : Tried to access element 4 along dimension 0 in "
                "convert_to_flat_index, but the tensors size in this dimension is only 4");

  auto cfg3 = config_with({{"kernel_width", "3"}, {"kernel_vals", joined(27, -1.6f)}});
  Kernel_filter three_d(*cfg3);
  const vec_tensor t3 = tensor_of({3, 4, 5}, [](int p) { return std::vector<float>{0.5f * p - 3.0f, 1.0f * p}; });
  // Limits a coordinate to 0 .. size - 1: with size 5, -1 becomes 0 and 5 becomes 4.
  auto clamp = [](int c, int size) { return c < 0 ? 0 : (c > size - 1 ? size - 1 : c); };
  // Two opposite corners, two positions that cross a single face, and two whose windows lie fully
  // inside.
  const int positions[][3] = {{0, 0, 0}, {2, 3, 4}, {0, 1, 3}, {1, 0, 1}, {1, 1, 1}, {1, 2, 3}};
  for (const auto& at : positions) {
    const std::vector<float> got = three_d.filter(t3, at[0], at[1], at[2]);
    ASSERT_EQ(got.size(), 2u);
    for (size_t e = 0; e < 2; ++e) {
      float sum = 0.0f;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) {
            const std::vector<int> index{clamp(at[0] + i - 1, 3), clamp(at[1] + j - 1, 4), clamp(at[2] + k - 1, 5)};
            // The flat weight index has the last coordinate running fastest: offsets (1, 1, 1)
            // give 13, the middle of 27.
            sum += static_cast<float>(static_cast<double>(t3[index][e]) * three_d.weights()[(i * 3 + j) * 3 + k]);
          }
      EXPECT_EQ(got[e], sum) << at[0] << "," << at[1] << "," << at[2];
    }
  }
  // A tensor of another dimension count fails on the index length before any
  // read; a dimension of size 0 clamps to -1.
  EXPECT_RAISES(three_d.filter(t2, 0, 0, 0),
                "tensor::operator[] : Index did not have an entry for each dimension. Number of tensor dimensions is 2 "
                "and index was length 3");
  // With size 0 the last index is 0 - 1 = -1, so the lookup fails at position 1 before any element
  // is read.
  const vec_tensor hollow({2, 0, 2});
  EXPECT_RAISES(three_d.filter(hollow, 0, 0, 0),
                "tensor::operator[] : Error a value in the lookup index was less than 0, value was at position 1 and "
                "was -1");
}

TEST(KernelFilter, VectorLengths) {
  auto cfg = config_with({{"kernel_width", "3"}, {"kernel_vals", kDerivative}});
  Kernel_filter f(*cfg);
  // The elements are empty vectors, and the sum over them is an empty vector rather than an error.
  const vec_tensor empty({3, 3});
  EXPECT_TRUE(f.filter(empty, 1, 1).empty());
  // The result takes the first neighbour's length; any other length is the
  // vector sum's error.
  vec_tensor uneven = tensor_of({3, 3}, [](int) { return std::vector<float>{1.0f}; });
  // The sixth neighbour visited: five vectors of length 1 have been summed by the time the length
  // 2 turns up.
  uneven[std::vector<int>{1, 2}] = {1.0f, 2.0f};
  EXPECT_RAISES(f.filter(uneven, 1, 1),
                "std_vector_overloads::operator+=(vector) : vec1 had size 1 but vec2 had size 2");
  vec_tensor pairs = tensor_of({3, 3}, [](int) { return std::vector<float>{1.0f, 2.0f}; });
  // The last neighbour visited. An empty vector is not taken as zeros, even at the very end of the
  // sum.
  pairs[std::vector<int>{2, 2}] = {};
  EXPECT_RAISES(f.filter(pairs, 1, 1),
                "std_vector_overloads::operator+=(vector) : vec1 had size 2 but vec2 had size 0");
}
