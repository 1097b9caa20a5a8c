/*
 * Puts window calls behind an interface with two implementations: one forwards to OpenCV's
 * highgui, the other records each call and replays prepared keys. Code written against the
 * interface can thus run without a display and be checked afterwards through the recorded lists.
 */
#ifndef ZV_SCENEFLOW_GUI_SEAM_STUB_H
#define ZV_SCENEFLOW_GUI_SEAM_STUB_H

// Windows and key waits of the model slices, behind a small seam so that the
// slicing logic runs without a display.

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include <string>
#include <vector>

namespace zv {

class Gui {
 public:
  virtual ~Gui() {}
  virtual void open_window(const std::string& name) = 0;
  virtual void show(const std::string& name, const cv::Mat& image) = 0;
  virtual int wait_key(int ms) = 0;
  virtual void destroy_window(const std::string& name) = 0;
};

class Highgui_gui : public Gui {
 public:
  void open_window(const std::string& name) override { cv::namedWindow(name, cv::WINDOW_AUTOSIZE); }
  void show(const std::string& name, const cv::Mat& image) override { cv::imshow(name, image); }
  // highgui paints windows while waiting for a key, so a shown image needs this call to appear; 0
  // waits without limit.
  int wait_key(int ms) override { return cv::waitKey(ms); }
  void destroy_window(const std::string& name) override { cv::destroyWindow(name); }
};

class Scripted_gui : public Gui {
 public:
  explicit Scripted_gui(std::vector<int> k = {}) : keys(std::move(k)) {}
  void open_window(const std::string& name) override { opened.push_back(name); }
  void show(const std::string& name, const cv::Mat& image) override {
    // Copying a cv::Mat shares its pixels, so the clone keeps the record unchanged if the caller
    // draws on the image later.
    shown.push_back({name, image.clone()});
  }
  int wait_key(int ms) override {
    waits.push_back(ms);
    // With keys {27}, the first wait returns 27 and later ones -1, highgui's value for no key.
    return next_key < keys.size() ? keys[next_key++] : -1;
  }
  void destroy_window(const std::string& name) override { destroyed.push_back(name); }

  struct shown_image {
    std::string window;
    cv::Mat image;
  };
  std::vector<int> keys;
  size_t next_key = 0;
  std::vector<std::string> opened;
  std::vector<shown_image> shown;
  std::vector<int> waits;
  std::vector<std::string> destroyed;
};

}  // namespace zv

#endif
