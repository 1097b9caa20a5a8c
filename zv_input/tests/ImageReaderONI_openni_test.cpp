// The reader on the real OpenNI 2 library: its failures, and the playback of a
// recording made from the library's test device (plus, when the environment
// variable ZV_TEST_ONI_RECORDING names one, of a real camera recording).

#include "zv_input/ImageReaderONI.h"

#include "oni_test_recording.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace zv;

namespace {

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "zv_oni_" + std::to_string(getpid()) + "_" + name;
}

// The message of the error a reader opened on `path` raises.
std::string open_failure(const std::string& path) {
  testing::internal::CaptureStdout();
  std::string what;
  try {
    ImageReaderONI reader(path);
  } catch (const exception_l& e) {
    what = e.what();
  }
  testing::internal::GetCapturedStdout();
  return what;
}

// Plays `path` with both reader forms and compares every frame with what
// OpenNI itself delivers.
void expect_reader_plays(const std::string& path) {
  std::vector<cv::Mat> raw_depth, raw_colour;
  ASSERT_EQ(testing_oni::read_recording_directly(path, raw_depth, raw_colour), "");
  ASSERT_FALSE(raw_depth.empty());
  ASSERT_EQ(raw_depth.size(), raw_colour.size());
  const size_t frames = raw_depth.size();

  testing::internal::CaptureStdout();
  {
    ImageReaderONI reader(path);
    size_t pairs = 0;
    while (reader.hasNext()) {
      const cv::Mat depth = reader.read_depth_image(), colour = reader.read_colour_image();
      ASSERT_LT(pairs, frames);
      ASSERT_EQ(depth.type(), CV_64FC1);
      ASSERT_EQ(colour.type(), CV_8UC3);
      cv::Mat metres, bgr;
      raw_depth[pairs].convertTo(metres, CV_64F);
      cv::divide(metres, cv::Scalar::all(1000.0), metres);
      cv::cvtColor(raw_colour[pairs], bgr, cv::COLOR_RGB2BGR);
      EXPECT_EQ(cv::norm(depth, metres, cv::NORM_INF), 0.0) << "depth frame " << pairs;
      EXPECT_EQ(cv::norm(colour, bgr, cv::NORM_INF), 0.0) << "colour frame " << pairs;
      ++pairs;
    }
    EXPECT_EQ(pairs, frames);
    EXPECT_TRUE(reader.read_depth_image().empty());
  }
  {
    ImageReaderONI reader(path, true);
    for (size_t k = 0; k < frames; ++k) EXPECT_EQ(reader.readImage().size(), raw_depth[k].size());
    EXPECT_FALSE(reader.hasNext());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("total of " + std::to_string(frames) + " frames\n"), std::string::npos);
}

}  // namespace

TEST(ImageReaderONIOpenNI, MissingRecordingFailsAtOpenWithTheLibraryText) {
  const std::string path = temp_path("missing.oni");
  EXPECT_NE(open_failure(path).find("Details: open recording failed with code 6 last message : "
                                    "\tDeviceOpen: Couldn't open device '" +
                                    path + "'\n\n\n"),
            std::string::npos);
}

TEST(ImageReaderONIOpenNI, FileThatIsNoRecordingFailsAtOpen) {
  const std::string path = temp_path("garbage.oni");
  std::ofstream(path) << "not a recording\n";
  EXPECT_NE(open_failure(path).find("open recording failed with code 6 last message : "
                                    "\tDeviceOpen: Couldn't open device '" + path + "'"),
            std::string::npos);
  std::remove(path.c_str());
}

TEST(ImageReaderONIOpenNI, PlaysARecordingOfTheTestDevice) {
  const std::string path = temp_path("dummy.oni");
  const std::string failure = testing_oni::make_dummy_recording(path, 3);
  if (!failure.empty()) GTEST_SKIP() << "no recording of the test device: " << failure;
  expect_reader_plays(path);
  std::remove(path.c_str());
}

TEST(ImageReaderONIOpenNI, PlaysTheRecordingNamedByTheEnvironment) {
  const char* path = std::getenv("ZV_TEST_ONI_RECORDING");
  if (!path || !*path) GTEST_SKIP() << "ZV_TEST_ONI_RECORDING names no recording";
  expect_reader_plays(path);
}
