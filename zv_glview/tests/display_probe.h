#ifndef ZV_GLVIEW_TESTS_DISPLAY_PROBE_H
#define ZV_GLVIEW_TESTS_DISPLAY_PROBE_H

// Whether a test process can reach an X display, for the tests that open the
// display window (under xvfb-run); they need one as a fixture.

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "zv_core/tests/test_support.h"

namespace zv_test {

// A named display that refuses connections may only be busy (a loaded Xvfb
// under parallel tests, or one still starting): it is tried again, with waits
// growing from 50 ms to 1 s, for about 20 s before it counts as unreachable.
// No DISPLAY at all answers at once. The answer is kept for the process.
inline bool have_display() {
  static const bool reachable = [] {
    if (std::getenv("DISPLAY") == nullptr) return false;
    int pause_ms = 50;
    for (int waited_ms = 0;; waited_ms += pause_ms, pause_ms = std::min(2 * pause_ms, 1000)) {
      if (Display* dpy = XOpenDisplay(nullptr)) {
        XCloseDisplay(dpy);
        return true;
      }
      if (waited_ms >= 20000) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
  }();
  return reachable;
}

}  // namespace zv_test

// Skips the current test without a display, or fails it when fixtures are
// required (CI), so that a green CI run has drawn its windows.
#define ZV_REQUIRE_DISPLAY() ZV_REQUIRE_FIXTURE(zv_test::have_display(), "no X display reachable (run under xvfb-run)")

#endif
