#ifndef ZV_INPUT_HAAR_DETECTOR_H
#define ZV_INPUT_HAAR_DETECTOR_H

#include "zv_input/object_detector.h"

#include <opencv2/objdetect.hpp>

#include <cstddef>
#include <vector>

namespace zv {

// Runs the Haar cascades of the configuration's "haar_setting" entries, one
// cascade per entry and in their order, and merges overlapping hits.
class haar_detector : public object_detector {
 public:
  haar_detector() {}
  explicit haar_detector(configuration& cfg) { init(cfg); }
  ~haar_detector() override {}

  // Loads the cascade file of every "haar_setting" entry; a file that does not
  // load raises exception_l naming it.
  void init(configuration& cfg) override;

  // Appends the merged hits of every cascade to *rects (which must exist and may
  // already hold rectangles, into which hits merge too). A hit merges into the
  // first listed rectangle that covers more than 0.3 of the hit's own area: that
  // rectangle becomes the integer field-by-field average of the two. Images of
  // other than 1 or 3 channels are reported on standard error and searched not.
  // Always returns an empty vector.
  std::vector<double> detect(IplImage* image, IplImage* auxiliary,
                             std::vector<CvRect*>*& rects) override;

 protected:
  // The raw hits of cascade k with its setting on the equalised grey image, in
  // the order the search returns them.
  virtual void cascade_hits(std::size_t k, const cv::Mat& grey, std::vector<cv::Rect>& hits);

  std::vector<cv::CascadeClassifier> cascades;  // one per setting, in their order
  // The configuration's own "haar_setting" list (null when none was given); not
  // owned. A setting added after init has no cascade: detect then throws
  // std::out_of_range.
  std::vector<haar_cascade_setting>* settings = nullptr;
};

}  // namespace zv

#endif
