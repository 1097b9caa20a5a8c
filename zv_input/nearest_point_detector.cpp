#include "zv_input/nearest_point_detector.h"

#include "zv_core/exception_l.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <string>

namespace zv {
namespace {

// The largest first-channel value in (lower, upper] over the whole image buffer
// (a region of interest is ignored), outside `excluded` when one is given;
// cv::minMaxLoc keeps the first maximum in row order.
int largest_in_range(const IplImage* image, int* x, int* y, int upper, int lower,
                     const cv::Rect* excluded) {
  if (image == nullptr || image->depth != IPL_DEPTH_8U)
    ZV_RAISE("nearest_point_detector : needs an 8-bit image, was given "
             << (image == nullptr ? std::string("none")
                                  : "depth " + std::to_string(image->depth)));
  const cv::Mat whole = cv_compat::as_whole_mat(image);
  cv::Mat first = whole;
  if (whole.channels() > 1) cv::extractChannel(whole, first, 0);
  cv::Mat mask;
  cv::inRange(first, cv::Scalar(double(lower) + 1), cv::Scalar(upper), mask);
  if (excluded != nullptr) mask(*excluded & cv::Rect(0, 0, mask.cols, mask.rows)).setTo(0);

  double largest = 0;
  cv::Point at(-1, -1);
  if (cv::countNonZero(mask) > 0) cv::minMaxLoc(first, nullptr, &largest, nullptr, &at, mask);
  *x = at.x;
  *y = at.y;
  return at.x < 0 ? lower : static_cast<int>(largest);
}

}  // namespace

int nearest_point_detector::find_nearest_point(IplImage* image, int* x, int* y, int upper,
                                               int lower) {
  return largest_in_range(image, x, y, upper, lower, nullptr);
}

int nearest_point_detector::find_nearest_point_excluding_region(IplImage* image, int* x, int* y,
                                                                CvRect region, int upper,
                                                                int lower) {
  // Both ends count: the skipped block is one column and one row larger than
  // the rectangle.
  const cv::Rect excluded(region.x, region.y, region.width + 1, region.height + 1);
  return largest_in_range(image, x, y, upper, lower, &excluded);
}

}  // namespace zv
