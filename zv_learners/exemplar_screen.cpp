#include "zv_learners/exemplar_screen.h"

#include <boost/align/aligned_allocator.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

namespace zv {

namespace {

// Sixteen floats, one 64-byte line.
typedef float line __attribute__((vector_size(64)));
typedef float half_line __attribute__((vector_size(32)));
typedef float quarter_line __attribute__((vector_size(16)));
const std::size_t line_floats = 16;

using aligned_floats = std::vector<float, boost::alignment::aligned_allocator<float, 64>>;

// Rows measured per call of the kernel.
const std::size_t rows_per_batch = 64;

// out[r] = the single-precision sum of squared differences of q and row r, for
// m rows of `stride` floats (a multiple of 16, both 64-byte aligned).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// Wider lanes where the processor has them, chosen once at load time (by an
// ifunc resolver, which runs before a sanitizer's runtime is up: left out there).
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void row_sums(const float* q, const float* rows, std::size_t stride, std::size_t m, float* out) {
  const line* ql = reinterpret_cast<const line*>(q);
  const std::size_t lines = stride / line_floats;
  for (std::size_t r = 0; r < m; ++r) {
    const line* row = reinterpret_cast<const line*>(rows + r * stride);
    line s0 = {}, s1 = {}, s2 = {}, s3 = {};
    std::size_t j = 0;
    for (; j + 4 <= lines; j += 4) {
      const line d0 = ql[j] - row[j], d1 = ql[j + 1] - row[j + 1];
      const line d2 = ql[j + 2] - row[j + 2], d3 = ql[j + 3] - row[j + 3];
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    for (; j < lines; ++j) {
      const line d = ql[j] - row[j];
      s0 += d * d;
    }
    // The sixteen lanes, halved three times.
    const line s = (s0 + s1) + (s2 + s3);
    const half_line h = __builtin_shufflevector(s, s, 0, 1, 2, 3, 4, 5, 6, 7) +
                        __builtin_shufflevector(s, s, 8, 9, 10, 11, 12, 13, 14, 15);
    const quarter_line f = __builtin_shufflevector(h, h, 0, 1, 2, 3) + __builtin_shufflevector(h, h, 4, 5, 6, 7);
    out[r] = (f[0] + f[2]) + (f[1] + f[3]);
  }
}

// Rounds `values` to floats at `out` and returns an upper bound of the length of
// the change (infinite or NaN when a value does not round to a finite float).
// Each difference of a double and its rounding is exact.
double round_to_floats(const std::vector<double>& values, float* out) {
  double sum = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    out[j] = static_cast<float>(values[j]);
    const double e = static_cast<double>(out[j]) - values[j];
    sum += e * e;
  }
  return std::sqrt(sum) * (1 + 0x1p-40);
}

}  // namespace

void exemplar_screen::clear() {
  count_ = bins_ = stride_ = 0;
  rows_.clear();
  moved_.clear();
  moved_max_ = 0;
}

void exemplar_screen::build(const std::vector<std::vector<double>>& exemplars) {
  clear();
  if (exemplars.empty() || exemplars[0].empty()) return;
  const std::size_t bins = exemplars[0].size();
  for (const std::vector<double>& e : exemplars)
    if (e.size() != bins) return;
  const std::size_t stride = (bins + line_floats - 1) / line_floats * line_floats;
  rows_.assign(exemplars.size() * stride, 0.0f);
  moved_.assign(exemplars.size(), 0.0);
  for (std::size_t i = 0; i < exemplars.size(); ++i) {
    float* row = rows_.data() + i * stride;
    const double moved = round_to_floats(exemplars[i], row);
    if (std::isfinite(moved)) {
      moved_[i] = moved;
      if (moved > moved_max_) moved_max_ = moved;
    } else {
      // Never passed over: a NaN sum compares false against every limit.
      std::fill(row, row + stride, std::numeric_limits<float>::quiet_NaN());
      moved_[i] = INFINITY;
    }
  }
  count_ = exemplars.size();
  bins_ = bins;
  stride_ = stride;
}

// Why a row may be passed over. For query a, exemplar b and their float
// roundings a', b' (moved by at most A and B in length), the triangle
// inequality gives |a - b| >= |a' - b'| - A - B. The single-precision sum S of
// the padded row's squared differences is, in any order of summation, within
// the relative bound of (stride + 2) roundings of |a' - b'|^2, plus an absolute
// 2^-150 per term for underflow; F below covers both with room to spare. The
// double distance the plain scan computes is at least |a - b| (1 - (bins + 4)
// 2^-53), so S > F ((best (1 + g) + A + B)^2) + stride 2^-149 means that
// distance is above best: the plain scan would not take the exemplar. A sum
// that overflowed stands for at least FLT_MAX, so limits are used only below
// FLT_MAX; NaN anywhere makes the comparison false and the exemplar measured.
std::size_t exemplar_screen::nearest(const std::vector<double>& query,
                                     const std::vector<std::vector<double>>& exemplars,
                                     const Distance_function<double>& distance, double start) const {
  thread_local aligned_floats q;
  if (q.size() < stride_) q.resize(stride_);
  std::fill(q.begin() + static_cast<std::ptrdiff_t>(bins_), q.begin() + static_cast<std::ptrdiff_t>(stride_), 0.0f);
  const double query_moved = round_to_floats(query, q.data());

  const double terms = static_cast<double>(stride_ + 8);
  const double sum_bound = 1 + terms * 0x1p-22;
  const double scan_bound = 1 + terms * 0x1p-49;
  const double underflow = static_cast<double>(stride_) * 0x1p-149;
  const auto limit = [&](double best, double moved) {
    const double r = best * scan_bound + query_moved + moved + 1e-150;
    const double t = sum_bound * (r * r) * (1 + 0x1p-40) + underflow;
    return t < FLT_MAX ? t : INFINITY;
  };

  double best_distance = start;
  std::size_t best = 0;
  double any_limit = limit(best_distance, moved_max_);
  float sums[rows_per_batch];
  for (std::size_t first = 0; first < count_; first += rows_per_batch) {
    const std::size_t m = count_ - first < rows_per_batch ? count_ - first : rows_per_batch;
    row_sums(q.data(), rows_.data() + first * stride_, stride_, m, sums);
    for (std::size_t r = 0; r < m; ++r) {
      const double s = sums[r];
      if (s > any_limit) continue;
      const std::size_t i = first + r;
      if (moved_[i] < moved_max_ && s > limit(best_distance, moved_[i])) continue;
      const double d = distance.distance(query, exemplars[i]);
      if (d < best_distance) {
        best_distance = d;
        best = i;
        any_limit = limit(best_distance, moved_max_);
      }
    }
  }
  return best;
}

}  // namespace zv
