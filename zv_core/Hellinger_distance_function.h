#ifndef ZV_CORE_HELLINGER_DISTANCE_FUNCTION_H
#define ZV_CORE_HELLINGER_DISTANCE_FUNCTION_H

#include "zv_core/Bhattacharyya_distance_function.h"
#include "zv_core/exception_l.h"

#include <cmath>
#include <vector>

namespace zv {

// sqrt(1 - Bhattacharyya coefficient): 0 for identical unit-sum histograms, 1
// for disjoint or empty ones. A coefficient above 1 (inputs that are not unit-sum
// histograms) would make the distance complex and is refused, except for the
// hair above 1 that rounding gives identical unit-sum histograms (1 + ulp): up to
// coefficient_slack above 1 counts as 1.
template <typename T>
class Hellinger_distance_function : public Bhattacharyya_distance_function<T> {
 public:
  static constexpr double coefficient_slack = 1e-9;

  T distance(const std::vector<T>& a, const std::vector<T>& b) const override {
    const T coef = this->bhat_coef(a, b);
    if (coef > 1 + coefficient_slack)
      ZV_RAISE("Hellinger_distance_function::distance(vec,vec) : the bhattacharrya coefficient was greater than 1 ("
               << coef << "). This means the distance will be complex, which is not currently handled.");
    return root_of(coef);
  }
  T distance(const T& a, const T& b) const override { return std::sqrt(1 - a * b); }
  T distance(const std::vector<T>& a, const std::vector<T>& b,
             const std::vector<T>& normalisers) const override {
    const T coef = this->bhat_coef(a, b, normalisers);
    if (coef > 1 + coefficient_slack)
      ZV_RAISE("Hellinger_distance_function::distance(vec,vec,vec) : the bhattacharrya coefficient was greater than 1 ("
               << coef << "). This means the distance will be complex, which is not currently handled.");
    return root_of(coef);
  }
  T distance(const T& a, const T& b, const T& normaliser) const override {
    return std::sqrt(1 - a * b * normaliser);
  }

 private:
  // An empty comparison sums to 0, so the refusal above only meets summed entries.
  static T root_of(T coef) { return coef > 1 ? T(0) : std::sqrt(1 - coef); }
};

}  // namespace zv

#endif
