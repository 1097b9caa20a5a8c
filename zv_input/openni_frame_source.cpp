/*
 * Implements the frame source's steps as thin calls on one OpenNI device with a depth and a colour
 * stream, handing the library's status back as a plain int. A caller initialises, opens a
 * recording or the first device, creates and starts streams, then reads. Both streams deliver
 * through one shared frame reference, so a successful read replaces the pixels of the read before.
 * Closing releases frame, streams and device in that order, and the destructor runs it too.
 */
#include "zv_input/oni_frame_source.h"

#include <OpenNI.h>

#include <chrono>
#include <thread>

namespace zv {
namespace {

// The shared header spells these numbers out without including OpenNI; a differing library value
// stops the build here.
static_assert(oni_pixel_depth_1_mm == openni::PIXEL_FORMAT_DEPTH_1_MM, "OpenNI depth format");
static_assert(oni_pixel_rgb888 == openni::PIXEL_FORMAT_RGB888, "OpenNI colour format");

// A device closed right after it was opened can hang in the library's player
// thread; closing waits until the device is at least this old.
constexpr std::chrono::milliseconds settle_time(50);

class openni_frame_source : public oni_frame_source {
 public:
  explicit openni_frame_source(int timeout_ms) : frame_timeout_ms(timeout_ms) {}
  ~openni_frame_source() override { close(); }

  int initialise() override { return openni::OpenNI::initialize(); }

  int open(const std::string& path) override {
    // Taken before the call, so the time spent opening counts towards settle_time.
    opened_at = std::chrono::steady_clock::now();
    const openni::Status rc = device.open(path.c_str());
    // True only after success, so that close neither waits for nor closes a device that failed to
    // open.
    device_open = rc == openni::STATUS_OK;
    return rc;
  }

  int create_stream(oni_stream s) override {
    return stream(s).create(device, s == oni_stream::depth ? openni::SENSOR_DEPTH
                                                           : openni::SENSOR_COLOR);
  }

  int number_of_frames(oni_stream s) override {
    int frames = 0;
    if (stream(s).getProperty<int>(openni::STREAM_PROPERTY_NUMBER_OF_FRAMES, &frames) !=
        openni::STATUS_OK)
      return 0;
    return frames;
  }

  int start_stream(oni_stream s) override { return stream(s).start(); }

  int set_playback_speed(float speed) override {
    return device.setProperty<float>(openni::DEVICE_PROPERTY_PLAYBACK_SPEED, speed);
  }

  int set_repeat(bool repeat) override {
    // The template passes the size of its type to the library, so the value goes as an OniBool
    // rather than a C++ bool.
    return device.setProperty<OniBool>(openni::DEVICE_PROPERTY_PLAYBACK_REPEAT_ENABLED,
                                       repeat ? TRUE : FALSE);
  }

  int read_frame(oni_stream s, oni_frame& out) override {
    openni::VideoStream* waiting[] = {&stream(s)};
    int ready = -1;
    // readFrame alone blocks until a frame arrives; waiting first turns a silent stream into a
    // time-out status.
    openni::Status rc = openni::OpenNI::waitForAnyStream(waiting, 1, &ready, frame_timeout_ms);
    if (rc == openni::STATUS_OK) rc = stream(s).readFrame(&frame);
    // On failure `out` keeps what it held before.
    if (rc != openni::STATUS_OK) return rc;
    out.width = frame.getWidth();
    out.height = frame.getHeight();
    out.pixel_format = frame.getVideoMode().getPixelFormat();
    out.stride = frame.getStrideInBytes();
    out.data_size = frame.getDataSize();
    out.data = frame.getData();
    return rc;
  }

  std::string last_error() override { return openni::OpenNI::getExtendedError(); }

  int open_first_device() override {
    opened_at = std::chrono::steady_clock::now();
    const openni::Status rc = device.open(openni::ANY_DEVICE);
    device_open = rc == openni::STATUS_OK;
    return rc;
  }

  int enable_depth_colour_sync() override { return device.setDepthColorSyncEnabled(true); }

  int set_image_registration(bool on) override {
    return device.setImageRegistrationMode(on ? openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR
                                              : openni::IMAGE_REGISTRATION_OFF);
  }

  // Streams go before the device: destroying a stream of a closed device
  // crashes inside the library.
  void close() override {
    frame.release();
    for (openni::VideoStream* s : {&depth_stream, &colour_stream}) {
      // Skips a stream that was never created or is already destroyed, which lets close run twice.
      if (s->isValid()) {
        s->stop();
        s->destroy();
      }
    }
    if (device_open) {
      // Sleeps only for the remainder: a close 20 ms after opening began waits 30 ms, one after 50
      // ms or more not at all.
      std::this_thread::sleep_until(opened_at + settle_time);
      device.close();
      device_open = false;
    }
  }

 private:
  openni::VideoStream& stream(oni_stream s) {
    return s == oni_stream::depth ? depth_stream : colour_stream;
  }

  const int frame_timeout_ms;
  openni::Device device;
  bool device_open = false;
  // Start of the latest open attempt; close reads it only while device_open is true.
  std::chrono::steady_clock::time_point opened_at;
  openni::VideoStream depth_stream;
  openni::VideoStream colour_stream;
  openni::VideoFrameRef frame;  // the frame read last, from either stream
};

}  // namespace

// The class is local to this file, so callers get one only here; no device is opened yet.
std::unique_ptr<oni_frame_source> create_openni_frame_source(int frame_timeout_ms) {
  return std::unique_ptr<oni_frame_source>(new openni_frame_source(frame_timeout_ms));
}

}  // namespace zv
