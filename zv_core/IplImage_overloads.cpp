/*
 * Holds the parts of pixel access that need not be inlined: reading any pixel as a double, number
 * text for refusals, and copying one field of an interlaced image. The double readers only pick a
 * type from the depth; the typed readers they call test position and channel. Field copying makes
 * its size and scale tests before the first byte is written, so a refused call leaves `dst` as it
 * was.
 */
#include "zv_core/IplImage_overloads.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zv {

namespace {

// The double readers refuse with a standard logic error, after writing the
// message and an empty line to standard error.
[[noreturn]] void refuse_depth(const std::string& message) {
  std::cerr << message << "\n" << std::endl;
  throw std::logic_error(message + "\n");
}

}  // namespace

// The explicit template argument in each case selects the typed reader; a plain call would come
// back to this overload. An unlisted depth is refused before the position is looked at.
double get_pix(const IplImage& img, int x, int y, int channel) {
  switch (img.depth) {
    case IPL_DEPTH_8U: return get_pix<unsigned char>(img, x, y, channel);
    // The signed depth constants carry the top bit as unsigned values, while `img.depth` is an
    // int, so the label needs the cast.
    case static_cast<int>(IPL_DEPTH_8S): return get_pix<char>(img, x, y, channel);
    case IPL_DEPTH_16U: return get_pix<unsigned short>(img, x, y, channel);
    case static_cast<int>(IPL_DEPTH_16S): return get_pix<short>(img, x, y, channel);
    case static_cast<int>(IPL_DEPTH_32S): return get_pix<int>(img, x, y, channel);
    case IPL_DEPTH_32F: return get_pix<float>(img, x, y, channel);
    case IPL_DEPTH_64F: return get_pix<double>(img, x, y, channel);
    default: {
      std::ostringstream message;
      message << "get_pix:: Unrecognised unsigned depth " << img.depth;
      refuse_depth(message.str());
    }
  }
}

double get_pix(const cv::Mat& img, int x, int y, int channel) {
  switch (img.depth()) {
    case CV_8U: return get_pix<unsigned char>(img, x, y, channel);
    case CV_8S: return get_pix<char>(img, x, y, channel);
    case CV_16U: return get_pix<unsigned short>(img, x, y, channel);
    case CV_16S: return get_pix<short>(img, x, y, channel);
    case CV_32S: return get_pix<int>(img, x, y, channel);
    case CV_32F: return get_pix<float>(img, x, y, channel);
    case CV_64F: return get_pix<double>(img, x, y, channel);
    default: {
      std::ostringstream message;
      message << "get_pix:: Unrecognised cv::Mat depth " << img.depth();
      refuse_depth(message.str());
    }
  }
}

namespace pix_detail {

// A value beyond the int range (or NaN) is written as the truncated double.
std::string truncated_text(double v) {
  const double t = std::trunc(v);
  std::ostringstream text;
  // NaN fails both comparisons and takes the other branch. Printing through int gives 1234567 in
  // full, where a double at default precision gives 1.23457e+06, and turns -0.5 into 0 rather than
  // -0.
  if (t >= INT_MIN && t <= INT_MAX)
    text << static_cast<int>(t);
  else
    text << t;
  return text.str();
}

}  // namespace pix_detail

void get_rows(const cv::Mat& src, cv::Mat& dst, int xScale, int yScale, bool odd_field) {
  if (src.rows != yScale * dst.rows)
    ZV_RAISE("framework_utils::get_rows() : yScale : " << yScale << " and sizes don't align."
                                                        << src.rows << " " << dst.rows);
  if (xScale * dst.cols != src.cols)
    ZV_RAISE("framework_utils::get_rows() : xScale : " << xScale << " and sizes don't align."
                                                        << src.cols << " " << dst.cols);
  // The last step is the size of a whole pixel, channels included. A matrix without dimensions has
  // no such entry, so it counts as 0 instead of indexing at -1.
  const size_t src_elem = src.dims > 0 ? src.step[src.dims - 1] : 0;
  const size_t dst_elem = dst.dims > 0 ? dst.step[dst.dims - 1] : 0;
  if (src_elem != dst_elem)
    ZV_RAISE("framework_utils::get_rows() : Src and Dest are different element sizes.");
  if (xScale != 1) ZV_RAISE("framework_utils::get_rows() : Haven't implemented this yet!");
  const int first = odd_field ? 1 : 0;
  if (first >= src.rows) return;  // no row of this field
  if (yScale != 1 && yScale != 2)
    ZV_RAISE("framework_utils::get_rows() : Haven't implemented this yet!");
  // A row is cols x element size bytes: the row stride may hold padding beyond
  // the last pixel, which belongs to neither image.
  const size_t row_bytes = static_cast<size_t>(src.cols) * src_elem;
  for (int r = first; r < src.rows; r += 2) {
    const uchar* from = src.ptr(r);
    if (yScale == 2) {
      // Halving packs either field without gaps: rows 0, 2, 4 and rows 1, 3, 5 both land in 0, 1,
      // 2.
      std::memcpy(dst.ptr(r / 2), from, row_bytes);
    } else {
      std::memcpy(dst.ptr(r), from, row_bytes);
      // Each field row also fills the neighbour that belongs to the other field: row 2 goes to 2
      // and 3, or for the odd field row 3 goes to 3 and 2. With 5 rows, row 4 would pair with row
      // 5, which the bounds test skips.
      const int partner = odd_field ? r - 1 : r + 1;
      if (partner < dst.rows) std::memcpy(dst.ptr(partner), from, row_bytes);
    }
  }
}

// Writing through the temporary header reaches `dst` because the matrix form copies into the
// existing buffer and never reallocates it.
void get_rows(const IplImage* src, IplImage* dst, int xScale, int yScale, bool odd_field) {
  const cv::Mat src_mat = cv_compat::as_mat(src);
  cv::Mat dst_mat = cv_compat::as_mat(dst);
  get_rows(src_mat, dst_mat, xScale, yScale, odd_field);
}

}  // namespace zv
