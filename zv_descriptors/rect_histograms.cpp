/*
 * Turns filled orientation planes into normalised block descriptors, and turns such descriptors
 * back into a drawing. After allocate_bins, the caller fills the planes and must then run
 * integrate before cell_sums or window, because those two read only the integral images. For
 * drawing, accumulate_cells folds the overlapping blocks back into one histogram per cell, and
 * draw_cells paints these with the table from segments. Nothing is kept between calls: images and
 * scratch buffers belong to the caller.
 */
#include "zv_descriptors/rect_histograms.h"

#include <cstring>

namespace zv {
namespace rect_histograms {

void release(IplImage*& image) {
  if (image != nullptr) cvReleaseImage(&image);
  image = nullptr;
}

void allocate_bins(CvSize size, int bins, std::vector<IplImage*>& planes, std::vector<IplImage*>& integrals) {
  // Slots start as null so that a failure part way leaves no stray pointers for release. The
  // assignment drops old pointers without freeing their images, so release those first.
  planes.assign(bins, nullptr);
  integrals.assign(bins, nullptr);
  for (int k = 0; k < bins; ++k) {
    planes[k] = cvCreateImage(size, IPL_DEPTH_32F, 1);
    cvZero(planes[k]);
    integrals[k] = cvCreateImage(cvSize(size.width + 1, size.height + 1), IPL_DEPTH_64F, 1);
    cvZero(integrals[k]);
  }
}

void integrate(IplImage* const* planes, IplImage* const* integrals, int bins) {
  for (int k = 0; k < bins; ++k) {
    // cv::integral keeps its output buffer only while size and type match, which is why the
    // integral images are 64-bit and one pixel larger each way.
    cv::Mat sum = cv_compat::as_mat(integrals[k]);
    cv::integral(cv_compat::as_mat(planes[k]), sum, CV_64F);
  }
}

void cell_sums(IplImage* const* integrals, int bins, int x, int y, int w, int h, float* out) {
  for (int k = 0; k < bins; ++k) {
    const IplImage& I = *integrals[k];
    const double* top = reinterpret_cast<const double*>(I.imageData + static_cast<size_t>(y) * I.widthStep);
    const double* bottom =
        reinterpret_cast<const double*>(I.imageData + static_cast<size_t>(y + h) * I.widthStep);
    out[k] = (static_cast<float>(top[x]) + static_cast<float>(bottom[x + w])) -
             (static_cast<float>(top[x + w]) + static_cast<float>(bottom[x]));
  }
}

bool clip_to_integral(CvRect& r, int W, int H) {
  if (r.x >= W || r.y >= H || r.x + r.width < 0 || r.y + r.height < 0) return false;
  if (r.x < 0) {
    // The width must shrink before x is reset: x = -5 with width 11 leaves 6 pixels from 0.
    r.width = r.x + r.width;
    r.x = 0;
  }
  if (r.y < 0) {
    r.height = r.y + r.height;
    r.y = 0;
  }
  // W counts integral columns, so x + width may reach W - 1 at most: with W = 45, x = 40 and width
  // 11 the width becomes 4.
  if (r.x + r.width >= W) r.width = W - r.x - 1;
  if (r.y + r.height >= H) r.height = H - r.y - 1;
  return true;
}

void window(IplImage* const* integrals, const grid& g, float* cell_scratch, float* block_scratch,
            double* out) {
  for (int cy = 0; cy < g.cells_y; ++cy)
    for (int cx = 0; cx < g.cells_x; ++cx) {
      float* cell = cell_scratch + (static_cast<size_t>(cy) * g.cells_x + cx) * g.bins;
      cell_sums(integrals, g.bins, cx * g.cell_width, cy * g.cell_height, g.cell_width, g.cell_height, cell);
      g.normalise(cell, g.bins);
    }
  const int row_values = g.block_width * g.bins;
  const int block_values = row_values * g.block_height;
  for (int by = 0; by < g.blocks_y; ++by)
    for (int bx = 0; bx < g.blocks_x; ++bx) {
      // Cells are copied because normalising in place would spoil them for neighbouring blocks.
      // With 4 cells across and 10 bins, row 1 of block (0, 1) starts at float 50.
      for (int r = 0; r < g.block_height; ++r)
        std::memcpy(block_scratch + r * row_values,
                    cell_scratch + (static_cast<size_t>(by + r) * g.cells_x + bx) * g.bins,
                    row_values * sizeof(float));
      g.normalise(block_scratch, block_values);
      for (int i = 0; i < block_values; ++i) out[i] = block_scratch[i];
      out += block_values;
    }
}

std::vector<double> accumulate_cells(const grid& g, const std::vector<double>& descriptor) {
  std::vector<double> cells(static_cast<size_t>(g.cells_x) * g.cells_y * g.bins, 0.0);
  const int block_values = g.block_width * g.block_height * g.bins;
  for (int i = 0; i < g.blocks_y; ++i)
    for (int j = 0; j < g.blocks_x; ++j) {
      const size_t base = (static_cast<size_t>(i) * g.blocks_x + j) * block_values;
      for (int r = 0; r < g.block_height; ++r)
        for (int c = 0; c < g.block_width; ++c) {
          // A cell gathers one share per block covering it, so inner cells sum more terms than
          // corner cells.
          double* cell = &cells[((static_cast<size_t>(i) + r) * g.cells_x + j + c) * g.bins];
          const double* values = &descriptor[base + (r * g.block_width + c) * g.bins];
          for (int k = 0; k < g.bins; ++k) cell[k] += values[k];
        }
    }
  return cells;
}

std::vector<std::vector<CvPoint>> segments(const segment_row* rows, int bins, int cell_width,
                                           int cell_height) {
  const int hw = cell_width / 2, hh = cell_height / 2;
  std::vector<std::vector<CvPoint>> table(bins);
  for (int k = 0; k < bins; ++k) {
    int a, b;
    // Steep lines fix the height instead, which keeps them short: for 11-pixel cells c = 2 gives
    // (2, 5), while a slope of c = 0.5 gives (5, 2).
    if (rows[k].steep) {
      a = static_cast<int>(hh / rows[k].c);
      b = hh;
    } else {
      a = hw;
      b = static_cast<int>(rows[k].c * hw);
    }
    table[k] = {cvPoint(-a, -b), cvPoint(a, b)};
  }
  return table;
}

void draw_cells(IplImage* canvas, const grid& g, const std::vector<double>& cells,
                const std::vector<std::vector<CvPoint>>& segments, double scale) {
  cv::Mat image = cv_compat::as_mat(canvas);
  image.setTo(cv::Scalar::all(0));
  for (int i = 0; i < g.cells_y; ++i)
    for (int j = 0; j < g.cells_x; ++j) {
      const cv::Point centre(static_cast<int>((j + 0.5) * g.cell_width),
                             static_cast<int>((i + 0.5) * g.cell_height));
      const double* cell = &cells[(static_cast<size_t>(i) * g.cells_x + j) * g.bins];
      for (int k = 0; k < g.bins; ++k) {
        const double v = scale * cell[k];
        const cv::Point from(centre.x + segments[k][0].x, centre.y + segments[k][0].y);
        const cv::Point to(centre.x + segments[k][1].x, centre.y + segments[k][1].y);
        // Lines overwrite rather than add, so where segments cross the later bin shows.
        cv::line(image, from, to, cv::Scalar(v, v, v, 0), 1, cv::LINE_8, 0);
      }
    }
}

}  // namespace rect_histograms
}  // namespace zv
