/*
 * Computes an edge-preserving mean at one position of a one-, two- or three-dimensional tensor of
 * float vectors. The filter overloads check the configuration, fetch the centre vector and hand
 * bilateral_mean a lambda that walks the window. bilateral_mean runs that walk once for each chunk
 * of elements, with chunk_sums collecting the weighted values and the weights and then dividing
 * them. init has to succeed first, since it supplies the width and both variances. Filtering
 * changes no member, so the state of one call lives in its local variables.
 */
#include "zv_smoothing/bilateral_filter.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

#include <math.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

namespace zv {

namespace {

// Stops at the end of the int range, because signed overflow is undefined and a wrapped index
// might name a valid element. For example, INT_MAX plus 1 stays INT_MAX.
inline int offset(int x, int d) {
  int shifted;
  if (__builtin_add_overflow(x, d, &shifted)) return d > 0 ? INT_MAX : INT_MIN;  // refused by the tensor
  return shifted;
}

// The centre's elements are weighted in chunks of this many, so that the sums
// live on the stack and a call allocates only its result; longer vectors walk
// the window once per chunk (the first walk makes every check).
constexpr std::size_t kChunk = 16;

[[noreturn]] void refuse_short_neighbour(std::size_t neighbour, std::size_t centre) {
  ZV_RAISE("Bilateral_filter::filter() : a neighbour vector had length "
           << neighbour << " but the centre vector had length " << centre
           << "; every vector of the window must be as long as the centre vector");
}

// Sums of one chunk of elements over the window, in window order.
struct chunk_sums {
  // The sums start at zero for each chunk, while result is shared by all chunks of a call. The
  // divisor value_root is the same for every neighbour, so it cancels in finish apart from
  // rounding.
  chunk_sums(const std::vector<float>& c, std::vector<float>& r, std::size_t first, float value_variance)
      : centre(c),
        result(r),
        begin(first),
        end(std::min(c.size(), first + kChunk)),
        value_twice(value_variance + value_variance),
        value_root(sqrtf(6.2831855f * value_variance)) {}

  const std::vector<float>& centre;
  std::vector<float>& result;
  std::size_t begin, end;
  float value_twice, value_root;
  float weighted[kChunk] = {};
  float norm[kChunk] = {};

  // result takes its length from the first neighbour, and only in the first walk: assigning it
  // again later would wipe the chunks already finished. The length test must come before the loop,
  // which reads n up to end. As the centre is itself part of the window, a first neighbour longer
  // than the centre is also refused once the centre is visited.
  inline void visit(const std::vector<float>& n, float ws, bool first) {
    if (first && begin == 0) result.assign(n.size(), 0.0f);
    if (__builtin_expect(n.size() < centre.size(), 0)) refuse_short_neighbour(n.size(), centre.size());
    const float* nv = n.data();
    const float* cv = centre.data();
    for (std::size_t e = begin; e < end; ++e) {
      const float diff = nv[e] - cv[e];
      // With a variance of 0.5 the divisor value_twice is 1: a difference of 1 scales the weight
      // by exp(-1), about 0.37, and a difference of 3 by exp(-9), about 0.0001. That is why values
      // across an edge hardly mix.
      const float wv = expf(-(diff * diff) / value_twice) / value_root;
      const float weight = wv * ws;
      norm[e - begin] += weight;
      weighted[e - begin] += weight * nv[e];
    }
    if (__builtin_expect(n.size() != result.size(), 0)) result += n;  // raises the vector sum's length error
  }

  inline void finish() {
    // For finite elements norm is above 0, because the centre adds a weight with zero difference
    // and zero distance.
    for (std::size_t e = begin; e < end; ++e) result[e] = weighted[e - begin] / norm[e - begin];
  }
};

// The bilateral mean of every element of the centre `c`; `walk(sums)` visits the
// window in order, passing each neighbour and its spatial weight to sums.visit.
template <typename Walk>
std::vector<float> bilateral_mean(const std::vector<float>& c, float value_variance, Walk walk) {
  std::vector<float> result;
  std::size_t begin = 0;
  // The body runs at least once, so an empty centre still has its window's indices and lengths
  // checked before an empty result is returned. A centre of 40 elements takes three walks: 0 to
  // 15, 16 to 31 and 32 to 39.
  do {
    chunk_sums sums(c, result, begin, value_variance);
    walk(sums);
    sums.finish();
    begin = sums.end;
  } while (begin < c.size());
  return result;
}

}  // namespace

// A width of 0 marks a filter that has not been initialised; check_configured looks for it.
Bilateral_filter::Bilateral_filter() : kernel_width(0), spatial_variance(0.0f), value_variance(0.0f) {}

Bilateral_filter::Bilateral_filter(configuration& cfg) : Bilateral_filter() { init(cfg); }

Bilateral_filter::~Bilateral_filter() {}

void Bilateral_filter::init(configuration& cfg) {
  cfg.get_copy("kernel_width", kernel_width);
  const int w = kernel_width;
  if (w < 1)
    ZV_RAISE("Bilateral_filter::init() : kernel_width from config file was " << w << " perhaps it was not set");
  // The standard deviation is w / 6, so half the window spans three deviations. A width of 6 gives
  // variance 1 and a width of 3 gives 0.25.
  spatial_variance = (static_cast<float>(w) / 6.0f) * (static_cast<float>(w) / 6.0f);
  // Starting from 0 means that a variance that is never filled in gets refused below.
  double variance = 0.0;
  cfg.get_copy("bilateral_value_variance", variance);
  value_variance = static_cast<float>(variance);
  // The test is made after the conversion to float, so a positive double too small for a float
  // becomes 0 and is refused too. NaN gets past this comparison but is caught by the isfinite
  // test.
  if (value_variance <= 0.0f)
    ZV_RAISE("Bilateral_filter::init() : bilateral_value_variance from config file was " << value_variance
                                                                                         << " perhaps it was not set");
  // Past the float range every value weight would be 0 and every result 0 / 0.
  if (!std::isfinite(6.2831855f * value_variance))
    ZV_RAISE("Bilateral_filter::init() : bilateral_value_variance from config file was "
             << variance << " which is too large for single precision");
}

void Bilateral_filter::filter(cv::Mat&) { ZV_RAISE("Bilateral_filter::filter(cv::Mat& img) : not implemented"); }

// Repeats the tests of init, since a failed init leaves the refused value in the members. Writing
// !(value_variance > 0) also turns away NaN.
void Bilateral_filter::check_configured() const {
  if (kernel_width == 0) ZV_RAISE("Bilateral_filter::filter() : kernel_width is 0, init() has not been run");
  if (kernel_width < 1 || !(value_variance > 0.0f) || !std::isfinite(6.2831855f * value_variance))
    ZV_RAISE("Bilateral_filter::filter() : kernel_width is " << kernel_width << " and bilateral_value_variance is "
                                                             << value_variance << ", init() did not succeed");
}

// The window runs from x - h to x - h + w - 1. A width of 5 covers offsets -2 to 2, while an even
// width reaches one further down than up: 4 covers -2 to 1.
const std::vector<float> Bilateral_filter::filter(const tensor<std::vector<float> >& t, const int& x) const {
  check_configured();
  const int w = kernel_width, h = w / 2;
  const std::vector<float>& c = t.at(x);
  const float spatial_twice = spatial_variance + spatial_variance;
  const float spatial_root = sqrtf(6.2831855f * spatial_variance);
  return bilateral_mean(c, value_variance, [&](chunk_sums& sums) {
    for (int a = 0; a < w; ++a) {
      const std::vector<float>& n = t.at(offset(x, a - h));
      const float d = static_cast<float>(a - h);
      const float ws = expf(-(d * d) / spatial_twice) / spatial_root;
      sums.visit(n, ws, a == 0);
    }
  });
}

const std::vector<float> Bilateral_filter::filter(const tensor<std::vector<float> >& t, const int& x,
                                                  const int& y) const {
  check_configured();
  const int w = kernel_width, h = w / 2;
  const std::vector<float>& c = t.at(x, y);
  const float spatial_twice = spatial_variance + spatial_variance;
  const float spatial_root = sqrtf(6.2831855f * spatial_variance);
  return bilateral_mean(c, value_variance, [&](chunk_sums& sums) {
    for (int a = 0; a < w; ++a) {
      const int xa = offset(x, a - h);
      for (int b = 0; b < w; ++b) {
        const std::vector<float>& n = t.at(xa, offset(y, b - h));
        const int d2 = (a - h) * (a - h) + (b - h) * (b - h);
        // Taking the root and squaring it again can differ from d2 in the last bit, so using d2
        // directly could change results slightly.
        const float e = sqrtf(static_cast<float>(d2));
        const float ws = expf(-(e * e) / spatial_twice) / spatial_root;
        // The flag must be true for the very first neighbour alone, because visit sizes the result
        // on it.
        sums.visit(n, ws, a == 0 && b == 0);
      }
    }
  });
}

// Each walk visits w * w * w vectors and computes the spatial weights anew. With width 5 and 40
// elements that makes 3 * 125 = 375 visits.
const std::vector<float> Bilateral_filter::filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                                  const int& z) const {
  check_configured();
  const int w = kernel_width, h = w / 2;
  const std::vector<float>& c = t.at(x, y, z);
  const float spatial_twice = spatial_variance + spatial_variance;
  const float spatial_root = sqrtf(6.2831855f * spatial_variance);
  return bilateral_mean(c, value_variance, [&](chunk_sums& sums) {
    for (int a = 0; a < w; ++a) {
      const int xa = offset(x, a - h);
      for (int b = 0; b < w; ++b) {
        const int yb = offset(y, b - h);
        for (int k = 0; k < w; ++k) {
          const std::vector<float>& n = t.at(xa, yb, offset(z, k - h));
          const int d2 = (a - h) * (a - h) + (b - h) * (b - h) + (k - h) * (k - h);
          const float e = sqrtf(static_cast<float>(d2));
          const float ws = expf(-(e * e) / spatial_twice) / spatial_root;
          sums.visit(n, ws, a == 0 && b == 0 && k == 0);
        }
      }
    }
  });
}

// Returns 0 before init, and after a failed init possibly the width that was refused.
int Bilateral_filter::width() { return kernel_width; }

}  // namespace zv
