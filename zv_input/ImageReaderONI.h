#ifndef ZV_INPUT_IMAGEREADERONI_H
#define ZV_INPUT_IMAGEREADERONI_H

#include "zv_input/oni_frame_source.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace zv {

// Reads an OpenNI ".oni" recording frame by frame. Depth frames come out as
// CV_64FC1 in metres (0.0 where the camera measured nothing), colour frames as
// CV_8UC3 in blue, green, red order.
//
// Each stream is read one frame ahead: a read hands out (a deep copy of) the
// frame prepared before and then prepares the next, so hasNext() turns false on
// the read that hands out a stream's last frame. The end is shared: once either
// stream has run out, the other hands out the image it already prepared once
// more and then only empty matrices. No stream is read past the smaller of the
// two frame counts, and the recording is played one frame per read, so a slow
// caller neither loses frames nor waits for frames that never come.
//
// Two forms: opened with a path, both streams (read_depth_image and
// read_colour_image); opened with a path and a flag, one stream, depth when the
// flag is true and colour otherwise (readImage).
//
// Progress lines go to standard output, each flushed as it is written.
//
// OpenNI failures raise exception_l "<step> failed with code <status> last
// message : <library text>"; a throwing constructor releases all it opened.
// Created with new by its users and deleted by them; not copyable.
class ImageReaderONI {
 public:
  explicit ImageReaderONI(const std::string& path);
  ImageReaderONI(const std::string& path, bool depth);
  // The same two forms over a given frame source instead of OpenNI itself.
  ImageReaderONI(std::unique_ptr<oni_frame_source> source, const std::string& path);
  ImageReaderONI(std::unique_ptr<oni_frame_source> source, const std::string& path,
                 bool depth);
  ~ImageReaderONI();

  ImageReaderONI(const ImageReaderONI&) = delete;
  ImageReaderONI& operator=(const ImageReaderONI&) = delete;

  bool hasNext() const;
  // The path the reader was opened with.
  const std::string& path() const { return location; }

  // Two-stream form (each also works on a one-stream reader of that stream).
  cv::Mat read_depth_image();
  cv::Mat read_colour_image();
  // One-stream form: the next image of its stream.
  cv::Mat readImage();

  void prepare_next_depth_frame();
  void prepare_next_colour_frame();

 private:
  void open(const std::string& path, bool with_depth, bool with_colour);
  void check(int status, const char* label);
  void prepare_next(oni_stream stream, cv::Mat& image, int& prepared);
  void require_stream(bool open, const char* stream_name) const;

  std::unique_ptr<oni_frame_source> source;
  std::string location;
  bool has_depth = false;
  bool has_colour = false;
  int num_frames = 0;  // frames handed out per stream: the smaller stream count
  cv::Mat depth_image;
  cv::Mat colour_image;
  bool end_reached = false;
  int colour_frames_prepared = 0;  // counting the preparation that found the end
  int depth_frames_prepared = 0;
};

}  // namespace zv

#endif
