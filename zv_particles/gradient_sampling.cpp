/*
 * Fills two kernel filters with fixed 3x3 central-difference weights, smoothed 1:2:1 across the
 * difference; the second weight list is the first one transposed.
 */
#include "zv_particles/gradient_sampling.h"

#include "zv_core/configuration.h"

namespace zv {

void build_derivative_filters(Kernel_filter& y_derivative, Kernel_filter& x_derivative) {
  configuration rows, columns;
  rows.set_param("kernel_width", "3");
  rows.set_param("kernel_vals", "-0.25|0|0.25|-0.5|0|0.5|-0.25|0|0.25");
  columns.set_param("kernel_width", "3");
  columns.set_param("kernel_vals", "-0.25|-0.5|-0.25|0|0|0|0.25|0.5|0.25");
  y_derivative.init(rows);
  x_derivative.init(columns);
}

}  // namespace zv
