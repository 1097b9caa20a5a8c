#ifndef ZV_INPUT_TESTS_FAKE_ONI_SOURCE_H
#define ZV_INPUT_TESTS_FAKE_ONI_SOURCE_H

#include "zv_input/oni_frame_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv {
namespace testing_oni {

// A frame the fake hands out: its pixels are kept in `bytes`.
struct fake_frame {
  int width = 0;
  int height = 0;
  int pixel_format = 0;
  int stride = 0;
  std::vector<std::uint8_t> bytes;
};

// Depth frame of millimetre samples, row after row.
inline fake_frame depth_frame(int width, int height, const std::vector<std::uint16_t>& mm) {
  fake_frame f{width, height, oni_pixel_depth_1_mm, width * 2, {}};
  f.bytes.resize(mm.size() * 2);
  for (size_t i = 0; i < mm.size(); ++i) {
    f.bytes[2 * i] = std::uint8_t(mm[i] & 0xff);  // little-endian host
    f.bytes[2 * i + 1] = std::uint8_t(mm[i] >> 8);
  }
  return f;
}

// Depth frame whose every sample is `mm`.
inline fake_frame flat_depth(int width, int height, std::uint16_t mm) {
  return depth_frame(width, height, std::vector<std::uint16_t>(size_t(width) * height, mm));
}

// Colour frame of red, green, blue bytes, row after row.
inline fake_frame colour_frame(int width, int height, const std::vector<std::uint8_t>& rgb) {
  return fake_frame{width, height, oni_pixel_rgb888, width * 3, rgb};
}

inline fake_frame flat_colour(int width, int height, std::uint8_t r, std::uint8_t g,
                              std::uint8_t b) {
  std::vector<std::uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return colour_frame(width, height, rgb);
}

// Steps the fake can be told to fail, in the order the reader takes them.
enum class step {
  none, initialise, open, playback_speed, create_depth, create_colour, start_depth,
  start_colour, repeat, read_depth, read_colour, open_device
};

// What a test sets up and what the fake saw; shared, so that it outlives the
// reader that owns the fake.
struct fake_state {
  std::vector<fake_frame> depth, colour;
  int depth_count = -1, colour_count = -1;  // reported frame counts; -1: the list size
  step failing = step::none;
  int failing_status = 6;
  std::string error_text = "\tfake failure\n";

  std::string opened_path;
  float speed = 1.0f;
  bool repeat = true;
  int depth_reads = 0, colour_reads = 0;
  bool created_depth = false, created_colour = false;
  int closes = 0;
  bool read_past_end = false;

  // Live cameras.
  bool opened_device = false;
  bool depth_colour_sync = false;
  bool registration = true;
};

class fake_oni_source : public oni_frame_source {
 public:
  explicit fake_oni_source(std::shared_ptr<fake_state> s) : state(std::move(s)) {}
  ~fake_oni_source() override { close(); }

  int initialise() override { return result(step::initialise); }
  int open(const std::string& path) override {
    state->opened_path = path;
    return result(step::open);
  }
  int create_stream(oni_stream s) override {
    (s == oni_stream::depth ? state->created_depth : state->created_colour) = true;
    return result(s == oni_stream::depth ? step::create_depth : step::create_colour);
  }
  int number_of_frames(oni_stream s) override {
    const int count = s == oni_stream::depth ? state->depth_count : state->colour_count;
    if (count >= 0) return count;
    return int((s == oni_stream::depth ? state->depth : state->colour).size());
  }
  int start_stream(oni_stream s) override {
    return result(s == oni_stream::depth ? step::start_depth : step::start_colour);
  }
  int set_playback_speed(float speed) override {
    state->speed = speed;
    return result(step::playback_speed);
  }
  int set_repeat(bool repeat) override {
    state->repeat = repeat;
    return result(step::repeat);
  }
  int read_frame(oni_stream s, oni_frame& out) override {
    const bool depth = s == oni_stream::depth;
    if (state->failing == (depth ? step::read_depth : step::read_colour))
      return state->failing_status;
    int& reads = depth ? state->depth_reads : state->colour_reads;
    const std::vector<fake_frame>& frames = depth ? state->depth : state->colour;
    if (reads >= int(frames.size())) {
      state->read_past_end = true;  // the real library would block here
      return 1;
    }
    const fake_frame& f = frames[reads++];
    out.width = f.width;
    out.height = f.height;
    out.pixel_format = f.pixel_format;
    out.stride = f.stride;
    out.data_size = int(f.bytes.size());
    out.data = f.bytes.data();
    return 0;
  }
  std::string last_error() override { return state->error_text; }
  void close() override { ++state->closes; }

  int open_first_device() override {
    state->opened_device = true;
    return result(step::open_device);
  }
  int enable_depth_colour_sync() override {
    state->depth_colour_sync = true;
    return 0;
  }
  int set_image_registration(bool on) override {
    state->registration = on;
    return 0;
  }

 private:
  int result(step s) const { return state->failing == s ? state->failing_status : 0; }
  std::shared_ptr<fake_state> state;
};

}  // namespace testing_oni
}  // namespace zv

#endif
