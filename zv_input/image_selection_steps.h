#ifndef ZV_INPUT_IMAGE_SELECTION_STEPS_H
#define ZV_INPUT_IMAGE_SELECTION_STEPS_H

#include "zv_input/image_processing_step.h"

namespace zv {

// "remove_odd": keeps clones of the images at positions 0, 2, 4, ...
class odd_image_remover : public image_processing_step {
 public:
  odd_image_remover();
  explicit odd_image_remover(configuration& cfg);
  ~odd_image_remover() override;
  void init(configuration& cfg) override;
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;
};

// "remove_even": keeps clones of the images at positions 1, 3, 5, ...
class even_image_remover : public image_processing_step {
 public:
  even_image_remover();
  explicit even_image_remover(configuration& cfg);
  ~even_image_remover() override;
  void init(configuration& cfg) override;
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;
};

}  // namespace zv

#endif
