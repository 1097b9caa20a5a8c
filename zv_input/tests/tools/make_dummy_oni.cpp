// Records a few frames of OpenNI's test device ("Dummy") to a file and makes
// it playable. Run as its own process by the tests: the library's recorder can
// deadlock while it is torn down, and a process can be given a deadline and
// killed, where a thread inside the test program cannot.
//
// Usage: zv_make_dummy_oni PATH FRAMES. Exit 0 on success; otherwise the
// reason goes to standard error.

#include "../oni_test_steps.h"

#include <OpenNI.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// The library's drivers leak at exit; this scaffolding does not care.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

using namespace zv::testing_oni;

// Layout of a recording: a 24-byte file header, then records, each a 28-byte
// header (magic "NIR\0", type, node id, size of header and fields, payload
// size, 64-bit undo position) followed by its fields and payload.
constexpr size_t file_header_size = 24;
constexpr size_t record_header_size = 28;
constexpr std::uint32_t int_property_record = 3;
constexpr std::uint32_t general_property_record = 6;
constexpr std::uint32_t end_record = 11;

template <typename T>
void put(std::vector<char>& out, T value) {
  const char* p = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

template <typename T>
T get(const std::vector<char>& in, size_t at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof(T));
  return value;
}

std::vector<char> cropping_record(std::uint32_t node, int width, int height) {
  std::vector<char> r(record_header_size, 0);
  std::memcpy(r.data(), "NIR", 4);
  std::memcpy(r.data() + 4, &general_property_record, 4);
  std::memcpy(r.data() + 8, &node, 4);
  const char name[] = "xnCropping";
  put<std::uint32_t>(r, sizeof(name));
  r.insert(r.end(), name, name + sizeof(name));
  put<std::uint32_t>(r, 12);  // enabled flag, x and y offsets, width, height
  put<std::uint32_t>(r, 0);
  put<std::uint16_t>(r, 0);
  put<std::uint16_t>(r, 0);
  put<std::uint16_t>(r, std::uint16_t(width));
  put<std::uint16_t>(r, std::uint16_t(height));
  const std::uint32_t size = std::uint32_t(r.size());
  std::memcpy(r.data() + 12, &size, 4);
  return r;
}

std::string add_cropping_records(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  int patched = 0;
  size_t at = file_header_size;
  while (at + record_header_size <= file.size() && std::memcmp(&file[at], "NIR", 4) == 0) {
    const auto type = get<std::uint32_t>(file, at + 4);
    const auto node = get<std::uint32_t>(file, at + 8);
    const auto fields = get<std::uint32_t>(file, at + 12);
    const auto payload = get<std::uint32_t>(file, at + 16);
    if (type == end_record || fields < record_header_size) break;
    if (type == int_property_record && fields > record_header_size + 4) {
      const auto name_size = get<std::uint32_t>(file, at + record_header_size);
      const char* name = &file[at + record_header_size + 4];
      const std::vector<char> crop = cropping_record(node, width, height);
      if (name_size == sizeof("xnIsGenerating") && std::strcmp(name, "xnIsGenerating") == 0 &&
          crop.size() == fields) {
        std::memcpy(&file[at], crop.data(), crop.size());
        ++patched;
      }
    }
    at += size_t(fields) + payload;
  }
  if (patched != 2) return "expected two xnIsGenerating records to rewrite, found " +
                           std::to_string(patched);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), std::streamsize(file.size()));
  return out ? "" : "cannot rewrite " + path;
}

}  // namespace

namespace {

std::string record_dummy(const std::string& path, int frames) {
  if (openni::OpenNI::initialize() != openni::STATUS_OK) return "OpenNI initialisation failed";
  openni::Device device;
  openni::Status rc = device.open("Dummy");
  if (rc != openni::STATUS_OK) return status_text("opening the Dummy device", rc);
  settle();
  openni::VideoStream depth, colour;
  std::string failure;
  if ((rc = depth.create(device, openni::SENSOR_DEPTH)) != openni::STATUS_OK ||
      (rc = colour.create(device, openni::SENSOR_COLOR)) != openni::STATUS_OK ||
      (rc = depth.start()) != openni::STATUS_OK || (rc = colour.start()) != openni::STATUS_OK) {
    failure = status_text("setting up the Dummy streams", rc);
  }
  const int width = depth.isValid() ? depth.getVideoMode().getResolutionX() : 0;
  const int height = depth.isValid() ? depth.getVideoMode().getResolutionY() : 0;
  if (failure.empty()) {
    openni::Recorder recorder;
    if ((rc = recorder.create(path.c_str())) != openni::STATUS_OK ||
        (rc = recorder.attach(depth)) != openni::STATUS_OK ||
        (rc = recorder.attach(colour)) != openni::STATUS_OK ||
        (rc = recorder.start()) != openni::STATUS_OK) {
      failure = status_text("recording", rc);
    } else {
      openni::VideoFrameRef frame;
      for (int k = 0; k < frames && failure.empty(); ++k) {
        for (openni::VideoStream* s : {&depth, &colour}) {
          if ((rc = read_within_timeout(*s, frame)) != openni::STATUS_OK) {
            failure = status_text("reading the Dummy device", rc);
            break;
          }
        }
      }
      recorder.stop();
    }
    recorder.destroy();
    settle();  // the device's thread may still be handing the recorder a frame
  }
  // The test device's thread goes on delivering for a while after a stream
  // stops; tearing down under it crashes inside the library.
  for (openni::VideoStream* s : {&depth, &colour})
    if (s->isValid()) s->stop();
  settle();
  for (openni::VideoStream* s : {&depth, &colour})
    if (s->isValid()) s->destroy();
  settle();
  device.close();
  if (!failure.empty()) return failure;
  return add_cropping_records(path, width, height);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zv_make_dummy_oni PATH FRAMES\n";
    return 2;
  }
  const std::string failure = record_dummy(argv[1], std::atoi(argv[2]));
  if (!failure.empty()) {
    std::cerr << failure << "\n";
    return 1;
  }
  return 0;
}
