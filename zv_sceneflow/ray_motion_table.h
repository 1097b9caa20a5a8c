#ifndef ZV_SCENEFLOW_RAY_MOTION_TABLE_H
#define ZV_SCENEFLOW_RAY_MOTION_TABLE_H

// A packed copy of what the smoothness factor reads of the particles on each
// ray of a ray index: per particle its depth and motion (components 2 to 5:
// z, vx, vy, vz). A ray's particles are stored in blocks of four, in the ray's
// order, each block holding the four depths, then the four vx, vy and vz, so a
// ray is scanned four particles at a time from one contiguous run instead of a
// heap block per particle. The last block of a ray is filled up with values
// that are not numbers: no distance to them is ever the smallest. The rays of
// a view slot follow one another row after row.
//
// Filled view slot by view slot (different threads may fill different slots
// at once) after prepare(); valid until the index or the particles change.
// The storage keeps its capacity from one filling to the next.

#include "zv_core/exception_l.h"
#include "zv_sceneflow/ray_index_table.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace zv {

class ray_motion_table {
 public:
  // Particles per block, and floats per block.
  static const int kLanes = 4;
  static const int kBlock = 4 * kLanes;

  // Sizes the table for the rays of `index`.
  void prepare(const ray_index_table& index) {
    width_ = index.get_size(0);
    height_ = index.get_size(1);
    const int slots = index.get_size(2);
    cells_ = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    starts_.resize(static_cast<std::size_t>(slots) * (cells_ + 1));
    slot_first_.resize(static_cast<std::size_t>(slots) + 1);
    slot_first_[0] = 0;
    for (int t = 0; t < slots; ++t) {
      // Each ray that holds particles wastes at most three places of its
      // last block.
      const std::size_t n = index.entries(t);
      const std::size_t blocks = (n + (kLanes - 1) * std::min(n, cells_)) / kLanes;
      slot_first_[static_cast<std::size_t>(t) + 1] = slot_first_[static_cast<std::size_t>(t)] + blocks;
    }
    values_.resize(slot_first_[static_cast<std::size_t>(slots)] * kBlock);
  }

  // Copies the depth and motion of the particles on the rays of slot t.
  void fill_slot(const ray_index_table& index, const std::vector<std::vector<float>>& particles, int t) {
    const std::size_t slot = static_cast<std::size_t>(t);
    std::size_t block = slot_first_[slot];
    const std::size_t last = slot_first_[slot + 1];
    std::size_t* starts = &starts_[slot * (cells_ + 1)];
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        starts[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = block;
        int lane = 0;
        float* b = nullptr;
        for (int i : index.at(x, y, t)) {
          if (lane == 0) {
            if (block == last)
              ZV_RAISE("ray_motion_table : view slot " << t << " holds more particles on its rays than the "
                                                       << index.entries(t) << " entries it recorded");
            b = &values_[block * kBlock];
            ++block;
          }
          const std::vector<float>& p = particles.at(static_cast<std::size_t>(i));
          if (p.size() < 6)
            ZV_RAISE("ray_motion_table : particle " << i << " has " << p.size() << " values instead of 6");
          for (int c = 0; c < 4; ++c) b[c * kLanes + lane] = p[static_cast<std::size_t>(c) + 2];
          lane = (lane + 1) % kLanes;
        }
        for (; b != nullptr && lane != 0; lane = (lane + 1) % kLanes)
          for (int c = 0; c < 4; ++c) b[c * kLanes + lane] = std::numeric_limits<float>::quiet_NaN();
      }
    starts[cells_] = block;
  }

  // The packed blocks of ray (x, y, t): [begin, end), kBlock floats each.
  const float* begin(int x, int y, int t) const { return values_.data() + start(x, y, t) * kBlock; }
  const float* end(int x, int y, int t) const { return values_.data() + start(x + 1, y, t) * kBlock; }

 private:
  // x may be the width: the start of the next ray (of the next row, or the
  // slot's end).
  std::size_t start(int x, int y, int t) const {
    return starts_[static_cast<std::size_t>(t) * (cells_ + 1) +
                   static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
  }

  int width_ = 0, height_ = 0;
  std::size_t cells_ = 0;
  std::vector<std::size_t> starts_;  // per slot: the first block of each ray, then the slot's end
  std::vector<std::size_t> slot_first_;
  std::vector<float> values_;
};

}  // namespace zv

#endif
