#include "zv_core/Gui.h"

#include "zv_core/exception_l.h"

#include <X11/Xlib.h>
#include <opencv2/highgui.hpp>

#include <utility>

namespace zv {

Gui::~Gui() {}

bool x_display_reachable() {
  Display* probe = XOpenDisplay(nullptr);
  if (probe == nullptr) return false;
  XCloseDisplay(probe);
  return true;
}

Highgui_gui::Highgui_gui() {
  if (!x_display_reachable())
    ZV_RAISE("Highgui_gui() : no X display could be opened, so no window can be shown (is DISPLAY set?)");
}

void Highgui_gui::open_window(const std::string& name) { cv::namedWindow(name, cv::WINDOW_AUTOSIZE); }

void Highgui_gui::show(const std::string& name, const cv::Mat& image) { cv::imshow(name, image); }

int Highgui_gui::wait_key(int ms) { return cv::waitKey(ms); }

Scripted_gui::Scripted_gui(std::vector<int> script, int wait_ms, int after_script)
    : keys(std::move(script)), next_key(0), key_wait_ms(wait_ms), exhausted_key(after_script) {}

void Scripted_gui::open_window(const std::string& name) { opened.push_back(name); }

void Scripted_gui::show(const std::string& name, const cv::Mat& image) { shown.push_back({name, image.clone()}); }

int Scripted_gui::wait_key(int ms) {
  waits.push_back(ms);
  if (ms < key_wait_ms) return -1;
  if (next_key < keys.size()) return keys[next_key++];
  return exhausted_key;
}

}  // namespace zv
