#ifndef ZV_CORE_TESTS_CONFIG_TEST_SUPPORT_H
#define ZV_CORE_TESTS_CONFIG_TEST_SUPPORT_H

// Helpers for configuration tests: configuration files in a per-test folder,
// and a store built with its standard error and output captured.

#include "zv_core/configuration.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace zv_test {

// A fresh folder per test (from mkdtemp, so that runs in parallel and
// leftovers of earlier runs never meet); files written into it by name.
class config_dir {
 public:
  config_dir() {
    path_ = make_temp_folder("zv_config");
    if (path_.empty()) ADD_FAILURE() << "mkdtemp failed for a zv_config folder";
  }
  ~config_dir() { remove_folder(path_.string()); }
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

template <typename T>
void write_list(std::ostream& text, const std::vector<T>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) text << (i ? "," : "") << list[i];
}

template <typename C>
const C* held(const zv::configuration& store, const std::string& key) {
  C* c = nullptr;
  store.get_copy(key, c);
  return c;
}

// A container's content as text; "null" while the key holds none.
inline std::string container_text(const zv::configuration& store, const zv::parameter& p) {
  using namespace zv;
  std::ostringstream text;
  const std::string& k = p.name;
  switch (p.kind) {
    case cell_kind::doubles: if (auto* c = held<std::vector<double>>(store, k)) write_list(text, *c); else return "null"; break;
    case cell_kind::floats: if (auto* c = held<std::vector<float>>(store, k)) write_list(text, *c); else return "null"; break;
    case cell_kind::ints: if (auto* c = held<std::vector<int>>(store, k)) write_list(text, *c); else return "null"; break;
    case cell_kind::uints: if (auto* c = held<std::vector<unsigned int>>(store, k)) write_list(text, *c); else return "null"; break;
    case cell_kind::strings: if (auto* c = held<std::vector<std::string>>(store, k)) write_list(text, *c); else return "null"; break;
    case cell_kind::entry_lists: {
      auto* c = held<std::vector<std::vector<double>*>>(store, k);
      if (!c) return "null";
      for (const auto* entry : *c) { text << "["; write_list(text, *entry); text << "]"; }
      break;
    }
    case cell_kind::double_pairs: {
      auto* c = held<double_pair_list>(store, k);
      if (!c) return "null";
      for (const auto& pair : *c) text << "(" << pair.first << "," << pair.second << ")";
      break;
    }
    case cell_kind::lbp_scales: {
      auto* c = held<std::vector<lbp_scale>>(store, k);
      if (!c) return "null";
      for (const auto& s : *c) text << "(" << s.samples << "," << s.radius << "," << s.scale_factor << ")";
      break;
    }
    case cell_kind::stereo_settings: {
      auto* c = held<std::vector<stereo_setting>>(store, k);
      if (!c) return "null";
      for (const auto& s : *c)
        text << "[" << s.stereo_mask_size << "," << s.edge_correlation_on << "," << s.edge_mask_size
             << "," << s.back_and_forth_on << "," << s.width << "," << s.height << ","
             << s.max_disp << "," << s.min_disp << "]";
      break;
    }
    case cell_kind::samples: {
      auto* c = held<std::vector<sample>>(store, k);
      if (!c) return "null";
      for (const auto& s : *c)
        text << "[" << s.location << "," << s.frame << "," << s.x1 << "," << s.x2 << "," << s.y1
             << "," << s.y2 << "]";
      break;
    }
    case cell_kind::haar_settings: {
      auto* c = held<std::vector<haar_cascade_setting>>(store, k);
      if (!c) return "null";
      for (const auto& s : *c)
        text << "[" << s.cascade_loc << "," << s.scale_rate << "," << s.detections << ","
             << s.base_width << "," << s.base_height << "," << s.extra_settings << "]";
      break;
    }
    case cell_kind::rect: {
      auto* c = held<CvRect>(store, k);
      if (!c) return "null";
      text << c->x << "," << c->y << "," << c->width << "," << c->height;
      break;
    }
    case cell_kind::structuring_element: {
      auto* c = held<IplConvKernel>(store, k);
      if (!c) return "null";
      text << c->nCols << "x" << c->nRows << "@" << c->anchorX << "," << c->anchorY << " shape "
           << c->nShiftR;
      if (c->values) {
        text << " values ";
        for (int i = 0; i < c->nCols * c->nRows; ++i) text << c->values[i];
      }
      break;
    }
    default: break;
  }
  return text.str();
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
      default: text << container_text(store, p); break;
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

// One configuration file against everything it prints on standard error and
// the content of one key afterwards (value_text form; "null": no container).
// The parameterised test is defined once and instantiated per group of keys.
struct file_case {
  const char* text;
  const char* err;
  const char* key;
  const char* expected;
};

inline void PrintTo(const file_case& c, std::ostream* os) { *os << zv_test::short_form(c.text); }

class ConfigurationFile : public ::testing::TestWithParam<file_case> {};

#endif
