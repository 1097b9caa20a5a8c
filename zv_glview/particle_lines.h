#ifndef ZV_GLVIEW_PARTICLE_LINES_H
#define ZV_GLVIEW_PARTICLE_LINES_H

#include <vector>

// One 6-D particle (x, y, z, dx, dy, dz) as a flow line in the unit cube centred
// on the origin. Positions are normalised by the bounds of dimensions 0-2 and the
// motion by the same position ranges; lit lines square the flow (keeping its
// sign). The divisor is the float 0.3 taken to double, and the arithmetic is in
// double, as the recorded videos were drawn.
inline void particle_line(const float* p, const std::vector<double>& lower, const std::vector<double>& upper,
                          bool lit, float from[3], float to[3]) {
  const double divisor = 0.3f;
  for (int k = 0; k < 3; ++k) {
    const double range = upper[k] - lower[k];
    const double start = (p[k] - lower[k]) / range - 0.5;
    const double a = p[3 + k] / range;
    const double flow = lit ? (a < 0.0 ? -a * a : a * a) : a;
    from[k] = static_cast<float>(start);
    to[k] = static_cast<float>(start + flow / divisor);
  }
}

#endif
