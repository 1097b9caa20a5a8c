// Region histograms of an LBP label image, for the sliding-window detector. They
// keep no state and only read the image, so worker threads share one image.

#include "zv_descriptors/lbp_hist_generator.h"

#include "zv_core/framework_utils.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace zv {

namespace {

// Per-label pixel counts of a few spans, on the stack. Four interleaved tables
// keep runs of equal labels from waiting on one counter.
struct label_counts {
  uint32_t lanes[4][256];

  label_counts() { std::fill(&lanes[0][0], &lanes[0][0] + 4 * 256, 0u); }

  void add_bytes(const unsigned char* p, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++lanes[0][p[i]];
      ++lanes[1][p[i + 1]];
      ++lanes[2][p[i + 2]];
      ++lanes[3][p[i + 3]];
    }
    for (; i < n; ++i) ++lanes[0][p[i]];
  }

  uint32_t total(int label) const {
    return lanes[0][label] + lanes[1][label] + lanes[2][label] + lanes[3][label];
  }
};

bool eight_bit(const IplImage* image) {
  if (image->depth == 8) return true;
  std::cerr << "lbp_hist_from_lbp_image_region only works with lbp images with a depth of 8 (meaning 8 sample lbps)."
            << std::endl;
  return false;
}

struct span {
  int from, to;  // columns [from, to)
};

// Counts every channel of the pixels of columns [from, to) of row y, clipped to
// the image. A pixel's channels lie next to each other, so a span of pixels is
// one run of bytes.
void count_span(const IplImage& image, int y, int from, int to, label_counts& counts) {
  from = std::max(from, 0);
  to = std::min(to, image.width);
  if (from >= to || y < 0 || y >= image.height) return;
  const int channels = image.nChannels;
  const unsigned char* row =
      reinterpret_cast<const unsigned char*>(image.imageData) + static_cast<std::ptrdiff_t>(y) * image.widthStep;
  counts.add_bytes(row + static_cast<std::ptrdiff_t>(from) * channels, static_cast<std::ptrdiff_t>(to - from) * channels);
}

// Counts the pixels of `r` that are not inside `other` (null: all of them).
void count_outside(const IplImage& image, const CvRect& r, const CvRect* other, label_counts& counts) {
  const int top = std::max(r.y, 0), bottom = std::min(r.y + r.height, image.height);
  for (int y = top; y < bottom; ++y) {
    if (other == nullptr || y < other->y || y >= other->y + other->height) {
      count_span(image, y, r.x, r.x + r.width, counts);
      continue;
    }
    count_span(image, y, r.x, std::min(r.x + r.width, other->x), counts);
    count_span(image, y, std::max(r.x, other->x + other->width), r.x + r.width, counts);
  }
}

}  // namespace

void lbp_hist_from_lbp_image_region(IplImage* lbp_image, CvRect* rect, feature_vector& hist) {
  if (!eight_bit(lbp_image)) return;
  label_counts counts;
  count_outside(*lbp_image, *rect, nullptr, counts);
  // A label beyond the histogram is refused by the histogram itself, before
  // anything is counted.
  for (int label = hist.get_bins(); label < 256; ++label)
    if (counts.total(label) != 0) hist.increment(label, 1.0);
  const int labels = std::min(hist.get_bins(), 256);
  for (int label = 0; label < labels; ++label) {
    const uint32_t n = counts.total(label);
    if (n != 0) hist.values[label] += n;
  }
}

void update_lbp_image_region_hist(IplImage* lbp_image, CvRect* new_rect, CvRect* old_rect, feature_vector& hist) {
  if (!eight_bit(lbp_image)) return;
  if (!check_rect_overlap(old_rect, new_rect, 0.5)) {
    hist.set_size(hist.get_bins());
    lbp_hist_from_lbp_image_region(lbp_image, new_rect, hist);
    return;
  }
  label_counts leaving, entering;
  count_outside(*lbp_image, *old_rect, new_rect, leaving);
  count_outside(*lbp_image, *new_rect, old_rect, entering);
  // Removals come first, as a pixel-by-pixel update would meet them.
  for (int label = hist.get_bins(); label < 256; ++label)
    if (leaving.total(label) != 0) hist.read(label);
  for (int label = hist.get_bins(); label < 256; ++label)
    if (entering.total(label) != 0) hist.increment(label, 1.0);
  const int labels = std::min(hist.get_bins(), 256);
  for (int label = 0; label < labels; ++label) {
    const uint32_t out = leaving.total(label), in = entering.total(label);
    if (out != in) hist.values[label] += static_cast<double>(in) - static_cast<double>(out);
  }
}

}  // namespace zv
