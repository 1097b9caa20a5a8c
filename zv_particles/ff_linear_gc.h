#ifndef ZV_PARTICLES_FF_LINEAR_GC_H
#define ZV_PARTICLES_FF_LINEAR_GC_H

#include "zv_particles/ff_gc.h"

namespace zv {

// ff_gc with the occlusion-weighted mean absolute deviation in place of the
// root-mean-square spread; a cost.
class ff_linear_gc : public ff_gc {
 public:
  ff_linear_gc();
  ff_linear_gc(configuration& cfg, int mode);
  ~ff_linear_gc() override;

  void init(configuration& cfg, int mode) override;
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;
  // (sum of w |t - mean|) / (sum of w) over the valid entries; no weight: 0.0.
  double calc_abs_diff(const matrix<double>& colours, const double* means) const;
};

}  // namespace zv

#endif
