#ifndef ZV_INPUT_NEAREST_POINT_DETECTOR_H
#define ZV_INPUT_NEAREST_POINT_DETECTOR_H

#include "zv_core/opencv_compat.h"

namespace zv {

// Finds the pixel of largest value within limits in an 8-bit image (for an
// inverted depth image: the point nearest the camera).
class nearest_point_detector {
 public:
  nearest_point_detector() {}
  virtual ~nearest_point_detector() {}

  // The largest first-channel value v with lower < v <= upper, the first in row
  // order among equals, with its column in *x and row in *y; when none
  // qualifies, returns `lower` with *x = *y = -1. Images not of 8-bit depth
  // raise exception_l.
  int find_nearest_point(IplImage* image, int* x, int* y, int upper, int lower);

  // The same, skipping the pixels with region.x <= column <= region.x +
  // region.width and region.y <= row <= region.y + region.height: both ends
  // count, so one column and one row beyond the rectangle are skipped too.
  int find_nearest_point_excluding_region(IplImage* image, int* x, int* y, CvRect region,
                                          int upper, int lower);
};

}  // namespace zv

#endif
