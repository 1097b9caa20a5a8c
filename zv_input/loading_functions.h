#ifndef ZV_INPUT_LOADING_FUNCTIONS_H
#define ZV_INPUT_LOADING_FUNCTIONS_H

// Opening of file streams, loading of still images and video frames as
// IplImages, and reading of Middlebury optical-flow (.flo) files.

#include "zv_core/matrix.h"

#include <opencv2/core/types_c.h>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/videoio_c.h>

#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// Each opens the stream on `path` with every backslash turned into '/', adding
// std::ios::in (ifstream) or std::ios::out (ofstream) to `mode`; the fstream
// form uses `mode` as given. Throws exception_l when the file is not open.
void open_file(std::ifstream& stream, const std::string& path, std::ios_base::openmode mode);
void open_file(std::ofstream& stream, const std::string& path, std::ios_base::openmode mode);
void open_file(std::fstream& stream, const std::string& path, std::ios_base::openmode mode);

// A new image owned by the caller (release with cvReleaseImage), or null when
// the file cannot be read. ".pgm" and ".ppm" (exact, lower case) go through the
// system's own codec, 16-bit samples most significant byte first; the samples
// of a 16-bit ".ppm" (12-bit depth data) are multiplied by 16, saturating.
// Everything else goes through OpenCV with the file's depth and one channel
// for grey or three (blue, green, red) for colour, EXIF orientation ignored.
IplImage* load_image(const std::string& path);

// Frame `frame` (from 0) of the capture as a new image owned by the caller,
// converted to `channels` (1 grey or 3 blue-green-red) where it can be; other
// counts are reported on standard error and the frame kept as it is. The
// capture is rewound first and afterwards stands just after the frame taken.
// Throws exception_l when there is no such frame.
IplImage* grab_capture_frame(cv::VideoCapture& capture, int frame, int channels);
// The same for the C capture handle. Where a channel count is reported, the
// result is a new zeroed image of the requested count (1 to 4), not the frame.
IplImage* grab_capture_frame(CvCapture& capture, int frame, int channels);

// Fills `flow` from a Middlebury .flo file: W rows of H (u, v) pairs in
// pixels, flow[x][y] for image column x and row y. Throws exception_l (with
// the context "flow file at " and the path) when the file cannot be opened, its
// tag or size is wrong, or it holds more or fewer pairs than W x H.
void read_flo_file(const std::string& path, matrix<std::pair<double, double> >& flow);

// The layer that every reader of .flo files shares. It words no errors: each
// reader reports what these find in its own terms, and allocates for the pairs
// only once measure_flo_pairs has shown that the file holds exactly W x H.
//
// Layout: the tag (a float, the bytes "PIEH" in little-endian order), the width
// and the height (32-bit signed), then W x H pairs (u, v) of floats, row by row
// from the top, each row from the left. Values are taken in host byte order.
constexpr float flo_tag = 202021.25f;

struct flo_header {
  float tag = 0;           // flo_tag for a file of this host's byte order
  std::int32_t width = 0;  // fields the file ends before stay 0
  std::int32_t height = 0;
};

// Reads the header of a stream opened in binary mode at its start. False when
// the file ends before all twelve bytes are read.
bool read_flo_header(std::ifstream& in, flo_header& header);

// What follows the header, from the file's size alone (the read position is left
// at the first pair). A reader storing pair after pair stops at (end_x, end_y):
// (0, height) when the file holds more than W x H pairs or bytes past the last
// whole one (the pair after the last pixel), otherwise the pixel after the last
// whole pair, so that a complete file ends at (0, height) with too_long false.
struct flo_extent {
  long long pairs = 0;  // whole pairs after the header
  bool too_long = false;
  int end_x = 0;
  int end_y = 0;
  bool complete(const flo_header& h) const { return !too_long && end_x == 0 && end_y == h.height; }
};
flo_extent measure_flo_pairs(std::ifstream& in, const flo_header& header);

// Reads the rows of a complete file (measure_flo_pairs said so), handing each
// to sink(y, values) as 2 x width floats u0 v0 u1 v1 ...; `row` is the caller's
// buffer, sized here. Returns the rows read: fewer than the height only when the
// file shrank since it was measured.
template <class Sink>
int read_flo_rows(std::ifstream& in, const flo_header& header, std::vector<float>& row, Sink&& sink) {
  row.resize(2 * static_cast<size_t>(header.width));
  const std::streamsize bytes = static_cast<std::streamsize>(row.size() * sizeof(float));
  for (int y = 0; y < header.height; ++y) {
    if (!in.read(reinterpret_cast<char*>(row.data()), bytes)) return y;
    sink(y, static_cast<const float*>(row.data()));
  }
  return header.height;
}

}  // namespace zv

#endif
