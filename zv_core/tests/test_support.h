#ifndef ZV_CORE_TESTS_TEST_SUPPORT_H
#define ZV_CORE_TESTS_TEST_SUPPORT_H

// Helpers every test program shares: the parts of an exception_l text, a fresh
// folder per test, whole-file byte helpers, captured output (with the stream's
// format kept), an owning IplImage pointer, configurations built key by key and
// the rule for tests that need something from outside the build.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zv_test {

// The message after "Details: " of an exception_l text (up to the end, its final
// line break removed).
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

// Runs `run`, expects a level-0 exception_l with exactly `message` and, unless
// `source` is empty, raised by `source`.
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

// A fresh folder under the system's temporary directory, named after the test
// program's folder (e.g. "zv_input_XXXXXX", from mkdtemp so that runs in
// parallel and leftovers of earlier runs never meet); empty if none was made.
inline std::string make_temp_folder(const std::string& prefix = ZV_LIB_DIR) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

inline void remove_folder(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Each test in a fresh folder, removed with its content afterwards.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_folder();
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { remove_folder(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// The same with the folder as the working directory (for code that writes
// relative to it).
class InTempDir : public TempFolder {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    TempFolder::SetUp();
    if (!HasFatalFailure()) std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    TempFolder::TearDown();
  }
  std::filesystem::path old_;
};

// A fresh folder made the working directory while this lives (for code outside
// a fixture that writes relative to it).
class scoped_temp_cwd {
 public:
  explicit scoped_temp_cwd(const std::string& prefix = ZV_LIB_DIR)
      : path(make_temp_folder(prefix)), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~scoped_temp_cwd() {
    std::filesystem::current_path(previous_);
    remove_folder(path);
  }
  scoped_temp_cwd(const scoped_temp_cwd&) = delete;
  scoped_temp_cwd& operator=(const scoped_temp_cwd&) = delete;

  const std::string path;

 private:
  const std::filesystem::path previous_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A whole file's bytes ("" if it cannot be read).
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a call printed on standard output and standard error.
struct printed {
  std::string out;
  std::string err;
};

// The format state of std::cout and std::cerr (flags, precision, width, fill),
// put back when this ends: code under test that sets a precision on a shared
// stream must not change what later tests of the same program read.
class stream_format_guard {
 public:
  stream_format_guard() {
    out_.copyfmt(std::cout);
    err_.copyfmt(std::cerr);
  }
  ~stream_format_guard() {
    std::cout.copyfmt(out_);
    std::cerr.copyfmt(err_);
  }
  stream_format_guard(const stream_format_guard&) = delete;
  stream_format_guard& operator=(const stream_format_guard&) = delete;

 private:
  std::ios out_{nullptr}, err_{nullptr};
};

// Runs `run` with both streams captured and their format kept; what it throws
// passes on, its output dropped.
inline printed capture(const std::function<void()>& run) {
  const stream_format_guard format;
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

struct ImageDeleter {
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<IplImage, ImageDeleter>;

// Every key at its default, then `keys` applied in order as a configuration
// file would set them.
inline std::unique_ptr<zv::configuration> config_with(
    const std::vector<std::pair<std::string, std::string>>& keys) {
  auto cfg = std::make_unique<zv::configuration>();
  for (const auto& [key, value] : keys) cfg->set_param(key, value);
  return cfg;
}

// Tests that need something from outside the build (the OpenNI test-device
// recorder, the FFV1 video writer, the cascades of opencv-data, the photographs
// of opencv-doc, a reachable X display) skip when it is missing, so that a bare
// machine still runs the rest. CI sets ZV_TEST_REQUIRE_FIXTURES=1: there a
// missing fixture fails the test, so a green run proves that it ran.
inline bool fixtures_required() {
  const char* value = std::getenv("ZV_TEST_REQUIRE_FIXTURES");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace zv_test

// Unless `present` holds, skips the current test for the missing fixture `why`
// (streamed), or fails it when fixtures are required; either returns from the
// calling function.
#define ZV_REQUIRE_FIXTURE(present, why)                                              \
  do {                                                                                \
    if (!(present)) {                                                                 \
      if (zv_test::fixtures_required()) {                                             \
        GTEST_FAIL() << "missing fixture (ZV_TEST_REQUIRE_FIXTURES is set): " << why; \
      }                                                                               \
      GTEST_SKIP() << why;                                                            \
    }                                                                                 \
  } while (0)

// Runs `statement` and expects exception_l with exactly `message` after "Details: ".
#define EXPECT_RAISES(statement, message)                                  \
  do {                                                                     \
    try {                                                                  \
      statement;                                                           \
      ADD_FAILURE() << "no exception_l from " #statement;                  \
    } catch (const zv::exception_l& e) {                                   \
      EXPECT_EQ(zv_test::details_of(e), std::string(message)) << e.what(); \
      EXPECT_EQ(e.level, 0);                                               \
    }                                                                      \
  } while (0)

#endif
