#ifndef ZV_MODES_TESTS_EVAL_SCENE_H
#define ZV_MODES_TESTS_EVAL_SCENE_H

// A small synthetic sequence for the fitness-function evaluations: a textured
// fronto-parallel plane seen by one or two cameras (the second 0.1 to the
// right), moving 2 px per frame to the right in camera 0, on a black ground,
// with mild fixed-seed noise. Written into a folder with its image-plane
// ground truth, a flow file of camera 0's last pair and a configuration.

#include "zv_core/matrix.h"
#include "zv_core/tensor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zv_test {

struct eval_scene {
  int width = 64, height = 48, frames = 3, cameras = 2;
  double disparity = 4.0;  // the plane's, in pixels, in every camera
  double step = 2.0;       // camera-0 pixels per frame
  int x0 = 16, x1 = 40, y0 = 12, y1 = 36;  // the plane in camera 0, frame 0

  bool on_plane(double u0, double v0) const { return u0 >= x0 && u0 < x1 && v0 >= y0 && v0 < y1; }

  // The plane's texture at camera-0 frame-0 coordinates, one value per channel.
  static double texture(double u, double v, int channel) {
    return 128 + 50 * std::sin(0.9 * u + channel) + 40 * std::cos(0.7 * v + 2 * channel) +
           20 * std::sin(0.31 * (u + v));
  }

  // Camera c sees the plane shifted left by c * disparity pixels.
  cv::Mat image(int c, int frame, std::mt19937& noise) const {
    std::uniform_real_distribution<double> jitter(-1.5, 1.5);
    cv::Mat out(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int v = 0; v < height; ++v)
      for (int u = 0; u < width; ++u) {
        const double u0 = u + c * disparity - frame * step;
        if (!on_plane(u0, v)) continue;
        cv::Vec3b& px = out.at<cv::Vec3b>(v, u);
        for (int k = 0; k < 3; ++k) px[k] = cv::saturate_cast<uchar>(texture(u0, v, k) + jitter(noise));
      }
    return out;
  }

  // The six ground-truth tensors, entry n for the pair (n, n + 1), at camera-0
  // pixels of frame n + 1: x, y, disparity, x - previous x, y - previous y, 0.
  std::string ground_truth_text() const {
    std::vector<zv::tensor<zv::matrix<double>>> t(6);
    for (auto& k : t) {
      k.set_size({frames - 1, 1});
      for (int n = 0; n < frames - 1; ++n) k[n].set_size(width, height);
    }
    for (int n = 0; n < frames - 1; ++n)
      for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
          if (!on_plane(x - (n + 1) * step, y)) continue;
          const double values[6] = {double(x), double(y), disparity, step, 0, 0};
          for (int k = 0; k < 6; ++k) t[k][n].set(x, y, values[k]);
        }
    std::ostringstream out;
    out << std::setprecision(17);
    for (auto& k : t) out << k;
    return out.str();
  }

  // Camera 0's flow of the last pair, as the flow-file variants read it: at
  // each pixel of the frame before the last, +step on the plane, unknown
  // elsewhere.
  cv::Mat flow(int w, int h) const {
    cv::Mat f(h, w, CV_32FC2, cv::Scalar(1e10f, 1e10f));
    for (int v = 0; v < h; ++v)
      for (int u = 0; u < w; ++u)
        if (on_plane(u - (frames - 2) * step, v)) f.at<cv::Vec2f>(v, u) = cv::Vec2f(float(step), 0.f);
    return f;
  }

  // Writes the images, gt.txt and flow.flo into `dir`; returns the
  // configuration lines (no mode, no results folder, no evaluation keys).
  std::string write(const std::string& dir) const {
    std::mt19937 noise(7);
    std::ostringstream cfg;
    cfg << "object_extractor=region_cropper\nnum_viewpoints=" << cameras << "\n";
    for (int c = 0; c < cameras; ++c)
      cfg << "bumblebee_params=0.5|0.5|1.0|1.333333|" << width << "|" << height << "|0.1\n";
    for (int c = 0; c < cameras; ++c) cfg << "extrinsic_camera_params=0|0|0|" << 0.1 * c << "|0|0\n";
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < cameras; ++c) {
        const std::string path = dir + "/f" + std::to_string(f) + "_c" + std::to_string(c) + ".png";
        cv::imwrite(path, image(c, f, noise));
        cfg << "sample=" << path << "|-1|0|" << width << "|0|" << height << "|0\n";
      }
    std::ofstream(dir + "/gt.txt") << ground_truth_text();
    cv::writeOpticalFlow(dir + "/flow.flo", flow(width, height));
    cfg << "sf_gt_loc=" << dir << "/gt.txt\n"
        << "sf_image_plane=1\nframe_interval=1\nvalue_hypothesis_dimensions=6\nsf_interpolate_pixels=1\n"
        << "value_particle_lower_bounds=-1.5|-1.2|1.4|-0.2|-0.2|-0.2\n"
        << "value_particle_upper_bounds=1.5|1.2|2.8|0.2|0.2|0.2\n";
    return cfg.str();
  }
};

}  // namespace zv_test

#endif
