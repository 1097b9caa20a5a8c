#ifndef ZV_SMOOTHING_TESTS_FILTER_TEST_SUPPORT_H
#define ZV_SMOOTHING_TESTS_FILTER_TEST_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/tensor.h"
#include "zv_core/tests/test_support.h"

#include <string>
#include <vector>

namespace zv_test {

using vec_tensor = zv::tensor<std::vector<float> >;

// A tensor of the given sizes whose element at flat index p is value(p).
template <typename F>
vec_tensor tensor_of(const std::vector<int>& sizes, F value) {
  vec_tensor t(sizes);
  for (int p = 0; p <= t.get_max_index(); ++p) t[p] = value(p);
  return t;
}

// One-float vectors, 0 everywhere but 1 at `at`.
inline vec_tensor delta(const std::vector<int>& sizes, const std::vector<int>& at) {
  vec_tensor t = tensor_of(sizes, [](int) { return std::vector<float>{0.0f}; });
  t[at][0] = 1.0f;
  return t;
}

}  // namespace zv_test

#endif
