#ifndef ZV_INPUT_LOADING_FUNCTIONS_H
#define ZV_INPUT_LOADING_FUNCTIONS_H

// Opening of file streams, loading of still images and video frames as
// IplImages, and reading of Middlebury optical-flow (.flo) files.

#include "zv_core/matrix.h"

#include <opencv2/core/types_c.h>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/videoio_c.h>

#include <fstream>
#include <ios>
#include <string>
#include <utility>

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

}  // namespace zv

#endif
