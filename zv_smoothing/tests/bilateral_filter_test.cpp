/*
 * Checks the bilateral filter against a plain float version of its weighted mean, and pins the
 * messages of its refusals. `configured` builds a filter from setting texts. `hand_mean` walks the
 * window and takes two callables, one reading the neighbour at an offset and one giving its
 * spatial weight, so one loop serves different dimension counts. Comparisons with it are exact,
 * which ties the filter to this order of float operations. The other cases cover constant windows,
 * a tiny variance, borders, uneven lengths and use before a successful init.
 */
#include "zv_smoothing/bilateral_filter.h"

#include "filter_test_support.h"

#include <math.h>

#include <cmath>

using zv::Bilateral_filter;
using zv_test::config_with;
using zv_test::tensor_of;
using zv_test::vec_tensor;

namespace {

// Runs init through the constructor, so a bad setting raises in this call, before there is a
// filter to use.
Bilateral_filter configured(const char* variance, const char* width = "3") {
  auto cfg = config_with({{"kernel_width", width}, {"bilateral_value_variance", variance}});
  return Bilateral_filter(*cfg);
}

// The bilateral mean written out in float, window order, first coordinate
// outermost; `spatial` gives the spatial weight of an offset.
template <typename Read, typename Spatial>
std::vector<float> hand_mean(const std::vector<float>& c, int w, float value_variance, int dims, Read read,
                             Spatial spatial) {
  // One norm per element: the value weight depends on that element's own difference, so each
  // element is averaged independently.
  std::vector<float> result(c.size(), 0.0f), norm(c.size(), 0.0f);
  const int h = w / 2;
  const int count = dims == 1 ? w : (dims == 2 ? w * w : w * w * w);
  for (int q = 0; q < count; ++q) {
    int o[3] = {0, 0, 0};
    int rest = q;
    // Splits q into base-w digits, last coordinate fastest. With w = 3 and dims = 2, q = 5 gives
    // o[1] = 5 % 3 - 1 = 1, then rest = 1 and o[0] = 0.
    for (int d = dims - 1; d >= 0; --d) {
      o[d] = rest % w - h;
      rest /= w;
    }
    const std::vector<float> n = read(o);
    const float ws = spatial(o);
    for (size_t i = 0; i < c.size(); ++i) {
      const float diff = n[i] - c[i];
      // The square-root factor cancels in the final division, yet dropping it would change the
      // rounding and could break the exact comparisons.
      const float wv = expf(-(diff * diff) / (value_variance + value_variance)) / sqrtf(6.2831855f * value_variance);
      const float weight = wv * ws;
      norm[i] += weight;
      result[i] += weight * n[i];
    }
  }
  // The centre is part of the window with difference 0, so its value weight is at its largest and
  // keeps the norm above 0.
  for (size_t i = 0; i < c.size(); ++i) result[i] /= norm[i];
  return result;
}

}  // namespace

TEST(BilateralFilter, InitRefusals) {
  // The width is unset here too, but only the variance is refused: a missing width counts as 3.
  EXPECT_RAISES(Bilateral_filter{*config_with({})},
                "Bilateral_filter::init() : bilateral_value_variance from config file was 0 perhaps it was not set");
  // Positive as a double but 0 as a float.
  EXPECT_RAISES(configured("1e-60"),
                "Bilateral_filter::init() : bilateral_value_variance from config file was 0 perhaps it was not set");
  // Beyond the float range every value weight would vanish.
  EXPECT_RAISES(configured("1e300"),
                "Bilateral_filter::init() : bilateral_value_variance from config file was 1e+300 which is too large "
                "for single precision");
  EXPECT_EQ(configured("0.5", "7").width(), 7);
  cv::Mat image;
  EXPECT_RAISES(configured("0.5").filter(image), "Bilateral_filter::filter(cv::Mat& img) : not implemented");
}

// A filter that never ran init has no window: refused before any read.
TEST(BilateralFilter, RefusesBeforeInit) {
  Bilateral_filter f;
  EXPECT_EQ(f.width(), 0);
  // Position 1 is the middle of each tensor, so a width-3 window would fit; the refusal has to
  // come from the filter, not from a tensor index.
  const vec_tensor line = tensor_of({3}, [](int) { return std::vector<float>{1.0f}; });
  const vec_tensor plane = tensor_of({3, 3}, [](int) { return std::vector<float>{1.0f}; });
  const vec_tensor volume = tensor_of({3, 3, 3}, [](int) { return std::vector<float>{1.0f}; });
  const char* message = "Bilateral_filter::filter() : kernel_width is 0, init() has not been run";
  EXPECT_RAISES(f.filter(line, 1), message);
  EXPECT_RAISES(f.filter(plane, 1, 1), message);
  EXPECT_RAISES(f.filter(volume, 1, 1, 1), message);
  // An init that refused the variance leaves a width but no usable variance.
  Bilateral_filter failed;
  EXPECT_THROW(failed.init(*config_with({})), zv::exception_l);
  EXPECT_RAISES(failed.filter(line, 1),
                "Bilateral_filter::filter() : kernel_width is 3 and bilateral_value_variance is 0, init() did not "
                "succeed");
}

TEST(BilateralFilter, OneCoordinateMatchesFloatLoop) {
  // Three different courses: a parabola, a jump between 5 and -2, and a constant 0 that must stay
  // 0 under any weights.
  const vec_tensor t = tensor_of({7}, [](int p) {
    return std::vector<float>{0.3f * p * p - 1.0f, p % 2 ? 5.0f : -2.0f, 0.0f};
  });
  const std::pair<const char*, const char*> settings[] = {{"3", "0.8"}, {"5", "4.5"}, {"7", "100"}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.first);
    Bilateral_filter f = configured(s.second, s.first);
    const int w = f.width(), h = w / 2;
    // The spatial standard deviation is a sixth of the width, so width 3 gives a variance of 0.5 *
    // 0.5 = 0.25.
    const float sv = (static_cast<float>(w) / 6.0f) * (static_cast<float>(w) / 6.0f);
    const float vv = static_cast<float>(std::stod(s.second));
    // Only whole windows are compared, as the filter does not clamp: width 3 allows x from 1 to 5,
    // width 7 only x = 3.
    for (int x = h; x < 7 - h; ++x) {
      const std::vector<float> expected = hand_mean(
          t.at(x), w, vv, 1, [&](const int* o) { return t.at(x + o[0]); },
          [&](const int* o) {
            const float d = static_cast<float>(o[0]);
            return expf(-(d * d) / (sv + sv)) / sqrtf(6.2831855f * sv);
          });
      EXPECT_EQ(f.filter(t, x), expected) << x;
    }
  }
}

TEST(BilateralFilter, ThreeCoordinatesMatchFloatLoop) {
  // Longer than one chunk of the filter's sums, so the window is walked twice.
  const vec_tensor t = tensor_of({4, 4, 4}, [](int p) {
    std::vector<float> v(21);
    for (size_t e = 0; e < v.size(); ++e) v[e] = std::sin(0.37f * p + 0.11f * e) * 3.0f;
    return v;
  });
  Bilateral_filter f = configured("1.5");
  const float sv = 0.25f;
  // Centre (1, 2, 1) spans 0..2, 1..3 and 0..2, so the window touches both ends of the tensor
  // without leaving it.
  const std::vector<float> expected = hand_mean(
      t.at(1, 2, 1), 3, 1.5f, 3, [&](const int* o) { return t.at(1 + o[0], 2 + o[1], 1 + o[2]); },
      [&](const int* o) {
        // Root first, square after, is deliberate: in float, offset (0, 1, 1) gives e * e =
        // 1.9999999 rather than 2, which can alter the last bits of the weight.
        const float e = sqrtf(static_cast<float>(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]));
        return expf(-(e * e) / (sv + sv)) / sqrtf(6.2831855f * sv);
      });
  EXPECT_EQ(f.filter(t, 1, 2, 1), expected);
}

TEST(BilateralFilter, ConstantWindowAndTinyVariance) {
  const std::vector<float> value{3.0f, -0.5f, 12.0f};
  const vec_tensor line = tensor_of({5}, [&](int) { return value; });
  const vec_tensor plane = tensor_of({5, 5}, [&](int) { return value; });
  const vec_tensor volume = tensor_of({5, 5, 5}, [&](int) { return value; });
  Bilateral_filter f = configured("0.01", "5");
  // A mean of equal values is that value only up to rounding, hence the relative tolerance instead
  // of equality.
  for (const std::vector<float>& got : {f.filter(line, 2), f.filter(plane, 2, 2), f.filter(volume, 2, 2, 2)})
    for (size_t e = 0; e < value.size(); ++e) EXPECT_NEAR(got[e], value[e], 1e-5 * std::fabs(value[e]));

  // Differences far beyond the value variance leave only the centre, even where
  // one element of a neighbour equals the centre's.
  const vec_tensor mixed = tensor_of({3, 3}, [](int p) {
    return std::vector<float>{static_cast<float>(p), p == 4 || p == 0 ? 7.0f : static_cast<float>(p) * 10.0f};
  });
  // A difference of 1 gives expf(-500000), which underflows to 0. Neighbour 0 keeps a weight in
  // the second element only, where its 7 equals the centre's and leaves the mean at 7.
  Bilateral_filter sharp = configured("0.000001");
  EXPECT_EQ(sharp.filter(mixed, 1, 1), (std::vector<float>{4.0f, 7.0f}));
}

// No member clamps; short or uneven neighbours are refused.
TEST(BilateralFilter, BordersAndLengths) {
  Bilateral_filter f = configured("2");
  const char* negative =
      "tensor::operator[] : Error a value in the lookup index was less than 0, value was at position 0 and was -1";
  const vec_tensor line = tensor_of({4}, [](int) { return std::vector<float>{1.0f}; });
  const vec_tensor plane = tensor_of({4, 4}, [](int) { return std::vector<float>{1.0f}; });
  const vec_tensor volume = tensor_of({4, 4, 4}, [](int) { return std::vector<float>{1.0f}; });
  EXPECT_RAISES(f.filter(line, 0), negative);
  EXPECT_RAISES(f.filter(plane, 0, 0), negative);
  EXPECT_RAISES(f.filter(volume, 0, 0, 0), negative);
  // With z = 3 the window reaches index 4 of a dimension of size 4. Kernel_filter would repeat the
  // border element in its three-coordinate form; this filter refuses.
  EXPECT_RAISES(f.filter(volume, 1, 1, 3),
                "tensor::convert_to_flat_index() : Tried to access element 4 along dimension 2 in "
                "convert_to_flat_index, but the tensors size in this dimension is only 4");

  vec_tensor shorter = tensor_of({3, 3}, [](int) { return std::vector<float>{1.0f, 2.0f}; });
  // (2, 0) is a corner of the window around (1, 1), so a length check on the centre or its direct
  // neighbours alone would miss it.
  shorter[std::vector<int>{2, 0}] = {1.0f};
  EXPECT_RAISES(
      f.filter(shorter, 1, 1),
      "Bilateral_filter::filter() : a neighbour vector had length 1 but the centre vector had length 2; every "
      "vector of the window must be as long as the centre vector");
  vec_tensor longer = tensor_of({3}, [](int) { return std::vector<float>{1.0f, 2.0f}; });
  longer[std::vector<int>{2}] = {1.0f, 2.0f, 3.0f};
  // A neighbour that is too long is reported in the words of the vector sum, not in the filter's
  // own as above.
  EXPECT_RAISES(f.filter(longer, 1), "std_vector_overloads::operator+=(vector) : vec1 had size 2 but vec2 had size 3");
  // The elements are default-made vectors of length 0; such a centre gives an empty result rather
  // than an error.
  const vec_tensor empty({3, 3, 3});
  EXPECT_TRUE(f.filter(empty, 1, 1, 1).empty());
}
