/*
 * Checks Live_kinect_extractor on a scripted source and, in the last test, on the real OpenNI
 * library without a camera. Opening prints a fixed warning on standard error, so most tests
 * capture that stream around construction and compare it whole. Images come one per call in a
 * batch that the test takes over, while the shared fake_state shows which streams were read, how
 * often, and whether the source was closed.
 */
#include "zv_input/Live_kinect_extractor.h"
#include "zv_input/object_extractor.h"

#include "fake_oni_source.h"
#include "test_images.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <OpenNI.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zv::configuration;
using zv::Live_kinect_extractor;
using zv::testing_oni::fake_oni_source;
using zv::testing_oni::fake_state;
using zv::testing_oni::step;
using zv_test::batch_ptr;

// Compared for equality, so one more line on standard error during opening also fails the tests.
const char* const warning =
    "---------WARNING---------\nI have no idea whether the kinect stuff works after moving to "
    "openni2 (reading and projecting)\n";

std::shared_ptr<fake_state> camera(int frames) {
  auto state = std::make_shared<fake_state>();
  for (int i = 0; i < frames; ++i) {
    // Depth frame i: samples 1000 * i mm and one 0; colour frame i: pure blue
    // with red i.
    std::vector<std::uint16_t> mm(6, std::uint16_t(1000 * i));
    // Index 5 is the pixel (2, 1) of the 3 x 2 frame, the last one; it stands for a pixel without
    // depth among measured ones.
    mm[5] = 0;
    state->depth.push_back(zv::testing_oni::depth_frame(3, 2, mm));
    state->colour.push_back(zv::testing_oni::flat_colour(3, 2, std::uint8_t(i), 0, 255));
  }
  return state;
}

// Starts its own capture of standard error, so the caller must not have one open. A wrong warning
// is recorded as a failure but the extractor is still returned, because the ASSERT macros cannot
// be used in a function that returns a value.
std::unique_ptr<Live_kinect_extractor> open_live(configuration& cfg,
                                                 const std::shared_ptr<fake_state>& state) {
  testing::internal::CaptureStderr();
  std::unique_ptr<Live_kinect_extractor> live(
      new Live_kinect_extractor(cfg, std::make_unique<fake_oni_source>(state)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
  return live;
}

TEST(LiveKinectExtractor, AlternatesDepthAndColourStartingWithDepth) {
  configuration cfg;
  cfg.set_param("object_extractor", "live_kinect");
  auto state = camera(2);
  auto live = open_live(cfg, state);
  // A device is opened here, not a recording, with the two streams synchronised and depth left
  // unregistered to colour.
  EXPECT_TRUE(state->opened_device);
  EXPECT_TRUE(state->depth_colour_sync);
  EXPECT_FALSE(state->registration);

  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    std::vector<IplImage*>* got = nullptr;
    ASSERT_TRUE(live->obtain_object_image(got, nullptr));
    batch_ptr batch(got);
    ASSERT_EQ(batch->size(), 1u);
    const IplImage* image = (*batch)[0];
    // Two calls use up one frame pair: calls 0 and 1 give frame 0, calls 2 and 3 frame 1. Depth
    // frame 0 is zero throughout, so it is call 2 that proves the scaling, with 1000 mm read as
    // 1.0.
    const int frame = call / 2;
    if (call % 2 == 0) {
      ASSERT_EQ(image->depth, IPL_DEPTH_64F);
      ASSERT_EQ(image->nChannels, 1);
      EXPECT_EQ(zv_test::value_at(image, 0, 0, 0), 1.0 * frame);  // 1000 mm per metre
      EXPECT_EQ(zv_test::value_at(image, 2, 1, 0), 0.0);
    } else {
      ASSERT_EQ(image->depth, IPL_DEPTH_8U);
      ASSERT_EQ(image->nChannels, 3);
      EXPECT_EQ(zv_test::value_at(image, 1, 1, 0), 255);  // blue first
      EXPECT_EQ(zv_test::value_at(image, 1, 1, 2), frame);
    }
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
  }
  // Four calls cost four reads, so nothing is fetched ahead, unlike in ImageReaderONI.
  EXPECT_EQ(state->depth_reads, 2);
  EXPECT_EQ(state->colour_reads, 2);
}

// The kind given in the configuration decides this: with "live_kinect_depth" the colour frames are
// there but never read.
TEST(LiveKinectExtractor, DepthOnlyDeliversDepthEveryTime) {
  configuration cfg;
  cfg.set_param("object_extractor", "live_kinect_depth");
  auto state = camera(3);
  auto live = open_live(cfg, state);
  for (int call = 0; call < 3; ++call) {
    std::vector<IplImage*>* got = nullptr;
    ASSERT_TRUE(live->obtain_object_image(got, nullptr));
    batch_ptr batch(got);
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ((*batch)[0]->depth, IPL_DEPTH_64F);
  }
  EXPECT_EQ(state->depth_reads, 3);
  EXPECT_EQ(state->colour_reads, 0);
}

TEST(LiveKinectExtractor, FailingStepRaisesItsLabelAndReleasesTheCamera) {
  // The labels differ from those of ImageReaderONI: the colour stream is called "app", and a
  // failure to open the device is reported as "open recording".
  const struct {
    step failing;
    const char* label;
  } rows[] = {
      {step::initialise, "init openni"},
      {step::open_device, "open recording"},
      {step::create_depth, "Creating depth generator"},
      {step::create_colour, "Creating app generator"},
      {step::start_depth, "Starting depth generator"},
      {step::start_colour, "Starting app generator"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // No kind is configured. The two colour rows can only fail as expected because the extractor
    // opens both streams in that case.
    configuration cfg;
    auto state = camera(1);
    state->failing = row.failing;
    // Differs from the status 6 that the fake reports when none is set, so the message must carry
    // the code of the source and not a fixed one.
    state->failing_status = 3;
    testing::internal::CaptureStderr();
    try {
      Live_kinect_extractor live(cfg, std::make_unique<fake_oni_source>(state));
      FAIL() << "no error raised";
    } catch (const zv::exception_l& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Details: ") + row.label +
                                           " failed with code 3 last message : \tfake failure\n"),
                std::string::npos)
          << e.what();
    }
    // The warning is there even when the very first step fails, so it is printed before anything
    // is opened.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_GE(state->closes, 1);
  }
}

TEST(LiveKinectExtractor, FailedFrameReadRaisesNamingTheStep) {
  const struct {
    step failing;
    const char* label;
  } rows[] = {{step::read_depth, "depth frame read"}, {step::read_colour, "app frame read"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    configuration cfg;
    auto state = camera(1);
    auto live = open_live(cfg, state);
    // Set only after opening, which must succeed; the failure then comes from the read made inside
    // obtain_object_image.
    state->failing = row.failing;
    std::vector<IplImage*>* got = nullptr;
    try {
      // Depth is delivered first, so one good call is needed before the colour read is due.
      // Clearing `got` afterwards makes the null check at the end speak for the failing call
      // alone.
      if (row.failing == step::read_colour) {
        ASSERT_TRUE(live->obtain_object_image(got, nullptr));
        batch_ptr depth(got);
        got = nullptr;
      }
      live->obtain_object_image(got, nullptr);
      FAIL() << "no error raised";
    } catch (const zv::exception_l& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(row.label) + " failed with code 6"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(got, nullptr);
  }
}

// Covers an opened extractor and a default-constructed one, each asked twice so that a refusal on
// the first call only would be noticed.
TEST(LiveKinectExtractor, UnbuiltOperationsAlwaysRaise) {
  configuration cfg;
  auto live = open_live(cfg, camera(1));
  Live_kinect_extractor closed;
  for (Live_kinect_extractor* e : {live.get(), &closed}) {
    IplImage* image = nullptr;
    for (int i = 0; i < 2; ++i) {
      EXPECT_THROW(e->update_detector(image), zv::exception_l);
      EXPECT_THROW(e->skip_next_sample(), zv::exception_l);
    }
  }
  std::vector<IplImage*>* got = nullptr;
  // Without a source, asking for an image raises instead of returning false, which callers would
  // take for the end of the images.
  EXPECT_THROW(closed.obtain_object_image(got, nullptr), zv::exception_l);
}

// The real library, with no camera attached. The library keeps a recording
// played earlier in the same process in its device list (another test of this
// program plays one), and opening "any device" then fails on that entry
// without a text of its own: the message carries whatever the library said,
// which names the missing device when nothing is listed.
TEST(LiveKinectExtractor, WithoutCameraFailsWithOpenNiText) {
  for (const char* kind : {"live_kinect", "live_kinect_depth"}) {
    SCOPED_TRACE(kind);
    configuration cfg;
    cfg.set_param("object_extractor", kind);
    testing::internal::CaptureStderr();
    try {
      // Goes through the factory, which builds the extractor on the real library and not on the
      // fake.
      std::unique_ptr<zv::object_extractor> live(zv::create_extractor(cfg, false));
      FAIL() << "a camera was opened";
    } catch (const zv::exception_l& e) {
      const std::string library_text = openni::OpenNI::getExtendedError();  // before any other call
      openni::Array<openni::DeviceInfo> listed;
      openni::OpenNI::enumerateDevices(&listed);
      // The exact text is fixed only when the library lists no device; otherwise the check below
      // merely requires that the message repeats whatever the library said.
      if (listed.getSize() == 0) EXPECT_EQ(library_text, "\tDeviceOpen using default: no devices found\n");
      EXPECT_NE(std::string(e.what()).find("Details: open recording failed with code 1 last message : " +
                                           library_text + "\n"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
  }
}

}  // namespace
