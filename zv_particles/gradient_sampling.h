#ifndef ZV_PARTICLES_GRADIENT_SAMPLING_H
#define ZV_PARTICLES_GRADIENT_SAMPLING_H

// What the gradient and flow-constraint scorers share: their two fixed
// derivative kernels and the 3x3 neighbourhood the kernels are applied to.

#include "zv_core/IplImage_overloads.h"
#include "zv_smoothing/kernel_filter.h"

#include <opencv2/core/mat.hpp>

namespace zv {

// Builds the two kernels from private configurations, so the run's
// kernel_width and kernel_vals never reach them. y_derivative differs along
// the second (row) coordinate, x_derivative along the first (column).
void build_derivative_filters(Kernel_filter& y_derivative, Kernel_filter& x_derivative);

// The 3x3 neighbourhood of (xc, yc): grid[a * 3 + b] is the float channel mean
// of bilinear samples at column xc + a - 1 and row yc + b - 1, each clamped into
// the image (fractions kept), so the first kernel coordinate is the column.
inline void sample_neighbourhood(const cv::Mat& img, double xc, double yc, float grid[9]) {
  const int channels = img.channels();
  const float divisor = static_cast<float>(channels);
  for (int a = 0; a < 3; ++a) {
    double u = xc + a - 1;
    if (u < 0) u = 0;
    if (!(u < img.cols)) u = img.cols - 1;
    for (int b = 0; b < 3; ++b) {
      double v = yc + b - 1;
      if (v < 0) v = 0;
      if (!(v < img.rows)) v = img.rows - 1;
      float sum = 0.0f;
      for (int k = 0; k < channels; ++k) sum += static_cast<float>(interp_pix(img, u, v, k));
      grid[a * 3 + b] = sum / divisor;
    }
  }
}

}  // namespace zv

#endif
