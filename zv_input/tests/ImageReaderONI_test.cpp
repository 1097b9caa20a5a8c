/*
 * Runs ImageReaderONI on a scripted in-memory source, so neither a device nor a recording is
 * needed. A test fills a shared fake_state with frames, gives the reader a source built on it,
 * then checks both the images handed out and what the state recorded: reads, closes, streams
 * created. The reader prints progress on standard output from its constructor onwards, so tests
 * capture that stream before building one. Only one capture of a stream may be open at a time, so
 * each is fetched before the next begins.
 */
#include "zv_input/ImageReaderONI.h"

#include "fake_oni_source.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

using namespace zv;
using namespace zv::testing_oni;

namespace {

// The reader owns the source, but the state is shared, so a test can change it beforehand and
// still inspect it after the reader and its source are gone.
std::unique_ptr<oni_frame_source> fake(const std::shared_ptr<fake_state>& s) {
  return std::unique_ptr<oni_frame_source>(new fake_oni_source(s));
}

// A recording of `frames` frames of 4x2 pixels: depth frame k holds (k + 1) m
// everywhere, colour frame k the red value 10 k.
std::shared_ptr<fake_state> recording(int frames) {
  auto s = std::make_shared<fake_state>();
  // Keep `frames` small: the depth sample is cast to 16 bits and wraps from k = 65 (66000 mm), the
  // red value to 8 bits from k = 26 (260 becomes 4).
  for (int k = 0; k < frames; ++k) {
    s->depth.push_back(flat_depth(4, 2, std::uint16_t(1000 * (k + 1))));
    s->colour.push_back(flat_colour(4, 2, std::uint8_t(10 * k), 1, 2));
  }
  return s;
}

// One pixel is enough for frames that hold the same value everywhere.
double depth_value(const cv::Mat& m) { return m.at<double>(0, 0); }
// Index 2 is red because the reader hands out BGR pixels.
int red_value(const cv::Mat& m) { return m.at<cv::Vec3b>(0, 0)[2]; }

// Captures cannot be nested, so `f` must not start one and the caller must have fetched its own
// first.
std::string stdout_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// Alternating reads, in either order, give the recording's frame pairs; the end
// is known on the read that hands out the last depth frame.
TEST(ImageReaderONI, AlternatingReadsGiveEveryPairInEitherOrder) {
  for (bool depth_first : {true, false}) {
    SCOPED_TRACE(depth_first ? "depth first" : "colour first");
    auto s = recording(3);
    testing::internal::CaptureStdout();
    ImageReaderONI reader(fake(s), "x.oni");
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(reader.hasNext());
      cv::Mat d, c;
      if (depth_first) {
        d = reader.read_depth_image();
        c = reader.read_colour_image();
      } else {
        c = reader.read_colour_image();
        d = reader.read_depth_image();
      }
      ASSERT_EQ(d.type(), CV_64FC1);
      ASSERT_EQ(c.type(), CV_8UC3);
      EXPECT_EQ(d.size(), cv::Size(4, 2));
      EXPECT_DOUBLE_EQ(depth_value(d), k + 1.0);
      EXPECT_EQ(red_value(c), 10 * k);
    }
    EXPECT_FALSE(reader.hasNext());
    testing::internal::GetCapturedStdout();
    std::string out = stdout_of([&] {
      EXPECT_TRUE(reader.read_depth_image().empty());
      EXPECT_TRUE(reader.read_colour_image().empty());
    });
    EXPECT_NE(out.find("end of file\n"), std::string::npos);
    // The two empty images above cost no read of the source: three frames, three reads for each
    // stream.
    EXPECT_FALSE(s->read_past_end);
    EXPECT_EQ(s->depth_reads, 3);
    EXPECT_EQ(s->colour_reads, 3);
  }
}

// Depth is read three times without touching colour, which shows that the end follows the depth
// stream and that each stream keeps its own prepared frame.
TEST(ImageReaderONI, HasNextTurnsFalseOnTheReadOfTheLastFrame) {
  auto s = recording(3);
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni");
  reader.read_depth_image();
  reader.read_depth_image();
  EXPECT_TRUE(reader.hasNext());
  EXPECT_DOUBLE_EQ(depth_value(reader.read_depth_image()), 3.0);
  EXPECT_FALSE(reader.hasNext());
  EXPECT_TRUE(reader.read_depth_image().empty());
  // The colour stream still hands out the frame it had prepared, then nothing.
  EXPECT_EQ(red_value(reader.read_colour_image()), 0);
  EXPECT_TRUE(reader.read_colour_image().empty());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(s->read_past_end);
  // The single colour read is the one made while opening. Handing that frame out after the depth
  // stream has ended does not fetch a successor.
  EXPECT_EQ(s->colour_reads, 1);
}

// The shorter stream sets the number of pairs; the longer one is not read on.
TEST(ImageReaderONI, UnequalStreamsEndWithTheShorter) {
  auto s = recording(3);
  s->colour.pop_back();
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni");
  int pairs = 0;
  while (reader.hasNext()) {
    cv::Mat d = reader.read_depth_image(), c = reader.read_colour_image();
    if (!d.empty() && !c.empty()) ++pairs;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("total of 2 frames\n"), std::string::npos);
  EXPECT_EQ(pairs, 2);
  // The third depth frame exists but is left unread, since the pair count is min(3, 2) = 2.
  EXPECT_EQ(s->depth_reads, 2);
  EXPECT_FALSE(s->read_past_end);
}

// A count of zero wins over the frames that are really there: the reader opens without an error
// but is at its end from the start.
TEST(ImageReaderONI, UnreadableFrameCountEndsAtOnce) {
  auto s = recording(2);
  s->depth_count = 0;  // what the source reports when the library cannot tell
  std::string out;
  std::unique_ptr<ImageReaderONI> reader;
  out = stdout_of([&] { reader.reset(new ImageReaderONI(fake(s), "x.oni")); });
  EXPECT_NE(out.find("total of 0 frames\n"), std::string::npos);
  // Both streams try to prepare their first frame while opening, and each finds the end, hence the
  // message twice in a row.
  EXPECT_EQ(out.find("end of file\nend of file\n") != std::string::npos, true) << out;
  EXPECT_FALSE(reader->hasNext());
  EXPECT_EQ(s->depth_reads + s->colour_reads, 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(reader->read_depth_image().empty());
  testing::internal::GetCapturedStdout();
}

TEST(ImageReaderONI, ConvertsMillimetresToMetresAndRgbToBgr) {
  auto s = std::make_shared<fake_state>();
  // Covers an ordinary sample, zero and the largest 16-bit sample. In the colour frame the bytes
  // 1, 2, 3 come out as 3, 2, 1, which a symmetric pixel such as pure green could not show.
  s->depth.push_back(depth_frame(3, 1, {1500, 0, 65535}));
  s->colour.push_back(colour_frame(3, 1, {255, 0, 0, 0, 255, 0, 1, 2, 3}));
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni");
  cv::Mat d = reader.read_depth_image(), c = reader.read_colour_image();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.at<double>(0, 0), 1.5);
  EXPECT_EQ(d.at<double>(0, 1), 0.0);
  EXPECT_EQ(d.at<double>(0, 2), 65535 / 1000.0);  // exactly the quotient
  EXPECT_EQ(c.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(c.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(c.at<cv::Vec3b>(0, 2), cv::Vec3b(3, 2, 1));
}

// Rows may be padded: the frame's stride is honoured.
TEST(ImageReaderONI, HonoursTheFrameRowStride) {
  auto s = std::make_shared<fake_state>();
  fake_frame d = depth_frame(3, 2, {1, 2, 0, 3, 4, 0});  // each row padded by one sample
  // Narrowing the width after building the frame turns the third sample into padding: two samples
  // of 2 bytes are used out of a 6-byte row. Row 1 thus starts at sample 3; a reader assuming
  // packed rows would start it at the padding 0 and give 0 and 0.003.
  d.width = 2;
  d.stride = 6;
  s->depth.push_back(d);
  s->colour.push_back(flat_colour(2, 2, 0, 0, 0));
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni");
  cv::Mat m = reader.read_depth_image();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.at<double>(1, 0), 0.003);
  EXPECT_EQ(m.at<double>(1, 1), 0.004);
}

TEST(ImageReaderONI, HandedOutImagesAreUnchangedByLaterReads) {
  auto s = recording(3);
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni");
  // Copying a cv::Mat shares its pixels, so these two would change under the caller if the reader
  // handed out a buffer that it fills again later.
  cv::Mat d0 = reader.read_depth_image(), c0 = reader.read_colour_image();
  reader.read_depth_image();
  reader.read_colour_image();
  reader.read_depth_image();
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(depth_value(d0), 1.0);
  EXPECT_EQ(red_value(c0), 0);
}

TEST(ImageReaderONI, PrintsItsProgressLines) {
  auto s = recording(3);
  std::unique_ptr<ImageReaderONI> reader;
  // The text is compared whole, so order matters too. Setting the playback speed and creating the
  // colour generator print nothing on success, although both can fail. The two "frame read" lines
  // at the end are the first frame of each stream, read ahead during opening.
  EXPECT_EQ(stdout_of([&] { reader.reset(new ImageReaderONI(fake(s), "x.oni")); }),
            "init openni succeeded\n"
            "open recording succeeded\n"
            "Creating depth generator succeeded\n"
            "total of 3 frames\n"
            "Starting depth generator succeeded\n"
            "Starting colour generator succeeded\n"
            "repeat disabled succeeded\n"
            "frame read succeeded\n"
            "mat created\n"
            "frame read succeeded\n");
  // A read first clones the prepared colour image and then fetches the next one, so the lines for
  // frame 1 appear while frame 0 is handed out.
  EXPECT_EQ(stdout_of([&] { reader->read_colour_image(); }),
            "cloning\ncloned\nframe read succeeded\nmat created\n");
  EXPECT_EQ(stdout_of([&] { reader->read_depth_image(); }), "frame read succeeded\n");
  EXPECT_EQ(s->opened_path, "x.oni");
  EXPECT_FALSE(s->repeat);
  EXPECT_EQ(s->speed, -1.0f);  // every frame, one per read
}

// Records what is written to it and where it was flushed.
class flush_recorder : public std::streambuf {
 public:
  std::string text;
  // Length of `text` at each flush, so a flush right after a line records the offset just past its
  // newline.
  std::vector<size_t> flushed_at;

 protected:
  // No put area is set up, so single characters arrive here one by one; strings come through
  // xsputn.
  int overflow(int c) override {
    if (c != traits_type::eof()) text.push_back(char(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, size_t(n));
    return n;
  }
  // Reached through std::flush and std::endl. Returning 0 reports success; -1 would set the
  // stream's bad bit and stop further output.
  int sync() override {
    flushed_at.push_back(text.size());
    return 0;
  }
};

// Each progress line reaches the output as soon as it is written, so that it
// stays in order with the warnings on standard error and is seen while a read
// waits for the library.
TEST(ImageReaderONI, FlushesEveryProgressLine) {
  auto s = recording(2);
  flush_recorder out;
  // The readers live in inner blocks so that they are destroyed while the recorder is still
  // installed. The old buffer goes back before `out` dies, or std::cout would point at a destroyed
  // object.
  std::streambuf* const saved = std::cout.rdbuf(&out);
  {
    ImageReaderONI reader(fake(s), "x.oni");
    reader.read_colour_image();
    reader.read_depth_image();
    reader.read_depth_image();
  }
  {
    ImageReaderONI one_stream(fake(recording(1)), "x.oni", false);
    one_stream.readImage();
  }
  std::cout.rdbuf(saved);
  std::vector<size_t> line_ends;
  for (size_t at = out.text.find('\n'); at != std::string::npos; at = out.text.find('\n', at + 1))
    line_ends.push_back(at + 1);
  // Guards against an empty match: with nothing printed, both lists would be equal and prove
  // nothing.
  EXPECT_GT(line_ends.size(), 10u);
  // Equal lists mean exactly one flush per line: none missing, none doubled and none in the middle
  // of a line.
  EXPECT_EQ(out.flushed_at, line_ends) << out.text;
}

TEST(ImageReaderONI, WarnsAboutUnequalFrameSizesAndReadsOn) {
  auto s = std::make_shared<fake_state>();
  s->depth.push_back(flat_depth(320, 240, 1));
  s->colour.push_back(flat_colour(640, 480, 1, 2, 3));
  testing::internal::CaptureStdout();
  // Standard output and standard error are captured separately, so both captures may be open
  // together.
  testing::internal::CaptureStderr();
  ImageReaderONI reader(fake(s), "x.oni");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Warning: size mismatch between colour width 640 and depth width 320\n"
            "Warning: size mismatch between colour height 480 and depth height 240\n");
  // The mismatch is only reported; each image keeps the size of its own stream.
  EXPECT_EQ(reader.read_colour_image().cols, 640);
  EXPECT_EQ(reader.read_depth_image().cols, 320);
  testing::internal::GetCapturedStdout();
}

// Every failing step raises "<label> failed with code <status> last message :
// <text>" and leaves nothing open.
TEST(ImageReaderONI, FailingStepRaisesItsLabelAndReleasesEverything) {
  const struct {
    step failing;
    const char* label;
  } rows[] = {
      {step::initialise, "init openni"},
      {step::open, "open recording"},
      {step::playback_speed, "playback speed"},
      {step::create_depth, "Creating depth generator"},
      {step::create_colour, "Creating colour generator"},
      {step::start_depth, "Starting depth generator"},
      {step::start_colour, "Starting colour generator"},
      {step::repeat, "repeat disabled"},
      {step::read_colour, "frame read"},
      {step::read_depth, "frame read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto s = recording(2);
    s->failing = row.failing;
    std::string what;
    testing::internal::CaptureStdout();
    try {
      ImageReaderONI reader(fake(s), "x.oni");
    } catch (const exception_l& e) {
      what = e.what();
    }
    std::string out = testing::internal::GetCapturedStdout();
    const std::string expected = std::string("Details: ") + row.label +
                                 " failed with code 6 last message : \tfake failure\n\n\n";
    // Without this check a shorter message, or an empty one when nothing was thrown, would make
    // the unsigned subtraction below wrap.
    ASSERT_GE(what.size(), expected.size()) << what;
    EXPECT_EQ(what.substr(what.size() - expected.size()), expected);
    // Both reads share the label "frame read" and colour is read first, so when the depth read
    // fails the success line of the colour read has already been printed.
    if (row.failing != step::read_depth) {
      EXPECT_EQ(out.find(std::string(row.label) + " succeeded"), std::string::npos);
    }
    // A constructor that throws gets no destructor call for its object, so this shows that the
    // source is closed on the failure path as well.
    EXPECT_GT(s->closes, 0);
  }
}

TEST(ImageReaderONI, RefusesFramesOfAnotherFormatOrTooShort) {
  // Each entry breaks one property of an otherwise good frame: the format of either stream, depth
  // data one byte short, a colour stride of 11 bytes where 4 pixels need 12, and a width of zero.
  // Frame 0 is read during opening, so the constructor itself must refuse it.
  const std::function<void(fake_state&)> spoil[] = {
      [](fake_state& s) { s.depth[0].pixel_format = oni_pixel_rgb888; },
      [](fake_state& s) { s.colour[0].pixel_format = oni_pixel_depth_1_mm; },
      [](fake_state& s) { s.depth[0].bytes.pop_back(); },
      [](fake_state& s) { s.colour[0].stride = 4 * 3 - 1; },
      [](fake_state& s) { s.depth[0].width = 0; },
  };
  for (size_t i = 0; i < std::size(spoil); ++i) {
    SCOPED_TRACE(i);
    auto s = recording(1);
    spoil[i](*s);
    std::string what;
    testing::internal::CaptureStdout();
    try {
      ImageReaderONI reader(fake(s), "x.oni");
    } catch (const exception_l& e) {
      what = e.what();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_NE(what.find("cannot be read: expected pixel format"), std::string::npos) << what;
    EXPECT_GT(s->closes, 0);
  }
}

TEST(ImageReaderONI, OneStreamFormReadsOnlyDepth) {
  auto s = recording(2);
  s->colour.clear();  // a one-stream reader never looks at the colour stream
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni", true);
  EXPECT_DOUBLE_EQ(depth_value(reader.readImage()), 1.0);
  EXPECT_TRUE(reader.hasNext());
  EXPECT_DOUBLE_EQ(depth_value(reader.readImage()), 2.0);
  EXPECT_FALSE(reader.hasNext());
  EXPECT_TRUE(reader.readImage().empty());
  // Asking for the stream that was not opened is an error, unlike reading past the end, which
  // gives an empty image.
  EXPECT_THROW(reader.read_colour_image(), exception_l);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("total of 2 frames\n"), std::string::npos);
  EXPECT_FALSE(s->created_colour);
  EXPECT_FALSE(s->read_past_end);
}

// The flag selects the stream: true plays depth, false colour. Depth is emptied here, so any
// dependence on its frames or its count would end the playback early.
TEST(ImageReaderONI, OneStreamFormWithFalseReadsColour) {
  auto s = recording(2);
  s->depth.clear();
  testing::internal::CaptureStdout();
  ImageReaderONI reader(fake(s), "x.oni", false);
  EXPECT_EQ(red_value(reader.readImage()), 0);
  EXPECT_EQ(red_value(reader.readImage()), 10);
  EXPECT_TRUE(reader.readImage().empty());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(s->created_depth);
}
