#ifndef ZV_INPUT_OBJECT_TRACKER_H
#define ZV_INPUT_OBJECT_TRACKER_H

#include "zv_input/object_detector.h"

namespace zv {

// Holds a detector of the configured kind. Tracking itself is not built: its
// detect is the base's and finds nothing, whatever the inner detector is.
class object_tracker : public object_detector {
 public:
  object_tracker() {}
  explicit object_tracker(configuration& cfg) { init(cfg); }
  ~object_tracker() override;

  object_tracker(const object_tracker&) = delete;
  object_tracker& operator=(const object_tracker&) = delete;

  // detector = the detector "object_detector" names (null when it names none).
  void init(configuration& cfg) override;

  // The inner detector (owned); null before init or for an unknown name.
  object_detector* detector = nullptr;
};

}  // namespace zv

#endif
