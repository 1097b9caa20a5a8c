/*
 * Builds a table in which cell (c, r) holds the value counts of all pixels from (0, 0) to (c, r)
 * inclusive, so the histogram of a rectangle comes from at most four cells whatever its area.
 * Sizing makes the cells, shaping gives each one bins * channels entries, and filling accumulates
 * counts row by row from cells already done. The entries of one channel lie together, so value m
 * of channel k is at k * bins + m.
 */
#include "zv_descriptors/Integral_histogram.h"

#include "zv_core/exception_l.h"

#include <iostream>
#include <stdexcept>
#include <vector>

namespace zv {

Integral_histogram::Integral_histogram() : width(0), height(0), bins(0), channels(1) {}

Integral_histogram::Integral_histogram(unsigned width, unsigned height) : Integral_histogram() {
  set_size(width, height);
}

Integral_histogram::Integral_histogram(unsigned width, unsigned height, unsigned bins, unsigned channels)
    : Integral_histogram() {
  set_size(width, height);
  // With bins still 0 this gives the cells no entries; set_bins then sets the full length once,
  // such as 3 * 256 = 768.
  set_channels(channels);
  set_bins(bins);
}

Integral_histogram::Integral_histogram(IplImage* image) : Integral_histogram() {
  if (image == nullptr) ZV_RAISE("Integral_histogram : no image was given");
  // Depth 8 means unsigned bytes; signed 8-bit images have another depth code and are refused too.
  if (image->depth != 8)
    throw std::logic_error("Creating integral histogram not currently implemented for any depth but 8");
  // The bins come from the largest value; the table's size is known, and
  // refused, before anything is allocated.
  const int w = image->width, h = image->height, n = image->nChannels;
  // Starting at 0 gives an all-black image one bin.
  unsigned largest = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* row =
        reinterpret_cast<const unsigned char*>(image->imageData) + static_cast<std::ptrdiff_t>(y) * image->widthStep;
    for (int i = 0; i < w * n; ++i) largest = std::max<unsigned>(largest, row[i]);
  }
  // Computed in 64 bits because the product soon passes 32: 640 by 480 with 3 channels and 256
  // bins needs 1,887,436,800 bytes.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * (largest + 1) * uint64_t(n) * sizeof(double);
  if (bytes > max_table_bytes)
    ZV_RAISE("Integral_histogram : a " << w << " by " << h << " image of " << n << " channels and " << largest + 1
                                       << " bins needs " << bytes << " bytes of counts, more than the "
                                       << max_table_bytes << " allowed");
  set_size(static_cast<unsigned>(w), static_cast<unsigned>(h));
  set_channels(static_cast<unsigned>(n));
  set_bins(largest + 1);
  fill_from_image(image);
}

Integral_histogram::~Integral_histogram() {}

// Returns a reference, so it must not come from a lookup that copies, or it would dangle. Neither
// form checks its arguments: r equal to height would reach the first cell of the next column.
const feature_vector& Integral_histogram::at(unsigned c, unsigned r) const {
  // The tensor's const lookup copies; its non-const one only locates.
  return const_cast<tensor<feature_vector>&>(histograms)[static_cast<int>(r + height * c)];
}

feature_vector& Integral_histogram::at(unsigned c, unsigned r) {
  return histograms[static_cast<int>(r + height * c)];
}

// The new cells get their length from shape(), which is not called here, so set_channels or
// set_bins has to follow.
void Integral_histogram::set_size(unsigned w, unsigned h) {
  width = w;
  height = h;
  histograms.set_size(std::vector<int>{static_cast<int>(w), static_cast<int>(h)});
}

void Integral_histogram::shape() {
  // In 32 bits, 65536 bins of 65536 channels would wrap to 0 and pass the test; the limit is the
  // largest int, the type set_bins takes.
  const uint64_t entries = uint64_t(bins) * channels;
  if (entries > 2147483647u)
    ZV_RAISE("Integral_histogram : " << bins << " bins of " << channels << " channels are more entries than a "
                                     << "feature vector holds");
  for (unsigned r = 0; r < height; ++r)
    for (unsigned c = 0; c < width; ++c) at(c, r).set_bins(static_cast<int>(entries));
}

void Integral_histogram::set_bins(unsigned b) {
  bins = b;
  shape();
}

void Integral_histogram::set_channels(unsigned c) {
  channels = c;
  shape();
}

// Adds to what the cells already hold, so they must be zero beforehand. A mismatch in channels or
// size is reported on stderr and leaves the table unchanged.
void Integral_histogram::fill_from_image(IplImage* image) {
  if (static_cast<unsigned>(image->nChannels) != channels) {
    std::cerr << "Error, trying to create a " << channels << " channel Integral_histogram from a "
              << image->nChannels << " channel image." << std::endl;
    return;
  }
  if (static_cast<unsigned>(image->width) != width || static_cast<unsigned>(image->height) != height) {
    std::cerr << "Error, size mismatch creating Integral_histogram. Histogram size specified as " << width << " by "
              << height << ", input image size=" << image->width << " by " << image->height << "." << std::endl;
    return;
  }
  const int entries = static_cast<int>(bins * channels);
  for (unsigned r = 0; r < height; ++r) {
    const unsigned char* row =
        reinterpret_cast<const unsigned char*>(image->imageData) + static_cast<std::ptrdiff_t>(r) * image->widthStep;
    for (unsigned c = 0; c < width; ++c) {
      // The cells above and to the left both include the diagonal one, so it is subtracted once.
      // In a 2 by 2 image of one value, cell (1, 1) gets 2 + 2 - 1, plus 1 for its own pixel: 4.
      // Going row by row ensures these neighbours are complete.
      double* h = at(c, r).values;
      if (r > 0) {
        const double* up = at(c, r - 1).values;
        for (int i = 0; i < entries; ++i) h[i] += up[i];
      }
      if (c > 0) {
        const double* left = at(c - 1, r).values;
        for (int i = 0; i < entries; ++i) h[i] += left[i];
        if (r > 0) {
          const double* diagonal = at(c - 1, r - 1).values;
          for (int i = 0; i < entries; ++i) h[i] -= diagonal[i];
        }
      }
      for (unsigned k = 0; k < channels; ++k) {
        const unsigned m = row[c * channels + k];
        // A value without a bin is reported and left out, and filling goes on. Bins taken from the
        // image's largest value never lead here.
        if (m < bins)
          h[k * bins + m] += 1.0;
        else
          std::cerr << "When filling integral histogram from image, pixel (" << c << "," << r << ") had a value of "
                    << m << " but the number of bins was specified as " << bins << std::endl;
      }
    }
  }
}

// The caller owns the returned vector. A region that is empty or reaches outside the table is
// reported on stderr, and a vector still comes back, not null.
feature_vector* Integral_histogram::region_hist(const CvRect& rect) const {
  feature_vector* result = new feature_vector(static_cast<int>(bins * channels));
  const int x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // These ends are exclusive, so right may equal width. They are 64-bit because x + w could
  // overflow an int.
  const int64_t right = int64_t(x) + w, bottom = int64_t(y) + h;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || right > int64_t(width) || bottom > int64_t(height)) {
    std::cerr << "Region (" << x << "," << y << ") to (" << right << "," << bottom
              << ") not within integral histogram of size (" << width << "," << height << ")" << std::endl;
  } else {
    // The four corners are read in place; terms at column or row -1 are zero.
    double* out = result->values;
    const int entries = result->bins;
    // For x = 2, y = 3, w = 4, h = 5 the corners are (5, 7), left (1, 7), up (5, 2) and diagonal
    // (1, 2).
    const unsigned r1 = static_cast<unsigned>(bottom - 1), c1 = static_cast<unsigned>(right - 1);
    const double* a = at(c1, r1).values;
    const double* left = x > 0 ? at(static_cast<unsigned>(x - 1), r1).values : nullptr;
    const double* diagonal = x > 0 && y > 0 ? at(static_cast<unsigned>(x - 1), static_cast<unsigned>(y - 1)).values
                                            : nullptr;
    const double* up = y > 0 ? at(c1, static_cast<unsigned>(y - 1)).values : nullptr;
    for (int i = 0; i < entries; ++i) {
      double v = a[i];
      if (left) {
        v -= left[i];
        // Left and up both removed the diagonal area, so it is added back once. The diagonal
        // exists only when left does, hence the nesting.
        if (diagonal) v += diagonal[i];
      }
      if (up) v -= up[i];
      out[i] = v;
    }
  }
  // Callers get the normalised histogram, not the raw pixel counts.
  result->normalise(-1);
  return result;
}

}  // namespace zv
