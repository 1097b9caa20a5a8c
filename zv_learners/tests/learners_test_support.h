#ifndef ZV_LEARNERS_TESTS_LEARNERS_TEST_SUPPORT_H
#define ZV_LEARNERS_TESTS_LEARNERS_TEST_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace zv_test {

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

// Runs `run`, expects a level-0 exception_l from `source` with exactly `message`.
inline void expect_raises(const std::function<void()>& run, const std::string& message,
                          const std::string& source = "") {
  try {
    run();
    ADD_FAILURE() << "no exception_l; expected: " << message;
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e), message) << e.what();
    EXPECT_EQ(e.level, 0);
    if (!source.empty()) {
      EXPECT_EQ(source_of(e), source) << e.what();
    }
  }
}

// Writes a key's stored value past the store's value rules, as a caller that
// bypasses the configuration's checks would (e.g. a distance name the file
// reader refuses). The store still owns and releases the value.
template <typename T>
void poke(zv::configuration& config, const std::string& key, T value) {
  for (const zv::parameter& p : config.parameter_list())
    if (p.name == key) {
      ASSERT_EQ(p.kind, zv::cell_kind_of<T>::value) << key;
      *static_cast<T*>(p.value) = value;
      return;
    }
  ADD_FAILURE() << "no key " << key;
}

// Runs each test in a fresh folder from mkdtemp as the working directory (the
// reports are written relative to it), removed afterwards.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_learners_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path old_;
  std::string dir_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a call printed on standard output and standard error.
struct printed {
  std::string out;
  std::string err;
};
inline printed capture(const std::function<void()>& run) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    run();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  printed p;
  p.out = ::testing::internal::GetCapturedStdout();
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

}  // namespace zv_test

#endif
