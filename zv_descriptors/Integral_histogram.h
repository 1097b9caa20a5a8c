#ifndef ZV_DESCRIPTORS_INTEGRAL_HISTOGRAM_H
#define ZV_DESCRIPTORS_INTEGRAL_HISTOGRAM_H

// Cumulative histograms of an 8-bit label image (every pixel value a bin), so
// that the histogram of any rectangle costs four lookups whatever its area.
//
// Element (c, r) counts every pixel of column <= c and row <= r; channel k's
// counts occupy entries k * bins to k * bins + bins - 1. The price is
// width * height * bins * channels doubles; the image constructor refuses a table
// above max_table_bytes before allocating it. region_hist only reads and may be
// called from several threads at once; everything else modifies the object.

#include "zv_descriptors/feature_vector.h"

#include "zv_core/opencv_compat.h"
#include "zv_core/tensor.h"

#include <cstdint>

namespace zv {

class Integral_histogram {
 public:
  // The largest table the image constructor builds: 1 GiB of counts.
  static constexpr uint64_t max_table_bytes = uint64_t(1) << 30;

  Integral_histogram();
  Integral_histogram(unsigned width, unsigned height);  // elements empty until set_bins / set_channels
  Integral_histogram(unsigned width, unsigned height, unsigned bins, unsigned channels);
  // From an 8-bit image: bins = largest value + 1, then filled. Another depth
  // raises std::logic_error; a table above max_table_bytes raises exception_l.
  explicit Integral_histogram(IplImage* image);
  virtual ~Integral_histogram();

  // Discards every element (left empty); bins and channels are kept.
  void set_size(unsigned width, unsigned height);
  // Both give every element bins * channels zeros.
  void set_bins(unsigned bins);
  void set_channels(unsigned channels);

  unsigned get_width() const { return width; }
  unsigned get_height() const { return height; }
  unsigned get_bins() const { return bins; }
  unsigned get_channels() const { return channels; }

  // Adds the image's pixels to the counts, which must be zero (freshly shaped).
  // A channel count or size other than the object's is reported on standard
  // error and nothing is filled; a value at or above bins is reported per pixel
  // and channel and not counted.
  void fill_from_image(IplImage* image);

  // The normalised histogram of columns x .. x + w - 1 and rows y .. y + h - 1, a
  // new vector owned by the caller. A rectangle outside the grid, or of width or
  // height <= 0, is reported on standard error and gives the all-NaN vector (zero
  // counts normalised).
  feature_vector* region_hist(const CvRect& rect) const;

  uint32_t width;
  uint32_t height;
  uint32_t bins;
  uint32_t channels;
  tensor<feature_vector> histograms;  // (column, row)

 private:
  // The element (c, r), read in place.
  const feature_vector& at(unsigned c, unsigned r) const;
  feature_vector& at(unsigned c, unsigned r);
  void shape();
};

}  // namespace zv

#endif
