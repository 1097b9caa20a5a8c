#ifndef ZV_INPUT_ONI_FRAME_SOURCE_H
#define ZV_INPUT_ONI_FRAME_SOURCE_H

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace zv {

// The two streams of an OpenNI recording.
enum class oni_stream { depth, colour };

// Pixel formats as OpenNI numbers them (openni::PixelFormat): the only two the
// recording reader accepts.
constexpr int oni_pixel_depth_1_mm = 100;  // unsigned 16-bit samples, millimetres
constexpr int oni_pixel_rgb888 = 200;      // three bytes per pixel: red, green, blue

// One frame as the library delivers it. `data` is borrowed from the source and
// stays valid until the source's next read_frame or close.
struct oni_frame {
  int width = 0;
  int height = 0;
  int pixel_format = 0;  // oni_pixel_...
  int stride = 0;        // bytes from one row to the next
  int data_size = 0;     // bytes at `data`
  const void* data = nullptr;
};

// The OpenNI 2 calls that the recording reader makes, one per step, so that the
// reader's logic (look-ahead, end of recording, conversion, clean-up) can also
// run on frames that do not come from a recording. Every step returns OpenNI's
// status number (0 is success); last_error() is the library's text for the
// latest failure. The OpenNI implementation is create_openni_frame_source().
class oni_frame_source {
 public:
  virtual ~oni_frame_source() {}

  virtual int initialise() = 0;
  virtual int open(const std::string& path) = 0;
  virtual int create_stream(oni_stream stream) = 0;
  // The stream's number of frames; 0 when the library cannot tell.
  virtual int number_of_frames(oni_stream stream) = 0;
  virtual int start_stream(oni_stream stream) = 0;
  // Playback speed of a recording; -1 delivers every frame, one per read.
  virtual int set_playback_speed(float speed) = 0;
  virtual int set_repeat(bool repeat) = 0;
  // Reads the stream's next frame, releasing the frame held before (from either
  // stream).
  virtual int read_frame(oni_stream stream, oni_frame& frame) = 0;
  virtual std::string last_error() = 0;
  // Releases the frame, the streams and the recording, whatever was created;
  // safe to call again.
  virtual void close() = 0;

  // A live camera instead of a recording: opens the first device the library
  // offers (close releases it like a recording).
  virtual int open_first_device() = 0;
  // Asks for depth and colour frames taken together.
  virtual int enable_depth_colour_sync() = 0;
  // Registration maps the depth image onto the colour camera's view.
  virtual int set_image_registration(bool on) = 0;
};

// Converts one frame of the stream into `image`: depth samples (millimetres, 0
// where nothing was measured) into CV_64FC1 metres, colour pixels (red, green,
// blue) into CV_8UC3 blue, green, red. `image` keeps its buffer when the size is
// unchanged. A frame of another pixel format, or whose size, stride and data do
// not fit, raises exception_l starting with `reader`.
void convert_oni_frame(oni_stream stream, const oni_frame& frame, cv::Mat& image,
                       const char* reader);

// The source over the real OpenNI 2 library. Owned by the caller. A read that
// gets no frame within `frame_timeout_ms` fails with OpenNI's time-out status
// instead of waiting for ever (the library never delivers, for instance, to a
// second device playing a file that is already being played).
std::unique_ptr<oni_frame_source> create_openni_frame_source(int frame_timeout_ms = 10000);

}  // namespace zv

#endif
