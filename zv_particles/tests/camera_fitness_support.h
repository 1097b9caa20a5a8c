#ifndef ZV_PARTICLES_TESTS_CAMERA_FITNESS_SUPPORT_H
#define ZV_PARTICLES_TESTS_CAMERA_FITNESS_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv_test {

using projection = std::pair<double, double>;
using projection_table = std::vector<std::vector<projection>>;

// A configuration with `cameras` cameras of width x height pixels and six
// hypothesis dimensions (so no dimension warning), plus extra key=value pairs.
inline std::unique_ptr<zv::configuration> camera_config(
    int width, int height, int cameras = 2, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_hypothesis_dimensions", "6");
  for (int i = 0; i < cameras; ++i)
    cfg->set_param("bumblebee_params",
                   "0.5|0.5|1|1|" + std::to_string(width) + "|" + std::to_string(height) + "|0.1");
  for (const auto& kv : extra) cfg->set_param(kv.first, kv.second);
  return cfg;
}

// An image filled with one value per channel.
inline cv::Mat flat(int width, int height, double value, int type = CV_8UC1) {
  return cv::Mat(height, width, type, cv::Scalar::all(value));
}

// An image whose pixel (x, y) is f(x, y) in every channel.
inline cv::Mat painted(int width, int height, const std::function<double(int, int)>& f, int type = CV_8UC1) {
  cv::Mat m(height, width, type);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double v = f(x, y);
      switch (m.depth()) {
        case CV_8U:
          for (int c = 0; c < m.channels(); ++c) m.ptr<uchar>(y)[x * m.channels() + c] = cv::saturate_cast<uchar>(v);
          break;
        case CV_32F:
          for (int c = 0; c < m.channels(); ++c) m.ptr<float>(y)[x * m.channels() + c] = static_cast<float>(v);
          break;
        default:
          for (int c = 0; c < m.channels(); ++c) m.ptr<double>(y)[x * m.channels() + c] = v;
      }
    }
  return m;
}

// The argument stack of one set of inputs: built once, copied for every call.
struct stack_inputs {
  std::vector<cv::Mat> images;
  projection_table projections;
  int index = 0;
  std::vector<void*> stack;

  stack_inputs(std::vector<cv::Mat> imgs, projection_table table)
      : images(std::move(imgs)), projections(std::move(table)) {
    stack = {&projections, &index, &images};
  }
  // A fresh copy of the stack for particle `particle`.
  std::vector<void*> copy(int particle) {
    index = particle;
    return stack;
  }
  template <class F>
  double score(F& f, int particle = 0) {
    std::vector<void*> s = copy(particle);
    return f.estimate_fitness(&s, nullptr, 0.0);
  }
};

// Every particle projected to the same position in every image.
inline projection_table same_everywhere(std::size_t images, projection p, std::size_t particles = 1) {
  return projection_table(particles, std::vector<projection>(images, p));
}

// The what() text of the exception_l that `f` raises ("" when none is raised).
template <class F>
std::string raised_text(F&& f) {
  try {
    f();
  } catch (const zv::exception_l& e) {
    return e.what();
  }
  return "";
}

// The Details part of an exception_l text.
inline std::string details_of(const std::string& text) {
  const std::string mark = "Details: ";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  std::string d = text.substr(at + mark.size());
  if (!d.empty() && d.back() == '\n') d.pop_back();
  return d;
}

}  // namespace zv_test

#endif
