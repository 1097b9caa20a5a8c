#ifndef ZV_CORE_TESTS_TEST_SUPPORT_H
#define ZV_CORE_TESTS_TEST_SUPPORT_H

#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <string>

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

// Runs `statement` and expects exception_l with exactly `message` after "Details: ".
#define EXPECT_RAISES(statement, message)                                  \
  do {                                                                     \
    try {                                                                  \
      statement;                                                           \
      ADD_FAILURE() << "no exception_l from " #statement;                  \
    } catch (const zv::exception_l& e) {                                   \
      EXPECT_EQ(details_of(e), std::string(message)) << e.what();          \
      EXPECT_EQ(e.level, 0);                                               \
    }                                                                      \
  } while (0)

#endif
