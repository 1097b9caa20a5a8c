#ifndef ZV_CORE_GUI_H
#define ZV_CORE_GUI_H

// The windows and key presses a mode uses, behind a small seam so that the logic
// around them runs without a display: `Highgui_gui` shows real HighGUI windows,
// `Scripted_gui` replays scripted keys and keeps every image it was shown.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace zv {

class Gui {
 public:
  virtual ~Gui();
  // Opens (or keeps) the auto-sized window `name`.
  virtual void open_window(const std::string& name) = 0;
  // Shows `image` in the window `name`; the image is not kept by the window.
  virtual void show(const std::string& name, const cv::Mat& image) = 0;
  // Waits up to `ms` milliseconds (0: for ever) for a key; -1 when none came.
  virtual int wait_key(int ms) = 0;
  // Closes the window `name`, if open.
  virtual void destroy_window(const std::string& name) = 0;
};

// HighGUI. The constructor raises exception_l when no X display can be opened,
// since the window toolkit would end the process there instead.
class Highgui_gui : public Gui {
 public:
  Highgui_gui();
  void open_window(const std::string& name) override;
  void show(const std::string& name, const cv::Mat& image) override;
  int wait_key(int ms) override;
  void destroy_window(const std::string& name) override;
};

// Whether an X display can be opened (from DISPLAY).
bool x_display_reachable();

// Replays `keys`: each wait of at least `key_wait_ms` takes the next one, shorter
// waits get -1; once the script is used up every such wait gets `exhausted_key`.
// Records the windows opened, the images shown (deep copies) and every wait.
class Scripted_gui : public Gui {
 public:
  explicit Scripted_gui(std::vector<int> keys = {}, int key_wait_ms = 0, int exhausted_key = -1);
  void open_window(const std::string& name) override;
  void show(const std::string& name, const cv::Mat& image) override;
  int wait_key(int ms) override;
  void destroy_window(const std::string& name) override;

  struct shown_image {
    std::string window;
    cv::Mat image;
  };
  std::vector<int> keys;
  size_t next_key;
  int key_wait_ms;
  int exhausted_key;
  std::vector<std::string> opened;
  std::vector<shown_image> shown;
  std::vector<int> waits;  // the ms of every wait, in order
  std::vector<std::string> destroyed;  // windows closed, in order
};

}  // namespace zv

#endif
