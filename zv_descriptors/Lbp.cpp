/*
 * Precomputes where the circle samples of a binary pattern lie, so that the per-pixel templates in
 * the header do table lookups in place of trigonometry. The constructors store the settings and
 * leave all four tables null; initialise_lbp then builds them from samples, radius, channels,
 * row_step and interpolate. A later change to one of those fields takes effect in the tables when
 * initialise_lbp runs again, which first frees the old ones.
 */
#include "zv_descriptors/Lbp.h"

#include "zv_core/framework_utils.h"

#include <cmath>

namespace zv {

Lbp::Lbp() : Lbp(8, 1.0, 3, 8, 0) {}

Lbp::Lbp(int samples, double radius, int channels, int depth, int row_step)
    : Lbp(samples, radius, channels, depth, row_step, 0, 0, 0) {}

Lbp::Lbp(int samples, double radius, int channels, int depth, int row_step, int interpolate, int uniform,
         int rotationally_invariant)
    : interpolate(interpolate),
      uniform(uniform),
      depth(depth),
      top_bit(ipow(2, samples - 1)),
      channels(channels),
      radius(radius),
      samples(samples),
      rotationally_invariant(rotationally_invariant),
      row_step(row_step),
      offsets(nullptr),
      fractions(nullptr),
      element_offsets_(nullptr),
      direct_(nullptr) {}

Lbp::~Lbp() {
  delete[] offsets;
  delete[] fractions;
  delete[] element_offsets_;
  delete[] direct_;
}

void Lbp::initialise_lbp() {
  delete[] offsets;
  delete[] fractions;
  delete[] element_offsets_;
  delete[] direct_;
  offsets = new std::pair<int, int>[samples];
  fractions = new std::pair<double, double>[samples];
  element_offsets_ = new std::ptrdiff_t[samples];
  direct_ = new bool[samples];
  // The truncated constant is kept: it leaves the samples on the axes a few
  // 1e-9 off, which the stored descriptors reflect.
  const double step = 6.2831853 / samples;
  for (int i = 0; i < samples; ++i) {
    const double theta = i * step;
    const double X = radius * std::cos(theta);
    const double Y = radius * std::sin(theta);
    int xo = static_cast<int>(X);
    int yo = static_cast<int>(Y);
    double dx = X - xo;
    double dy = Y - yo;
    if (dx > -1e-10 && dx < 1e-10) dx = 0;
    if (dy > -1e-10 && dy < 1e-10) dy = 0;
    // With 8 samples and radius 1, sample 3 has X = -0.7071: the cast gives xo = 0 and dx =
    // -0.7071, and interpolation moves that to xo = -1, dx = 0.2929, so both weights are
    // non-negative. Without interpolation sample 1 (X = 0.7071) rounds to xo = 1, and dx = -0.2929
    // is stored but not used for reading.
    if (interpolate) {
      if (X < 0 && dx != 0) {
        --xo;
        dx += 1;
      }
      if (Y < 0 && dy != 0) {
        --yo;
        dy += 1;
      }
    } else {
      if (dx >= 0.5) {
        ++xo;
        dx -= 1;
      } else if (dx <= -0.5) {
        --xo;
        dx += 1;
      }
      if (dy >= 0.5) {
        ++yo;
        dy -= 1;
      } else if (dy <= -0.5) {
        --yo;
        dy += 1;
      }
    }
    offsets[i] = std::make_pair(xo * channels, yo);
    fractions[i] = std::make_pair(dx, dy);
    // Folding both parts into one distance saves a multiplication per sample and pixel: base point
    // (1, 1) with 3 channels and a row step of 1920 gives 3 + 1920 = 1923.
    element_offsets_[i] = static_cast<std::ptrdiff_t>(xo) * channels + static_cast<std::ptrdiff_t>(yo) * row_step;
    direct_[i] = !interpolate || (dx == 0 && dy == 0);
  }
}

}  // namespace zv
