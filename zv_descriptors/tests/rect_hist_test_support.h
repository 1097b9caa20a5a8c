#ifndef ZV_DESCRIPTORS_TESTS_RECT_HIST_TEST_SUPPORT_H
#define ZV_DESCRIPTORS_TESTS_RECT_HIST_TEST_SUPPORT_H

// Generated images for the rectangular histogram descriptors, and the
// exception helpers their tests share.

#include "descriptor_test_support.h"
#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace zv_test {

// Smooth random texture: uniform noise blurred, so that gradients and flow
// point every way.
inline cv::Mat texture(int width, int height, int channels = 1, double blur = 1.5, uint64_t seed = 7) {
  cv::Mat m(height, width, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(0, 0), blur);
  return m;
}

inline cv::Mat flat(int width, int height, int channels, int value) {
  return cv::Mat(height, width, CV_8UC(channels), cv::Scalar::all(value));
}

// The batch of one image for extract_features.
struct batch {
  explicit batch(IplImage* image) : images{image} {}
  std::vector<IplImage*> images;
  std::vector<IplImage*>* get() { return &images; }
};

// Every block of a window over a `width` x `height` image, computed one by one
// by `block(rect, row)` (a descriptor's block call) into rows of `values`
// floats, in the window's order: blocks row by row, sliding by one 11-pixel cell.
template <typename Block>
std::vector<double> blocks_one_by_one(Block&& block, int values, int width, int height) {
  std::vector<double> blocks;
  std::vector<float> row(values);
  CvMat header = cvMat(1, values, CV_32FC1, row.data());
  for (int y = 0; y <= height - 33; y += 11)
    for (int x = 0; x <= width - 33; x += 11) {
      block(cvRect(x, y, 33, 33), &header);
      blocks.insert(blocks.end(), row.begin(), row.end());
    }
  return blocks;
}

// The message of the innermost (first raised) error of a rethrown text, and
// the level of the outermost.
inline std::string innermost_details(const std::string& text) {
  const std::string::size_type at = text.rfind("Details: ");
  if (at == std::string::npos) return text;
  std::string details = text.substr(at + 9);
  while (!details.empty() && details.back() == '\n') details.pop_back();
  return details;
}

// Runs `statement`, expecting exception_l at `level` whose innermost message is `message`.
#define EXPECT_RAISES_AT(statement, level_, message)                                 \
  do {                                                                               \
    try {                                                                            \
      statement;                                                                     \
      ADD_FAILURE() << "no exception_l from " #statement;                            \
    } catch (const zv::exception_l& e) {                                             \
      EXPECT_EQ(zv_test::innermost_details(e.what()), std::string(message)) << e.what(); \
      EXPECT_EQ(e.level, level_) << e.what();                                        \
    }                                                                                \
  } while (0)

}  // namespace zv_test

#endif
