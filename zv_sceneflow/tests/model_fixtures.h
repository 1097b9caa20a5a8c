#ifndef ZV_SCENEFLOW_TESTS_MODEL_FIXTURES_H
#define ZV_SCENEFLOW_TESTS_MODEL_FIXTURES_H

// Generated appearance/disparity pairs and a temporary folder for model files.

#include "zv_core/opencv_compat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace zv_test {

struct ipl_release {
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using Ipl = std::unique_ptr<IplImage, ipl_release>;

// The camera of every model test: 64x48 pixels, focal length one image width,
// so at disparity 100 one pixel is 0.001 wide and deep steps are ~0.0006.
const char* const model_camera = "0.5|0.5|1|1|64|48|0.1";

// A 32x24 colour texture; `seed` varies the pattern, `inverted` gives 255 - v.
inline Ipl textured_appearance(int seed = 0, bool inverted = false) {
  Ipl image(cvCreateImage(cvSize(32, 24), IPL_DEPTH_8U, 3));
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c)
      for (int k = 0; k < 3; ++k) {
        int v = (c * 37 + r * 23 + k * 71 + seed * 53 + ((c / 4 + r / 3) % 2) * 90) % 256;
        if (inverted) v = 255 - v;
        reinterpret_cast<unsigned char*>(image->imageData + r * image->widthStep)[c * 3 + k] =
            static_cast<unsigned char>(v);
      }
  return image;
}

// A 32x24 disparity image: a 16x12 square of `value` in the middle, 0 around.
inline Ipl disparity_square(int value = 100) {
  Ipl image(cvCreateImage(cvSize(32, 24), IPL_DEPTH_8U, 1));
  cvZero(image.get());
  for (int r = 6; r < 18; ++r)
    for (int c = 8; c < 24; ++c)
      reinterpret_cast<unsigned char*>(image->imageData + r * image->widthStep)[c] =
          static_cast<unsigned char>(value);
  return image;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_models_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

}  // namespace zv_test

#endif
