// The reader on the real OpenNI 2 library: its failures, and the playback of a
// recording made from the library's test device (plus, when the environment
// variable ZV_TEST_ONI_RECORDING names one, of a real camera recording).

#include "zv_input/ImageReaderONI.h"

#include "oni_test_recording.h"
#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zv;

namespace {

// A path in a folder of this test program's own (from mkdtemp), removed with
// its content when the program ends.
std::string temp_path(const std::string& name) {
  static const struct folder {
    std::string path;
    folder() : path(zv_test::make_temp_folder("zv_oni")) {
      if (path.empty()) std::abort();
    }
    ~folder() { zv_test::remove_folder(path); }
  } made;
  return made.path + "/" + name;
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

// Plays `path` with both reader forms and compares the frames with those the
// library delivers when it plays one stream alone.
void expect_reader_plays(const std::string& path) {
  std::vector<cv::Mat> depth_frames, colour_frames;
  ASSERT_EQ(testing_oni::read_recording_directly(path, depth_frames, colour_frames), "");
  ASSERT_FALSE(depth_frames.empty());
  ASSERT_FALSE(colour_frames.empty());
  const size_t frames = std::min(depth_frames.size(), colour_frames.size());

  testing::internal::CaptureStdout();
  size_t pairs = 0;
  bool in_order = true, empty_after_end = false;
  {
    // Both streams at once: every image is a frame of its stream, in order.
    ImageReaderONI reader(path);
    int last_depth = -1, last_colour = -1;
    while (reader.hasNext() && pairs <= frames) {
      const cv::Mat depth = reader.read_depth_image(), colour = reader.read_colour_image();
      const int d = testing_oni::find_frame(depth_frames, depth, last_depth + 1);
      const int c = testing_oni::find_frame(colour_frames, colour, last_colour + 1);
      in_order = in_order && d > last_depth && c > last_colour;
      last_depth = d;
      last_colour = c;
      ++pairs;
    }
    empty_after_end = reader.read_depth_image().empty() && reader.read_colour_image().empty();
  }
  std::vector<bool> depth_equal;
  bool one_stream_ended = false;
  {
    // One stream alone: exactly the frames the library delivers.
    ImageReaderONI reader(path, true);
    for (const cv::Mat& expected : depth_frames) {
      const cv::Mat image = reader.readImage();
      depth_equal.push_back(image.type() == CV_64FC1 && image.size() == expected.size() &&
                            cv::norm(image, expected, cv::NORM_INF) == 0.0);
    }
    one_stream_ended = !reader.hasNext();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pairs, frames);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(empty_after_end);
  EXPECT_EQ(depth_equal, std::vector<bool>(depth_frames.size(), true));
  EXPECT_TRUE(one_stream_ended);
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

// One small recording of the library's test device, made once for the tests
// that play it.
class ImageReaderONIDummy : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    path = new std::string(temp_path("dummy.oni"));
    failure = new std::string(testing_oni::make_dummy_recording(*path, 3));
  }
  static void TearDownTestSuite() {
    std::remove(path->c_str());
    delete path;
    delete failure;
  }
  void SetUp() override {
    ZV_REQUIRE_FIXTURE(failure->empty(), "no recording of the test device: " << *failure);
  }
  static std::string* path;
  static std::string* failure;
};
std::string* ImageReaderONIDummy::path = nullptr;
std::string* ImageReaderONIDummy::failure = nullptr;

TEST_F(ImageReaderONIDummy, PlaysEveryFrameAsTheLibraryDeliversIt) { expect_reader_plays(*path); }

TEST(ImageReaderONIOpenNI, PlaysTheRecordingNamedByTheEnvironment) {
  const char* path = std::getenv("ZV_TEST_ONI_RECORDING");
  if (!path || !*path) GTEST_SKIP() << "ZV_TEST_ONI_RECORDING names no recording";
  expect_reader_plays(path);
}
