#ifndef ZV_INPUT_OBJECT_DETECTOR_H
#define ZV_INPUT_OBJECT_DETECTOR_H

#include "zv_core/configuration.h"
#include "zv_core/opencv_compat.h"

#include <vector>

namespace zv {

// Finds rectangles of interest in an image. The classifier-based detector of the
// learners derives from this interface and relies on its virtual slot order.
class object_detector {
 public:
  object_detector() {}
  // Calls this class's own init (which reads nothing).
  explicit object_detector(configuration& cfg) { object_detector::init(cfg); }
  virtual ~object_detector() {}

  virtual void init(configuration&) {}

  // Searches `image`; `auxiliary` is an extra image a detector may use. Found
  // rectangles are appended to *rects as heap objects the caller owns; the
  // returned numbers mean what the detector says they mean. The base finds
  // nothing and touches nothing.
  virtual std::vector<double> detect(IplImage* image, IplImage* auxiliary,
                                     std::vector<CvRect*>*& rects);
};

// The detector the configuration names ("object_detector"), or an
// object_tracker when "use_object_tracker" is set and `inner` is false (`inner`
// is true when the tracker makes its own detector). Unknown names are reported on
// standard error and give null. Owned by the caller.
object_detector* create_detector(configuration& cfg, bool inner);

}  // namespace zv

#endif
