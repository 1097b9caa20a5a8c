#ifndef ZV_DESCRIPTORS_RECT_HISTOGRAMS_H
#define ZV_DESCRIPTORS_RECT_HISTOGRAMS_H

// Cells, blocks and windows of the rectangular histogram descriptors (RHOG over
// gradients, RHOF over flow): one 64-bit integral image per bin, cells of
// cell_width x cell_height pixels, blocks of block_width x block_height cells
// sliding by one cell, each cell and then each block normalised.

#include "zv_core/opencv_compat.h"
#include "zv_descriptors/feature_vector.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace zv {
namespace rect_histograms {

// Both descriptors use 11 x 11 cells in blocks of 3 x 3.
constexpr int cell_side = 11;
constexpr int block_side = 3;
constexpr int block_pixels = cell_side * block_side;

struct grid {
  int bins;
  int cell_width, cell_height, block_width, block_height;
  int cells_x, cells_y, blocks_x, blocks_y;
  void (*normalise)(float*, int);
};

// Releases `image` (if any) and leaves it null.
void release(IplImage*& image);

// `bins` slots of zeroed 32-bit planes of `size` and of their zeroed 64-bit
// integral images ((width + 1) x (height + 1)); zeroed so that a descriptor
// asked for before the first frame is defined. Images made before a failure
// stay in their slots for the caller to release.
void allocate_bins(CvSize size, int bins, std::vector<IplImage*>& planes, std::vector<IplImage*>& integrals);

// Calls row_fn(y, rows) for every row y of the planes, rows[k] pointing at row
// y of plane k, so that one pass bins a whole row into every plane.
template <int Bins, typename RowFn>
void fill_planes(IplImage* const* planes, int height, RowFn&& row_fn) {
  float* rows[Bins];
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < Bins; ++k)
      rows[k] = reinterpret_cast<float*>(planes[k]->imageData + static_cast<std::size_t>(y) * planes[k]->widthStep);
    row_fn(y, rows);
  }
}

// Every plane's integral image, written into the images made by allocate_bins.
void integrate(IplImage* const* planes, IplImage* const* integrals, int bins);

// A list of descriptors that deletes them all unless released.
struct descriptor_list_deleter {
  void operator()(std::vector<feature_vector*>* list) const {
    for (feature_vector* f : *list) delete f;
    delete list;
  }
};
using descriptor_list = std::unique_ptr<std::vector<feature_vector*>, descriptor_list_deleter>;

// The sum of bin k over the w x h pixels from (x, y) as the descriptors have
// always computed it: the four integral terms each rounded to float first,
// (I(x, y) + I(x + w, y + h)) - (I(x + w, y) + I(x, y + h)) in float. The
// rectangle must lie within the integral images; nothing is tested.
void cell_sums(IplImage* const* integrals, int bins, int x, int y, int w, int h, float* out);

// Clips (x, y, w, h) to integral images of W x H: false when the rectangle lies
// wholly outside (x >= W, y >= H, x + w < 0 or y + h < 0).
bool clip_to_integral(CvRect& r, int W, int H);

// The descriptor of the whole image: blocks row by row, left to right, each
// its cells row by row, `bins` values per cell. A cell's normalised histogram
// is the same in every block that holds it, so each is computed once into
// `cell_scratch` (cells_x * cells_y * bins floats); `block_scratch` holds one
// block (block_width * block_height * bins floats). Writes
// blocks_x * blocks_y * block values into `out`.
void window(IplImage* const* integrals, const grid& g, float* cell_scratch, float* block_scratch,
            double* out);

// The per-cell sums of a window descriptor over every block holding the cell:
// cells_y x cells_x cells of `bins` accumulators, row-major.
std::vector<double> accumulate_cells(const grid& g, const std::vector<double>& descriptor);

// The line drawn for each bin, relative to a cell centre: entry k joins
// (-a, -b) to (a, b). A row is either a slope (a = cell_width / 2,
// b = trunc(c * a)) or steep (b = cell_height / 2, a = trunc(b / c)).
struct segment_row {
  bool steep;
  double c;
};
std::vector<std::vector<CvPoint>> segments(const segment_row* rows, int bins, int cell_width,
                                           int cell_height);

// The grid of a descriptor object with the layout members of RHOG and RHOF.
template <typename Descriptor>
grid grid_of(const Descriptor& d, int bins, void (*normalise)(float*, int)) {
  return grid{bins,      d.cell_width, d.cell_height, d.block_width, d.block_height,
              d.cells_x, d.cells_y,    d.blocks_x,    d.blocks_y,    normalise};
}

// Sets those members for images of `size`: whole cells of cell_side pixels,
// blocks of block_side x block_side cells sliding by one cell, `rows` the bins'
// drawn lines.
template <typename Descriptor>
void set_layout(Descriptor& d, CvSize size, int bins, const segment_row* rows) {
  d.cell_width = d.cell_height = cell_side;
  d.block_width = d.block_height = block_side;
  d.image_size = size;
  d.cells_x = size.width / d.cell_width;
  d.cells_y = size.height / d.cell_height;
  d.block_length = d.block_width * bins * d.block_height;
  d.blocks_x = (size.width - d.cell_width * d.block_width) / d.cell_width + 1;
  d.blocks_y = (size.height - d.cell_height * d.block_height) / d.cell_height + 1;
  d.descriptor_length = d.block_length * d.blocks_x * d.blocks_y;
  d.bin_segments = segments(rows, bins, d.cell_width, d.cell_height);
}

// Draws the accumulated grid onto a zeroed canvas: bin k of every cell as its
// segment around the cell centre, intensity `scale` * value in the first three
// channels, thickness 1, 8-connected.
void draw_cells(IplImage* canvas, const grid& g, const std::vector<double>& cells,
                const std::vector<std::vector<CvPoint>>& segments, double scale);

}  // namespace rect_histograms
}  // namespace zv

#endif
