/*
 * Checks the functions that bring data in from disk: opening a stream, loading an image, taking a
 * frame from a video and reading a .flo file. The tests write their files into a temporary folder,
 * in places with OpenCV as an independent writer or reader, and compare the results sample by
 * sample. Failures are part of what is checked and differ by function: load_image returns null,
 * while the others throw exception_l, whose text thrown_text collects for searching. Messages sent
 * to stdout or stderr are captured instead.
 */
#include "zv_input/loading_functions.h"

#include "zv_core/exception_l.h"
#include "zv_core/opencv_compat.h"
#include "zv_input/pvRawImageIO.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>
#include <opencv2/videoio.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using zv_test::read_bytes;
using zv_test::write_bytes;

using zv_test::ImagePtr;

cv::Mat mat_of(const ImagePtr& image) { return zv::cv_compat::as_mat(image.get()); }

// Size and type are tested first because cv::norm throws on matrices that do not match; a largest
// difference of 0 then means equal samples.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The text of the exception_l that `call` throws ("" when it throws none).
template <class Call>
std::string thrown_text(Call call, int* level = nullptr) {
  // Only exception_l is caught here; a different exception escapes and fails the test. level keeps
  // the caller's value when nothing is thrown.
  try {
    call();
  } catch (const zv::exception_l& e) {
    if (level) *level = e.level;
    return e.what();
  }
  return "";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------- open_file

class OpenFile : public zv_test::TempFolder {};

// On POSIX a backslash is an ordinary character in a file name, so without the change these paths
// would name files in the outer folder instead of in sub.
TEST_F(OpenFile, TurnsBackslashesIntoSlashes) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  write_bytes(path("sub/f.txt"), "content");
  std::string windows = path("sub\\f.txt");

  std::ifstream in;
  zv::open_file(in, windows, std::ios::binary);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "content");

  std::ofstream out;
  zv::open_file(out, path("sub\\g.txt"), std::ios::trunc);
  out << "written";
  out.close();
  EXPECT_EQ(read_bytes(path("sub/g.txt")), "written");

  std::fstream both;
  zv::open_file(both, windows, std::ios::in | std::ios::out);
  EXPECT_TRUE(both.is_open());
  EXPECT_TRUE(both.good());
}

TEST_F(OpenFile, ThrowsWithTheCorrectedPath) {
  // The folder does not exist, which makes even the output stream fail; a missing file alone would
  // simply be created.
  const std::string missing = path("no\\such.txt");
  const std::string shown = "at location \"" + path("no/such.txt") + "\"";
  std::ifstream in;
  std::ofstream out;
  std::fstream both;
  const std::string texts[] = {
      thrown_text([&] { zv::open_file(in, missing, std::ios::binary); }),
      thrown_text([&] { zv::open_file(out, missing, std::ios::trunc); }),
      thrown_text([&] { zv::open_file(both, missing, std::ios::in | std::ios::out); }),
  };
  const char* names[] = {"ifstream", "ofstream", "fstream"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(contains(texts[i], std::string("Details: open_file(") + names[i] +
                                       ") : failed to open file stream " + shown + "\n"))
        << texts[i];
  }
  EXPECT_TRUE(in.fail());
}

// ---------------------------------------------------------------- load_image

class LoadImage : public zv_test::TempFolder {};

TEST_F(LoadImage, NetpbmFilesGoThroughTheCodec) {
  cv::Mat grey16(3, 5, CV_16UC1), grey8(2, 3, CV_8UC1);
  cv::randu(grey16, 0, 65536);
  cv::randu(grey8, 0, 256);
  PvImageSize size;
  size.width = 5;
  size.height = 3;
  size.dataType = 16;
  size.bytesPerSample = 2;
  // A false result from writePGM means success, the reverse of imwrite below. A newly made Mat has
  // no gaps between its rows, so its data can be passed as one block.
  ASSERT_FALSE(PvRawImageIO::writePGM(path("g16.pgm").c_str(), size,
                                      reinterpret_cast<char*>(grey16.data), true));
  ASSERT_TRUE(cv::imwrite(path("g8.pgm"), grey8));

  ImagePtr deep(zv::load_image(path("g16.pgm")));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->depth, IPL_DEPTH_16U);
  EXPECT_TRUE(same(mat_of(deep), grey16));
  ImagePtr shallow(zv::load_image(path("g8.pgm")));
  ASSERT_TRUE(shallow);
  EXPECT_TRUE(same(mat_of(shallow), grey8));

  // A broken file: null, with the codec's own reason.
  write_bytes(path("bad.pgm"), "P5 2 2 255\nab");
  // The header promises 2 x 2 = 4 samples but only two bytes follow. The codec reports on stdout,
  // so the reason is looked for there.
  CaptureStdout();
  EXPECT_EQ(zv::load_image(path("bad.pgm")), nullptr);
  EXPECT_TRUE(contains(GetCapturedStdout(), "loadPGM: input file's image data not correct"));
}

TEST_F(LoadImage, SixteenBitPpmIsScaledBySixteenEightBitKept) {
  // Samples red, green, blue: 4095, 2, 5000 (above 12 bits: saturates).
  write_bytes(path("d.ppm"), std::string("P6 1 1 65535\n\x0f\xff\x00\x02\x13\x88", 19));
  ImagePtr deep(zv::load_image(path("d.ppm")));
  ASSERT_TRUE(deep);
  EXPECT_EQ(mat_of(deep).type(), CV_16UC3);
  // The file stores red first, the image blue first: 5000 * 16 = 80000 is cut to 65535, 2 * 16 =
  // 32 and 4095 * 16 = 65520.
  EXPECT_EQ(mat_of(deep).at<cv::Vec3w>(0, 0), cv::Vec3w(65535, 32, 65520));

  // The explicit length counts header and samples, 11 + 6 = 17. The deep file above depends on its
  // length, since the zero byte among its samples would otherwise end the string.
  write_bytes(path("c.ppm"), std::string("P6 2 1 255\n\x14\x01\xff\x0a\x14\x1e", 17));
  ImagePtr colour(zv::load_image(path("c.ppm")));
  ASSERT_TRUE(colour);
  EXPECT_EQ(mat_of(colour).type(), CV_8UC3);
  EXPECT_EQ(mat_of(colour).at<cv::Vec3b>(0, 0), cv::Vec3b(255, 1, 20));
  EXPECT_EQ(mat_of(colour).at<cv::Vec3b>(0, 1), cv::Vec3b(30, 20, 10));
}

TEST_F(LoadImage, OtherFilesKeepDepthAndColour) {
  cv::Mat colour(4, 6, CV_8UC3), grey16(4, 6, CV_16UC1);
  cv::randu(colour, 0, 256);
  cv::randu(grey16, 0, 65536);
  ASSERT_TRUE(cv::imwrite(path("c.png"), colour));
  ASSERT_TRUE(cv::imwrite(path("g.png"), grey16));
  ImagePtr c(zv::load_image(path("c.png")));
  ImagePtr g(zv::load_image(path("g.png")));
  ASSERT_TRUE(c && g);
  EXPECT_TRUE(same(mat_of(c), colour));
  EXPECT_TRUE(same(mat_of(g), grey16));

  // The extension test is exact: an upper-case .PGM goes to OpenCV, which reads
  // the PNG inside where the codec would have refused it.
  ASSERT_TRUE(cv::imwrite(path("x.png"), colour));
  // imwrite chooses the format by the extension, so PNG data under the name .PGM needs a rename
  // afterwards.
  std::rename(path("x.png").c_str(), path("x.PGM").c_str());
  CaptureStdout();
  ImagePtr upper(zv::load_image(path("x.PGM")));
  // Silence on stdout shows that the codec was not tried first, as it reports its refusals there.
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_TRUE(upper);
  EXPECT_TRUE(same(mat_of(upper), colour));
}

// A JPEG of 4 x 2 pixels whose EXIF block asks for a quarter turn (orientation 6).
std::vector<unsigned char> rotated_jpeg() {
  cv::Mat image(2, 4, CV_8UC3, cv::Scalar(10, 100, 200));
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", image, jpeg);
  const unsigned char app1[] = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,           // marker, length 34
      'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,              // TIFF header, IFD at 8
      0x01, 0x00,                                                 // one entry
      0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // orientation
      0x00, 0x00, 0x00, 0x00};                                    // no next IFD
  // The block goes right behind the two-byte start marker, ahead of the other segments, where EXIF
  // readers expect it.
  jpeg.insert(jpeg.begin() + 2, app1, app1 + sizeof app1);
  return jpeg;
}

TEST_F(LoadImage, IgnoresExifOrientation) {
  const std::vector<unsigned char> jpeg = rotated_jpeg();
  write_bytes(path("r.jpg"), std::string(jpeg.begin(), jpeg.end()));
  // Plain imread obeys the orientation and gives 2 wide by 4 high. Without this check the test
  // could pass on a file whose EXIF block was not understood at all.
  ASSERT_EQ(cv::imread(path("r.jpg")).size(), cv::Size(2, 4)) << "the fixture asks for a turn";
  ImagePtr image(zv::load_image(path("r.jpg")));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 2);
}

TEST_F(LoadImage, UnreadableOrShortPathsGiveNull) {
  // The two missing files take the two loading routes. The name a.p and the empty one are shorter
  // than a four-character extension, so a suffix test must not reach back before their start.
  for (const std::string& name : {path("missing.png"), path("missing.pgm"), std::string("a.p"),
                                  std::string("")}) {
    CaptureStdout();
    EXPECT_EQ(zv::load_image(name), nullptr) << name;
    GetCapturedStdout();
  }
}

// ---------------------------------------------------------------- grab_capture_frame

const int kFrames = 5;

// Frame i of the test videos: a different pattern per frame.
cv::Mat test_frame(int i, bool colour) {
  cv::Mat frame(24, 32, colour ? CV_8UC3 : CV_8UC1);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  frame.row(0).setTo(cv::Scalar::all(i * 40));
  return frame;
}

class GrabCaptureFrame : public zv_test::TempFolder {
 protected:
  // A lossless FFV1 video of kFrames frames; false when this OpenCV cannot write it.
  bool write_video(const std::string& file, bool colour) {
    cv::VideoWriter writer(file, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 10,
                           cv::Size(32, 24), colour);
    if (!writer.isOpened()) return false;
    // A fixed random state gives the same frames on every run.
    cv::theRNG().state = 7;
    for (int i = 0; i < kFrames; ++i) {
      frames_.push_back(test_frame(i, colour));
      writer.write(frames_.back());
    }
    // The writer closes the file as it goes out of scope, so a capture opened after the call sees
    // a finished video.
    return true;
  }
  // Element i is the reference for frame i. The codec is lossless, so the tests can demand exact
  // equality.
  std::vector<cv::Mat> frames_;
};

TEST_F(GrabCaptureFrame, TakesTheNumberedFrameAndLeavesTheCaptureAfterIt) {
  ZV_REQUIRE_FIXTURE(write_video(path("c.avi"), true), "no FFV1 writer");
  cv::VideoCapture capture(path("c.avi"));
  ASSERT_TRUE(capture.isOpened());
  // This order makes the capture go back from 3 to 0 and then ahead to the last frame, so the
  // function cannot rely on where the capture happens to stand.
  for (int index : {3, 0, kFrames - 1}) {
    SCOPED_TRACE(index);
    ImagePtr frame(zv::grab_capture_frame(capture, index, 3));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(same(mat_of(frame), frames_[index]));
    cv::Mat next;
    if (index + 1 < kFrames) {
      ASSERT_TRUE(capture.read(next));
      EXPECT_TRUE(same(next, frames_[index + 1]));
    }
  }
  ImagePtr grey(zv::grab_capture_frame(capture, 2, 1));
  ASSERT_TRUE(grey);
  cv::Mat expected;
  cv::cvtColor(frames_[2], expected, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(same(mat_of(grey), expected));
}

TEST_F(GrabCaptureFrame, GreyVideoGivesEqualChannels) {
  ZV_REQUIRE_FIXTURE(write_video(path("g.avi"), false), "no FFV1 writer");
  cv::VideoCapture capture(path("g.avi"));
  ASSERT_TRUE(capture.isOpened());
  ImagePtr frame(zv::grab_capture_frame(capture, 0, 3));
  ASSERT_TRUE(frame);
  cv::Mat channels[3];
  cv::split(mat_of(frame), channels);
  for (const cv::Mat& c : channels) EXPECT_TRUE(same(c, frames_[0]));
  ImagePtr grey(zv::grab_capture_frame(capture, 1, 1));
  ASSERT_TRUE(grey);
  EXPECT_TRUE(same(mat_of(grey), frames_[1]));
}

TEST_F(GrabCaptureFrame, ReportsUnsupportedCountsAndMissingFrames) {
  ZV_REQUIRE_FIXTURE(write_video(path("c.avi"), true), "no FFV1 writer");
  cv::VideoCapture capture(path("c.avi"));
  CaptureStderr();
  // The count of 2 is only reported: the call still returns frame 1, with three channels like the
  // reference.
  ImagePtr frame(zv::grab_capture_frame(capture, 1, 2));
  EXPECT_EQ(GetCapturedStderr(),
            "grab_capture_frame() : Requested number of channels unsupported 2\n");
  ASSERT_TRUE(frame);
  EXPECT_TRUE(same(mat_of(frame), frames_[1]));

  // Frames count from 0, so kFrames is the first number past the end.
  const std::string text = thrown_text([&] { zv::grab_capture_frame(capture, kFrames, 3); });
  EXPECT_TRUE(contains(text, "Details: grab_capture_frame() : grab_capture_frame(cv::Videocapture) "
                             ": Failed to load frame 5\n"))
      << text;
  // A frame far past the end fails at once rather than after 2^31 grabs.
  EXPECT_TRUE(contains(thrown_text([&] { zv::grab_capture_frame(capture, 2147483647, 3); }),
                       "Failed to load frame 2.14748e+09\n"));
  cv::VideoCapture closed;
  EXPECT_TRUE(contains(thrown_text([&] { zv::grab_capture_frame(closed, 0, 3); }),
                       "Failed to load frame 0\n"));
}

// ---------------------------------------------------------------- read_flo_file

using Flow = zv::matrix<std::pair<double, double> >;

std::string flo_bytes(float tag, int width, int height, const std::vector<float>& values) {
  // Twelve header bytes hold tag, width and height at four each, followed by four bytes per value.
  // memcpy keeps the byte order of the machine.
  std::string bytes(12 + 4 * values.size(), '\0');
  std::memcpy(&bytes[0], &tag, 4);
  std::memcpy(&bytes[4], &width, 4);
  std::memcpy(&bytes[8], &height, 4);
  // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
  // bytes.
  if (!values.empty()) std::memcpy(&bytes[12], values.data(), 4 * values.size());
  return bytes;
}

class ReadFloFile : public zv_test::TempFolder {};

TEST_F(ReadFloFile, IndexesByColumnThenRowAsOpenCVReads) {
  write_bytes(path("a.flo"), flo_bytes(202021.25f, 2, 1, {1.5f, -2.f, 0.f, 0.25f}));
  Flow flow;
  zv::read_flo_file(path("a.flo"), flow);
  // The matrix is indexed by x first, so its rows count the image's width, 2, and its cols the
  // height, 1.
  ASSERT_EQ(flow.rows(), 2u);
  ASSERT_EQ(flow.cols(), 1u);
  EXPECT_EQ(flow[0][0], std::make_pair(1.5, -2.0));
  EXPECT_EQ(flow[1][0], std::make_pair(0.0, 0.25));

  // OpenCV's own writer and reader as the reference for the layout.
  cv::Mat reference(2, 3, CV_32FC2);
  cv::randu(reference, -50, 50);
  ASSERT_TRUE(cv::writeOpticalFlow(path("b.flo"), reference));
  for (const std::string& file : {path("a.flo"), path("b.flo")}) {
    const cv::Mat theirs = cv::readOpticalFlow(file);
    ASSERT_FALSE(theirs.empty());
    // flow is reused between files, so the reader has to resize it, from 2 x 1 to 3 x 2 for b.flo.
    zv::read_flo_file(file, flow);
    ASSERT_EQ(flow.rows(), static_cast<size_t>(theirs.cols));
    ASSERT_EQ(flow.cols(), static_cast<size_t>(theirs.rows));
    for (int y = 0; y < theirs.rows; ++y)
      for (int x = 0; x < theirs.cols; ++x) {
        const cv::Vec2f uv = theirs.at<cv::Vec2f>(y, x);
        // Every float converts to double exactly, so the pairs can be compared for equality.
        EXPECT_EQ(flow[x][y], std::make_pair(double(uv[0]), double(uv[1]))) << x << "," << y;
      }
  }
}

TEST_F(ReadFloFile, RefusesBadFilesWithTheirReason) {
  float big_endian_tag;
  const unsigned char tag_bytes[] = {0x48, 0x45, 0x49, 0x50};  // "PIEH" reversed
  std::memcpy(&big_endian_tag, tag_bytes, 4);
  const std::vector<float> six_pairs(12, 1.f);
  std::vector<float> seven_pairs(14, 1.f), five_pairs(10, 1.f);
  // Pairs fill x first: after six the next place is 0,2, and after five it is 2,1. A cut at 12 +
  // 44 bytes keeps five whole pairs and half of the sixth, which does not count. For the huge
  // header a full matrix would need 10^10 pairs of 16 bytes, about 160 GB, yet the expected error
  // is the shortfall after six pairs, so the data must be checked before such a size is allocated.
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"big_endian_tag", flo_bytes(big_endian_tag, 3, 2, six_pairs),
       "Error reading first value in flow header, should be 202021.25 (as a float) but read "},
      {"zero_width", flo_bytes(202021.25f, 0, 2, six_pairs),
       "Error reading image dimensions from flow file. got size 0,2\n"},
      {"negative_height", flo_bytes(202021.25f, 3, -2, six_pairs),
       "Error reading image dimensions from flow file. got size 3,-2\n"},
      {"ends_after_tag", flo_bytes(202021.25f, 3, 2, {}).substr(0, 6),
       "Error reading image dimensions from flow file. got size "},
      {"one_pair_too_many", flo_bytes(202021.25f, 3, 2, seven_pairs),
       "attempting to read value to position 0,2 but image size was 3,2\n"},
      {"one_byte_too_many", flo_bytes(202021.25f, 3, 2, six_pairs) + "x",
       "attempting to read value to position 0,2 but image size was 3,2\n"},
      {"one_pair_too_few", flo_bytes(202021.25f, 3, 2, five_pairs),
       "Finished reading file but only filled everything up to pixel (not including) 2,1 for "
       "an image of size 3,2\n"},
      {"last_pair_cut", flo_bytes(202021.25f, 3, 2, six_pairs).substr(0, 12 + 44),
       "Finished reading file but only filled everything up to pixel (not including) 2,1 for "
       "an image of size 3,2\n"},
      {"huge_header", flo_bytes(202021.25f, 100000, 100000, six_pairs),
       "Finished reading file but only filled everything up to pixel (not including) 6,0 for "
       "an image of size 100000,100000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".flo");
    write_bytes(file, c.bytes);
    Flow flow;
    // The 1 x 1 size marks the untouched state that is checked at the end: a bad file must be
    // refused before flow is resized.
    flow.set_size(1, 1);
    int level = -1;
    const std::string text = thrown_text([&] { zv::read_flo_file(file, flow); }, &level);
    EXPECT_EQ(level, 1);
    EXPECT_TRUE(contains(text, "Details: flow file at " + file + "\n")) << text;
    EXPECT_TRUE(contains(text, c.message)) << text;
    EXPECT_EQ(flow.rows(), 1u) << "a refused file leaves the matrix";
  }
}

// Two forms of the path appear in one message: the outer line quotes the argument with its
// backslash, the inner text from open_file the corrected one.
TEST_F(ReadFloFile, MissingFileNamesThePathAsGiven) {
  const std::string given = path("none\\x.flo");
  Flow flow;
  const std::string text = thrown_text([&] { zv::read_flo_file(given, flow); });
  EXPECT_TRUE(contains(text, "Details: flow file at " + given + "\n")) << text;
  EXPECT_TRUE(contains(text, "open_file(ifstream) : failed to open file stream at location \"" +
                                 path("none/x.flo") + "\""))
      << text;
}

}  // namespace
