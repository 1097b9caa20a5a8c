/*
 * Builds test images from a formula or a constant, reads and compares their samples, and runs a
 * processing step for its error text. Samples are reached through the matrix from
 * zv::whole_image_mat, with channels interleaved along a row. Images come back as raw pointers
 * that the test must release, or collect with batch_of, which hands the vector to
 * zv::release_batch at scope end.
 */
#ifndef ZV_INPUT_TESTS_TEST_IMAGES_H
#define ZV_INPUT_TESTS_TEST_IMAGES_H

#include "zv_core/exception_l.h"
#include "zv_input/image_processing_step.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv_test {

// An 8-bit (or `depth`) image whose sample (x, y, c) is value(x, y, c).
inline IplImage* make_image(int width, int height, int channels,
                            const std::function<double(int, int, int)>& value,
                            int depth = IPL_DEPTH_8U) {
  IplImage* image = cvCreateImage(cvSize(width, height), depth, channels);
  cv::Mat m = zv::whole_image_mat(image);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Integer depths drop the fraction, so 2.7 is stored as 2. The value must fit the type,
        // since converting an out-of-range double is undefined. With 3 channels, x = 2 and c = 1
        // land on element 7 of the row.
        const double v = value(x, y, c);
        switch (m.depth()) {
          case CV_8U: m.ptr<uchar>(y)[x * channels + c] = static_cast<uchar>(v); break;
          case CV_16U: m.ptr<ushort>(y)[x * channels + c] = static_cast<ushort>(v); break;
          case CV_32F: m.ptr<float>(y)[x * channels + c] = static_cast<float>(v); break;
          case CV_64F: m.ptr<double>(y)[x * channels + c] = v; break;
          default: break;
        }
      }
  return image;
}

inline IplImage* constant_image(int width, int height, int channels, double value,
                                int depth = IPL_DEPTH_8U) {
  return make_image(width, height, channels, [value](int, int, int) { return value; }, depth);
}

// Sample (x, y, c) as a double, whatever the depth.
inline double value_at(const IplImage* image, int x, int y, int c) {
  cv::Mat m = zv::whole_image_mat(image);
  switch (m.depth()) {
    case CV_8U: return m.ptr<uchar>(y)[x * image->nChannels + c];
    case CV_16U: return m.ptr<ushort>(y)[x * image->nChannels + c];
    case CV_32F: return m.ptr<float>(y)[x * image->nChannels + c];
    case CV_64F: return m.ptr<double>(y)[x * image->nChannels + c];
    // A depth without a case gives -1, which a float image can also hold as a real sample.
    default: return -1;
  }
}

inline bool equal_images(const IplImage* a, const IplImage* b) {
  // Compared first because cv::norm raises on unequal sizes or types.
  if (a->width != b->width || a->height != b->height || a->depth != b->depth ||
      a->nChannels != b->nChannels)
    return false;
  // NORM_INF is the largest absolute difference, so a single differing sample makes it non-zero.
  return cv::norm(zv::whole_image_mat(a), zv::whole_image_mat(b), cv::NORM_INF) == 0;
}

struct batch_deleter {
  void operator()(std::vector<IplImage*>* batch) const { zv::release_batch(batch); }
};
// A heap batch released at the end of the test.
using batch_ptr = std::unique_ptr<std::vector<IplImage*>, batch_deleter>;

inline batch_ptr batch_of(std::vector<IplImage*> images) {
  return batch_ptr(new std::vector<IplImage*>(std::move(images)));
}

// The text of the exception_l that `step` raises on `batch`, or "no error".
inline std::string step_error(zv::image_processing_step& step, std::vector<IplImage*>* batch) {
  try {
    // A returned batch is released at once, as only the error text matters here.
    zv::release_batch(step.process(batch));
  } catch (const zv::exception_l& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace zv_test

#endif
