/*
 * Scores brightness consistency as a mean absolute spread by handing this object to the shared
 * helpers, with the base's scaling, sampling and weighting state.
 */
#include "zv_particles/ff_linear_bc.h"

#include "zv_particles/brightness_consistency_detail.h"

namespace zv {

ff_linear_bc::ff_linear_bc() {}

ff_linear_bc::ff_linear_bc(configuration& cfg, int mode) { ff_linear_bc::init(cfg, mode); }

ff_linear_bc::~ff_linear_bc() {}

double ff_linear_bc::calc_abs_diff(const matrix<double>& colours, const double* means) const {
  return bc_detail::mean_abs_spread(*this, colours, means);
}

double ff_linear_bc::estimate_fitness(void* inputs, std::vector<float>*, double) {
  // Needed only as an out argument; its value is dropped.
  bool seen = true;
  return bc_detail::colour_spread<bc_detail::spread_kind::mean_abs>(*this, inputs, false, false, seen);
}

}  // namespace zv
