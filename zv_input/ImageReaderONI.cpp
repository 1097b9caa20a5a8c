/*
 * Plays a recorded depth and colour file through an oni_frame_source and hands out its images one
 * at a time. The constructors all end in open, which takes the source through a fixed sequence
 * (initialise, open, create streams, count, start) and then prepares the first image of each open
 * stream. From then on a read clones the prepared image and calls prepare_next, which fetches and
 * converts the following one or marks the end. Both streams share num_frames and end_reached,
 * while each has its own image and counter.
 */
#include "zv_input/ImageReaderONI.h"

#include "zv_core/exception_l.h"

#include <algorithm>
#include <iostream>

namespace zv {

ImageReaderONI::ImageReaderONI(const std::string& path)
    : ImageReaderONI(create_openni_frame_source(), path) {}

ImageReaderONI::ImageReaderONI(const std::string& path, bool depth)
    : ImageReaderONI(create_openni_frame_source(), path, depth) {}

ImageReaderONI::ImageReaderONI(std::unique_ptr<oni_frame_source> src, const std::string& path)
    : source(std::move(src)) {
  open(path, true, true);
  // The sizes are those of the first prepared frames, so open has to come first. A difference is
  // only reported and reading goes on. A recording with no frames leaves both images empty, 0 by
  // 0, and gives no warning.
  const cv::Size colour = colour_image.size(), depth = depth_image.size();
  if (colour.width != depth.width)
    std::cerr << "Warning: size mismatch between colour width " << colour.width
              << " and depth width " << depth.width << std::endl;
  if (colour.height != depth.height)
    std::cerr << "Warning: size mismatch between colour height " << colour.height
              << " and depth height " << depth.height << std::endl;
}

ImageReaderONI::ImageReaderONI(std::unique_ptr<oni_frame_source> src, const std::string& path,
                               bool depth)
    : source(std::move(src)) {
  open(path, depth, !depth);
}

// On a throw the members are destroyed, and with them the source, which
// releases whatever had been opened.
void ImageReaderONI::open(const std::string& path, bool with_depth, bool with_colour) {
  location = path;
  has_depth = with_depth;
  has_colour = with_colour;
  check(source->initialise(), "init openni");
  check(source->open(path), "open recording");
  // At its default speed playback runs in real time: a slower reader loses
  // frames and then waits for ever for the last ones. -1 plays one frame per
  // read. No progress line of its own.
  const int speed_status = source->set_playback_speed(-1.0f);
  if (speed_status != 0) check(speed_status, "playback speed");

  if (has_depth) check(source->create_stream(oni_stream::depth), "Creating depth generator");
  if (has_colour) {
    const int status = source->create_stream(oni_stream::colour);
    if (status != 0) check(status, "Creating colour generator");
    // check prints a success line by itself, so above it is called on failure alone. This line
    // therefore appears only when colour is the single stream.
    if (!has_depth) std::cout << "Creating colour generator succeeded" << std::endl;
  }

  // -1 stands for "no count yet". With 120 depth and 118 colour frames the result is 118; with
  // colour alone, -1 is replaced by 118.
  int frames = -1;
  if (has_depth) frames = source->number_of_frames(oni_stream::depth);
  if (has_colour) {
    const int colour_frames = source->number_of_frames(oni_stream::colour);
    frames = frames < 0 ? colour_frames : std::min(frames, colour_frames);
  }
  // A negative count becomes 0, so that the first preparation finds the end and hasNext() is false
  // from the start.
  num_frames = std::max(frames, 0);
  std::cout << "total of " << num_frames << " frames" << std::endl;

  if (has_depth) check(source->start_stream(oni_stream::depth), "Starting depth generator");
  if (has_colour) check(source->start_stream(oni_stream::colour), "Starting colour generator");
  check(source->set_repeat(false), "repeat disabled");

  // These calls need num_frames set and the streams started. A frame that cannot be read here
  // makes the constructor throw.
  if (has_colour) prepare_next_colour_frame();
  if (has_depth) prepare_next_depth_frame();
}

ImageReaderONI::~ImageReaderONI() { source->close(); }

void ImageReaderONI::check(int status, const char* label) {
  if (status != 0)
    ZV_RAISE(label << " failed with code " << status << " last message : "
                   << source->last_error() << "\n");
  std::cout << label << " succeeded" << std::endl;
}

bool ImageReaderONI::hasNext() const { return !end_reached; }

void ImageReaderONI::require_stream(bool open, const char* stream_name) const {
  if (!open)
    ZV_RAISE("ImageReaderONI : this reader was opened without the " << stream_name
                                                                    << " stream");
}

cv::Mat ImageReaderONI::read_depth_image() {
  require_stream(has_depth, "depth");
  // Copying a cv::Mat shares its pixels, and the preparation that follows may write into the same
  // buffer, hence the clone before it.
  cv::Mat copy = depth_image.clone();
  prepare_next_depth_frame();
  return copy;
}

cv::Mat ImageReaderONI::read_colour_image() {
  require_stream(has_colour, "colour");
  std::cout << "cloning" << std::endl;
  cv::Mat copy = colour_image.clone();
  std::cout << "cloned" << std::endl;
  prepare_next_colour_frame();
  return copy;
}

cv::Mat ImageReaderONI::readImage() {
  return has_depth ? read_depth_image() : read_colour_image();
}

// Called directly, this replaces the prepared image without handing it out, so the caller skips
// one frame.
void ImageReaderONI::prepare_next_depth_frame() {
  require_stream(has_depth, "depth");
  prepare_next(oni_stream::depth, depth_image, depth_frames_prepared);
}

void ImageReaderONI::prepare_next_colour_frame() {
  require_stream(has_colour, "colour");
  prepare_next(oni_stream::colour, colour_image, colour_frames_prepared);
  if (!end_reached) std::cout << "mat created" << std::endl;
}

// Never asks the library for a frame beyond the count: a stream that has no
// frame left blocks the read for ever.
void ImageReaderONI::prepare_next(oni_stream stream, cv::Mat& image, int& prepared) {
  // With 3 frames the counter is 1 after open and 3 after the second read; the third read hands
  // out frame 3, comes here with 3 >= 3 and sets end_reached. If depth and colour are read in
  // turn, the colour read that follows still returns its own frame 3.
  if (end_reached || prepared >= num_frames) {
    std::cout << "end of file" << std::endl;
    image = cv::Mat();
    ++prepared;
    end_reached = true;
    return;
  }
  oni_frame frame;
  check(source->read_frame(stream, frame), "frame read");
  convert_oni_frame(stream, frame, image, "ImageReaderONI");
  // Counted only after a successful read and conversion; a throw above leaves the counter as it
  // was.
  ++prepared;
}

}  // namespace zv
