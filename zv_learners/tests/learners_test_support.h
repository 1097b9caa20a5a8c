#ifndef ZV_LEARNERS_TESTS_LEARNERS_TEST_SUPPORT_H
#define ZV_LEARNERS_TESTS_LEARNERS_TEST_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <functional>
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

}  // namespace zv_test

#endif
