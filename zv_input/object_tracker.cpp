/*
 * Creates, replaces and finally deletes the one inner detector a tracker owns.
 */
#include "zv_input/object_tracker.h"

namespace zv {

object_tracker::~object_tracker() { delete detector; }

void object_tracker::init(configuration& cfg) {
  delete detector;
  detector = create_detector(cfg, true);
}

}  // namespace zv
