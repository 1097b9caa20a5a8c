#ifndef ZV_CORE_FRAMEWORK_UTILS_H
#define ZV_CORE_FRAMEWORK_UTILS_H

// Small numeric helpers shared by the whole system: random numbers, rectangle
// tests, integer powers and zero-padded decimals, variance, interpolation, edit
// distance, integer parsing and Euclidean distances.

#include "zv_core/config_records.h"
#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"
#include "zv_core/opencv_compat.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// Set once, by the first rand_frac of the process, after seeding the C library
// generator (shared with every other user of rand/srand) from the time.
extern bool g_rand_seeded;

// Uniform in (0, 1): (rand() + 1) / 2147483649.
double rand_frac();
// Standard normal by the polar method (the second variate is discarded).
double rand_frac_gauss();
// Normal with mean (lo + hi) / 2 and standard deviation (hi - lo) / 6, clamped:
// lo if below lo, else at most hi. With lo > hi: lo, unless the draw is at or
// below -3 standard deviations (then hi).
double rand_val_gauss(const double& lo, const double& hi);

// Sort predicate: ascending second member.
bool pair_comparison(std::pair<int, double>* a, std::pair<int, double>* b);

// True when the intersection covers more than `threshold` of a's area (not
// symmetric: the first rectangle's area counts).
bool check_rect_overlap(CvRect* a, CvRect* b, double threshold);

// The rectangle of the given size centred on the point (integer halves).
cv::Rect centred_rect(int cx, int cy, int width, int height);
cv::Rect centred_rect(const cv::Point& centre, const cv::Size& size);

// Nested vectors: every level but the innermost is a std::vector<void*> of
// pointers to the next level, the innermost a std::vector<double>. index's last
// entry selects in the outermost vector, its first in the innermost; `level` is
// the outermost level's position in index (-1: the last position). Every access
// is bounds-tested (std::out_of_range).
double extract_value(void* data, std::vector<int>* index, int level);

// One odometer step from `position` (position 0 fastest): digit p counts 0 to
// limits[p] inclusive. False once every digit has wrapped.
bool increment_index_vector(std::vector<int>& index, std::vector<int>& limits, unsigned int position);

// Integer power, wrapping on overflow; a negative exponent divides 1 by base
// (integer division) once per unit. 0 to a negative power raises.
int ipow(const int& base, const int& exponent);

// `value` with exactly `digits` digits, padded with leading zeros (7, 3 -> "007").
// Raises when value >= 10^digits. A negative value is written as '-' and its
// magnitude padded to `digits`.
std::string int_to_str(int value, int digits);

// Population variance about `mean`; a mean of exactly 0.0 is replaced by the
// values' own mean.
double var(const std::vector<double>& values, double mean);

// For consecutive pairs (a, b) of *pairs: t * b + (1 - t) * a. The new vector is
// the caller's. An odd length is reported, then ends with std::out_of_range.
std::vector<double>* linear_interpolate(std::vector<double>* pairs, double t);

// The running process's id.
int pid();

// a[i] += b[i]; vectors of different lengths are reported and a is unchanged.
std::vector<double>& add(std::vector<double>& a, const std::vector<double>& b);

// Edit distance (insertion, deletion and substitution cost 1; elements compared
// with ==).
template <typename T>
int levenshtein(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty()) return static_cast<int>(b.size());
  if (b.empty()) return static_cast<int>(a.size());
  matrix<int> d;
  d.set_size(static_cast<int>(a.size()) + 1, static_cast<int>(b.size()) + 1);
  for (unsigned int i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (unsigned int j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  for (unsigned int i = 1; i <= a.size(); ++i)
    for (unsigned int j = 1; j <= b.size(); ++j)
      d[i][j] = std::min(std::min(d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0), d[i - 1][j] + 1),
                         d[i][j - 1] + 1);
  return d[static_cast<unsigned int>(a.size())][static_cast<unsigned int>(b.size())];
}
int levenshtein(const std::string& a, const std::string& b);

// Parses one value with formatted extraction (leading blanks skipped, trailing
// text ignored: "12abc" gives 12); raises when nothing can be read. `value` is
// left unchanged then.
template <typename T>
void i_helper(const std::string& text, T& value) {
  std::istringstream in(text);
  T read{};
  if (!(in >> read)) ZV_RAISE("i_helper(string) : reading in failed, when reading value of \"" << text << "\"");
  value = read;
}
// The same for the next whitespace-separated token of the stream (an empty token
// at the end of the input).
template <typename T>
void i_helper(std::istream& in, T& value) {
  std::string token;
  in >> token;
  std::istringstream parse(token);
  T read{};
  if (!(parse >> read)) ZV_RAISE("i_helper(stream) : reading in failed, when reading value of \"" << token << "\"");
  value = read;
}

// Euclidean distance over the first `dims` entries; dims < 1 compares whole
// vectors of equal, non-zero length.
template <typename T>
T euclidean_dist(const std::vector<T>& a, const std::vector<T>& b, int dims) {
  size_t n;
  if (dims < 1) {
    if (a.size() != b.size())
      ZV_RAISE("framework_utils::euclidean_dist() : size of vec1=" << a.size() << " but size of vec2=" << b.size());
    if (a.size() < 1) ZV_RAISE("framework_utils::euclidean_dist() : size of vec1=" << a.size() << " less than 1");
    n = a.size();
  } else {
    n = static_cast<size_t>(dims);
    if (a.size() < n || b.size() < n)
      ZV_RAISE("framework_utils::euclidean_dist() : " << dims << " dimensions were requested, but vectors have sizes "
                                                      << a.size() << " and " << b.size());
  }
  T sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

// The same with every difference multiplied by its normaliser; the normalisers
// must be as long as a, and with dims >= 1 both vectors at least dims long.
template <typename T>
T euclidean_dist(const std::vector<T>& a, const std::vector<T>& b, const std::vector<T>& normalisers, int dims) {
  if (dims < 1) {
    if (a.size() != b.size())
      ZV_RAISE("framework_utils::euclidean_dist() : size of vec1=" << a.size() << " but size of vec2=" << b.size());
    if (a.size() < 1) ZV_RAISE("framework_utils::euclidean_dist() : size of vec1=" << a.size() << " less than 1");
  }
  if (normalisers.size() != a.size())
    ZV_RAISE("framework_utils::euclidean_dist() : size of vec1=" << a.size() << " but size of normalisers="
                                                                 << normalisers.size());
  const size_t n = dims < 1 ? a.size() : static_cast<size_t>(dims);
  if (a.size() < n || b.size() < n)
    ZV_RAISE("framework_utils::euclidean_dist() : " << dims << " dimensions were requested, but vectors have sizes "
                                                    << a.size() << " and " << b.size());
  T sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const T d = (a[i] - b[i]) * normalisers[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// "sample=" location, then "|" and each of frame, x1, x2, y1, y2; no line break.
std::ostream& operator<<(std::ostream& out, sample& s);

}  // namespace zv

#endif
