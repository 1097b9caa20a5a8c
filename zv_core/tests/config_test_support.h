#ifndef ZV_CORE_TESTS_CONFIG_TEST_SUPPORT_H
#define ZV_CORE_TESTS_CONFIG_TEST_SUPPORT_H

// Helpers for configuration tests: configuration files in a per-test folder,
// and a store built with its standard error and output captured.

#include "zv_core/configuration.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace zv_test {

// A fresh folder per test; files written into it by name.
class config_dir {
 public:
  config_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::path(::testing::TempDir()) / ("zv_config_" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~config_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string write(const std::string& file, const std::string& text) const {
    const std::string full = (path_ / file).string();
    std::ofstream(full) << text;
    return full;
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// What building a store from a file printed.
struct loaded {
  std::unique_ptr<zv::configuration> store;  // null when construction raised
  std::string err;
  std::string out;
  std::string error;  // the raised error's text
};

inline loaded load(const std::string& path) {
  loaded result;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  try {
    result.store = std::make_unique<zv::configuration>(path);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  result.out = ::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  return result;
}

// Standard error of one set_param call.
inline std::string set_err(zv::configuration& store, const std::string& key,
                           const std::string& value) {
  ::testing::internal::CaptureStderr();
  store.set_param(key, value);
  return ::testing::internal::GetCapturedStderr();
}

// A scalar key's value as text (bools as 0/1, numbers in the stream's default form).
inline std::string value_text(const zv::configuration& store, const std::string& key) {
  for (const zv::parameter& p : store.parameter_list()) {
    if (p.name != key) continue;
    std::ostringstream text;
    switch (p.kind) {
      case zv::cell_kind::int_value: { int v = 0; store.get_copy(key, v); text << v; break; }
      case zv::cell_kind::double_value: { double v = 0; store.get_copy(key, v); text << v; break; }
      case zv::cell_kind::bool_value: { bool v = false; store.get_copy(key, v); text << v; break; }
      case zv::cell_kind::string_value: { std::string v; store.get_copy(key, v); text << v; break; }
      default: text << "<container>"; break;
    }
    return text.str();
  }
  return "<unregistered>";
}

// A short, single-line form of a configuration text for test names.
inline std::string short_form(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 48)) shown += std::isalnum(static_cast<unsigned char>(c)) || c == '=' ? c : '_';
  return shown;
}

}  // namespace zv_test

#endif
