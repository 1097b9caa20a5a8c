#ifndef ZV_CORE_ROTATION_H
#define ZV_CORE_ROTATION_H

// Rotation matrices from three Euler angles in degrees: angles[0] about z
// (roll), angles[1] about x (pitch), angles[2] about y (yaw).
//
// Stored calibrations and results were produced with these exact operations,
// so the constant and the order of every product are kept as they are:
// degrees become ((g / 360) * 2) * pi with pi the single-precision value
// 3.1415927410125732, and R = (Ry * Rx) * Rz.

#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"

#include <cmath>
#include <vector>

namespace zv {

namespace rotation_detail {

// float(pi) widened to double.
constexpr double pi_single = 3.1415927410125732;

template <typename T>
matrix<T> filled_3x3(const T (&values)[9]) {
  matrix<T> m;
  m.set_size(3, 3);
  for (unsigned int r = 0; r < 3; ++r)
    for (unsigned int c = 0; c < 3; ++c) m.set(r, c, values[3 * r + c]);
  return m;
}

template <typename T>
matrix<T> about_z(T r) {
  const T c = std::cos(r), s = std::sin(r);
  const T v[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  return filled_3x3(v);
}

template <typename T>
matrix<T> about_x(T r) {
  const T c = std::cos(r), s = std::sin(r);
  const T v[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  return filled_3x3(v);
}

template <typename T>
matrix<T> about_y(T r) {
  const T c = std::cos(r), s = std::sin(r);
  const T v[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  return filled_3x3(v);
}

}  // namespace rotation_detail

// Camera to world rotation R = (Ry(a2) * Rx(a1)) * Rz(a0).
template <typename T>
const matrix<T> create_rotation_matrix(const std::vector<T>& angles) {
  using namespace rotation_detail;
  if (angles.size() != 3)
    ZV_RAISE("create_rotation_matrix : Can't create a 3d rotation matrix from a set of angles "
             "with size not 3. Size was: "
             << angles.size());
  auto radians = [](T g) { return ((g / 360) * 2) * pi_single; };
  return (about_y(radians(angles[2])) * about_x(radians(angles[1]))) *
         about_z(radians(angles[0]));
}

// World to camera rotation (Rz(-a0) * Rx(-a1)) * Ry(-a2), the transpose of R.
template <typename T>
const matrix<T> create_inverse_rotation_matrix(const std::vector<T>& angles) {
  using namespace rotation_detail;
  if (angles.size() != 3)
    ZV_RAISE("create_inverse_rotation_matrix : Can't create a 3d rotation matrix from a set of "
             "angles with size not 3. Size was: "
             << angles.size());
  auto negated_radians = [](T g) { return (g / 360) * (-2) * pi_single; };
  return (about_z(negated_radians(angles[0])) * about_x(negated_radians(angles[1]))) *
         about_y(negated_radians(angles[2]));
}

}  // namespace zv

#endif
