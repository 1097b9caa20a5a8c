#include "zv_descriptors/orientation_bins.h"

#include <opencv2/core/hal/intrin.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zv {
namespace orientation_bins {

namespace {

constexpr float degrees_per_radian_f = static_cast<float>(degrees_per_radian);

int capped_bin(float angle, float width, int last) {
  const int bin = static_cast<int>(angle / width);
  return bin > last ? last : bin;
}

// The bin of a non-zero x component as a function of the float ratio y / x
// alone (both descriptors compute the ratio in float).
int gradient_bin_of_ratio(float ratio) {
  return capped_bin(std::atan(ratio) * degrees_per_radian_f + 90.0f, 22.0f, gradient_bins - 1);
}
int flow_bin_of_ratio(float ratio) {
  return capped_bin(std::atan(ratio) * degrees_per_radian_f + 90.0f, 18.0f, flow_bins - 1);
}
// The flow bin of fx == 0 as a function of fy.
int flow_bin_of_vertical(float fy) {
  const float angle =
      static_cast<float>(std::atan(fy / (0.0f + 0.00001)) * degrees_per_radian) + 90.0f;
  return capped_bin(angle, 18.0f, flow_bins - 1);
}

// Float values in the order of an unsigned key, NaNs outside [-inf, +inf].
std::uint32_t order_key(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}
float from_order_key(std::uint32_t k) {
  const std::uint32_t u = (k & 0x80000000u) ? (k & 0x7fffffffu) : ~k;
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// The smallest float v with bin_of(v) >= k, for a bin_of that is non-decreasing
// over [-inf, +inf] with bin_of(-inf) < k <= bin_of(+inf).
template <typename BinOf>
float first_value_in_bin(int k, BinOf bin_of) {
  std::uint32_t below = order_key(-std::numeric_limits<float>::infinity());
  std::uint32_t at = order_key(std::numeric_limits<float>::infinity());
  while (at - below > 1) {
    const std::uint32_t mid = below + (at - below) / 2;
    if (bin_of(from_order_key(mid)) >= k)
      at = mid;
    else
      below = mid;
  }
  return from_order_key(at);
}

// start[k - 1]: the first ratio of bin k, for k = 1 .. bins - 1.
template <int Bins>
struct bin_starts {
  float start[Bins - 1];
  template <typename BinOf>
  explicit bin_starts(BinOf bin_of) {
    for (int k = 1; k < Bins; ++k) start[k - 1] = first_value_in_bin(k, bin_of);
  }
};

const bin_starts<gradient_bins>& gradient_starts() {
  static const bin_starts<gradient_bins> starts(gradient_bin_of_ratio);
  return starts;
}
const bin_starts<flow_bins>& flow_starts() {
  static const bin_starts<flow_bins> starts(flow_bin_of_ratio);
  return starts;
}
const bin_starts<flow_bins>& vertical_flow_starts() {
  static const bin_starts<flow_bins> starts(flow_bin_of_vertical);
  return starts;
}

}  // namespace

float gradient_angle(int gx, int gy) {
  if (gx != 0)
    return std::atan(static_cast<float>(gy) / static_cast<float>(gx)) * degrees_per_radian_f +
           90.0f;
  return static_cast<float>(std::atan(gy / 0.00001) * degrees_per_radian) + 90.0f;
}

int gradient_bin(int gx, int gy) {
  return capped_bin(gradient_angle(gx, gy), 22.0f, gradient_bins - 1);
}

float flow_angle(float fx, float fy) {
  if (fx == 0)
    return static_cast<float>(std::atan(fy / (fx + 0.00001)) * degrees_per_radian) + 90.0f;
  return std::atan(fy / fx) * degrees_per_radian_f + 90.0f;
}

int flow_bin(float fx, float fy) { return capped_bin(flow_angle(fx, fy), 18.0f, flow_bins - 1); }

// gx == 0 needs no case of its own: gy / 0 is +inf or -inf, which fall in the
// last and first bins as the double-precision formula does, and 0 / 0 (NaN,
// every comparison false) only occurs with magnitude 0, which writes 0 anyway.
void bin_gradient_row(const short* gx, const short* gy, int n, float* const* planes) {
  const float* start = gradient_starts().start;
  int i = 0;
#if CV_SIMD128
  cv::v_float32x4 starts[gradient_bins - 1];
  for (int k = 0; k < gradient_bins - 1; ++k) starts[k] = cv::v_setall_f32(start[k]);
  const cv::v_float32x4 zero = cv::v_setzero_f32();
  for (; i <= n - 4; i += 4) {
    const cv::v_float32x4 x = cv::v_cvt_f32(cv::v_load_expand(gx + i));
    const cv::v_float32x4 y = cv::v_cvt_f32(cv::v_load_expand(gy + i));
    const cv::v_float32x4 ratio = y / x;
    const cv::v_float32x4 magnitude = cv::v_sqrt(x * x + y * y);
    cv::v_float32x4 from_here = magnitude;  // the magnitude where bin >= k
    for (int k = 0; k < gradient_bins - 1; ++k) {
      const cv::v_float32x4 beyond = ratio >= starts[k];
      cv::v_store(planes[k] + i, cv::v_select(beyond, zero, from_here));
      from_here = cv::v_select(beyond, from_here, zero);
    }
    cv::v_store(planes[gradient_bins - 1] + i, from_here);
  }
#endif
  for (; i < n; ++i) {
    const float x = gx[i], y = gy[i];
    const float ratio = y / x;
    const float magnitude = std::sqrt(x * x + y * y);
    int bin = 0;
    for (int k = 0; k < gradient_bins - 1; ++k) bin += ratio >= start[k];
    for (int k = 0; k < gradient_bins; ++k) planes[k][i] = k == bin ? magnitude : 0.0f;
  }
}

// fx == 0 has a formula of its own in fy (and fx == -0 compares equal to 0):
// those lanes compare fy with the starts of that formula.
void bin_flow_row(const float* fx, const float* fy, int n, float* const* planes) {
  const float* start = flow_starts().start;
  const float* vertical = vertical_flow_starts().start;
  int i = 0;
#if CV_SIMD128
  cv::v_float32x4 starts[flow_bins - 1], vertical_starts[flow_bins - 1];
  for (int k = 0; k < flow_bins - 1; ++k) {
    starts[k] = cv::v_setall_f32(start[k]);
    vertical_starts[k] = cv::v_setall_f32(vertical[k]);
  }
  const cv::v_float32x4 zero = cv::v_setzero_f32();
  for (; i <= n - 4; i += 4) {
    const cv::v_float32x4 x = cv::v_load(fx + i);
    const cv::v_float32x4 y = cv::v_load(fy + i);
    const cv::v_float32x4 sideways = x != zero;
    const cv::v_float32x4 ratio = cv::v_select(sideways, y / x, y);
    const cv::v_float32x4 magnitude = cv::v_sqrt(x * x + y * y);
    cv::v_float32x4 from_here = magnitude;
    for (int k = 0; k < flow_bins - 1; ++k) {
      const cv::v_float32x4 beyond =
          ratio >= cv::v_select(sideways, starts[k], vertical_starts[k]);
      cv::v_store(planes[k] + i, cv::v_select(beyond, zero, from_here));
      from_here = cv::v_select(beyond, from_here, zero);
    }
    cv::v_store(planes[flow_bins - 1] + i, from_here);
  }
#endif
  for (; i < n; ++i) {
    const float x = fx[i], y = fy[i];
    const bool sideways = x != 0;
    const float ratio = sideways ? y / x : y;
    const float* s = sideways ? start : vertical;
    const float magnitude = std::sqrt(x * x + y * y);
    int bin = 0;
    for (int k = 0; k < flow_bins - 1; ++k) bin += ratio >= s[k];
    for (int k = 0; k < flow_bins; ++k) planes[k][i] = k == bin ? magnitude : 0.0f;
  }
}

namespace {

// Mat::convertTo copies when the scale is 1 within DBL_EPSILON; otherwise every
// value becomes v * float(scale) + 0.0f (which also turns -0 into +0).
void apply_scale(float* v, int n, double scale) {
  if (std::fabs(scale - 1.0) < DBL_EPSILON) return;
  const float a = static_cast<float>(scale);
  for (int i = 0; i < n; ++i) v[i] = v[i] * a + 0.0f;
}

double scale_for(double norm) { return norm > DBL_EPSILON ? 1.0 / norm : 0.0; }

}  // namespace

void normalise_l1(float* v, int n) {
  double s = 0;
  int i = 0;
  for (; i <= n - 4; i += 4)
    s += static_cast<double>(std::fabs(v[i])) + static_cast<double>(std::fabs(v[i + 1])) +
         static_cast<double>(std::fabs(v[i + 2])) + static_cast<double>(std::fabs(v[i + 3]));
  for (; i < n; ++i) s += std::fabs(v[i]);
  apply_scale(v, n, scale_for(s));
}

void normalise_l2(float* v, int n) {
  double s = 0;
  int i = 0;
  for (; i <= n - 4; i += 4) {
    const double v0 = v[i], v1 = v[i + 1], v2 = v[i + 2], v3 = v[i + 3];
    s += v0 * v0 + v1 * v1 + v2 * v2 + v3 * v3;
  }
  for (; i < n; ++i) {
    const double x = v[i];
    s += x * x;
  }
  apply_scale(v, n, scale_for(std::sqrt(s)));
}

}  // namespace orientation_bins
}  // namespace zv
