#ifndef ZV_MODES_TESTS_MODES_TEST_SUPPORT_H
#define ZV_MODES_TESTS_MODES_TEST_SUPPORT_H

// A fresh configuration folder per test, and stub modes for dispatcher tables.

#include "zv_core/exception_l.h"
#include "zv_modes/system_interface.h"
#include "zv_modes/system_wrapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace zv_test {

class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_modes_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Writes `text` into the folder's file `name` and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string dir_;
};

// What a stub mode's run() does; set by each test before running.
inline std::function<void()>& stub_run_action() {
  static std::function<void()> action;
  return action;
}

// A mode that says when it is built and destroyed and runs stub_run_action().
class stub_mode : public zv::system_interface {
 public:
  explicit stub_mode(zv::configuration&) { std::cout << "stub_mode built" << std::endl; }
  ~stub_mode() override { std::cout << "stub_mode destroyed" << std::endl; }
  void run() override {
    if (stub_run_action()) stub_run_action()();
  }
};

// A mode whose constructor raises once the base is complete.
class refusing_mode : public zv::system_interface {
 public:
  explicit refusing_mode(zv::configuration&) {
    std::cout << "refusing_mode building" << std::endl;
    ZV_RAISE("refusing_mode : a required key is missing");
  }
};

// Accepted values of `mode`, with the lines around construction that tests match.
inline const std::vector<zv::mode_row>& stub_table() {
  static const std::vector<zv::mode_row> table = {
      {"train", "before train", nullptr, &zv::make_mode<stub_mode>},
      {"test", "Creating stub... ", "after test", &zv::make_mode<stub_mode>},
      {"live", nullptr, "after live", &zv::make_mode<stub_mode>},
      {"pss", "before pss", "after pss", &zv::make_mode<refusing_mode>},
      {"crossvalidate", "not built", nullptr, nullptr},
      {"train", "second train row", nullptr, &zv::make_mode<refusing_mode>},
  };
  return table;
}

// The wrapper's three teardown lines around the lines of `mode`.
inline std::string teardown(const std::string& mode) {
  return "system_wrapper destructor called...\n" + mode +
         "system destroyed, beginning configuration destruction.\n"
         "system_wrapper destructor done.\n";
}

const char* const interface_teardown =
    "system_interface destructor called...\n"
    "system_interface destructor done.\n";

}  // namespace zv_test

#endif
