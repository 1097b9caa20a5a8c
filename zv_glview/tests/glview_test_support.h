#ifndef ZV_GLVIEW_TESTS_GLVIEW_TEST_SUPPORT_H
#define ZV_GLVIEW_TESTS_GLVIEW_TEST_SUPPORT_H

// Helpers for the tests that open the display window (run under xvfb-run).

#include <atomic>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "zv_core/tests/test_support.h"
#include "zv_glview/tests/display_probe.h"

// A stand-in for a particle-set owner: double-buffered sets switched under the
// mutex with the owner side of the display protocol.
struct owner_standin {
  explicit owner_standin(unsigned int dims, int particles = 200);

  // Starts visualise_thread on this owner's buffers; the caller joins and deletes.
  boost::thread* start();
  // Fills the next set, switches it in, raises frame_ready.
  void switch_sets(float phase);
  // Waits until the display has cleared frame_ready (false on time-out).
  bool wait_frame_written(int timeout_ms = 30000);

  unsigned int dims;
  std::vector<std::vector<float>> set_a, set_b;
  std::vector<std::vector<float>>* particles;
  std::vector<std::vector<float>>* next;
  std::vector<double> weight_values;
  std::vector<double>* weights;
  std::vector<double> lower, upper;
  std::atomic<bool> locked{false};
  std::atomic<bool> frame_ready{false};
  boost::mutex mutex;
  int count;
};

// Waits until a display window is open (false on time-out).
bool wait_display_open(int timeout_ms = 30000);
// The display window's X id, found by its title, or 0.
unsigned long find_scene_window(int timeout_ms = 30000);
// Sends the window manager's close request, a key press or a resize to the
// window through the test's own X connection.
void send_close_request(unsigned long window);
void send_key(unsigned long window, char key);
void resize_window(unsigned long window, int width, int height);

// A fresh folder from mkdtemp made the working directory for the test's life.
using zv_test::scoped_temp_cwd;

struct video_summary {
  int frames = 0;
  int width = 0, height = 0;
  std::vector<int> cyan_pixels;  // per frame
};
video_summary read_video(const std::string& path);

#endif
