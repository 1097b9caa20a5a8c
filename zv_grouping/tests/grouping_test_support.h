#ifndef ZV_GROUPING_TESTS_GROUPING_TEST_SUPPORT_H
#define ZV_GROUPING_TESTS_GROUPING_TEST_SUPPORT_H

// Shared by the clustering tests: errors expected with the output captured, a
// fixed random seed and generated samples.

#include "zv_core/framework_utils.h"
#include "zv_core/tests/test_support.h"
#include "zv_grouping/Cluster_interface.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zv_test {

// Runs `run` with its output captured and expects a level-0 exception_l from
// `source` with exactly `message`.
inline void expect_raises_quietly(const std::function<void()>& run, const std::string& message,
                                  const std::string& source) {
  expect_raises([&] { capture(run); }, message, source);
}

// The C library generator at a known state, and rand_frac kept from reseeding it.
inline void seed(unsigned int value) {
  zv::g_rand_seeded = true;
  std::srand(value);
}

// How many rand() draws were made since seed(value): the position of the
// generator's next value in the sequence that seed gives.
inline int draws_since_seed(unsigned int value) {
  const int next = std::rand();
  std::srand(value);
  int count = 0;
  while (std::rand() != next) ++count;
  return count;
}

// `per_blob` samples around each centre, each coordinate offset uniformly in
// [-spread, spread].
inline zv::sample_list blobs(const zv::sample_list& centres, int per_blob, double spread) {
  zv::sample_list samples;
  for (int i = 0; i < per_blob; ++i)
    for (const std::vector<double>& centre : centres) {
      std::vector<double> s = centre;
      for (double& c : s) c += spread * (2 * zv::rand_frac() - 1);
      samples.push_back(s);
    }
  return samples;
}

}  // namespace zv_test

#endif
