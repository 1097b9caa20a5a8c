#ifndef ZV_CORE_OPENCV_IO_H
#define ZV_CORE_OPENCV_IO_H

// Short text forms of OpenCV rectangles, sizes and image headers, used in error
// and warning texts, with their readers, and a reader of double matrices.

#include "zv_core/opencv_compat.h"

#include <istream>
#include <ostream>

namespace zv {

// " (x,y,width,height) ": the only form with blanks outside the parentheses.
std::ostream& operator<<(std::ostream& os, const CvRect& rect);
// "(width,height,depth,nChannels)", the depth as a signed int (IPL_DEPTH_8S
// prints -2147483640).
std::ostream& operator<<(std::ostream& os, const IplImage& image);
std::ostream& operator<<(std::ostream& os, const cv::Size& size);
std::ostream& operator<<(std::ostream& os, const cv::Rect& rect);

// Readers of "(" v0 "," v1 ... ")" with unsigned decimal values. Whitespace is
// skipped everywhere (so blanks inside a number join its digits), a value with
// no digits is 0, and nothing after the last value is read. A stream not in the
// good state is returned untouched; fields not reached keep their values.
// Malformed text throws std::logic_error (the characters up to the refused one
// are consumed, fields already read keep their new values).
std::istream& operator>>(std::istream& is, CvRect& rect);
// Sets width, height, depth and nChannels only; allocates nothing.
std::istream& operator>>(std::istream& is, IplImage& image);
std::istream& operator>>(std::istream& is, cv::Size& size);
std::istream& operator>>(std::istream& is, cv::Rect& rect);

// Reads "rows cols v00 v01 ..." (row by row) into an existing, non-empty
// single-channel CV_64F matrix, which is brought to rows x cols. A matrix of
// another type, or counts that are not positive or would need more than
// max_text_matrix_elements elements, raise exception_l before anything is
// allocated (the type before anything is read). A short or malformed value list
// leaves the stream failed and the remaining elements unspecified.
std::istream& operator>>(std::istream& is, cv::Mat& mat);

// 2^24 doubles (128 MiB): far beyond any matrix kept as text.
constexpr long long max_text_matrix_elements = 1LL << 24;

}  // namespace zv

#endif
