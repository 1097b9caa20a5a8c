#include "zv_input/nearest_point_detector.h"

#include "zv_core/exception_l.h"

#include <string>

namespace zv {
namespace {

// Scans the first channel row by row; `skip(column, row)` excludes pixels.
template <typename Skip>
int scan_for_largest(const IplImage* image, int* x, int* y, int upper, int lower, Skip skip) {
  if (image == nullptr || image->depth != IPL_DEPTH_8U)
    ZV_RAISE("nearest_point_detector : needs an 8-bit image, was given "
             << (image == nullptr ? std::string("none")
                                  : "depth " + std::to_string(image->depth)));
  int best = lower;
  *x = -1;
  *y = -1;
  const int stride = image->nChannels;
  for (int row = 0; row < image->height; ++row) {
    const unsigned char* line =
        reinterpret_cast<const unsigned char*>(image->imageData + row * image->widthStep);
    for (int column = 0; column < image->width; ++column) {
      if (skip(column, row)) continue;
      const int value = line[column * stride];
      if (value > best && value <= upper) {
        best = value;
        *x = column;
        *y = row;
      }
    }
  }
  return best;
}

}  // namespace

int nearest_point_detector::find_nearest_point(IplImage* image, int* x, int* y, int upper,
                                               int lower) {
  return scan_for_largest(image, x, y, upper, lower, [](int, int) { return false; });
}

int nearest_point_detector::find_nearest_point_excluding_region(IplImage* image, int* x, int* y,
                                                                CvRect region, int upper,
                                                                int lower) {
  return scan_for_largest(image, x, y, upper, lower, [&region](int column, int row) {
    return row >= region.y && row <= region.y + region.height && column >= region.x &&
           column <= region.x + region.width;
  });
}

}  // namespace zv
