#ifndef ZV_SCENEFLOW_TESTS_OF_TEST_SUPPORT_H
#define ZV_SCENEFLOW_TESTS_OF_TEST_SUPPORT_H

// Fixtures of the optical-flow estimator tests: a fresh folder per test
// (mkdtemp), configurations written there, a 64x48 camera, textured frames,
// disparity PNGs and .flo files.

#include "zv_core/Camera.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace of_test {

const int kWidth = 64, kHeight = 48;
// centre x|centre y|focal x|focal y (fractions)|width|height|disparity-to-depth
const char* const kCamera = "bumblebee_params=0.5|0.5|1|1|64|48|0.1";

// The shared per-test folder, with configurations and disparity maps made in it.
class TempFolder : public zv_test::TempFolder {
 protected:
  // A configuration of the given tokens (one per line) read from a file here.
  std::unique_ptr<zv::configuration> config(const std::vector<std::string>& tokens) {
    const std::string file = path("cfg" + std::to_string(configs_++) + ".txt");
    std::ofstream out(file);
    for (const std::string& t : tokens) out << t << "\n";
    out.close();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<zv::configuration> cfg(new zv::configuration(file));
    ::testing::internal::GetCapturedStderr();
    return cfg;
  }

  // A map PNG of constant disparity `value` (8-bit), with `zero` pixels at 0.
  std::string disparity_png(const std::string& name, int value, const cv::Rect& zero = cv::Rect(),
                            cv::Size size = cv::Size(kWidth, kHeight)) {
    cv::Mat map(size, CV_8UC1, cv::Scalar(value));
    if (zero.area() > 0) map(zero).setTo(0);
    const std::string file = path(name);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    EXPECT_TRUE(cv::imwrite(file, map));
    return file;
  }

  int configs_ = 0;
};

inline zv::Camera test_camera() {
  zv::Camera camera;
  camera.set_camera_params(0.5, 0.5, 1, 1, 0.1);
  camera.set_resolution(kWidth, kHeight);
  return camera;
}

// Smooth random texture that Farneback can follow; `shift` moves it right.
inline cv::Mat textured(int shift, cv::Size size = cv::Size(kWidth, kHeight)) {
  cv::RNG rng(7);
  cv::Mat big(size.height + 20, size.width + 40, CV_8UC1);
  rng.fill(big, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(big, big, cv::Size(7, 7), 1.5);
  return big(cv::Rect(20 - shift, 10, size.width, size.height)).clone();
}

inline std::string flo_bytes(float tag, int width, int height, const std::vector<float>& values) {
  std::string bytes(12 + 4 * values.size(), '\0');
  std::memcpy(&bytes[0], &tag, 4);
  std::memcpy(&bytes[4], &width, 4);
  std::memcpy(&bytes[8], &height, 4);
  if (!values.empty()) std::memcpy(&bytes[12], values.data(), 4 * values.size());
  return bytes;
}

using zv_test::write_bytes;

template <class Call>
std::string thrown_text(Call call, int* level = nullptr) {
  try {
    call();
  } catch (const zv::exception_l& e) {
    if (level) *level = e.level;
    return e.what();
  }
  return "";
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `call` with standard output and error captured, into the two strings.
template <class Call>
void captured(Call call, std::string& out, std::string& err) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    call();
  } catch (...) {
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    throw;
  }
  out = ::testing::internal::GetCapturedStdout();
  err = ::testing::internal::GetCapturedStderr();
}

}  // namespace of_test

#endif
