#ifndef ZV_INPUT_TESTS_FIXTURE_SUPPORT_H
#define ZV_INPUT_TESTS_FIXTURE_SUPPORT_H

// Tests that need something from outside the build (the OpenNI test-device
// recorder, the FFV1 video writer, the cascades of opencv-data, the photographs
// of opencv-doc) skip when it is missing, so that a bare machine still runs the
// rest. CI sets ZV_TEST_REQUIRE_FIXTURES=1: there a missing fixture fails the
// test, so a green run proves that real playback and real detection ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zv_test {

inline bool fixtures_required() {
  const char* value = std::getenv("ZV_TEST_REQUIRE_FIXTURES");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace zv_test

// Unless `present` holds, skips the current test for the missing fixture `why`
// (streamed), or fails it when fixtures are required; either returns from the
// calling function.
#define ZV_REQUIRE_FIXTURE(present, why)                                                 \
  do {                                                                                   \
    if (!(present)) {                                                                    \
      if (zv_test::fixtures_required()) {                                                \
        GTEST_FAIL() << "missing fixture (ZV_TEST_REQUIRE_FIXTURES is set): " << why;    \
      }                                                                                  \
      GTEST_SKIP() << why;                                                               \
    }                                                                                    \
  } while (0)

#endif
