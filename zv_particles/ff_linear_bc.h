#ifndef ZV_PARTICLES_FF_LINEAR_BC_H
#define ZV_PARTICLES_FF_LINEAR_BC_H

#include "zv_particles/fitness_function_brightness_consistency.h"

namespace zv {

// Brightness consistency as a cost: the occlusion-weighted mean absolute
// deviation of the sampled channel values about their means (0 = perfectly
// consistent). No visibility test: whatever was sampled counts (nothing
// sampled: 0.0), and g_particle_colours is not touched. init is the base's.
class ff_linear_bc : public fitness_function_brightness_consistency {
 public:
  ff_linear_bc();
  ff_linear_bc(configuration& cfg, int mode);
  ~ff_linear_bc() override;

  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;
  // (sum of w |t - mean|) / (sum of w) over the valid elements; no weight: 0.0.
  double calc_abs_diff(const matrix<double>& colours, const double* means) const;
};

}  // namespace zv

#endif
