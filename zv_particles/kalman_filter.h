#ifndef ZV_PARTICLES_KALMAN_FILTER_H
#define ZV_PARTICLES_KALMAN_FILTER_H

#include "zv_particles/tracker_interface.h"

#include <vector>

namespace zv {

// Placeholder tracker, selectable as "kalman_filter". Its own init,
// current_prediction and update take other arguments than the interface's and
// do nothing, so through tracker_interface it behaves exactly like the
// interface's defaults.
class kalman_filter : public tracker_interface {
 public:
  kalman_filter() {}
  explicit kalman_filter(configuration& cfg);
  ~kalman_filter() override;

  void init(configuration& cfg);
  void* current_prediction();  // null
  void update(std::vector<double>* measurement);
  int draw(int ms) override;  // -1 at once
};

}  // namespace zv

#endif
