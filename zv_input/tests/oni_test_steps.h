#ifndef ZV_INPUT_TESTS_ONI_TEST_STEPS_H
#define ZV_INPUT_TESTS_ONI_TEST_STEPS_H

// Small OpenNI steps shared by the test helpers that record and play the
// library's test device.

#include <OpenNI.h>

#include <chrono>
#include <string>
#include <thread>

namespace zv {
namespace testing_oni {

inline std::string status_text(const char* step, openni::Status rc) {
  return std::string(step) + " failed with code " + std::to_string(rc) + ": " +
         openni::OpenNI::getExtendedError();
}

// Never waits for ever: a stream that delivers nothing fails the test instead.
inline openni::Status read_within_timeout(openni::VideoStream& stream, openni::VideoFrameRef& frame) {
  openni::VideoStream* waiting[] = {&stream};
  int ready = -1;
  const openni::Status rc = openni::OpenNI::waitForAnyStream(waiting, 1, &ready, 5000);
  return rc == openni::STATUS_OK ? stream.readFrame(&frame) : rc;
}

inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace testing_oni
}  // namespace zv

#endif
