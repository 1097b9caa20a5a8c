/*
 * Turns world points into pixel positions with a disparity and back, for cameras set up from
 * configuration lists or by direct setters. A point is first moved into camera coordinates by the
 * pose, then goes either through the pinhole formulas or, when uses_proj_mats is set, through two
 * matrices. Both routes share one inside test and report an unseen point as three zeros, so a
 * third value of 0 is what tells callers that nothing was imaged. Back-projection exists for the
 * pinhole route only. The pose is held twice, as translation and as position_, and set_extrinsics
 * keeps the two in step.
 */
#include "zv_core/Camera.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/rotation.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace zv {

namespace {

using entry_list = std::vector<std::vector<double>*>;

// Raised by the operations that back-project, so that the error names them.
const char* const no_back_projection =
    "Camera::unproject() : camera uses proj mats, can't currently back project in this case.";

bool has_size(const matrix<double>& m, unsigned int rows, unsigned int cols) {
  return m.rows() == rows && m.cols() == cols;
}

// Entry `index` of a list key, or null when the key never appeared or has
// fewer entries.
const std::vector<double>* entry(configuration& cfg, const char* key, unsigned int index) {
  // An entry pointer that is itself null is returned as null too, so init treats it like an absent
  // entry.
  entry_list* list = nullptr;
  cfg.get_copy(key, list);
  if (list == nullptr || list->size() <= index) return nullptr;
  return (*list)[index];
}

// The inside test -0.5 <= u < width - 0.5, written as "u + 0.5 is not negative
// and int(u + 0.5) < width": for a non-negative a and a whole w, int(a) < w is
// a < w, which also needs no conversion of far-off (or NaN) values to int.
// Evaluated without branches: points at random places of the image would
// otherwise mispredict often in the per-particle loops.
bool inside(double u, double v, int width, int height) {
  // With width 640, u = -0.5 gives a = 0 and is inside, u = 639.4 gives 639.9 and is inside, and u
  // = 639.5 gives 640 and is outside. A NaN fails each comparison and so counts as outside.
  const double a = u + 0.5, b = v + 0.5;
  return (a >= 0) & (b >= 0) & (a < width) & (b < height);
}

// m (rows x cols) times the column h, each entry summed from 0 in column
// order, as the matrix times Vector product does.
template <unsigned int Rows, unsigned int Cols>
void multiply(const matrix<double>& m, const double (&h)[Cols], double (&out)[Rows]) {
  // The sizes are not checked, so m must be at least Rows x Cols. h is read again for each row, so
  // out must be a different array from h.
  for (unsigned int r = 0; r < Rows; ++r) {
    const double* row = m[r];
    double sum = 0;
    for (unsigned int c = 0; c < Cols; ++c) sum += row[c] * h[c];
    out[r] = sum;
  }
}

}  // namespace

Camera::Camera()
    : cx(0), cy(0), fx(0), fy(0), width(0), height(0), disp_to_dist(0), offset_x(0),
      offset_y(0), uses_proj_mats(false), position_{0, 0, 0}, positioned_(false) {}

// Delegating to the default constructor first gives zeros to the fields that init leaves alone
// when their keys are missing.
Camera::Camera(configuration& cfg) : Camera() { init(cfg, 0); }

Camera::~Camera() {}

// Copies member by member, so a new field has to be added here by hand, while the defaulted copy
// constructor picks it up by itself.
Camera& Camera::operator=(const Camera& other) {
  if (this == &other) return *this;  // the matrices refuse self-assignment
  cx = other.cx;
  cy = other.cy;
  fx = other.fx;
  fy = other.fy;
  width = other.width;
  height = other.height;
  disp_to_dist = other.disp_to_dist;
  translation = other.translation;
  rotation = other.rotation;
  inverse_rotation = other.inverse_rotation;
  extrinsics = other.extrinsics;
  projection_matrix = other.projection_matrix;
  space_transform = other.space_transform;
  offset_x = other.offset_x;
  offset_y = other.offset_y;
  uses_proj_mats = other.uses_proj_mats;
  // position_ and positioned_ have to travel with the rotations: the transforms read these two,
  // not translation.
  std::copy(other.position_, other.position_ + 3, position_);
  positioned_ = other.positioned_;
  return *this;
}

void Camera::init(configuration& cfg, unsigned int index) {
  const std::vector<double>* intrinsic = entry(cfg, "bumblebee_params", index);
  if (intrinsic) {
    // Entered as centre x|centre y|focal x|focal y|width|height|baseline, the
    // focal lengths being fractions of the image size like the centre.
    const std::vector<double>& e = *intrinsic;
    // The arguments are evaluated before the call, so an entry with fewer than 7 values throws at
    // e.at(6) or earlier, before any intrinsic has changed.
    set_camera_params(e.at(0), e.at(1), e.at(2), e.at(3), e.at(6));
    set_resolution(e.at(4), e.at(5));
  }
  const std::vector<double>* projection = entry(cfg, "camera_proj_mats", index);
  if (projection) {
    projection_matrix.set_size(3, 4);
    projection_matrix = *projection;
    uses_proj_mats = true;
    const std::vector<double>* transform = entry(cfg, "camera_space_transform", index);
    if (!transform)
      ZV_RAISE("Camera::init() : No camera_space_transform specified in config file for camera "
               << index);
    space_transform.set_size(4, 4);
    space_transform = *transform;
    const std::vector<double>* offsets = entry(cfg, "projection_offsets", index);
    if (!offsets)
      ZV_RAISE("Camera::init() : camera " << index
                                          << " was specified as using a projection matrix, but "
                                             "projection_offsets was not specified");
    if (offsets->size() != 2)
      ZV_RAISE("Camera::init() : projection offset for camera " << index << " has "
                                                                << offsets->size()
                                                                << "entries rather than 2");
    // The cast cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    offset_x = static_cast<int>((*offsets)[0]);
    offset_y = static_cast<int>((*offsets)[1]);
  }
  if (!intrinsic && !projection)
    std::cerr << "Camera::init() : camera initialised with index " << index
              << " but no cal file or set of params is specified at that index." << std::endl;
  // The pose is independent of the kind of camera: both projection routes apply it.
  const std::vector<double>* pose = entry(cfg, "extrinsic_camera_params", index);
  if (pose) set_extrinsics(*pose);
}

void Camera::set_resolution(double width, double height) {
  this->width = static_cast<int>(width);
  this->height = static_cast<int>(height);
}

void Camera::set_camera_params(double cx, double cy, double fx, double fy,
                               double disp_to_dist) {
  this->cx = cx;
  this->cy = cy;
  this->fx = fx;
  this->fy = fy;
  this->disp_to_dist = disp_to_dist;
}

void Camera::set_extrinsics(std::vector<double> e) {
  extrinsics = e;
  if (e.size() != 6) {
    std::cerr << "Error, extrinsic parameters at do not exist, or have an incorrect size "
              << e.size() << std::endl;
    return;
  }
  bool all_zero = true;
  for (double value : e) all_zero = all_zero && std::fabs(value) <= 0.0001;
  if (all_zero) {
    // Clearing the rotations makes has_extrinsics false, so the transforms then leave points
    // unchanged.
    rotation.clear();
    inverse_rotation.clear();
    translation.clear();
    positioned_ = false;
    return;
  }
  const std::vector<double> angles(e.begin(), e.begin() + 3);
  rotation = create_rotation_matrix(angles);
  inverse_rotation = create_inverse_rotation_matrix(angles);
  translation = std::vector<double>(e.begin() + 3, e.end());
  // The per-point transforms subtract or add position_, so assigning translation alone would not
  // move the camera.
  std::copy(e.begin() + 3, e.end(), position_);
  positioned_ = true;
}

std::vector<double> Camera::get_extrinsics() const { return extrinsics; }

// The result is a constant divided by d, hence its own inverse: width 640, fx 1 and disp_to_dist
// 0.1 give 64 / 32 = 2, and 64 / 2 = 32 again. d must not be 0.
double Camera::switch_disp_to_z(const double& d) const {
  return ((static_cast<double>(width) * fx) * disp_to_dist) / d;
}

// The pose transforms, shared by the public forms and the projections; kept
// in this file so that the per-point callers inline them.
namespace {

inline void world_to_camera(const matrix<double>& inverse_rotation, const double (&t)[3],
                            double& x, double& y, double& z) {
  // The camera position is subtracted before rotating; undo_extrinsic reverses this by rotating
  // first and adding the position afterwards.
  const double p[3] = {x - t[0], y - t[1], z - t[2]};
  double out[3];
  multiply<3, 3>(inverse_rotation, p, out);
  x = out[0];
  y = out[1];
  z = out[2];
}

}  // namespace

void Camera::apply_extrinsic(double& x, double& y, double& z) const {
  if (has_extrinsics()) world_to_camera(inverse_rotation, position_, x, y, z);
}

void Camera::undo_extrinsic(double& x, double& y, double& z) const {
  if (!has_extrinsics()) return;
  // The point is copied because x, y and z are both input and output.
  const double p[3] = {x, y, z};
  double out[3];
  multiply<3, 3>(rotation, p, out);
  x = out[0] + position_[0];
  y = out[1] + position_[1];
  z = out[2] + position_[2];
}

void Camera::project(double x, double y, double z, double& u, double& v, double& d) const {
  if (uses_proj_mats) {
    // The matrices are public fields, so their sizes are checked here before
    // project_through_matrices indexes them without checks of its own.
    if (!has_size(space_transform, 4, 4) || !has_size(projection_matrix, 3, 4))
      ZV_RAISE("Camera::project() : projection matrices must be 4 by 4 and 3 by 4, but are "
               << space_transform.rows() << " by " << space_transform.cols() << " and "
               << projection_matrix.rows() << " by " << projection_matrix.cols());
    project_through_matrices(x, y, z, u, v, d);
    return;
  }
  if (has_extrinsics()) world_to_camera(inverse_rotation, position_, x, y, z);
  // Operation order kept as calibrated results were produced. A point at
  // depth 1e-4 or less is computed too (the division is harmless) and then
  // answered with zeros, like one outside the image.
  const double pd = ((disp_to_dist * fx) * width) / z;
  // For width 640, fx 1 and cx 0.5, a point with x = 0.5 and z = 2 gives (0.25 + 0.5) * 640 = 480.
  const double pu = ((fx * x) / z + cx) * width;
  const double pv = ((fy * y) / z + cy) * height;
  const bool seen = (z > 0.0001) & inside(pu, pv, width, height);
  u = seen ? pu : 0;
  v = seen ? pv : 0;
  d = seen ? pd : 0;
}

void Camera::project_through_matrices(double x, double y, double z, double& u, double& v,
                                      double& d) const {
  if (has_extrinsics()) world_to_camera(inverse_rotation, position_, x, y, z);
  const double h[4] = {x, y, z, 1};
  double transformed[4], image[3];
  // space_transform is applied first and projection_matrix second; the last component of the
  // result is the divisor that yields pixels.
  multiply<4, 4>(space_transform, h, transformed);
  multiply<3, 4>(projection_matrix, transformed, image);
  if (image[2] == 0) {
    u = v = d = 0;
    return;
  }
  // The offsets come off before the inside test, so width and height bound the shifted image. For
  // example, image = (700, 300, 2) with offsets 10 and 20 gives u = 340 and v = 130.
  u = image[0] / image[2] - offset_x;
  v = image[1] / image[2] - offset_y;
  d = 1;  // visibility flag
  if (!inside(u, v, width, height)) u = v = d = 0;
}

void Camera::project(Three_d_point p, Three_d_point& out) const {
  // p is a copy, so out may be the very point that was passed in.
  project(p.x, p.y, p.z, out.x, out.y, out.z);
}

void Camera::project(double x, double y, double z, int& u, int& v, double& d) const {
  double du, dv;
  project(x, y, z, du, dv, d);
  // Since a visible du is at least -0.5 and below width - 0.5, the result stays within 0 to width
  // - 1. A half goes down: 2.5 becomes 2, while 2.6 becomes 3.
  u = static_cast<int>(du + 0.49999999);
  v = static_cast<int>(dv + 0.49999999);
}

bool Camera::back_project(double u, double v, double d, double& x, double& y,
                          double& z) const {
  // The accepted range starts at 0 and not at -0.5, so a point that project shows at u = -0.3 is
  // refused here.
  if (std::fabs(d) <= 0.0001 || d <= 0 || u < 0 || v < 0 || u >= width || v >= height) {
    x = y = z = 0;
    return false;
  }
  // Inverts the pinhole formulas, depth first because x and y scale with it: with width 640, fx 1,
  // cx 0.5 and disp_to_dist 0.1, u = 480 and d = 32 give z = 2 and x = (0.75 - 0.5) * 2 = 0.5. The
  // pose is undone last.
  z = ((disp_to_dist * fx) * width) / d;
  x = ((u / width - cx) / fx) * z;
  y = ((v / height - cy) / fy) * z;
  undo_extrinsic(x, y, z);
  return true;
}

void Camera::unproject(double u, double v, double d, double& x, double& y, double& z) const {
  if (uses_proj_mats) ZV_RAISE(no_back_projection);
  back_project(u, v, d, x, y, z);
}

void Camera::unproject(Three_d_point p, Three_d_point& out) const {
  unproject(p.x, p.y, p.z, out.x, out.y, out.z);
}

Three_d_point Camera::voxel_widths(double x, double y, double z) const {
  Three_d_point widths;
  double u, v, d;
  project(x, y, z, u, v, d);
  // Tested before the projection-matrix check, so an unseen point is answered with widths instead
  // of an exception on either kind of camera.
  if (d <= 0) return widths;
  if (uses_proj_mats) ZV_RAISE(no_back_projection);  // a seen point needs back-projection
  const double centre[3] = {u, v, d};
  for (int axis = 0; axis < 3; ++axis) {
    double total = 0;
    int valid = 0;
    for (double step : {-1.0, 1.0}) {
      double neighbour[3] = {centre[0], centre[1], centre[2]};
      neighbour[axis] += step;
      double nx, ny, nz;
      // A refused neighbour is left out of the mean: at disparity 0.8 the step to -0.2 fails, and
      // the depth width is the distance to the neighbour at 1.8 alone.
      if (!back_project(neighbour[0], neighbour[1], neighbour[2], nx, ny, nz)) continue;
      total += std::sqrt((nx - x) * (nx - x) + (ny - y) * (ny - y) + (nz - z) * (nz - z));
      ++valid;
    }
    widths[axis] = valid > 0 ? total / valid : 0;
  }
  return widths;
}

void create_camera_vector(std::vector<Camera>& cameras, configuration& cfg) {
  entry_list* list = nullptr;
  cfg.get_copy("bumblebee_params", list);
  if (list == nullptr) return;
  // The count comes from bumblebee_params alone, so longer lists under the other keys add no
  // cameras. Cameras already in the vector survive the resize and keep the values that init does
  // not set.
  cameras.resize(list->size());
  for (unsigned int i = 0; i < cameras.size(); ++i) cameras[i].init(cfg, i);
}

std::ostream& operator<<(std::ostream& os, const Camera& camera) {
  return os << "camera created from specific parameters.\n"
            << "centre position=(" << camera.cx << "," << camera.cy << ")\n"
            << "focal lengths in pixels=(" << camera.fx << "," << camera.fy << ")\n"
            << "image size=(" << camera.width << "," << camera.height << ")\n"
            << "disp_to_dist=" << camera.disp_to_dist << std::endl;
}

}  // namespace zv
