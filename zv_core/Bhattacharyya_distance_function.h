#ifndef ZV_CORE_BHATTACHARYYA_DISTANCE_FUNCTION_H
#define ZV_CORE_BHATTACHARYYA_DISTANCE_FUNCTION_H

#include "zv_core/Distance_function.h"
#include "zv_core/exception_l.h"

#include <cmath>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv {

// -ln of the Bhattacharyya coefficient sum(sqrt(a_i b_i)) over the compared
// entries: 0 for identical unit-sum histograms, +inf for disjoint or empty ones.
template <typename T>
class Bhattacharyya_distance_function : public Distance_function<T> {
 public:
  T distance(const std::vector<T>& a, const std::vector<T>& b) const override { return -std::log(bhat_coef(a, b)); }
  T distance(const T& a, const T& b) const override { return -std::log(std::sqrt(a * b)); }
  T distance(const std::vector<T>& a, const std::vector<T>& b,
             const std::vector<T>& normalisers) const override {
    return -std::log(bhat_coef(a, b, normalisers));
  }
  T distance(const T& a, const T& b, const T& normaliser) const override {
    return -std::log(std::sqrt(a * b * normaliser));
  }

  // sum over i < m of sqrt(a_i b_i); 0 when m is 0. m is dims when positive,
  // else the length of a. A dims beyond the inputs is refused rather than read
  // past their end.
  T bhat_coef(const std::vector<T>& a, const std::vector<T>& b) const {
    if (a.size() != b.size())
      ZV_RAISE("Bhattacharyya_distance_function::distance(vec, vec) : mismatched inputs passed of sizes "
               << a.size() << " and " << b.size());
    const size_t m = compared(a.size(), "Bhattacharyya_distance_function::distance(vec, vec)");
    return coefficient_sum(a.data(), b.data(), m);
  }
  // The same with sqrt(a_i b_i n_i).
  T bhat_coef(const std::vector<T>& a, const std::vector<T>& b, const std::vector<T>& normalisers) const {
    if (a.size() != b.size())
      ZV_RAISE("Bhattacharyya_distance_function::distance(vec, vec,vec) : mismatched inputs passed of sizes "
               << a.size() << " and " << b.size());
    if (normalisers.size() != b.size())
      ZV_RAISE("Bhattacharyya_distance_function::distance(vec, vec,vec) : normalisers had size "
               << normalisers.size() << " but inputs had size " << b.size());
    const size_t m = compared(a.size(), "Bhattacharyya_distance_function::distance(vec, vec,vec)");
    T sum = 0;
    for (size_t i = 0; i < m; ++i) sum += std::sqrt(a[i] * b[i] * normalisers[i]);
    return sum;
  }

 protected:
  // sum of sqrt(a_i b_i) for i < m. For doubles in packed square roots, four
  // lanes at a time (the scalar root is latency-bound and tests errno); the
  // lanes are added at the end, so the order of the additions differs from a
  // plain loop by rounding only.
  static T coefficient_sum(const T* a, const T* b, size_t m) {
    size_t i = 0;
    T sum = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same<T, double>::value) {
      __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
      for (; i + 4 <= m; i += 4) {
        s0 = _mm_add_pd(s0, _mm_sqrt_pd(_mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i))));
        s1 = _mm_add_pd(s1, _mm_sqrt_pd(_mm_mul_pd(_mm_loadu_pd(a + i + 2), _mm_loadu_pd(b + i + 2))));
      }
      double lanes[2];
      _mm_storeu_pd(lanes, _mm_add_pd(s0, s1));
      sum = lanes[0] + lanes[1];
    }
#endif
    for (; i < m; ++i) sum += std::sqrt(a[i] * b[i]);
    return sum;
  }

  size_t compared(size_t length, const char* where) const {
    if (this->dims < 1) return length;
    if (static_cast<size_t>(this->dims) > length)
      ZV_RAISE(where << " : " << this->dims << " dimensions were requested, but inputs have size " << length);
    return static_cast<size_t>(this->dims);
  }
};

}  // namespace zv

#endif
