#ifndef ZV_INPUT_IMAGE_COLOUR_STEPS_H
#define ZV_INPUT_IMAGE_COLOUR_STEPS_H

#include "zv_input/image_processing_step.h"

namespace zv {

// The conversions take the first channel as red (RGB codes), although the
// images arrive in OpenCV's blue-green-red order. Stored features and trained
// classifiers were made this way, so the codes stay.

// "greyscale": 1-channel images are cloned; others become 1-channel images of
// the same size and depth (conversion code 7, RGB to grey).
class image_greyscale_converter : public image_processing_step {
 public:
  image_greyscale_converter();
  explicit image_greyscale_converter(configuration& cfg);
  ~image_greyscale_converter() override;
  void init(configuration& cfg) override;
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;
};

// "hue_saturation": 3-channel images become hue, lightness, saturation
// (conversion code 53, RGB to HLS); other channel counts are cloned.
class image_hue_saturation_converter : public image_processing_step {
 public:
  image_hue_saturation_converter();
  explicit image_hue_saturation_converter(configuration& cfg);
  ~image_hue_saturation_converter() override;
  void init(configuration& cfg) override;
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;
};

// "CrCb": 3-channel images become Y, Cr, Cb (conversion code 37, RGB to
// YCrCb); other channel counts are cloned.
class image_cr_cb_converter : public image_processing_step {
 public:
  image_cr_cb_converter();
  explicit image_cr_cb_converter(configuration& cfg);
  ~image_cr_cb_converter() override;
  void init(configuration& cfg) override;
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;
};

}  // namespace zv

#endif
