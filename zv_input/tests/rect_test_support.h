#ifndef ZV_INPUT_TESTS_RECT_TEST_SUPPORT_H
#define ZV_INPUT_TESTS_RECT_TEST_SUPPORT_H

// Rectangle lists as detectors and extractors hand them out (heap CvRect
// objects owned by the caller), compared and printed in tests.

#include <opencv2/core/types_c.h>

#include <string>
#include <vector>

namespace zv_test {

struct rect_list {
  std::vector<CvRect*> rects;
  rect_list() = default;
  rect_list(const rect_list&) = delete;
  rect_list& operator=(const rect_list&) = delete;
  ~rect_list() {
    for (CvRect* r : rects) delete r;
  }
};

inline bool same_rect(const CvRect& a, const CvRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline std::string rect_text(const CvRect& r) {
  return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
         "," + std::to_string(r.height) + ")";
}

}  // namespace zv_test

#endif
