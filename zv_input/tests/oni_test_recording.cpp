/*
 * Makes a recording by running a separate program under a deadline, plays recordings back through
 * OpenNI, and searches the frames that were read. Outcomes travel as strings: an empty one means
 * success, anything else is the reason to show in the failing test. Frames pass from the library's
 * buffer through metres_of or bgr_of into matrices that own their pixels, and find_frame then
 * compares such matrices exactly.
 */
#include "oni_test_recording.h"
#include "oni_test_steps.h"

#include <OpenNI.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace zv {
namespace testing_oni {

std::string make_dummy_recording(const std::string& path, int frames) {
  const std::string log = path + ".log";
  const std::string count = std::to_string(frames);
  std::string last_failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stderr goes to the log, which becomes the failure text. O_TRUNC empties it, so
    // an attempt never reports an earlier one's words.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* const argv[] = {const_cast<char*>(ZV_MAKE_DUMMY_ONI), const_cast<char*>(path.c_str()),
                          const_cast<char*>(count.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, ZV_MAKE_DUMMY_ONI, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program that cannot be started is reported at once; the three tries are for one that
    // starts and then fails or hangs.
    if (spawned != 0) return std::string("cannot start ") + ZV_MAKE_DUMMY_ONI;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        // This blocking wait reaps the killed child. The -1 set afterwards marks the timeout for
        // the checks below.
        waitpid(child, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream reason(log);
    std::string text((std::istreambuf_iterator<char>(reason)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    last_failure = status == -1 ? "the recorder did not finish within 30 s" : text;
  }
  return last_failure;
}

namespace {

// Every frame of one stream, read on a device that plays only that stream:
// with a single stream, playback at speed -1 hands over each frame in turn.
std::string read_one_stream(const std::string& path, bool depth, std::vector<cv::Mat>& frames) {
  openni::OpenNI::initialize();
  openni::Device device;
  openni::Status rc = device.open(path.c_str());
  if (rc != openni::STATUS_OK) return status_text("open", rc);
  settle();
  openni::VideoStream stream;
  std::string failure;
  openni::PlaybackControl* playback = device.getPlaybackControl();
  if ((rc = stream.create(device, depth ? openni::SENSOR_DEPTH : openni::SENSOR_COLOR)) !=
      openni::STATUS_OK)
    failure = status_text("create", rc);
  else if (!playback)
    failure = path + " is not a recording";
  if (failure.empty()) {
    playback->setSpeed(-1);
    const int count = playback->getNumberOfFrames(stream);
    stream.start();
    playback->setRepeatEnabled(false);
    openni::VideoFrameRef frame;
    for (int k = 0; k < count; ++k) {
      if ((rc = read_within_timeout(stream, frame)) != openni::STATUS_OK) {
        failure = status_text("frame", rc);
        break;
      }
      // The view borrows the frame's memory, which is only good until the next read, so the
      // conversions must produce new matrices before being stored. The stride is passed because
      // rows may be wider than their pixels.
      const cv::Mat view(frame.getHeight(), frame.getWidth(), depth ? CV_16UC1 : CV_8UC3,
                         const_cast<void*>(frame.getData()), frame.getStrideInBytes());
      frames.push_back(depth ? metres_of(view) : bgr_of(view));
    }
  }
  // Failures after opening also come through here, and the stream is destroyed before its device
  // closes.
  if (stream.isValid()) {
    stream.stop();
    stream.destroy();
  }
  device.close();
  return failure;
}

}  // namespace

cv::Mat metres_of(const cv::Mat& millimetres) {
  cv::Mat metres;
  millimetres.convertTo(metres, CV_64F);
  // Dividing after the change to double keeps the fraction: 1500 becomes 1.5, where 16-bit
  // division would round it.
  cv::divide(metres, cv::Scalar::all(1000.0), metres);
  return metres;
}

cv::Mat bgr_of(const cv::Mat& rgb) {
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

std::string read_recording_directly(const std::string& path, std::vector<cv::Mat>& depth,
                                    std::vector<cv::Mat>& colour) {
  const std::string failure = read_one_stream(path, true, depth);
  return failure.empty() ? read_one_stream(path, false, colour) : failure;
}

int find_frame(const std::vector<cv::Mat>& frames, const cv::Mat& image, int from) {
  // A negative start counts as 0. Size and type are compared first because cv::norm throws when
  // they differ.
  for (size_t k = size_t(std::max(from, 0)); k < frames.size(); ++k)
    if (frames[k].size() == image.size() && frames[k].type() == image.type() &&
        cv::norm(frames[k], image, cv::NORM_INF) == 0.0)
      return int(k);
  return -1;
}

}  // namespace testing_oni
}  // namespace zv
