#ifndef ZV_PARTICLES_FF_GC_H
#define ZV_PARTICLES_FF_GC_H

#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_smoothing/kernel_filter.h"

namespace zv {

// Gradient consistency, a cost: at every image an estimate reads, the vertical
// and horizontal derivative of the 3x3 neighbourhood around the particle's
// scaled projection; the result is the base's occlusion-weighted
// root-mean-square spread of the derivatives about their means (larger = less
// consistent; nothing sampled: 0.0). No visibility test, g_particle_colours
// untouched. init is the base's; the kernels are fixed at construction.
class ff_gc : public fitness_function_brightness_consistency {
 public:
  ff_gc();
  ff_gc(configuration& cfg, int mode);
  ~ff_gc() override;

  void init(configuration& cfg, int mode) override;
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;

  // Row frame + camera * frames_per_cam: column 0 the y_derivative response,
  // column 1 the x_derivative response (a computed -1.0 stored as -1.001);
  // returns 2, or 0 for a not-visible projection outside the image. Inside
  // means 0 <= x < columns and 0 <= y < rows.
  int read_colours(matrix<double>& colours, std::vector<cv::Mat>* images, unsigned int camera, int frame);

  Kernel_filter y_derivative;  // "-0.25|0|0.25|-0.5|0|0.5|-0.25|0|0.25"
  Kernel_filter x_derivative;  // "-0.25|-0.5|-0.25|0|0|0|0.25|0.5|0.25"

 protected:
  // Samples the slots and forms the column means; returns the colour matrix.
  const matrix<double>& sample_gradients(void* inputs);
};

}  // namespace zv

#endif
