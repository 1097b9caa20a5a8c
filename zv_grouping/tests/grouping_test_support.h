#ifndef ZV_GROUPING_TESTS_GROUPING_TEST_SUPPORT_H
#define ZV_GROUPING_TESTS_GROUPING_TEST_SUPPORT_H

// Shared by the clustering tests: configurations built key by key, captured
// output, error-text parts, a fixed random seed and generated samples.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_grouping/Cluster_interface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zv_test {

// Every key at its default, then `settings` applied in order as set_param would.
inline std::unique_ptr<zv::configuration> make_config(
    const std::vector<std::pair<std::string, std::string>>& settings) {
  auto cfg = std::make_unique<zv::configuration>();
  for (const auto& [key, value] : settings) cfg->set_param(key, value);
  return cfg;
}

// Standard output and standard error of `run`, which must not throw.
struct printed {
  std::string out;
  std::string err;
};
inline printed capture(const std::function<void()>& run) {
  printed result;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    run();
  } catch (...) {
    result.out = ::testing::internal::GetCapturedStdout();
    result.err = ::testing::internal::GetCapturedStderr();
    throw;
  }
  result.out = ::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  return result;
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

inline int count_lines_starting(const std::string& text, const std::string& start) {
  int count = 0;
  for (const std::string& l : lines_of(text))
    if (l.compare(0, start.size(), start) == 0) ++count;
  return count;
}

// The message after "Details: " of an exception_l text, its final line break removed.
inline std::string details_of(const zv::exception_l& e) {
  const std::string text = e.what();
  const std::string::size_type at = text.find("Details: ");
  if (at == std::string::npos) return text;
  std::string details = text.substr(at + 9);
  if (!details.empty() && details.back() == '\n') details.pop_back();
  return details;
}

// The first line of an exception_l text without its "(line)": the raising source.
inline std::string source_of(const zv::exception_l& e) {
  const std::string text = e.what();
  return text.substr(0, text.find('('));
}

// Runs `run` with its output captured and expects a level-0 exception_l from
// `source` with exactly `message`.
inline void expect_raises(const std::function<void()>& run, const std::string& message, const std::string& source) {
  try {
    capture(run);
    ADD_FAILURE() << "no exception_l; expected: " << message;
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e), message) << e.what();
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(source_of(e), source) << e.what();
  }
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
