#ifndef ZV_INPUT_IMAGE_GEOMETRY_STEPS_H
#define ZV_INPUT_IMAGE_GEOMETRY_STEPS_H

#include "zv_input/image_processing_step.h"

namespace zv {

// "downsample": each image resized by `factor` (bilinear), to
// trunc(width * factor) by trunc(height * factor) pixels; a factor above 1
// enlarges. A factor that leaves no pixel, or gives a size beyond int, is
// refused with exception_l.
class image_downsampler : public image_processing_step {
 public:
  image_downsampler();
  explicit image_downsampler(configuration& cfg);
  ~image_downsampler() override;
  void init(configuration& cfg) override;  // factor from ip_downsampling
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;

  double factor;
};

// "subregions": each image cut into a grid of `x_regions` by `y_regions`
// cells, given column band by column band, each from the top. A count of 0 or
// less gives no cells; a grid with more columns or rows than the image has
// pixels is refused with exception_l.
class image_subregion_splitter : public image_processing_step {
 public:
  image_subregion_splitter();
  explicit image_subregion_splitter(configuration& cfg);
  ~image_subregion_splitter() override;
  void init(configuration& cfg) override;  // x_subregions, y_subregions
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;

  int x_regions;
  int y_regions;
};

// "combine": each pair of images (positions 2k, 2k + 1) stacked into one image
// with the first image's channels followed by the second's. Both images must
// have the same size and depth (exception_l otherwise); depths 8-bit unsigned,
// 16-bit unsigned and 64-bit float are supported, others yield no batch (null).
// An odd image count is reported and then fails with std::out_of_range.
class image_combiner : public image_processing_step {
 public:
  image_combiner();
  explicit image_combiner(configuration& cfg);
  ~image_combiner() override;
  void init(configuration& cfg) override;
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override;
};

// Copies one sample of element type T from channel `source_channel` of
// `source` at (x, y) to channel `dest_channel` of `dest` at (x, y), each
// addressed from the start of its buffer with its own row step. Null images and
// channels out of range are reported on standard error and copy nothing; the
// position is not tested. Instances: unsigned char, short, long, double.
template <typename T>
void copy_pixel(IplImage* source, int source_channel, IplImage* dest, int x, int y,
                int dest_channel);

}  // namespace zv

#endif
