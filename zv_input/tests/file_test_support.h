/*
 * SetUp makes the folder before each test and TearDown deletes it, so names built by path() are
 * usable only between the two. The byte helpers take full paths and work without the fixture.
 */
#ifndef ZV_INPUT_TESTS_FILE_TEST_SUPPORT_H
#define ZV_INPUT_TESTS_FILE_TEST_SUPPORT_H

// A fresh folder under the system's temporary directory for one test, removed
// with its content afterwards; whole-file byte helpers; an owning IplImage
// pointer.

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zv_test {

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_input_XXXXXX").string();
    // mkdtemp writes the real name over the six X characters in place, so the pattern is a mutable
    // string and is copied to dir_ only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error_code remove_all does not throw on a filesystem error, so a failed clean-up
    // leaves the test result alone.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ImageDeleter {
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<IplImage, ImageDeleter>;

}  // namespace zv_test

#endif
