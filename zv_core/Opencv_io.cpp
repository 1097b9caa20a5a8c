/*
 * Writes rectangles, sizes and image headers as bracketed number lists, reads them back, and fills
 * double matrices from plain text. The four bracketed readers only list the addresses of their
 * fields; one shared routine parses the characters and stores each value as soon as its separator
 * arrives. The matrix reader works apart from these: it checks type and counts, resizes, then
 * extracts values row by row.
 */
#include "zv_core/Opencv_io.h"

#include "zv_core/exception_l.h"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zv {

std::ostream& operator<<(std::ostream& os, const CvRect& rect) {
  return os << " (" << rect.x << "," << rect.y << "," << rect.width << "," << rect.height
            << ") ";
}

std::ostream& operator<<(std::ostream& os, const IplImage& image) {
  return os << "(" << image.width << "," << image.height << "," << image.depth << ","
            << image.nChannels << ")";
}

std::ostream& operator<<(std::ostream& os, const cv::Size& size) {
  return os << "(" << size.width << "," << size.height << ")";
}

std::ostream& operator<<(std::ostream& os, const cv::Rect& rect) {
  return os << "(" << rect.x << "," << rect.y << "," << rect.width << "," << rect.height
            << ")";
}

namespace {

[[noreturn]] void refuse_text(const char* type_name, const std::string& what) {
  std::ostringstream text;
  text << type_name << " input operator : " << what << "\n";
  throw std::logic_error(text.str());
}

// Reads "(" f0 "," ... fn-1 ")" into the given fields, in order.
std::istream& read_fields(std::istream& is, int* const* fields, int count,
                          const char* type_name) {
  // Both early returns leave the fields alone; past this point malformed text throws instead of
  // just failing the stream.
  if (!is.good()) return is;
  char c;
  if (!(is >> c)) return is;
  if (c != '(') refuse_text(type_name, std::string("first char was ") + c + " not (");
  std::string digits;
  int i = 0;
  // Digits gather until a comma or closing bracket ends the value. For a size, "(10,20)" stores 10
  // at the comma and 20 at the bracket, which ends the loop because i reaches count.
  while (i < count) {
    if (!(is >> c)) return is;
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == ',' || c == ')') {
      int value = 0;
      if (!digits.empty()) {
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        (void)end;
        // Only digits reach the conversion, so overflow is what can fail here: 2147483648 does not
        // fit a 32-bit int and is refused before its field is written.
        if (error != std::errc()) {
          std::ostringstream what;
          what << "value " << digits << " of param " << i << " is out of range";
          refuse_text(type_name, what.str());
        }
      }
      *fields[i] = value;
      digits.clear();
      ++i;
    } else {
      // A minus sign also ends up here, so negative values printed by the writers cannot be read
      // back.
      std::ostringstream what;
      what << "non numeric character " << c << " found when processing param " << i
           << " (only integers are allowed)";
      refuse_text(type_name, what.str());
    }
  }
  return is;
}

}  // namespace

std::istream& operator>>(std::istream& is, CvRect& rect) {
  int* const fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  return read_fields(is, fields, 4, "CvRect");
}

std::istream& operator>>(std::istream& is, IplImage& image) {
  int* const fields[] = {&image.width, &image.height, &image.depth, &image.nChannels};
  return read_fields(is, fields, 4, "IplImage");
}

std::istream& operator>>(std::istream& is, cv::Size& size) {
  int* const fields[] = {&size.width, &size.height};
  return read_fields(is, fields, 2, "cv::Size");
}

std::istream& operator>>(std::istream& is, cv::Rect& rect) {
  int* const fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  return read_fields(is, fields, 4, "cv::Rect");
}

std::istream& operator>>(std::istream& is, cv::Mat& mat) {
  if (mat.type() != CV_64FC1)
    ZV_RAISE("operator>> cv::Mat : mat type was not doubles, instead it was " << mat.type());
  // If the first count cannot be read, the second extraction does nothing and cols keeps its 0, so
  // the test below refuses the input. The product is widened to long long because two large int
  // counts could overflow.
  int rows = 0, cols = 0;
  is >> rows >> cols;
  // Refused before cv::resize allocates: a corrupt or hostile count would
  // otherwise ask for gigabytes.
  if (rows <= 0 || cols <= 0 ||
      static_cast<long long>(rows) * cols > max_text_matrix_elements)
    ZV_RAISE("operator>> cv::Mat : refusing a matrix of " << rows << " rows and " << cols
             << " columns (each must be positive, at most " << max_text_matrix_elements
             << " elements in all)");
  // cv::resize onto itself brings the matrix to the new size (and keeps the
  // error OpenCV raises for an empty matrix); every element is read below.
  cv::resize(mat, mat, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  for (int y = 0; y < rows; ++y) {
    double* row = mat.ptr<double>(y);
    for (int x = 0; x < cols; ++x) {
      // A failed extraction may set its target to 0; the local keeps that out of the matrix. Once
      // the stream has failed, the remaining passes change nothing.
      double value;
      if (is >> value) row[x] = value;
    }
  }
  return is;
}

}  // namespace zv
