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
// A window's pixel count is far below 2^31, so signed counts also hold the net
// change of a moving window (leaving pixels counted -1).
struct label_counts {
  int32_t lanes[4][256];

  label_counts() { std::fill(&lanes[0][0], &lanes[0][0] + 4 * 256, 0); }

  void add_bytes(const unsigned char* p, std::ptrdiff_t n, int32_t sign = 1) {
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
      lanes[0][p[i]] += sign;
      lanes[1][p[i + 1]] += sign;
      lanes[2][p[i + 2]] += sign;
      lanes[3][p[i + 3]] += sign;
    }
    for (; i < n; ++i) lanes[0][p[i]] += sign;
  }

  int32_t total(int label) const {
    return lanes[0][label] + lanes[1][label] + lanes[2][label] + lanes[3][label];
  }
};

bool eight_bit(const IplImage* image) {
  if (image->depth == 8) return true;
  std::cerr << "lbp_hist_from_lbp_image_region only works with lbp images with a depth of 8 (meaning 8 sample lbps)."
            << std::endl;
  return false;
}

// Calls visit(bytes, count) for every run of bytes of the in-image pixels of
// `r` that are not inside `other` (null: all of them). A pixel's channels lie
// next to each other, so a run of pixels of one row is one run of bytes.
template <typename F>
void for_each_run(const IplImage& image, const CvRect& r, const CvRect* other, F visit) {
  const int channels = image.nChannels;
  const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image.imageData);
  // Columns [from, to) of rows [first, last), clipped to the image.
  auto runs = [&](int first, int last, int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, image.width);
    first = std::max(first, 0);
    last = std::min(last, image.height);
    if (from >= to) return;
    for (int y = first; y < last; ++y)
      visit(pixels + static_cast<std::ptrdiff_t>(y) * image.widthStep + static_cast<std::ptrdiff_t>(from) * channels,
            static_cast<std::ptrdiff_t>(to - from) * channels);
  };
  const int top = r.y, bottom = r.y + r.height;
  if (other == nullptr || other->y >= bottom || other->y + other->height <= top) {
    runs(top, bottom, r.x, r.x + r.width);
    return;
  }
  // Rows above and below the other rectangle whole; the rows beside it only
  // where the columns leave it (nothing at all for a vertical move).
  const int shared_top = std::max(top, other->y), shared_bottom = std::min(bottom, other->y + other->height);
  runs(top, shared_top, r.x, r.x + r.width);
  runs(shared_top, shared_bottom, r.x, std::min(r.x + r.width, other->x));
  runs(shared_top, shared_bottom, std::max(r.x, other->x + other->width), r.x + r.width);
  runs(shared_bottom, bottom, r.x, r.x + r.width);
}

// The largest byte of a run (a loop the compiler vectorises).
unsigned char largest(const unsigned char* p, std::ptrdiff_t n) {
  unsigned char top = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) top = std::max(top, p[i]);
  return top;
}

}  // namespace

void lbp_hist_from_lbp_image_region(IplImage* lbp_image, CvRect* rect, feature_vector& hist) {
  if (!eight_bit(lbp_image)) return;
  label_counts counts;
  for_each_run(*lbp_image, *rect, nullptr,
               [&](const unsigned char* p, std::ptrdiff_t n) { counts.add_bytes(p, n); });
  // A label beyond the histogram is refused by the histogram itself, before
  // anything is counted.
  for (int label = hist.get_bins(); label < 256; ++label)
    if (counts.total(label) != 0) hist.increment(label, 1.0);
  const int labels = std::min(hist.get_bins(), 256);
  for (int label = 0; label < labels; ++label) {
    const int32_t n = counts.total(label);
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
  // Removals come first, as a pixel-by-pixel update would meet them; the
  // histogram's own accessors raise for a label beyond it, before any change.
  const int bins = hist.get_bins();
  if (bins < 256) {
    int gone = -1, come = -1;
    for_each_run(*lbp_image, *old_rect, new_rect,
                 [&](const unsigned char* p, std::ptrdiff_t n) { gone = std::max(gone, int(largest(p, n))); });
    for_each_run(*lbp_image, *new_rect, old_rect,
                 [&](const unsigned char* p, std::ptrdiff_t n) { come = std::max(come, int(largest(p, n))); });
    if (gone >= bins) hist.read(gone);
    if (come >= bins) hist.increment(come, 1.0);
  }
  label_counts change;
  for_each_run(*lbp_image, *old_rect, new_rect,
               [&](const unsigned char* p, std::ptrdiff_t n) { change.add_bytes(p, n, -1); });
  for_each_run(*lbp_image, *new_rect, old_rect,
               [&](const unsigned char* p, std::ptrdiff_t n) { change.add_bytes(p, n, 1); });
  // Adding a zero change leaves a count as it is: no test, so the loop vectorises.
  double* values = hist.values;
  const int labels = std::min(bins, 256);
  for (int label = 0; label < labels; ++label) values[label] += static_cast<double>(change.total(label));
}

}  // namespace zv
