#ifndef ZV_CORE_LEVENSHTEIN_DISTANCE_FUNCTION_H
#define ZV_CORE_LEVENSHTEIN_DISTANCE_FUNCTION_H

#include "zv_core/Distance_function.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <vector>

namespace zv {

// Edit distance between sequences, entries compared for equality (NaN differs
// from everything). No weighting by normalisers is defined for edits, so both
// forms that take one refuse it.
template <typename T>
class Levenshtein_distance_function : public Distance_function<T> {
 public:
  T distance(const std::vector<T>& a, const std::vector<T>& b) const override {
    return static_cast<T>(levenshtein(a, b));
  }
  T distance(const T& a, const T& b) const override { return a != b ? T(1) : T(0); }
  T distance(const std::vector<T>&, const std::vector<T>&, const std::vector<T>&) const override {
    ZV_RAISE("Levenshtein distance with normalisers not currently implemented");
  }
  T distance(const T&, const T&, const T&) const override {
    ZV_RAISE("Levenshtein distance with normalisers not currently implemented");
  }
};

}  // namespace zv

#endif
