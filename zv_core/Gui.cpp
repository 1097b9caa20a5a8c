/*
 * Implements the window and key seam twice: by forwarding to HighGUI, and by replaying a key list
 * while logging the calls. The HighGUI side probes the X display in its constructor, before any
 * window call can go through the object. The scripted side moves `next_key` only when a wait is
 * long enough to earn a key.
 */
#include "zv_core/Gui.h"

#include "zv_core/exception_l.h"

#include <X11/Xlib.h>
#include <opencv2/highgui.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace zv {

Gui::~Gui() {}

// A busy X server (many clients connecting at once, as parallel tests do) can
// refuse a connection now and then: a named display is tried for about a second.
bool x_display_reachable() {
  if (std::getenv("DISPLAY") == nullptr) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (Display* probe = XOpenDisplay(nullptr)) {
      XCloseDisplay(probe);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

Highgui_gui::Highgui_gui() {
  if (!x_display_reachable())
    ZV_RAISE("Highgui_gui() : no X display could be opened, so no window can be shown (is DISPLAY set?)");
}

void Highgui_gui::open_window(const std::string& name) { cv::namedWindow(name, cv::WINDOW_AUTOSIZE); }

void Highgui_gui::show(const std::string& name, const cv::Mat& image) { cv::imshow(name, image); }

int Highgui_gui::wait_key(int ms) { return cv::waitKey(ms); }

void Highgui_gui::destroy_window(const std::string& name) { cv::destroyWindow(name); }

Scripted_gui::Scripted_gui(std::vector<int> script, int wait_ms, int after_script)
    : keys(std::move(script)), next_key(0), key_wait_ms(wait_ms), exhausted_key(after_script) {}

void Scripted_gui::open_window(const std::string& name) { opened.push_back(name); }

// A cv::Mat copy shares pixels, so without the clone a caller redrawing its buffer would alter the
// earlier records.
void Scripted_gui::show(const std::string& name, const cv::Mat& image) { shown.push_back({name, image.clone()}); }

int Scripted_gui::wait_key(int ms) {
  waits.push_back(ms);
  // A short wait is logged but uses up no key: with `key_wait_ms` 50, a wait of 10 gets -1 and the
  // next wait of 50 still gets the pending key.
  if (ms < key_wait_ms) return -1;
  if (next_key < keys.size()) return keys[next_key++];
  return exhausted_key;
}

void Scripted_gui::destroy_window(const std::string& name) { destroyed.push_back(name); }

}  // namespace zv
