/*
 * Scores a hypothesis by reading a precomputed table between its grid points. init picks the key
 * prefix from the mode and keeps pointers to the configuration's bound lists, which must therefore
 * outlive this object. estimate_fitness turns each hypothesis value into a fractional grid
 * position, collects the table values at the surrounding corners and folds them together one
 * dimension at a time until a single value is left. It changes no member, so calls do not
 * influence one another.
 */
#include "zv_particles/fitness_interpolator.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/tensor.h"

#include <climits>
#include <cmath>
#include <iostream>
#include <memory>

namespace zv {

fitness_interpolator::fitness_interpolator()
    : hypothesis_dimensions(0), upper_bounds(nullptr), lower_bounds(nullptr) {}

fitness_interpolator::fitness_interpolator(configuration& cfg, int mode) : fitness_interpolator() {
  init(cfg, mode);
}

fitness_interpolator::~fitness_interpolator() {}

void fitness_interpolator::init(configuration& cfg, int mode) {
  if (mode != 0 && mode != 1) {
    std::cerr << "unrecognised mode type when creating fitness_interpolator: " << mode << std::endl;
    return;
  }
  const std::string p = mode == 0 ? "value_" : "object_";
  cfg.get_copy(p + "hypothesis_dimensions", hypothesis_dimensions);
  cfg.get_copy(p + "particle_upper_bounds", upper_bounds);
  cfg.get_copy(p + "particle_lower_bounds", lower_bounds);
}

double fitness_interpolator::estimate_fitness(void* table, std::vector<double>* hypothesis, double) {
  if (table == nullptr || hypothesis == nullptr)
    ZV_RAISE("fitness_interpolator::estimate_fitness() : " << (table == nullptr ? "no fitness table" : "no hypothesis")
                                                           << " was passed");
  if (upper_bounds == nullptr || lower_bounds == nullptr)
    ZV_RAISE("fitness_interpolator::estimate_fitness() : the particle bounds are not set, the interpolation needs "
             "both the upper and the lower bound lists");
  tensor<double>& values = *static_cast<tensor<double>*>(table);
  const int d = hypothesis_dimensions;
  const size_t m = hypothesis->size();
  if (d < 0 || static_cast<size_t>(d) != m)
    std::cerr << "Mismatch between hypothesis input size (" << m << ") and specified number of hypothesis dimensions ("
              << d << ")" << std::endl;
  if (d != values.get_dimensions())
    std::cerr << "Mismatch between hypothesis dimensions (" << m << ") and dimensions of measurement tensor("
              << values.get_dimensions() << ")" << std::endl;
  const std::vector<int> sizes = values.get_sizes();

  // Fractional grid positions. With bounds 0 and 10 and 11 grid points, the value 3.25 gives 10 *
  // 3.25 / 10 = 3.25, that is, a quarter of the way from point 3 to point 4.
  std::vector<double> grid(m);
  for (size_t i = 0; i < m; ++i) {
    const double lo = lower_bounds->at(i), hi = upper_bounds->at(i);
    const double p = (sizes.at(i) - 1) * (hypothesis->at(i) - lo) / (hi - lo);
    // Equal bounds give no grid position; a position past the int range cannot
    // be a grid point of any table. Only the positions of the d interpolated
    // dimensions are used.
    if (static_cast<int>(i) < d && (!std::isfinite(p) || std::fabs(p) >= static_cast<double>(INT_MAX)))
      ZV_RAISE("fitness_interpolator::estimate_fitness() : hypothesis value " << hypothesis->at(i) << " of dimension "
                                                                              << i << " has no grid position between "
                                                                              << "the bounds " << lo << " and " << hi);
    grid[i] = p;
  }
  const size_t dims = d > 0 ? static_cast<size_t>(d) : 0;
  std::vector<double> fraction(dims);
  for (size_t i = 0; i < dims; ++i) fraction[i] = grid.at(i) - static_cast<int>(grid.at(i));

  // Corner c takes the upper grid point of dimension i when bit i is set.
  std::unique_ptr<std::vector<double>> corners(new std::vector<double>());
  // The upper point is found by adding just under 1 before truncating, so a position exactly on a
  // grid point gives that point twice. At the last point of 11, 10 + 0.99999999 truncates to 10,
  // and index 11 is never asked for.
  std::vector<int> index(dims);
  // Two dimensions give 4 corners in the order (low, low), (high, low), (low, high), (high, high).
  // Neighbours in the list differ in dimension 0, which is why the folding has to start there.
  const int count = ipow(2, d);
  for (int c = 0; c < count; ++c) {
    for (size_t i = 0; i < dims; ++i)
      index[i] = (c >> i) & 1 ? static_cast<int>(grid[i] + 0.99999999) : static_cast<int>(grid[i]);
    corners->push_back(values[index]);
  }
  // Each step interpolates along dimension i (the lowest bit) and halves the list.
  for (size_t i = 0; i < dims; ++i) corners.reset(linear_interpolate(corners.get(), fraction[i]));
  // One value is left after d halvings. With d = 0 the list starts with one corner and is not
  // folded at all.
  return corners->at(0);
}

}  // namespace zv
