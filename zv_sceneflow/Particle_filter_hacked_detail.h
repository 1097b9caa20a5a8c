#ifndef ZV_SCENEFLOW_PARTICLE_FILTER_HACKED_DETAIL_H
#define ZV_SCENEFLOW_PARTICLE_FILTER_HACKED_DETAIL_H

// Shared by the source files that define Particle_filter_hacked's cycle,
// weighting and output members: their work buffers and progress printing.
// Errors raised there name the class's own source, like those of its set-up.

#include "zv_core/exception_l.h"
#include "zv_particles/fitness_function.h"
#include "zv_particles/progress_lines.h"
#include "zv_sceneflow/Particle_filter_hacked.h"
#include "zv_sceneflow/ray_motion_table.h"
#include "zv_sceneflow/sf_worker_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#undef ZV_SOURCE_PATH
#define ZV_SOURCE_PATH std::string(ZV_LIB_DIR "/Particle_filter_hacked")

namespace zv {

namespace pf_detail {

using progress::say;
using progress::say_line;

// Holds the particle lock while a running display could otherwise see the
// current buffer half changed; without a display it costs nothing.
class display_guard {
 public:
  explicit display_guard(particle_filter& pf) : pf_(pf), held_(pf.display_thread != nullptr) {
    if (held_) pf_.lock_particles();
  }
  ~display_guard() {
    if (held_) pf_.unlock_particles();
  }
  display_guard(const display_guard&) = delete;
  display_guard& operator=(const display_guard&) = delete;

 private:
  particle_filter& pf_;
  bool held_;
};

}  // namespace pf_detail

struct Particle_filter_hacked::cycle_state {
  std::unique_ptr<sf_worker_pool> pool;
  // Worker w > 0 scores with its own fitness object; worker 0 uses the filter's.
  std::vector<std::unique_ptr<fitness_function>> worker_fitness;
  // Per worker: the argument stack, refilled per call, and the particle index it
  // points at; a cache line each, as every call writes both.
  struct alignas(64) worker_inputs {
    std::vector<void*> stack;
    int particle = 0;
    // The averaging's ray key and flow.
    std::vector<int> ray_key;
    std::vector<float> flow;
  };
  std::vector<worker_inputs> inputs;

  // Resampling.
  std::vector<int> children;
  std::vector<bool> best;
  // Refilling.
  std::vector<int> candidates;
  std::vector<int> picks;  // the candidate of each copy of one ray
  std::vector<int> refill_key;
  // Weighting: per particle, 1 in bounds, 2 in bounds with a fitness that is not a number.
  std::vector<unsigned char> verdicts;
  // Occlusion.
  std::vector<std::pair<int, double>> depths;
  // Averaging: per camera-0 pixel (x outer, y inner) six values and a flag.
  std::vector<float> averages;
  std::vector<unsigned char> has_average;
  std::vector<double> projected;  // per pixel: column, row, disparity of the average
  std::vector<std::string> share_text;  // per worker: its share of a flow frame's lines

  // Noise: one generator seed per block of particles.
  std::vector<std::uint32_t> noise_seeds;
  // Resampling: per parent the index of its first child; per ray of a slot its
  // best particle (-1 for none); per block of rays the children it gave.
  std::vector<int> first_child;
  std::vector<int> ray_best;
  std::vector<int> block_children;
  // Smoothness: the depth and motion on each ray, packed for the weighting
  // pass that is running (set while `motions_current`).
  ray_motion_table motions;
  bool motions_current = false;

  int workers() const { return pool ? pool->size() : 1; }
  // fn(worker, begin, end) over blocks of `block` items of [0, n): on the pool
  // when there is one, else block after block on the caller's thread.
  template <typename Fn>
  void blocks(int n, int block, Fn& fn) {
    if (pool) {
      pool->run_blocks(n, block, fn);
      return;
    }
    for (long long b = 0; b < n; b += block) fn(0, static_cast<int>(b), static_cast<int>(std::min<long long>(n, b + block)));
  }
  fitness_function* fitness_of(int w, fitness_function* own) const {
    return w == 0 ? own : worker_fitness[static_cast<size_t>(w - 1)].get();
  }
};

}  // namespace zv

#endif
