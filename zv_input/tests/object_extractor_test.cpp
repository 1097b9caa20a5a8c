#include "zv_input/object_extractor.h"

#include "oni_test_recording.h"
#include "zv_core/tests/test_support.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/multiview_extractor.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace zv;

namespace {

// Hands out one sample per call, as the croppers do without their box.
class probe_extractor : public object_extractor {
 public:
  using object_extractor::object_extractor;
  using object_extractor::current_cam;
  using object_extractor::num_cams;
  using object_extractor::samples;

  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>*) override {
    if (samples == nullptr || current_sample >= samples->size()) return false;
    batch = load_sample();
    ++current_sample;
    return true;
  }
};

// A multi-view extractor over a probe_extractor.
class probe_multiview : public multiview_extractor {
 public:
  explicit probe_multiview(configuration& cfg) {
    object_extractor::init(cfg);
    inner = new probe_extractor(cfg);
  }
};

struct batch_deleter {
  void operator()(std::vector<IplImage*>* batch) const {
    for (IplImage*& image : *batch) cvReleaseImage(&image);
    delete batch;
  }
};
using batch_ptr = std::unique_ptr<std::vector<IplImage*>, batch_deleter>;

// The one image of the batch of the next sample, as a matrix copy.
cv::Mat next_image(object_extractor& e) {
  std::vector<IplImage*>* batch = nullptr;
  if (!e.obtain_object_image(batch, nullptr)) return cv::Mat();
  batch_ptr owned(batch);
  EXPECT_EQ(owned->size(), 1u);
  return owned->empty() ? cv::Mat() : cv::cvarrToMat(owned->front()).clone();
}

// Blue channel of the top-left pixel: the test videos' frame marker.
int marker(const cv::Mat& m) { return m.at<cv::Vec3b>(0, 0)[0]; }

std::string raised_by(const std::function<void()>& f) {
  try {
    f();
  } catch (const exception_l& e) {
    return e.what();
  }
  return "";
}

class ObjectExtractor : public zv_test::TempFolder {
 protected:
  // A lossless video of `frames` 16x8 frames; frame k is uniform with every
  // channel 10 k + base.
  std::string video(const std::string& name, int frames, int base = 5) {
    const std::string p = path(name);
    cv::VideoWriter writer(p, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25, cv::Size(16, 8));
    EXPECT_TRUE(writer.isOpened());
    for (int k = 0; k < frames; ++k)
      writer.write(cv::Mat(8, 16, CV_8UC3, cv::Scalar::all(10 * k + base)));
    return p;
  }
  std::string still(const std::string& name, const cv::Mat& image) {
    const std::string p = path(name);
    EXPECT_TRUE(cv::imwrite(p, image));
    return p;
  }
  void add_sample(const std::string& location, int frame) {
    cfg.set_param("sample", location + "|" + std::to_string(frame) + "|0|4|0|4|0");
  }
  void remove(const std::string& p) { std::remove(p.c_str()); }

  configuration cfg;
};

}  // namespace

// Frames up to 9 ahead are read on from the open capture; further ahead or
// backwards the video is opened again. Between the two samples another video
// replaces the file: the open capture still reads the old one.
TEST_F(ObjectExtractor, ReadsOnWithinAVideoAndReopensOtherwise) {
  const struct {
    int first, second;
    bool reopens;
  } rows[] = {{3, 5, false}, {5, 14, false}, {5, 15, true}, {5, 4, true}, {5, 5, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " then " + std::to_string(row.second));
    const std::string v = video("v.avi", 25, 5);
    configuration c;
    for (int f : {row.first, row.second})
      c.set_param("sample", v + "|" + std::to_string(f) + "|0|4|0|4|0");
    probe_extractor e(c);
    EXPECT_EQ(marker(next_image(e)), 10 * row.first + 5);
    const std::string other = video("other.avi", 25, 105);
    ASSERT_EQ(std::rename(other.c_str(), v.c_str()), 0);
    const cv::Mat second = next_image(e);
    EXPECT_EQ(marker(second), 10 * row.second + (row.reopens ? 105 : 5));
    EXPECT_EQ(second.type(), CV_8UC3);
  }
}

TEST_F(ObjectExtractor, FramePastTheEndOfAVideoIsAnError) {
  const std::string v = video("v.avi", 6);
  add_sample(v, 4);
  add_sample(v, 8);  // read on past the end
  probe_extractor reading_on(cfg);
  EXPECT_EQ(marker(next_image(reading_on)), 45);
  EXPECT_NE(raised_by([&] { next_image(reading_on); }).find("no frame 8 in " + v),
            std::string::npos);

  configuration fresh;
  fresh.set_param("sample", v + "|30|0|4|0|4|0");
  probe_extractor opening(fresh);
  EXPECT_NE(raised_by([&] { next_image(opening); }).find("Failed to load frame 30"),
            std::string::npos);
}

TEST_F(ObjectExtractor, RepeatedStillImageIsACopyOfTheCachedOne) {
  cv::Mat grey(4, 6, CV_8UC1);
  cv::randu(grey, 0, 255);
  const std::string p = still("a.png", grey);
  add_sample(p, -1);
  add_sample(p, -1);
  probe_extractor e(cfg);
  EXPECT_EQ(cv::norm(next_image(e), grey, cv::NORM_INF), 0.0);
  remove(p);  // the repeat does not read the file
  EXPECT_EQ(cv::norm(next_image(e), grey, cv::NORM_INF), 0.0);
}

TEST_F(ObjectExtractor, MissingImageRaisesNamingThePath) {
  add_sample(path("missing.png"), -1);
  probe_extractor e(cfg);
  EXPECT_NE(raised_by([&] { next_image(e); }).find("Error loading image: " + path("missing.png")),
            std::string::npos);
}

// The odd field with its lines doubled, taken afresh from the cached original
// on a repeat.
TEST_F(ObjectExtractor, DeinterlacesToTheOddFieldEveryTime) {
  cv::Mat rows(4, 3, CV_8UC1);
  for (int r = 0; r < 4; ++r) rows.row(r).setTo(10 * r + 1);
  const std::string p = still("rows.png", rows);
  add_sample(p, -1);
  add_sample(p, -1);
  cfg.set_param("deinterlace_input", "true");
  probe_extractor e(cfg);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const cv::Mat m = next_image(e);
    ASSERT_EQ(m.size(), rows.size());
    EXPECT_EQ(m.at<uchar>(0, 0), 11);
    EXPECT_EQ(m.at<uchar>(1, 0), 11);
    EXPECT_EQ(m.at<uchar>(2, 0), 31);
    EXPECT_EQ(m.at<uchar>(3, 0), 31);
  }
}

// A video sample whose file is missing or is no video: the error names it.
TEST_F(ObjectExtractor, VideoThatDoesNotOpenRaisesNamingIt) {
  zv_test::write_bytes(path("junk.avi"), "this is no video\n");
  for (const char* name : {"missing.avi", "junk.avi"}) {
    SCOPED_TRACE(name);
    configuration c;
    c.set_param("sample", path(name) + "|3|0|4|0|4|0");
    probe_extractor e(c);
    EXPECT_NE(raised_by([&] { next_image(e); })
                  .find("Details: Problem loading video cap from " + path(name) + "\n"),
              std::string::npos);
  }
}

// Two cameras: each video opens once in its own slot and its second frame is
// read on from there.
TEST_F(ObjectExtractor, TwoCamerasKeepOneOpenVideoEach) {
  const std::string l = video("l.avi", 3, 5), r = video("r.avi", 3, 105);
  for (int f : {0, 1}) {
    add_sample(l, f);
    add_sample(r, f);
  }
  cfg.set_param("num_viewpoints", "2");
  probe_extractor e(cfg);
  EXPECT_EQ(e.num_cams, 2);
  EXPECT_EQ(marker(next_image(e)), 5);
  EXPECT_EQ(e.current_cam, 1);
  EXPECT_EQ(marker(next_image(e)), 105);
  EXPECT_EQ(e.current_cam, 0);
  remove(l);
  remove(r);
  EXPECT_EQ(marker(next_image(e)), 15);
  EXPECT_EQ(marker(next_image(e)), 115);
}

// A read-on lands in the slot that holds the stream, whichever camera's turn
// it was.
TEST_F(ObjectExtractor, ReadOnLandsInTheSlotHoldingTheStream) {
  const std::string l = video("l.avi", 3);
  add_sample(l, 0);
  add_sample(l, 1);
  cfg.set_param("num_viewpoints", "2");
  probe_extractor e(cfg);
  next_image(e);
  EXPECT_EQ(e.current_cam, 1);
  EXPECT_EQ(marker(next_image(e)), 15);
  EXPECT_EQ(e.current_cam, 1);  // slot 0 was used, so camera 1 is next
}

TEST_F(ObjectExtractor, MultiviewBatchHoldsOneFrameInCameraOrder) {
  const std::string l = video("l.avi", 2, 5), r = video("r.avi", 2, 105);
  for (int f : {0, 1}) {
    add_sample(l, f);
    add_sample(r, f);
  }
  cfg.set_param("num_viewpoints", "2");
  probe_multiview e(cfg);
  for (int f = 0; f < 2; ++f) {
    std::vector<IplImage*>* batch = nullptr;
    ASSERT_TRUE(e.obtain_object_image(batch, nullptr));
    batch_ptr owned(batch);
    ASSERT_EQ(owned->size(), 2u);
    EXPECT_EQ(marker(cv::cvarrToMat((*owned)[0])), 10 * f + 5);
    EXPECT_EQ(marker(cv::cvarrToMat((*owned)[1])), 10 * f + 105);
  }
  std::vector<IplImage*>* batch = nullptr;
  EXPECT_FALSE(e.obtain_object_image(batch, nullptr));
  batch_ptr owned(batch);
  EXPECT_TRUE(owned->empty());
}

// Samples that end part-way through a frame: the last call says no, and its
// batch holds the views gathered so far, which the caller releases (the
// sanitizer build reports any image lost or released twice).
TEST_F(ObjectExtractor, MultiviewGatherEndingPartWayHandsOverWhatItGathered) {
  const std::string l = video("l.avi", 2, 5), r = video("r.avi", 2, 105);
  add_sample(l, 0);
  add_sample(r, 0);
  add_sample(l, 1);  // camera 1 of frame 1 is missing
  cfg.set_param("num_viewpoints", "2");
  probe_multiview e(cfg);
  std::vector<IplImage*>* batch = nullptr;
  ASSERT_TRUE(e.obtain_object_image(batch, nullptr));
  batch_ptr(batch).reset();
  batch = nullptr;
  EXPECT_FALSE(e.obtain_object_image(batch, nullptr));
  ASSERT_NE(batch, nullptr);
  batch_ptr owned(batch);
  ASSERT_EQ(owned->size(), 1u);
  EXPECT_EQ(marker(cv::cvarrToMat((*owned)[0])), 15);
}

// A fresh recording reads frame + 1 images, colour the first time, depth the
// next.
TEST_F(ObjectExtractor, FreshRecordingsAlternateColourAndDepth) {
  const std::string rec = path("x.oni");
  const std::string failure = testing_oni::make_dummy_recording(rec, 4);
  ZV_REQUIRE_FIXTURE(failure.empty(), "no recording of the test device: " << failure);
  std::vector<cv::Mat> depth, colour;
  ASSERT_EQ(testing_oni::read_recording_directly(rec, depth, colour), "");
  ASSERT_GE(depth.size(), 3u);
  add_sample(rec, 2);
  add_sample(rec, 0);  // backwards: opened again
  probe_extractor e(cfg);
  testing::internal::CaptureStdout();
  const cv::Mat first = next_image(e), second = next_image(e);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(first.type(), CV_8UC3);
  EXPECT_GE(testing_oni::find_frame(colour, first), 2);
  ASSERT_EQ(second.type(), CV_64FC1);
  EXPECT_GE(testing_oni::find_frame(depth, second), 0);
  // Three colour reads, each printing "cloning" once.
  size_t clones = 0;
  for (size_t at = out.find("cloning\n"); at != std::string::npos; at = out.find("cloning\n", at + 1))
    ++clones;
  EXPECT_EQ(clones, 3u);
}

// A frame beyond the end of a recording is an error, however far beyond.
TEST_F(ObjectExtractor, FramePastTheEndOfARecordingIsAnError) {
  const std::string rec = path("x.oni");
  const std::string failure = testing_oni::make_dummy_recording(rec, 3);
  ZV_REQUIRE_FIXTURE(failure.empty(), "no recording of the test device: " << failure);
  for (int f : {40, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(f);
    configuration c;
    c.set_param("sample", rec + "|" + std::to_string(f) + "|0|4|0|4|0");
    probe_extractor e(c);
    testing::internal::CaptureStdout();
    const std::string error = raised_by([&] { next_image(e); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find("no frame " + std::to_string(f) + " in " + rec), std::string::npos)
        << error;
    // Stops reading once the recording has ended: the end is found by the
    // preparation after the last frame and by the read after it, no more.
    size_t ends = 0;
    for (size_t at = out.find("end of file\n"); at != std::string::npos;
         at = out.find("end of file\n", at + 1))
      ++ends;
    EXPECT_LE(ends, 2u);
  }
}

// A later frame of the same recording is read on from the open reader, always
// from its depth stream, whichever stream the fresh opening read.
TEST_F(ObjectExtractor, LaterFrameOfARecordingIsReadOnFromItsDepthStream) {
  const std::string rec = path("x.oni");
  const std::string failure = testing_oni::make_dummy_recording(rec, 3);
  ZV_REQUIRE_FIXTURE(failure.empty(), "no recording of the test device: " << failure);
  std::vector<cv::Mat> depth, colour;
  ASSERT_EQ(testing_oni::read_recording_directly(rec, depth, colour), "");
  ASSERT_GE(depth.size(), 2u);
  add_sample(rec, 0);
  add_sample(rec, 1);
  probe_extractor e(cfg);
  testing::internal::CaptureStdout();
  const cv::Mat first = next_image(e);
  ASSERT_EQ(std::rename(rec.c_str(), (rec + ".moved").c_str()), 0);  // no second opening
  const cv::Mat second = next_image(e);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(first.type(), CV_8UC3);
  ASSERT_EQ(second.type(), CV_64FC1);
  EXPECT_GE(testing_oni::find_frame(depth, second), 0);
}

TEST_F(ObjectExtractor, SkipMovesOnToTheNextCameraAndSample) {
  add_sample(path("a.png"), -1);
  add_sample(path("b.png"), -1);
  cfg.set_param("num_viewpoints", "2");
  probe_extractor e(cfg);
  EXPECT_TRUE(e.skip_next_sample());
  EXPECT_EQ(e.current_cam, 1);
  EXPECT_FALSE(e.skip_next_sample());
  EXPECT_EQ(e.current_cam, 0);
}

TEST_F(ObjectExtractor, CameraCountFollowsCameraParametersWhenNotGiven) {
  {
    probe_extractor e(cfg);
    EXPECT_EQ(e.num_cams, 1);
  }
  for (int k = 0; k < 3; ++k) cfg.set_param("bumblebee_params", "0.5|0.5|500|500|640|480|0.1");
  probe_extractor e(cfg);
  EXPECT_EQ(e.num_cams, 3);
}

TEST_F(ObjectExtractor, LiveModeHasNoSamples) {
  add_sample(path("a.png"), -1);
  cfg.set_param("mode", "live");
  probe_extractor e(cfg);
  EXPECT_EQ(e.samples, nullptr);
  testing::internal::CaptureStderr();
  batch_ptr batch(e.load_sample());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "load_sample called while operating in live mode\n");
  EXPECT_TRUE(batch->empty());
}

TEST_F(ObjectExtractor, LoadSampleReportsWhenNoSampleIsLeft) {
  probe_extractor none(cfg);
  testing::internal::CaptureStderr();
  batch_ptr(none.load_sample());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No sample vector loaded in object_extractor!\n");

  cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(7));
  add_sample(still("a.png", grey), -1);
  probe_extractor one(cfg);
  next_image(one);
  testing::internal::CaptureStderr();
  batch_ptr(one.load_sample());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Object_extractor trying to load sample 1 but only 1.\n");
}

TEST_F(ObjectExtractor, BaseOperationsReportTheyAreNotImplemented) {
  object_extractor e(cfg);
  std::vector<IplImage*>* batch = nullptr;
  IplImage* image = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(e.obtain_object_image(batch, nullptr));
  e.update_detector(image);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Obtain object image function was called from interface class, not from a child "
            "class.\n"
            "object_extractor::update_detector: function is not implemented for this extractor "
            "type\n");
  EXPECT_EQ(batch, nullptr);
}

TEST_F(ObjectExtractor, UninitialisedExtractorRefusesToLoad) {
  object_extractor e;
  sample s{"a.png", -1, 0, 1, 0, 1};
  IplImage* image = nullptr;
  EXPECT_NE(raised_by([&] { e.load_image_with_prev(image, s); })
                .find("num_cams=1 but prev vec sizes are: frames=0 locs=0 imgs=0 caps=0"),
            std::string::npos);
}

TEST(CreateExtractor, UnrecognisedTypeGivesNullAndAMessage) {
  for (bool inner : {false, true}) {
    configuration cfg;
    cfg.set_param("object_extractor", "no_such_extractor");
    if (inner) cfg.set_param("num_viewpoints", "2");  // the flag skips the multi-view row
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_extractor(cfg, inner), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unrecognised object_extractor type: no_such_extractor\n");
  }
}

// With num_viewpoints set the factory builds a multi-view extractor, which
// refuses to work without an inner one.
TEST(CreateExtractor, MultiviewWithoutInnerExtractorIsRefused) {
  configuration cfg;
  cfg.set_param("object_extractor", "no_such_extractor");
  cfg.set_param("num_viewpoints", "2");
  testing::internal::CaptureStderr();
  std::string error = raised_by([&] { delete create_extractor(cfg, false); });
  testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("multiview_extractor::init() : no extractor of type \"no_such_extractor\""),
            std::string::npos)
      << error;
}
