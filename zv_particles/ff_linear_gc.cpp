/*
 * Swaps the root-mean-square step of ff_gc for a mean absolute one, while set-up and gradient
 * sampling stay the base's.
 */
#include "zv_particles/ff_linear_gc.h"

#include "zv_particles/brightness_consistency_detail.h"

namespace zv {

ff_linear_gc::ff_linear_gc() {}

ff_linear_gc::ff_linear_gc(configuration& cfg, int mode) { ff_linear_gc::init(cfg, mode); }

ff_linear_gc::~ff_linear_gc() {}

void ff_linear_gc::init(configuration& cfg, int mode) { ff_gc::init(cfg, mode); }

double ff_linear_gc::calc_abs_diff(const matrix<double>& colours, const double* means) const {
  return bc_detail::mean_abs_spread(*this, colours, means);
}

double ff_linear_gc::estimate_fitness(void* inputs, std::vector<float>*, double) {
  // Must run first: it leaves the column means in mean_scratch, which the next line reads.
  const matrix<double>& colours = sample_gradients(inputs);
  return calc_abs_diff(colours, mean_scratch.data());
}

}  // namespace zv
