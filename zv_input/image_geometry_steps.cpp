/*
 * Resizes images, cuts them into grid cells and stacks pairs of them channel by channel. Each step
 * reads its input through the full width and height, creates its result images inside a
 * `batch_builder` and releases the finished batch at the end, so an exception on the way frees
 * what was built. The resizer and the splitter let OpenCV write into the new images through
 * `whole_image_mat` headers. The combiner instead moves single samples with `copy_pixel`, in an
 * instance picked from the image depth.
 */
#include "zv_input/image_geometry_steps.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace zv {

template <typename T>
void copy_pixel(IplImage* source, int source_channel, IplImage* dest, int x, int y,
                int dest_channel) {
  if (!source || !dest) {
    std::cerr << "One of the images passed to copy_pixel was not loaded." << std::endl;
    return;
  }
  if (source_channel >= source->nChannels) {
    std::cerr << "Source channel " << source_channel << " was requested, but source image only has "
              << source->nChannels << " channels." << std::endl;
    return;
  }
  if (dest_channel >= dest->nChannels) {
    std::cerr << "Destination channel " << dest_channel << " was requested, but dest image only has "
              << dest->nChannels << " channels." << std::endl;
    return;
  }
  // Rows are found by widthStep because they may be padded at the end. With 3 channels, x = 5 and
  // channel 2 the sample is number 17 of its row, so it starts at byte 17 for 1-byte samples and
  // at byte 34 for 2-byte ones. Widening to ptrdiff_t before multiplying keeps large images from
  // overflowing int.
  const char* from = source->imageData + static_cast<std::ptrdiff_t>(y) * source->widthStep +
                     (static_cast<std::ptrdiff_t>(x) * source->nChannels + source_channel) * sizeof(T);
  char* to = dest->imageData + static_cast<std::ptrdiff_t>(y) * dest->widthStep +
             (static_cast<std::ptrdiff_t>(x) * dest->nChannels + dest_channel) * sizeof(T);
  std::memcpy(to, from, sizeof(T));  // bytes unchanged (64-bit floats copied as long)
}

// The template body is visible only in this source file, so callers elsewhere can link only to the
// instances listed here. A further element type needs its own line.
template void copy_pixel<unsigned char>(IplImage*, int, IplImage*, int, int, int);
template void copy_pixel<short>(IplImage*, int, IplImage*, int, int, int);
template void copy_pixel<long>(IplImage*, int, IplImage*, int, int, int);
template void copy_pixel<double>(IplImage*, int, IplImage*, int, int, int);

// --- downsample ---

image_downsampler::image_downsampler() : factor(1.0) {}
image_downsampler::image_downsampler(configuration& cfg) : image_processing_step(cfg), factor(1.0) {
  init(cfg);
}
image_downsampler::~image_downsampler() {}
void image_downsampler::init(configuration& cfg) { cfg.get_copy("ip_downsampling", factor); }

std::vector<IplImage*>* image_downsampler::process(std::vector<IplImage*>* batch) {
  batch_builder out(batch->size());
  for (std::size_t k = 0; k < batch->size(); ++k) {
    const IplImage* image = (*batch)[k];
    const double scaled_width = image->width * factor;
    const double scaled_height = image->height * factor;
    // Written as a negated test so that a NaN factor, for which both comparisons are false, is
    // refused too. A 100x3 image at factor 0.25 would be 25 by 0.75 pixels and is refused because
    // of its height.
    if (!(scaled_width >= 1.0 && scaled_height >= 1.0))
      ZV_RAISE("image_downsampler::process() : scaling image " << k << " of " << image->width
                                                               << "x" << image->height << " by "
                                                               << factor << " leaves no pixels");
    // Sizes beyond int would wrap when converted.
    if (scaled_width >= 2147483648.0 || scaled_height >= 2147483648.0)
      ZV_RAISE("image_downsampler::process() : scaling image " << k << " of " << image->width
                                                               << "x" << image->height << " by "
                                                               << factor
                                                               << " gives a width or height too "
                                                                  "large for an image");
    // The conversion drops the fraction: a width of 101 at factor 0.5 gives 50.5 and so 50
    // columns.
    const int width = static_cast<int>(scaled_width);
    const int height = static_cast<int>(scaled_height);
    IplImage* result = out.add(cvCreateImage(cvSize(width, height), image->depth, image->nChannels));
    cv::Mat target = whole_image_mat(result);
    // The target already has the requested size and the source's type, so resize keeps its buffer
    // and the pixels land in `result`. With both scale arguments 0, the scale follows from the two
    // sizes: 50/101 for a width cut from 101 to 50, not exactly 0.5.
    cv::resize(whole_image_mat(image), target, target.size(), 0, 0, cv::INTER_LINEAR);
  }
  return out.release();
}

// --- subregions ---

namespace {

// Last column (row) of band i of n over `extent` pixels: trunc(extent * (i / n) - 1),
// the layout stored features were cut with. Where extent * (i / n) should be a
// whole number the product can fall just short of it and the band would end
// one pixel early; a band one pixel wide would then be empty, so a band never
// ends before its first pixel `start`.
int band_end(int extent, int i, int n, int start) {
  // For 10 pixels in 3 bands the ends are 2, 5 and 9, which gives widths of 3, 3 and 4. In the
  // last band i / n is exactly 1, so it ends at extent - 1 and no pixels are left over at the
  // edge.
  return std::max(static_cast<int>(extent * (static_cast<double>(i) / n) - 1.0), start);
}

}  // namespace

image_subregion_splitter::image_subregion_splitter() : x_regions(0), y_regions(0) {}
image_subregion_splitter::image_subregion_splitter(configuration& cfg)
    : image_processing_step(cfg), x_regions(0), y_regions(0) {
  init(cfg);
}
image_subregion_splitter::~image_subregion_splitter() {}
void image_subregion_splitter::init(configuration& cfg) {
  cfg.get_copy("x_subregions", x_regions);
  cfg.get_copy("y_subregions", y_regions);
}

std::vector<IplImage*>* image_subregion_splitter::process(std::vector<IplImage*>* batch) {
  // Returns an empty batch rather than null, which `image_processor` would treat as a failed step.
  // It also keeps a zero count from reaching the division in `band_end`.
  if (x_regions <= 0 || y_regions <= 0) return new std::vector<IplImage*>;
  // All images are checked before any is cut, so a grid that does not fit is refused before result
  // images are created.
  for (std::size_t k = 0; k < batch->size(); ++k) {
    const IplImage* image = (*batch)[k];
    // A band narrower than one pixel would make an empty cell.
    if (x_regions > image->width || y_regions > image->height)
      ZV_RAISE("image_subregion_splitter::process() : a grid of " << x_regions << "x" << y_regions
                                                                  << " cells does not fit image "
                                                                  << k << " of " << image->width
                                                                  << "x" << image->height);
  }
  batch_builder out(batch->size() * x_regions * y_regions);
  for (const IplImage* image : *batch) {
    const cv::Mat source = whole_image_mat(image);
    int x0 = 0;
    // A 2 by 2 grid comes out as top left, bottom left, top right, bottom right. Later steps that
    // pick images by position depend on this order.
    for (int i = 1; i <= x_regions; ++i) {
      const int x1 = band_end(image->width, i, x_regions, x0);
      int y0 = 0;
      for (int j = 1; j <= y_regions; ++j) {
        const int y1 = band_end(image->height, j, y_regions, y0);
        // x1 and y1 are the last pixels inside the cell, hence the + 1: columns 3 to 5 are 3 wide.
        const cv::Rect cell(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        IplImage* result =
            out.add(cvCreateImage(cvSize(cell.width, cell.height), image->depth, image->nChannels));
        cv::Mat target = whole_image_mat(result);
        // `source(cell)` is only a view. Size and type match the target, so copyTo fills the
        // buffer of `result` instead of allocating another.
        source(cell).copyTo(target);
        // Starting one past the previous end makes the bands meet without gap or overlap.
        y0 = y1 + 1;
      }
      x0 = x1 + 1;
    }
  }
  return out.release();
}

// --- combine ---

image_combiner::image_combiner() {}
image_combiner::image_combiner(configuration& cfg) : image_processing_step(cfg) { init(cfg); }
image_combiner::~image_combiner() {}
void image_combiner::init(configuration&) {}

namespace {

using copy_function = void (*)(IplImage*, int, IplImage*, int, int, int);

// The element type the pair's samples are copied as, by depth; null for a
// depth the step does not handle.
copy_function copier_for(int depth) {
  // Only the sample size has to match, since bytes are moved and not converted: a 16-bit unsigned
  // 65535 copied as short is still 65535.
  switch (depth) {
    case IPL_DEPTH_8U: return &copy_pixel<unsigned char>;
    case IPL_DEPTH_16U: return &copy_pixel<short>;
    case IPL_DEPTH_64F: return &copy_pixel<long>;
    default: return nullptr;
  }
}

}  // namespace

std::vector<IplImage*>* image_combiner::process(std::vector<IplImage*>* batch) {
  const std::vector<IplImage*>& images = *batch;
  // Only a report; the complete pairs are still combined first. With 5 images, pairs (0, 1) and
  // (2, 3) are built, then the access to index 5 throws and the builder frees both results.
  if (images.size() % 2 != 0)
    std::cerr << "Image combiner operates on consecutive image pairs, but the vector passed "
                 "contains an odd number of images: "
              << images.size() << std::endl;
  batch_builder out(images.size() / 2);
  for (std::size_t k = 0; k < images.size(); k += 2) {
    IplImage* a = images.at(k);
    IplImage* b = images.at(k + 1);  // the unpaired last image of an odd batch throws here
    // The second image's samples are read at the first's coordinates and element size.
    if (a->width != b->width || a->height != b->height || a->depth != b->depth)
      ZV_RAISE("image_combiner::process() : images " << k << " and " << k + 1
                                                     << " differ in size or depth: " << a->width
                                                     << "x" << a->height << " depth " << a->depth
                                                     << " and " << b->width << "x" << b->height
                                                     << " depth " << b->depth);
    const int c1 = a->nChannels;
    const int c2 = b->nChannels;
    IplImage* result = out.add(cvCreateImage(cvSize(a->width, a->height), a->depth, c1 + c2));
    const copy_function copy = copier_for(result->depth);
    // Returning null drops the whole batch, including pairs already combined, which the builder's
    // destructor frees. A result without pixels has nothing to copy and stays in the batch
    // whatever its depth.
    if (!copy) {
      if (result->width > 0 && result->height > 0) {
        std::cerr << "Could not represent image type as a pointer" << std::endl;
        return nullptr;
      }
      continue;
    }
    for (int c = 0; c < c1 + c2; ++c) {
      IplImage* source = c < c1 ? a : b;
      // With 3 channels in the first image and 1 in the second, result channels 0 to 2 come from
      // the first and channel 3 from channel 0 of the second.
      const int source_channel = c < c1 ? c : c - c1;
      for (int y = 0; y < result->height; ++y)
        for (int x = 0; x < result->width; ++x) copy(source, source_channel, result, x, y, c);
    }
  }
  return out.release();
}

}  // namespace zv
