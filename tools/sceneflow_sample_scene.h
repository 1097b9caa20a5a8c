#ifndef ZV_TOOLS_SCENEFLOW_SAMPLE_SCENE_H
#define ZV_TOOLS_SCENEFLOW_SAMPLE_SCENE_H

// The synthetic scene of the bundled scene-flow sample, shared by its generator
// and by the tests that score estimates against it: a textured plane tilted in
// depth, z = 200 + 0.4 x, whose top edge lies below the image's top rows (which
// see nothing), moving rigidly by T every frame. Lengths are in centimetres, so
// that a particle's depth misfit in the filter's structure cue, exp(-|dz|), is
// felt at the scale of the motion. Two cameras with the sample's calibration:
// camera 0 at the origin, camera 1 10 to its right, so that a point at depth z
// has stereo disparity width * 10 / z (1600 / z at 160 x 120). Disparity has no
// unit: the images, disparity maps and image-plane ground truth are those of the
// same scene in metres.
//
// Everything is computed from the scene itself, never from stored files, so a
// test at a small size scores against the same geometry the sample holds.

#include "zv_core/matrix.h"
#include "zv_core/tensor.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zv_sample {

struct point3 {
  double x, y, z;
};

class sceneflow_scene {
 public:
  explicit sceneflow_scene(int width = 160, int height = 120) : width(width), height(height) {}

  int width, height;
  int frames = 4;
  int supersampling = 4;  // per axis
  // The calibration, as bumblebee_params gives it (cx|cy|fx|fy|width|height|disp_to_dist).
  double cx = 0.5, cy = 0.5, fx = 1.0, fy = 1.333333, disp_to_dist = 10;
  double baseline = 10;  // camera 1's position along x, cm
  // The plane at frame 0: z = plane_z + plane_slope * x, for y >= top_y (cm).
  double plane_z = 200, plane_slope = 0.4, top_y = -50;
  point3 motion{2, -1, -5};  // T, cm per frame

  std::string bumblebee_params() const {
    return "0.5|0.5|1.0|1.333333|" + std::to_string(width) + "|" + std::to_string(height) + "|10";
  }

  // The scene's lengths in a unit of `unit` cm (1: centimetres, the scene's own).
  struct lengths {
    double disp_to_dist, baseline, plane_z, top_y;
    point3 motion;
  };
  lengths in_units_of(double unit) const {
    return {disp_to_dist / unit, baseline / unit, plane_z / unit, top_y / unit,
            point3{motion.x / unit, motion.y / unit, motion.z / unit}};
  }

  // Camera `camera`'s projection without its image test: the formula of the
  // system's cameras (operation order included), so a point projects exactly
  // where the scoring finds it. `p` in cm.
  void project(int camera, const point3& p, double& u, double& v, double& d) const {
    project(in_units_of(1), camera, p, u, v, d);
  }
  bool inside(double u, double v) const { return u >= -0.5 && u < width - 0.5 && v >= -0.5 && v < height - 0.5; }

  // The point of the plane at `frame` seen through image position (u, v) of
  // `camera`, and where that point was at frame 0 (texture coordinates), in cm.
  // False for a ray that misses the plane.
  bool intersect(int camera, int frame, double u, double v, point3& p, point3& p0) const {
    return intersect(in_units_of(1), camera, frame, u, v, p, p0);
  }

  // The same two with the lengths in another unit (`s` from in_units_of).
  void project(const lengths& s, int camera, const point3& p, double& u, double& v, double& d) const {
    const double x = p.x - (camera == 1 ? s.baseline : 0.0);
    d = ((s.disp_to_dist * fx) * width) / p.z;
    u = ((fx * x) / p.z + cx) * width;
    v = ((fy * p.y) / p.z + cy) * height;
  }
  bool intersect(const lengths& s, int camera, int frame, double u, double v, point3& p, point3& p0) const {
    const double ox = camera == 1 ? s.baseline : 0.0;
    const double dx = (u / width - cx) / fx, dy = (v / height - cy) / fy;  // ray (dx, dy, 1)
    const double tx = frame * s.motion.x, ty = frame * s.motion.y, tz = frame * s.motion.z;
    // (t) - tz = plane_z + plane_slope * (ox + t dx - tx)
    const double denominator = 1.0 - plane_slope * dx;
    if (denominator <= 1e-9) return false;
    const double t = (s.plane_z + plane_slope * (ox - tx) + tz) / denominator;
    if (t <= 0) return false;
    p = point3{ox + t * dx, t * dy, t};
    p0 = point3{p.x - tx, p.y - ty, p.z - tz};
    return p0.y >= s.top_y;
  }

  // The plane's colour (B, G, R) at texture coordinates: a few sinusoids, smooth
  // at the pixel scale, different per channel so each channel has texture
  // (wavelengths in cm).
  static cv::Vec3d colour(const point3& p0) {
    const double k = 2.0 * 3.14159265358979323846;
    const double r = 128 + 60 * std::sin(k * p0.x / 17 + 0.3) + 40 * std::sin(k * (p0.x + p0.y) / 29);
    const double g = 128 + 60 * std::sin(k * p0.y / 13 + 1.1) + 40 * std::sin(k * (p0.x - p0.y) / 37);
    const double b = 128 + 50 * std::sin(k * (0.6 * p0.x + 0.8 * p0.y) / 21 + 2.0) + 40 * std::cos(k * p0.x / 41);
    return cv::Vec3d(b, g, r);
  }

  // Camera `camera`'s 8-bit BGR image of `frame`: each pixel the mean of
  // supersampling^2 rays spread evenly over it, black where a ray misses.
  cv::Mat render(int frame, int camera) const {
    cv::Mat image(height, width, CV_8UC3);
    const int n = supersampling;
    for (int v = 0; v < height; ++v)
      for (int u = 0; u < width; ++u) {
        cv::Vec3d sum(0, 0, 0);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            point3 p, p0;
            if (intersect(camera, frame, u + (j + 0.5) / n - 0.5, v + (i + 0.5) / n - 0.5, p, p0)) sum += colour(p0);
          }
        cv::Vec3b& out = image.at<cv::Vec3b>(v, u);
        for (int c = 0; c < 3; ++c)
          out[c] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(sum[c] / (n * n)))));
      }
    return image;
  }

  // Camera 0's disparity at every pixel centre of `frame`, 0 where nothing is seen.
  cv::Mat disparity(int frame) const {
    cv::Mat map(height, width, CV_32F, cv::Scalar(0));
    for (int v = 0; v < height; ++v)
      for (int u = 0; u < width; ++u) {
        point3 p, p0;
        if (intersect(0, frame, u, v, p, p0)) map.at<float>(v, u) = static_cast<float>(((disp_to_dist * fx) * width) / p.z);
      }
    return map;
  }

  // The image-plane ground truth of scored frame n (pair n -> n+1) at pixel
  // (x, y) of camera 0 in frame n + 1: x, y, d(P), x - u(P'), y - v(P'),
  // d(P) - d(P') with P' = P - T. Zeros for a ray that misses; the flow is the
  // invalid marker (255, 0) with no disparity change when P' projects outside
  // the image.
  void image_plane_truth(int n, int x, int y, double values[6]) const {
    std::fill(values, values + 6, 0.0);
    // Unit-free, but computed in metres: the unit the committed sample was first
    // made in, so that regenerating it reproduces its text to the last digit
    // (in centimetres the flows that are 0 keep another rounding residue,
    // 3.6e-15 instead of 1.2e-14 pixels). The metre lengths are the cm ones / 100,
    // correctly rounded, so exactly the decimal constants (0.1, 2, 0.02, ...).
    const lengths m = in_units_of(100);
    point3 p, p0;
    if (!intersect(m, 0, n + 1, x, y, p, p0)) return;
    const point3 previous{p.x - m.motion.x, p.y - m.motion.y, p.z - m.motion.z};
    double u, v, d, pu, pv, pd;
    project(m, 0, p, u, v, d);
    project(m, 0, previous, pu, pv, pd);
    values[0] = x;
    values[1] = y;
    values[2] = d;
    if (!inside(pu, pv)) {
      values[3] = 255;
      return;
    }
    values[3] = x - pu;
    values[4] = y - pv;
    values[5] = d - pd;
  }

  // The metric ground truth at the same pixel: X, Y, Z of P, then T; zeros for a
  // ray that misses (Z = 0 marks it invalid).
  void metric_truth(int n, int x, int y, double values[6]) const {
    std::fill(values, values + 6, 0.0);
    point3 p, p0;
    if (!intersect(0, n + 1, x, y, p, p0)) return;
    const double v[6] = {p.x, p.y, p.z, motion.x, motion.y, motion.z};
    std::copy(v, v + 6, values);
  }

  // The six ground-truth tensors ([frames - 1, 1] of width x height matrices
  // indexed [x][y]) of either kind.
  std::vector<zv::tensor<zv::matrix<double>>> truth(bool image_plane) const {
    std::vector<zv::tensor<zv::matrix<double>>> tensors(6);
    const int scored = frames - 1;
    for (auto& t : tensors) {
      t.set_size({scored, 1});
      for (int n = 0; n < scored; ++n) t[n].set_size(width, height);
    }
    double values[6];
    for (int n = 0; n < scored; ++n)
      for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
          if (image_plane)
            image_plane_truth(n, x, y, values);
          else
            metric_truth(n, x, y, values);
          for (int k = 0; k < 6; ++k) tensors[k][n].set(x, y, values[k]);
        }
    return tensors;
  }

  // Camera 0's flow of pair k -> k+1 at each pixel of frame k (u, v), as the
  // precomputed-flow estimator reads it; 1e10, the flow files' unknown value,
  // where nothing is seen.
  cv::Mat forward_flow(int k) const {
    cv::Mat flow(height, width, CV_32FC2, cv::Scalar(1e10f, 1e10f));
    for (int v = 0; v < height; ++v)
      for (int u = 0; u < width; ++u) {
        point3 p, p0;
        if (!intersect(0, k, u, v, p, p0)) continue;
        const point3 next{p.x + motion.x, p.y + motion.y, p.z + motion.z};
        double nu, nv, nd;
        project(0, next, nu, nv, nd);
        flow.at<cv::Vec2f>(v, u) = cv::Vec2f(static_cast<float>(nu - u), static_cast<float>(nv - v));
      }
    return flow;
  }
};

}  // namespace zv_sample

#endif
