#ifndef ZV_SCENEFLOW_TESTS_SF_TEST_SUPPORT_H
#define ZV_SCENEFLOW_TESTS_SF_TEST_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sf_test {

using key_values = std::vector<std::pair<std::string, std::string>>;

// The cameras of these tests: 64 x 48 pixels, principal point in the middle,
// fx = 1 and fy = 4/3 (so 64 pixels per unit of x/z and y/z), disp_to_dist 0.5:
// a point at depth z has disparity 32 / z.
inline const char* camera_params() { return "0.5|0.5|1|1.3333333333333333|64|48|0.5"; }

// A filter configuration: `cameras` cameras as above (camera 1 moved one unit
// along x when there are two), bounds x, y in -2..2, z in 0.5..20 and motion in
// -1..1 (narrowed by init to -0.3..0.3), `particles` particles and a k-means
// clusterer, then the extra keys in order.
inline std::unique_ptr<zv::configuration> filter_config(int particles, int cameras = 2, const key_values& extra = {}) {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_num_particles", std::to_string(particles));
  cfg->set_param("value_hypothesis_dimensions", "6");
  cfg->set_param("value_particle_upper_bounds", "2|2|20|1|1|1");
  cfg->set_param("value_particle_lower_bounds", "-2|-2|0.5|-1|-1|-1");
  cfg->set_param("value_noise_level", "0.1|0.1|0.1|0.1|0.1|0.1");
  std::string dynamics;
  for (int i = 0; i < 36; ++i) dynamics += i ? "|0" : "0";
  cfg->set_param("value_dynamics_matrix", dynamics);
  cfg->set_param("value_peak_extractor", "mean");
  cfg->set_param("value_fitness_type", "fitness_function_brightness_consistency");
  cfg->set_param("frame_interval", "1");
  cfg->set_param("cluster_type", "kmeans");
  cfg->set_param("distance_function", "euclidean");
  for (int i = 0; i < cameras; ++i) cfg->set_param("bumblebee_params", camera_params());
  if (cameras > 1) {
    cfg->set_param("extrinsic_camera_params", "0|0|0|0|0|0");
    cfg->set_param("extrinsic_camera_params", "0|0|0|1|0|0");
  }
  for (const auto& kv : extra) cfg->set_param(kv.first, kv.second);
  return cfg;
}

// Standard output and error of one call (an exception passes through after the
// capture ends).
struct captured {
  std::string out, err;
};
inline captured capture(const std::function<void()>& f) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  captured c;
  try {
    f();
  } catch (...) {
    c.out = ::testing::internal::GetCapturedStdout();
    c.err = ::testing::internal::GetCapturedStderr();
    throw;
  }
  c.out = ::testing::internal::GetCapturedStdout();
  c.err = ::testing::internal::GetCapturedStderr();
  return c;
}

// The text of the exception_l that f raises ("" and a failure when none).
inline std::string raised(const std::function<void()>& f) {
  try {
    capture(f);
  } catch (const zv::exception_l& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception_l";
  return "";
}

// The details of an error text: after "Details: ", without the final line break.
inline std::string details(const std::string& text) {
  const std::string marker = "Details: ";
  const size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  std::string d = text.substr(at + marker.size());
  if (!d.empty() && d.back() == '\n') d.pop_back();
  return d;
}

// A fresh folder from mkdtemp, removed with its contents at the end.
struct temp_dir {
  std::string path;
  temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_sf_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path = made;
  }
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name, const std::string& text = "") const {
    const std::string p = path + "/" + name;
    if (!text.empty()) {
      std::ofstream out(p);
      out << text;
    }
    return p;
  }
};

// The random sequence of a test: the first rand_frac seeds from the clock and
// the filter constructor reseeds, so srand comes after both.
inline void seed(unsigned s) {
  zv::rand_frac();
  std::srand(s);
}

}  // namespace sf_test

#endif
