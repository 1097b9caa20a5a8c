#ifndef ZV_LEARNERS_EXEMPLAR_SCREEN_H
#define ZV_LEARNERS_EXEMPLAR_SCREEN_H

// Single-precision copies of a set of equally long exemplars, in one block with
// every row padded to whole 64-byte lines, and for each row a bound on how far
// its rounding moved it. A Euclidean nearest-exemplar scan measures each row in
// single precision first and passes over every exemplar that, by those bounds,
// cannot be strictly nearer than the best so far; only the others get the
// distance function's own double value. The choice is therefore the plain
// scan's (the first of equally near exemplars; exemplar 0 when none is nearer
// than the starting best), read from half the memory.

#include "zv_core/Distance_function.h"

#include <cstddef>
#include <vector>

namespace zv {

class exemplar_screen {
 public:
  // Copies `exemplars`. Rows of different lengths, or none, leave the screen
  // empty (fits() is then false for every query).
  void build(const std::vector<std::vector<double>>& exemplars);
  void clear();

  // Whether the screen was built from `count` exemplars of `bins` entries.
  bool fits(std::size_t count, std::size_t bins) const { return count == count_ && bins == bins_ && count_ > 0; }

  // The index the plain scan of `distance` over `exemplars` chooses for
  // `query`: the first exemplar whose distance is strictly below every earlier
  // one and below `start`, 0 when there is none. `distance` must compute the
  // Euclidean distance of all entries, and the screen fit `exemplars` and
  // `query`. Safe to call from several threads at once; allocates only the
  // first time a thread meets a longer query.
  std::size_t nearest(const std::vector<double>& query, const std::vector<std::vector<double>>& exemplars,
                      const Distance_function<double>& distance, double start) const;

 private:
  std::size_t count_ = 0, bins_ = 0;
  std::size_t stride_ = 0;     // floats per row, a multiple of 16
  std::vector<float> rows_;    // count_ x stride_, padding 0; NaN rows for exemplars that do not round finitely
  std::vector<double> moved_;  // per row, an upper bound of the Euclidean length of its rounding error
  double moved_max_ = 0;       // the largest finite entry of moved_
};

}  // namespace zv

#endif
