#ifndef ZV_INPUT_IMAGE_DEPTH_SEGMENTER_H
#define ZV_INPUT_IMAGE_DEPTH_SEGMENTER_H

#include "zv_input/image_processing_step.h"

namespace zv {

// "dep_seg": given exactly the left, right and disparity images of a stereo
// triple (equal sizes), keeps the pixels whose disparity d (channel 0,
// truncated) is neither 255 (unknown) nor below `threshold`: the left and
// disparity pixels at (x, y) and the right pixel at (x + d, y) when that lies in
// the image. Everything else is 0. Kept pixels must be 8-bit unsigned.
class image_depth_segmenter : public image_processing_step {
 public:
  image_depth_segmenter();
  explicit image_depth_segmenter(configuration& cfg);
  ~image_depth_segmenter() override;
  void init(configuration& cfg) override;  // threshold from image_dep_seg_thresh
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;

  // Copies every channel of pixel (x, y) of an 8-bit unsigned `source` into
  // `destination` (exception_l for another depth).
  void copy_pixel(IplImage* source, IplImage* destination, int x, int y);

  int threshold;  // disparity, pixels
};

}  // namespace zv

#endif
