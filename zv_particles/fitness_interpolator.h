#ifndef ZV_PARTICLES_FITNESS_INTERPOLATOR_H
#define ZV_PARTICLES_FITNESS_INTERPOLATOR_H

#include "zv_particles/fitness_function.h"

#include <vector>

namespace zv {

// A precomputed fitness landscape: a tensor<double> sampled on a regular grid
// over the particle bounds (grid point j of dimension i at lower_i + j (upper_i -
// lower_i) / (n_i - 1)), read by multilinear interpolation between the 2^d grid
// points around a hypothesis.
//
// The interpolation is its own operation, over double hypotheses, with the table
// as input. The interface's estimate_fitness (float hypotheses) is not
// overridden: through fitness_function every hypothesis scores 0.0.
class fitness_interpolator : public fitness_function {
 public:
  fitness_interpolator();
  // mode 0 reads the value_ keys, 1 the object_ keys.
  fitness_interpolator(configuration& cfg, int mode);
  ~fitness_interpolator() override;

  // Reads the hypothesis dimension count and keeps the configuration's own bound
  // lists (not owned). Another mode is reported and nothing is read.
  void init(configuration& cfg, int mode) override;

  using fitness_function::estimate_fitness;
  // `table` points to the caller's tensor<double> with one dimension per
  // hypothesis dimension; dt is not read. Size mismatches are reported on
  // standard error and the computation goes on; a missing size, bound or
  // hypothesis entry raises std::out_of_range, a grid point outside the table
  // the table's error. Missing bounds or table, and equal bounds (no grid
  // position), raise exception_l.
  double estimate_fitness(void* table, std::vector<double>* hypothesis, double dt);

  int hypothesis_dimensions;
  std::vector<double>* upper_bounds;  // the configuration's
  std::vector<double>* lower_bounds;  // the configuration's
};

}  // namespace zv

#endif
