#ifndef ZV_PARTICLES_FF_OFC_H
#define ZV_PARTICLES_FF_OFC_H

#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_smoothing/kernel_filter.h"

namespace zv {

// Optical-flow constraint, a cost: per camera, with the derivatives gx, gy of
// the scored frame at the particle's previous-frame projection (x1, y1) and its
// displacement to the scored-frame projection (x0, y0), the terms
// gy (x0 - x1), gx (y0 - y1) and I_scored(x1, y1) - I_previous(x1, y1); the
// result is |sum of every term over every camera| (terms of opposite sign in
// different cameras cancel). Each displacement is weighed by the response
// across it, as the stored results were computed. No means, averages, occlusion
// weights or normalisation. init is the base's; the kernels are fixed.
class ff_ofc : public fitness_function_brightness_consistency {
 public:
  ff_ofc();
  ff_ofc(configuration& cfg, int mode);
  ~ff_ofc() override;

  void init(configuration& cfg, int mode) override;
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;

  // Fills the three terms of camera row frame + camera * frames_per_cam from
  // slot 0 (returns 3); other slots only mark entries 0 and 1 (returns 0). A
  // projection marked not visible, in either frame, leaves the row unsampled.
  // The scored-frame position is rounded to the nearest pixel for the bounds
  // test; the intensity difference reads both images at (x1, y1) unclamped.
  int read_colours(matrix<double>& colours, std::vector<cv::Mat>* images, unsigned int camera, int frame);
  // |sum of the valid entries|; `means` is not read.
  double calc_ofc(const matrix<double>& colours, const double* means) const;

  Kernel_filter y_derivative;  // "-0.25|0|0.25|-0.5|0|0.5|-0.25|0|0.25"
  Kernel_filter x_derivative;  // "-0.25|-0.5|-0.25|0|0|0|0.25|0.5|0.25"
};

}  // namespace zv

#endif
