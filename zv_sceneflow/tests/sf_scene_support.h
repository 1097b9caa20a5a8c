#ifndef ZV_SCENEFLOW_TESTS_SF_SCENE_SUPPORT_H
#define ZV_SCENEFLOW_TESTS_SF_SCENE_SUPPORT_H

// A synthetic two-camera scene: a textured plane at depth 2 moving by a known T
// per frame, seen by two cameras of the filter tests' intrinsics (camera 1 posed
// 0.25 along x). Images are rendered by intersecting each pixel's ray with the
// plane; the structure of a frame is camera 0's disparity image (PNG).

#include "sf_test_support.h"

#include "zv_core/Camera.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace sf_test {

struct plane_scene {
  int width = 64, height = 48;
  double depth = 2.0;     // of the plane at frame 0
  double baseline = 0.25;  // camera 1's offset along x
  double T[3] = {0, 0, 0};

  // The camera intrinsics: fx = 1, fy = 4/3, principal point in the middle.
  double fx() const { return 1.0; }
  double fy() const { return 4.0 / 3.0; }
  double plane_z(int frame) const { return depth + frame * T[2]; }

  // Texture on the plane, in the plane's own coordinates (the plane carries it
  // as it moves); periods of 0.5 to 0.9 units, 16 to 29 pixels at depth 2.
  static cv::Vec3b texture(double X, double Y) {
    const double pi = 3.14159265358979323846;
    const double r = 128 + 90 * std::sin(2 * pi * X / 0.9);
    const double g = 128 + 90 * std::cos(2 * pi * Y / 0.6);
    const double b = 128 + 70 * std::sin(2 * pi * (X + Y) / 0.5);
    return cv::Vec3b(cv::saturate_cast<uchar>(r), cv::saturate_cast<uchar>(g), cv::saturate_cast<uchar>(b));
  }

  // The world point seen at pixel (u, v) of `camera` in `frame`.
  void surface(int camera, int frame, double u, double v, double& X, double& Y, double& Z) const {
    Z = plane_z(frame);
    X = (u / width - 0.5) / fx() * Z + camera * baseline;
    Y = (v / height - 0.5) / fy() * Z;
  }

  cv::Mat render(int camera, int frame, int w = 0, int h = 0) const {
    if (w == 0) w = width;
    if (h == 0) h = height;
    cv::Mat img(h, w, CV_8UC3);
    const double sx = static_cast<double>(width) / w, sy = static_cast<double>(height) / h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double X, Y, Z;
        surface(camera, frame, x * sx, y * sy, X, Y, Z);
        img.at<cv::Vec3b>(y, x) = texture(X - frame * T[0], Y - frame * T[1]);
      }
    return img;
  }

  // Camera 0's disparity (32 / z for these intrinsics) rounded into 8 bits.
  std::string write_disparity(const temp_dir& dir, int frame) const {
    const double d = 0.5 * fx() * width / plane_z(frame);
    cv::Mat img(height, width, CV_8UC1, cv::Scalar(std::round(d)));
    const std::string path = dir.path + "/disp" + std::to_string(frame) + ".png";
    cv::imwrite(path, img);
    return path;
  }

  // The filter configuration of the scene: `per_pixel` particles per camera-0
  // pixel, motion bounds -0.5..0.5 (narrowed by the filter to -0.15..0.15).
  std::unique_ptr<zv::configuration> config(int per_pixel, const key_values& extra = {}) const {
    return config_of(per_pixel * width * height, extra);
  }
  // The same with a capacity of `particles`; `camera1_pose` is camera 1's
  // extrinsic entry.
  std::unique_ptr<zv::configuration> config_of(int particles, const key_values& extra = {},
                                               const std::string& camera1_pose = "", int cameras = 2) const {
    auto cfg = std::make_unique<zv::configuration>();
    // A key's first value stays: a preset gives way to the test's own value.
    auto preset = [&](const std::string& key, const std::string& value) {
      for (const auto& kv : extra)
        if (kv.first == key) return;
      cfg->set_param(key, value);
    };
    preset("value_num_particles", std::to_string(particles));
    preset("value_hypothesis_dimensions", "6");
    preset("value_particle_upper_bounds", "3|3|20|0.5|0.5|0.5");
    preset("value_particle_lower_bounds", "-3|-3|0.5|-0.5|-0.5|-0.5");
    preset("value_noise_level", "0.1|0.1|0.1|0.5|0.5|0.5");
    std::string dynamics;
    for (int i = 0; i < 36; ++i) dynamics += i ? "|0" : "0";
    preset("value_dynamics_matrix", dynamics);
    preset("value_peak_extractor", "mean");
    preset("value_fitness_type", "fitness_function_brightness_consistency");
    preset("frame_interval", "1");
    preset("cluster_type", "kmeans");
    preset("distance_function", "euclidean");
    // Noise of a fixed size unless a test asks for the weight-scaled kind.
    preset("sf_noise_based_on_weight", "false");
    for (int c = 0; c < cameras; ++c) cfg->set_param("bumblebee_params", camera_params());
    if (cameras > 1) {
      cfg->set_param("extrinsic_camera_params", "0|0|0|0|0|0");
      cfg->set_param("extrinsic_camera_params",
                     camera1_pose.empty() ? "0|0|0|" + std::to_string(baseline) + "|0|0" : camera1_pose);
    }
    for (const auto& kv : extra) cfg->set_param(kv.first, kv.second);
    return cfg;
  }

  // Camera-0 pixels whose surface point both cameras see in this frame and the
  // one before, one pixel in from every border.
  bool both_see(int frame, int u, int v) const {
    if (u < 1 || v < 1 || u >= width - 1 || v >= height - 1) return false;
    double X, Y, Z;
    surface(0, frame, u, v, X, Y, Z);
    for (int f : {frame, frame - 1}) {
      const double Xp = X - (frame - f) * T[0], Yp = Y - (frame - f) * T[1], Zp = Z - (frame - f) * T[2];
      for (int c = 0; c < 2; ++c) {
        const double pu = ((Xp - c * baseline) / Zp * fx() + 0.5) * width;
        const double pv = (Yp / Zp * fy() + 0.5) * height;
        if (pu < 1 || pv < 1 || pu > width - 2 || pv > height - 2) return false;
      }
    }
    return true;
  }
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 1e9;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace sf_test

#endif
