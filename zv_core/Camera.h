#ifndef ZV_CORE_CAMERA_H
#define ZV_CORE_CAMERA_H

#include "zv_core/Three_d_point.h"
#include "zv_core/Vector.h"
#include "zv_core/matrix.h"

#include <ostream>
#include <vector>

namespace zv {

class configuration;

// A calibrated camera. Image positions are pixels: u along the width (columns),
// v along the height (rows), pixel centres at whole numbers; a position is
// inside when -0.5 <= u < width - 0.5 and -0.5 <= v < height - 0.5.
// Disparity is positive in front of the camera; depth = width * fx *
// disp_to_dist / disparity. Projection answers (0, 0, 0) for every point it
// cannot image.
//
// The projection operations are const, keep no state and allocate nothing, so
// one camera may serve several threads while nobody changes it.
class Camera {
 public:
  Camera();  // every number 0, no pose, no projection matrices
  explicit Camera(configuration& cfg);  // then init(cfg, 0)
  Camera(const Camera& other) = default;
  virtual ~Camera();
  Camera& operator=(const Camera& other);

  // Loads camera `index` from the keys bumblebee_params, camera_proj_mats,
  // camera_space_transform, projection_offsets and extrinsic_camera_params.
  // Nothing is reset first: what the keys do not set keeps its value. A
  // projection-matrix camera without its transform or offsets raises
  // exception_l; a bumblebee_params entry of fewer than 7 values raises
  // std::out_of_range. An index no key covers is reported on standard error.
  void init(configuration& cfg, unsigned int index);

  void set_resolution(double width, double height);  // truncated to int
  void set_camera_params(double cx, double cy, double fx, double fy, double disp_to_dist);
  // Six values: angles about z, x, y in degrees, then the camera position. All
  // within 1e-4 of 0 removes the pose; another count is reported on standard
  // error and keeps the old pose (the values are stored all the same).
  void set_extrinsics(std::vector<double> e);
  std::vector<double> get_extrinsics() const;

  // Disparity to depth, and by the same formula depth to disparity.
  double switch_disp_to_z(const double& d) const;

  // World point to (u, v, disparity). On a projection-matrix camera the third
  // value is 1 for a visible point (a flag, not a disparity).
  void project(double x, double y, double z, double& u, double& v, double& d) const;
  void project(Three_d_point p, Three_d_point& out) const;  // into out.x, y, z only
  // The double form with u and v rounded as int(value + 0.49999999).
  void project(double x, double y, double z, int& u, int& v, double& d) const;

  // (u, v, disparity) to the world point; (0, 0, 0) for a disparity at most
  // 1e-4 or a position outside [0, width) x [0, height). A projection-matrix
  // camera raises exception_l.
  void unproject(double u, double v, double d, double& x, double& y, double& z) const;
  void unproject(Three_d_point p, Three_d_point& out) const;

  // World to camera coordinates and back, in place; no change without a pose.
  void apply_extrinsic(double& x, double& y, double& z) const;
  void undo_extrinsic(double& x, double& y, double& z) const;

  // World size of one step in u (x), in v (y) and in disparity (z) at the world
  // point: per axis, the mean distance from the point to the back-projections of
  // its two neighbours (+-1 step) that back-project; 0 for an axis where
  // neither does, and all 0 for a point the camera does not see. A
  // projection-matrix camera that sees the point raises exception_l.
  Three_d_point voxel_widths(double x, double y, double z) const;

  double cx, cy;  // principal point, fractions of width and height
  double fx, fy;  // focal lengths, fractions of width and height
  int width, height;  // pixels
  double disp_to_dist;
  // The pose: change it through set_extrinsics (or init), which also keeps the
  // copy of the translation that the per-point transforms read.
  Vector translation;               // camera position in the world; 3 or empty
  matrix<double> rotation;          // camera to world, 3x3 or empty
  matrix<double> inverse_rotation;  // world to camera, 3x3 or empty
  std::vector<double> extrinsics;   // as last given to set_extrinsics
  matrix<double> projection_matrix;  // P, 3x4 or empty
  matrix<double> space_transform;    // S, 4x4 or empty
  int offset_x, offset_y;  // pixels subtracted after projecting through P
  bool uses_proj_mats;

 private:
  // A pose is set exactly when both rotations are 3x3 and the translation has 3
  // elements (then copied into `position_`).
  bool has_extrinsics() const {
    return positioned_ && rotation.rows() == 3 && rotation.cols() == 3 &&
           inverse_rotation.rows() == 3 && inverse_rotation.cols() == 3;
  }
  // Needs S 4x4 and P 3x4.
  void project_through_matrices(double x, double y, double z, double& u, double& v,
                                double& d) const;
  // unproject on a camera without projection matrices, also telling whether
  // the input was accepted.
  bool back_project(double u, double v, double d, double& x, double& y, double& z) const;

  // `translation` as plain numbers: Vector's checked access is a library call,
  // too slow for the per-particle projections.
  double position_[3];
  bool positioned_;
};

// One camera per bumblebee_params entry, camera i loaded with index i; the
// vector is left alone when the key was never given.
void create_camera_vector(std::vector<Camera>& cameras, configuration& cfg);

// Five lines: the origin, centre, focal lengths, image size and disp_to_dist.
std::ostream& operator<<(std::ostream& os, const Camera& camera);

}  // namespace zv

#endif
