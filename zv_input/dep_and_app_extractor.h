#ifndef ZV_INPUT_DEP_AND_APP_EXTRACTOR_H
#define ZV_INPUT_DEP_AND_APP_EXTRACTOR_H

#include "zv_input/object_extractor.h"
#include "zv_input/region_cropper.h"

#include <vector>

namespace zv {

// Takes the configured samples two at a time, an appearance image and then a
// depth image of the same object, cuts both with an embedded region cropper and,
// with a non-zero "dep_seg_thresh", cuts the object out by depth and recentres
// both images on it. Batches hold the pairs interleaved: appearance 0, depth 0,
// appearance 1, depth 1, ...
class dep_and_app_extractor : public object_extractor {
 public:
  dep_and_app_extractor();
  explicit dep_and_app_extractor(configuration& cfg);
  ~dep_and_app_extractor() override {}

  void init(configuration& cfg) override;

  // The next pair of samples. *rects (owned by the caller) receives all
  // appearance rectangles and then all depth rectangles, not interleaved like the
  // images. False when no pair is left and in live mode.
  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>* rects) override;
  // The list from its start again, and its labels with it.
  void rewind() override;
  void update_detector(IplImage*& image) override;

  std::vector<double>* class_vector = nullptr;  // the configuration's own; not owned
  int output_parameters = 1;
  int label_index = 0;  // moves on by output_parameters per pair
  region_cropper cropper;  // loads and cuts the images; counts samples, two per pair
};

}  // namespace zv

#endif
