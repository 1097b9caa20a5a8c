#include "zv_input/loading_functions.h"

#include "zv_core/exception_l.h"
#include "zv_core/string_overloads.h"
#include "zv_core/opencv_compat.h"
#include "zv_input/pvRawImageIO.h"
#include "zv_input/stream_size.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace zv {

namespace {

// Opens the file buffer of any of the three stream types on the corrected path.
template <class Stream>
void open_stream(Stream& stream, const std::string& path, std::ios_base::openmode mode,
                 const char* stream_name) {
  std::string corrected = path;
  correct_path(corrected);
  if (stream.rdbuf()->open(corrected, mode))
    stream.clear();
  else
    stream.setstate(std::ios::failbit);
  if (!stream.is_open())
    ZV_RAISE("open_file(" << stream_name << ") : failed to open file stream at location \""
                          << corrected << "\"");
}

bool has_suffix(const std::string& text, const char* suffix) {
  const std::string::size_type n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Takes ownership of a matrix from the codec and hands out an IplImage copy.
IplImage* to_image(cv::Mat* loaded) {
  std::unique_ptr<cv::Mat> mat(loaded);
  return mat ? cv_compat::to_ipl_copy(*mat) : nullptr;
}

const char kChannelsOfFrame[] =
    "grab_capture_frame() : Number of channels in loaded frame unsupported ";
const char kChannelsRequested[] = "grab_capture_frame() : Requested number of channels unsupported ";

// The colour conversion that turns a frame of `have` channels into `want`;
// -1 when the frame is kept as it is, -2 when a count is unsupported (then the
// reason has been printed).
int frame_conversion(int have, int want) {
  if (want != 1 && want != 3) {
    std::cerr << kChannelsRequested << want << "\n";
    return -2;
  }
  if (have == want) return -1;
  if (have == 1) return cv::COLOR_GRAY2BGR;
  if (have == 3) return cv::COLOR_BGR2GRAY;
  std::cerr << kChannelsOfFrame << have << "\n";
  return -2;
}

}  // namespace

void open_file(std::ifstream& stream, const std::string& path, std::ios_base::openmode mode) {
  open_stream(stream, path, mode | std::ios::in, "ifstream");
}

void open_file(std::ofstream& stream, const std::string& path, std::ios_base::openmode mode) {
  open_stream(stream, path, mode | std::ios::out, "ofstream");
}

void open_file(std::fstream& stream, const std::string& path, std::ios_base::openmode mode) {
  open_stream(stream, path, mode, "fstream");
}

IplImage* load_image(const std::string& path) {
  std::string corrected = path;
  correct_path(corrected);
  if (has_suffix(corrected, ".pgm"))
    return to_image(PvOpenCV_ImageIO::loadPGM(corrected.c_str(), true));
  if (has_suffix(corrected, ".ppm")) {
    std::unique_ptr<cv::Mat> mat(PvOpenCV_ImageIO::loadPPM(corrected.c_str(), true));
    if (!mat) return nullptr;
    // 16-bit PPM files hold 12-bit depth data: spread it over the full range.
    if (mat->depth() == CV_16U) mat->convertTo(*mat, -1, 16.0);
    return cv_compat::to_ipl_copy(*mat);
  }
  cv::Mat image = cv_compat::load_image_like_2_4(corrected, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
  return image.empty() ? nullptr : cv_compat::to_ipl_copy(image);
}

IplImage* grab_capture_frame(cv::VideoCapture& capture, int frame, int channels) {
  capture.set(cv::CAP_PROP_POS_FRAMES, 0);
  // Past the end every grab fails: stop at the first, so a frame number far
  // beyond the video fails at once instead of grabbing nothing that often.
  bool grabbed = true;
  for (int i = 0; i < frame && grabbed; ++i) grabbed = capture.grab();
  cv::Mat image;
  if (grabbed) capture.read(image);
  if (image.rows == 0 || image.cols == 0)
    ZV_RAISE("grab_capture_frame() : grab_capture_frame(cv::Videocapture) : Failed to load frame "
             << static_cast<double>(frame));
  const int code = frame_conversion(image.channels(), channels);
  if (code < 0) return cv_compat::to_ipl_copy(image);
  cv::Mat converted;
  cv::cvtColor(image, converted, code);
  return cv_compat::to_ipl_copy(converted);
}

IplImage* grab_capture_frame(CvCapture& capture, int frame, int channels) {
  cvSetCaptureProperty(&capture, CV_CAP_PROP_POS_FRAMES, 0);
  for (int i = 0; i < frame; ++i) cvGrabFrame(&capture);
  IplImage* image = cvQueryFrame(&capture);  // owned by the capture
  if (image == nullptr)
    ZV_RAISE("grab_capture_frame() : grab_capture_frame(CvCapture) : Failed to load frame "
             << static_cast<double>(frame));
  const int code = frame_conversion(image->nChannels, channels);
  if (code == -1) return cvCloneImage(image);
  IplImage* result = cvCreateImage(cvGetSize(image), image->depth, channels);
  if (code == -2)
    cvZero(result);
  else
    cvCvtColor(image, result, code);
  return result;
}

bool read_flo_header(std::ifstream& in, flo_header& header) {
  header = flo_header();
  in.read(reinterpret_cast<char*>(&header.tag), sizeof header.tag) &&
      in.read(reinterpret_cast<char*>(&header.width), sizeof header.width) &&
      in.read(reinterpret_cast<char*>(&header.height), sizeof header.height);
  return static_cast<bool>(in);
}

flo_extent measure_flo_pairs(std::ifstream& in, const flo_header& header) {
  flo_extent extent;
  const long long pixels = static_cast<long long>(header.width) * header.height;
  const long long left = bytes_left(in);  // -1 (cannot seek) counts as no pair
  extent.pairs = left > 0 ? left / 8 : 0;
  extent.too_long = extent.pairs > pixels || (extent.pairs == pixels && left % 8 != 0);
  if (extent.too_long || header.width < 1) {
    extent.end_x = 0;
    extent.end_y = header.height;
  } else {
    extent.end_x = static_cast<int>(extent.pairs % header.width);
    extent.end_y = static_cast<int>(extent.pairs / header.width);
  }
  return extent;
}

void read_flo_file(const std::string& path, matrix<std::pair<double, double> >& flow) {
  try {
    std::ifstream in;
    open_file(in, path, std::ios::binary);
    flo_header header;
    const bool whole_header = read_flo_header(in, header);
    if (!(header.tag == flo_tag))
      ZV_RAISE("Error reading first value in flow header, should be 202021.25 (as a float) but read "
               << header.tag << " maybe system is not little endian");
    if (!whole_header || header.width < 1 || header.height < 1)
      ZV_RAISE("Error reading image dimensions from flow file. got size " << header.width << ","
                                                                           << header.height);
    // The pair count is checked before the matrix is sized, so a header that
    // claims more than the file holds allocates nothing, and a pair cut short
    // is never stored.
    const flo_extent extent = measure_flo_pairs(in, header);
    if (extent.too_long)
      ZV_RAISE("attempting to read value to position 0," << header.height << " but image size was "
                                                        << header.width << "," << header.height);
    long long filled = static_cast<long long>(extent.end_y) * header.width + extent.end_x;
    if (extent.complete(header)) {
      flow.set_size(header.width, header.height);
      std::vector<float> row;
      const int rows = read_flo_rows(in, header, row, [&](int y, const float* uv) {
        for (int x = 0; x < header.width; ++x) flow[x][y] = std::make_pair(uv[2 * x], uv[2 * x + 1]);
      });
      filled = static_cast<long long>(rows) * header.width;  // fewer when the file shrank meanwhile
    }
    const long long pixels = static_cast<long long>(header.width) * header.height;
    if (filled < pixels)
      ZV_RAISE("Finished reading file but only filled everything up to pixel (not including) "
               << filled % header.width << "," << filled / header.width << " for an image of size "
               << header.width << "," << header.height);
  }
  ZV_CATCH_ADD_CONTEXT("flow file at " << path)
}

}  // namespace zv
