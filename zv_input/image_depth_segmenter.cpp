/*
 * Masks a stereo triple by disparity: pixels with a usable disparity are carried over into three
 * black images and the rest stay black. `process` checks the image count and sizes first, so that
 * its loops can use one width and height for all three images. It then hands each kept pixel to
 * `copy_pixel`, which tests the depth.
 */
#include "zv_input/image_depth_segmenter.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

namespace zv {

image_depth_segmenter::image_depth_segmenter() : threshold(0) {}
image_depth_segmenter::image_depth_segmenter(configuration& cfg)
    : image_processing_step(cfg), threshold(0) {
  init(cfg);
}
image_depth_segmenter::~image_depth_segmenter() {}
void image_depth_segmenter::init(configuration& cfg) {
  cfg.get_copy("image_dep_seg_thresh", threshold);
}

void image_depth_segmenter::copy_pixel(IplImage* source, IplImage* destination, int x, int y) {
  for (int c = 0; c < source->nChannels; ++c) {
    // Tested per sample, so this error is raised only once a pixel is to be copied.
    if (source->depth != IPL_DEPTH_8U)
      ZV_RAISE("image_depth_segmenter::copy_pixel() : unimplemented image depth");
    const int value = static_cast<int>(get_pix(*source, x, y, c));
    get_pix<unsigned char>(*destination, x, y, c) = static_cast<unsigned char>(value & 0xff);
  }
}

std::vector<IplImage*>* image_depth_segmenter::process(std::vector<IplImage*>* batch) {
  const std::vector<IplImage*>& in = *batch;
  if (in.size() != 3)
    ZV_RAISE("image_depth_segmenter::process() : expected 3 images, the left, right and disparity "
             "images, instead got "
             << in.size());
  if (in[0]->width != in[1]->width || in[1]->width != in[2]->width)
    ZV_RAISE("image_depth_segmenter::process() : image widths did not match. Got "
             << in[0]->width << " " << in[1]->width << " and " << in[2]->width);
  if (in[0]->height != in[1]->height || in[1]->height != in[2]->height)
    ZV_RAISE("image_depth_segmenter::process() : image heights did not match. Got "
             << in[0]->height << " " << in[1]->height << " and " << in[2]->height);

  const int width = in[0]->width;
  const int height = in[0]->height;
  batch_builder out(3);
  for (const IplImage* image : in) {
    IplImage* result = out.add(cvCreateImage(cvSize(width, height), image->depth, image->nChannels));
    // cvCreateImage leaves the pixels unset, and the loops below write only the kept ones.
    cvZero(result);
  }
  const std::vector<IplImage*>& segmented = out.images();
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const int d = static_cast<int>(get_pix(*in[2], x, y, 0));
      // With a threshold of 10, disparities 10 to 254 are kept, while 9 and 255 are dropped.
      if (d == 255 || d < threshold) continue;
      copy_pixel(in[0], segmented[0], x, y);
      // At width 640, x = 600 and d = 50 point to column 650: the left and disparity pixels are
      // kept, but the right image gets nothing.
      if (x + d < width) copy_pixel(in[1], segmented[1], x + d, y);
      copy_pixel(in[2], segmented[2], x, y);
    }
  }
  return out.release();
}

}  // namespace zv
