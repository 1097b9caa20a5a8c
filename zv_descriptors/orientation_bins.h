#ifndef ZV_DESCRIPTORS_ORIENTATION_BINS_H
#define ZV_DESCRIPTORS_ORIENTATION_BINS_H

// Per-pixel orientation binning and histogram normalisation shared by the
// gradient (RHOG) and flow (RHOF) descriptors.
//
// Stored descriptors and the classifiers trained on them depend on the exact
// single- and double-precision steps of the angle, so the reference functions
// below keep them literally. The row functions give the same bins without a
// per-pixel atan: the bin is a monotonic function of the float ratio y / x, so
// it is decided by comparing that ratio with per-bin thresholds found once by
// bisection over the float values against the reference itself (the tests
// compare the two over every Sobel pair an 8-bit image can give).

namespace zv {
namespace orientation_bins {

constexpr int gradient_bins = 8;
constexpr int flow_bins = 10;

// 180 / pi rounded to float, as the angles have always been scaled.
constexpr double degrees_per_radian = 57.2957763671875;

// Gradient angle in degrees in [0, 180]: atanf(gy / gx) in float, scaled, + 90;
// for gx == 0, atan(gy / 0.00001) in double, scaled, rounded to float, + 90.
float gradient_angle(int gx, int gy);
// trunc(angle / 22), at most 7: 22-degree bins, bin 7 from 154 to 180 degrees.
int gradient_bin(int gx, int gy);

// Flow angle in degrees in [0, 180]: atanf(fy / fx) in float, scaled, + 90;
// for fx == 0, atan(fy / (fx + 0.00001)) in double, scaled, rounded to float, + 90.
float flow_angle(float fx, float fy);
// trunc(angle / 18), at most 9: 18-degree bins, bin 9 from 162 to 180 degrees.
int flow_bin(float fx, float fy);

// One row of Sobel derivatives into all 8 orientation planes: plane k receives
// sqrtf(gx^2 + gy^2) where gradient_bin(gx, gy) == k and 0 elsewhere, so the
// planes need no clearing first. `planes` holds 8 row pointers of n floats.
void bin_gradient_row(const short* gx, const short* gy, int n, float* const* planes);

// The same for one row of flow into the 10 flow planes (flow_bin, sqrtf(fx^2 + fy^2)).
void bin_flow_row(const float* fx, const float* fy, int n, float* const* planes);

// In place, with exactly the arithmetic of cv::normalize(v, v, 1, 0, NORM_L1)
// and NORM_L2 on a float row: the norm accumulated in double in OpenCV's order,
// a norm up to DBL_EPSILON giving zeros, the scale 1 / norm applied in float.
// Avoids a cv::Mat header and a dispatch per 8-value cell.
void normalise_l1(float* v, int n);
void normalise_l2(float* v, int n);

}  // namespace orientation_bins
}  // namespace zv

#endif
