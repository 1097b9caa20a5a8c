#ifndef ZV_DESCRIPTORS_TESTS_DESCRIPTOR_TEST_SUPPORT_H
#define ZV_DESCRIPTORS_TESTS_DESCRIPTOR_TEST_SUPPORT_H

// A fresh folder per test (mkdtemp, removed afterwards), owning image and
// result pointers, and small image builders.

#include "zv_core/opencv_compat.h"
#include "zv_descriptors/feature_vector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zv_test {

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_descriptors_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ImageDeleter {
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<IplImage, ImageDeleter>;

// A C-owned copy of `mat`.
inline ImagePtr ipl_of(const cv::Mat& mat) { return ImagePtr(zv::cv_compat::to_ipl_copy(mat)); }

// Deletes a result vector and every descriptor in it.
struct ResultDeleter {
  void operator()(std::vector<zv::feature_vector*>* result) const {
    if (result == nullptr) return;
    for (zv::feature_vector* f : *result) delete f;
    delete result;
  }
};
using ResultPtr = std::unique_ptr<std::vector<zv::feature_vector*>, ResultDeleter>;

inline std::vector<double> values_of(const zv::feature_vector& f) {
  return std::vector<double>(f.read(), f.read() + f.get_bins());
}

}  // namespace zv_test

#endif
