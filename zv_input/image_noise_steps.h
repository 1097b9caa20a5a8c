#ifndef ZV_INPUT_IMAGE_NOISE_STEPS_H
#define ZV_INPUT_IMAGE_NOISE_STEPS_H

#include "zv_input/image_processing_step.h"

#include <vector>

namespace zv {

// Both noise steps work on 8-bit images (exception_l for other depths at the
// first sample they touch) and draw from the process-wide random generator, in
// a fixed order, so a fixed seed gives a fixed result.

// "gaussian_noise": each clone gets normal noise of standard deviation
// `stddev` (grey levels), rounded half away from zero and limited to 0..255;
// one draw per sample, columns outermost, then rows, then channels.
class image_gaussian_noise : public image_processing_step {
 public:
  image_gaussian_noise();
  explicit image_gaussian_noise(configuration& cfg);
  ~image_gaussian_noise() override;
  void init(configuration& cfg) override;  // stddev from image_gaussian_noise_stddev
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;

  double stddev;  // grey levels
};

// "impulse_noise": in each clone, trunc(pixels * level) distinct pixel
// positions (at most all of them) are set to 0 or 255 in every channel. Each
// pick draws the position among those left (listed column by column) and then
// the value.
class image_impulse_noise : public image_processing_step {
 public:
  image_impulse_noise();
  explicit image_impulse_noise(configuration& cfg);
  ~image_impulse_noise() override;
  void init(configuration& cfg) override;  // level from image_impulse_noise_level
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;

  double level;  // fraction of the pixel positions

 private:
  // Scratch index of the positions not yet picked (a Fenwick tree of counts),
  // kept so that repeated calls on same-sized images allocate nothing.
  std::vector<int> remaining_;
};

}  // namespace zv

#endif
