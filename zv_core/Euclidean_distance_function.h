#ifndef ZV_CORE_EUCLIDEAN_DISTANCE_FUNCTION_H
#define ZV_CORE_EUCLIDEAN_DISTANCE_FUNCTION_H

#include "zv_core/Distance_function.h"
#include "zv_core/framework_utils.h"

#include <cmath>
#include <vector>

namespace zv {

// The vector forms are euclidean_dist's (its refusals included); the scalar
// forms are |a - b|, the normaliser unused.
template <typename T>
class Euclidean_distance_function : public Distance_function<T> {
 public:
  T distance(const std::vector<T>& a, const std::vector<T>& b) const override {
    return euclidean_dist(a, b, this->dims);
  }
  T distance(const T& a, const T& b) const override { return std::abs(a - b); }
  T distance(const std::vector<T>& a, const std::vector<T>& b,
             const std::vector<T>& normalisers) const override {
    return euclidean_dist(a, b, normalisers, this->dims);
  }
  T distance(const T& a, const T& b, const T& /*normaliser*/) const override { return this->distance(a, b); }
};

}  // namespace zv

#endif
