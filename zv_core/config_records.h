#ifndef ZV_CORE_CONFIG_RECORDS_H
#define ZV_CORE_CONFIG_RECORDS_H

#include <string>

namespace zv {

// Records held by the list keys "scale", "stereo_setting", "sample" and
// "haar_setting" of the configuration.

struct lbp_scale {
  int samples;
  float radius;
  float scale_factor;
};

struct stereo_setting {
  int width;
  int height;
  int stereo_mask_size;
  int edge_mask_size;
  int max_disp;
  int min_disp;
  bool edge_correlation_on;
  bool back_and_forth_on;
};

// One configured sample: a still image (frame -1), or frame `frame` (from 0) of a
// video or ".oni" recording. The box spans columns [x1, x2) and rows [y1, y2).
// Its labels live separately in the key "class_vector".
struct sample {
  std::string location;
  int frame;
  int x1;
  int x2;
  int y1;
  int y2;
};

struct haar_cascade_setting {
  std::string cascade_loc;  // path of the cascade file
  double scale_rate;
  int detections;
  int base_width;
  int base_height;
  int extra_settings;
};

}  // namespace zv

#endif
