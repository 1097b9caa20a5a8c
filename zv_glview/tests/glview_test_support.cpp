/*
 * Plays both sides that the display window deals with: the owner that feeds it particle sets, and
 * the user who closes, types or resizes through X. A test starts the display, waits for it to
 * open, then alternates switch_sets and wait_frame_written, since the cleared frame_ready is the
 * sign that a frame is done. The X helpers use a connection of their own for each call and do
 * nothing if none can be opened. The recorded file is measured last, by read_video.
 */
#include "glview_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "zv_glview/visualise.h"

namespace {

// Mesa's software driver leaks a little at exit; pinned with RTLD_NODELETE it
// stays mapped so LeakSanitizer can name it for the suppressions file.
struct pin_mesa_driver {
  // Runs before main, as the constructor of a global, so the variable is set before a test opens a
  // window. The first path that loads ends the search; if neither loads, the tests go on.
  pin_mesa_driver() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
      if (dlopen(path, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) break;
  }
} g_pin_mesa_driver;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template <typename F>
void with_display(F f) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  f(dpy);
  XFlush(dpy);
  XCloseDisplay(dpy);
}

}  // namespace

owner_standin::owner_standin(unsigned int dims_, int n)
    : dims(dims_),
      set_a(n, std::vector<float>(dims_, 0.0f)),
      set_b(n, std::vector<float>(dims_, 0.0f)),
      particles(&set_a),
      next(&set_b),
      weight_values(n, 1.0 / n),
      weights(&weight_values),
      lower{0, 0, 0, -1, -1, -1},
      upper{1, 1, 1, 1, 1, 1},
      count(n) {
  // Fills set_b and swaps it in, so the display starts on spread-out particles. The call also
  // raises frame_ready, which is lowered again so that no frame is requested before the test asks.
  switch_sets(0.0f);
  frame_ready = false;
}

boost::thread* owner_standin::start() {
  return new boost::thread(visualise_thread, &particles, &weights, &lower, &upper, &locked, &mutex, &frame_ready,
                           dims, &count);
}

void owner_standin::switch_sets(float phase) {
  for (std::size_t i = 0; i < next->size(); ++i) {
    std::vector<float>& p = (*next)[i];
    const float t = static_cast<float>(i) / static_cast<float>(next->size());
    // Positions fall in [0, 1) for a phase of 0 or more: particle 50 of 200 at phase 0 gets 0.25,
    // 0.5, 0.75. Entries from 3 on are a constant motion of 0.3.
    for (unsigned int k = 0; k < dims; ++k) p[k] = k < 3 ? std::fmod(t * (k + 1) + phase, 1.0f) : 0.3f;
  }
  // The fill above needs no lock, because the display is given `particles` and not `next`.
  // frame_ready goes up only after the swap, so the requested frame shows the new set.
  locked = true;
  {
    boost::mutex::scoped_lock lock(mutex);
    std::swap(particles, next);
  }
  frame_ready = true;
  locked = false;
}

bool owner_standin::wait_frame_written(int timeout_ms) {
  // Only the sleeps are counted, so the real wait can be longer than timeout_ms on a loaded
  // machine.
  for (int waited = 0; frame_ready.load(); waited += 5) {
    if (waited > timeout_ms) return false;
    sleep_ms(5);
  }
  return true;
}

bool wait_display_open(int timeout_ms) {
  for (int waited = 0; !visualise_running(); waited += 10) {
    if (waited > timeout_ms) return false;
    sleep_ms(10);
  }
  return true;
}

unsigned long find_scene_window(int timeout_ms) {
  // Other test processes may show their windows on the same display: ask the
  // library for this process's own.
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (unsigned long id = visualise_window_id()) return id;
    sleep_ms(10);
  }
  return 0;
}

void send_close_request(unsigned long window) {
  with_display([&](Display* dpy) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(dpy, window, False, NoEventMask, &ev);
  });
}

void send_key(unsigned long window, char key) {
  with_display([&](Display* dpy) {
    // Letters and digits have keysyms named by the character itself; a key such as space has a
    // longer name and would not be found this way.
    const char name[2] = {key, '\0'};
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = dpy;
    ev.xkey.window = window;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.same_screen = True;
    ev.xkey.keycode = XKeysymToKeycode(dpy, XStringToKeysym(name));
    XSendEvent(dpy, window, True, KeyPressMask, &ev);
  });
}

void resize_window(unsigned long window, int width, int height) {
  with_display([&](Display* dpy) { XResizeWindow(dpy, window, width, height); });
}

video_summary read_video(const std::string& path) {
  video_summary summary;
  cv::VideoCapture video(path);
  cv::Mat frame;
  // A file that cannot be opened gives a summary with 0 frames.
  while (video.isOpened() && video.read(frame)) {
    ++summary.frames;
    summary.width = frame.cols;
    summary.height = frame.rows;
    int cyan = 0;
    for (int r = 0; r < frame.rows; ++r) {
      // OpenCV stores a pixel as blue, green, red, so two high values followed by a low one count
      // as cyan.
      const cv::Vec3b* row = frame.ptr<cv::Vec3b>(r);
      for (int c = 0; c < frame.cols; ++c)
        if (row[c][0] > 150 && row[c][1] > 150 && row[c][2] < 100) ++cyan;
    }
    summary.cyan_pixels.push_back(cyan);
  }
  return summary;
}
