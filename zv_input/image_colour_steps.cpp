#include "zv_input/image_colour_steps.h"

#include "zv_core/exception_l.h"

namespace zv {
namespace {

// OpenCV colour-conversion codes, by value: the numbers are what the stored
// data depend on.
constexpr int rgb_to_grey = 7;    // cv::COLOR_RGB2GRAY
constexpr int rgb_to_ycrcb = 37;  // cv::COLOR_RGB2YCrCb
constexpr int rgb_to_hls = 53;    // cv::COLOR_RGB2HLS
static_assert(rgb_to_grey == cv::COLOR_RGB2GRAY && rgb_to_ycrcb == cv::COLOR_RGB2YCrCb &&
                  rgb_to_hls == cv::COLOR_RGB2HLS,
              "colour-conversion codes");

// Adds to `out` a new image of `source`'s size and depth with `channels`
// channels, filled by conversion `code`.
void add_converted_colour(const IplImage* source, int code, int channels, batch_builder& out) {
  IplImage* result = out.add(cvCreateImage(cvSize(source->width, source->height), source->depth,
                                           channels));
  cv::Mat target = whole_image_mat(result);
  const uchar* pixels = target.data;
  cv::cvtColor(whole_image_mat(source), target, code);
  if (target.data != pixels)  // OpenCV chose another result type: the image was not filled
    ZV_RAISE("add_converted_colour() : conversion " << code << " of a " << source->nChannels
                                  << "-channel image of depth " << source->depth
                                  << " does not give a " << channels
                                  << "-channel image of the same depth");
}

// Converts the images with `wanted` channels by `code` into `channels` channels
// (or, with `convert_others`, all but those) and clones the rest.
std::vector<IplImage*>* convert_batch(const std::vector<IplImage*>& batch, int wanted,
                                      bool convert_others, int code, int channels) {
  return each_image(batch, [&](IplImage* image, batch_builder& out) {
    if ((image->nChannels == wanted) != convert_others)
      add_converted_colour(image, code, channels, out);
    else
      out.add(cvCloneImage(image));
  });
}

}  // namespace

image_greyscale_converter::image_greyscale_converter() {}
image_greyscale_converter::image_greyscale_converter(configuration& cfg)
    : image_processing_step(cfg) {
  init(cfg);
}
image_greyscale_converter::~image_greyscale_converter() {}
void image_greyscale_converter::init(configuration&) {}
std::vector<IplImage*>* image_greyscale_converter::process(std::vector<IplImage*>* batch) {
  return convert_batch(*batch, 1, true, rgb_to_grey, 1);
}

image_hue_saturation_converter::image_hue_saturation_converter() {}
image_hue_saturation_converter::image_hue_saturation_converter(configuration& cfg)
    : image_processing_step(cfg) {
  init(cfg);
}
image_hue_saturation_converter::~image_hue_saturation_converter() {}
void image_hue_saturation_converter::init(configuration&) {}
std::vector<IplImage*>* image_hue_saturation_converter::process(std::vector<IplImage*>* batch) {
  return convert_batch(*batch, 3, false, rgb_to_hls, 3);
}

image_cr_cb_converter::image_cr_cb_converter() {}
image_cr_cb_converter::image_cr_cb_converter(configuration& cfg) : image_processing_step(cfg) {
  init(cfg);
}
image_cr_cb_converter::~image_cr_cb_converter() {}
void image_cr_cb_converter::init(configuration&) {}
std::vector<IplImage*>* image_cr_cb_converter::process(std::vector<IplImage*>* batch) {
  return convert_batch(*batch, 3, false, rgb_to_ycrcb, 3);
}

}  // namespace zv
