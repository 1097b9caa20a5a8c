/*
 * Checks the search for objects with Haar cascades, the factory that picks a detector, the tracker
 * that holds one, and the search for the largest value of an 8-bit image. A haar_detector loads
 * its cascades from the haar_setting entries while it is constructed, so settings have to be in
 * the configuration before that; detect then merges hits into the caller's list or appends them.
 * Expected results come from OpenCV's own search, from preset hits handed in through an overridden
 * cascade_hits, or from small generated images. Tests that need installed cascades or the
 * photograph check for them first with ZV_REQUIRE_FIXTURE.
 */
#include "zv_input/object_detector.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zv_core/tests/test_support.h"
#include "rect_test_support.h"
#include "test_images.h"
#include "zv_core/exception_l.h"
#include "zv_input/haar_detector.h"
#include "zv_input/nearest_point_detector.h"
#include "zv_input/object_tracker.h"

namespace {

using zv::configuration;
using zv::haar_detector;
using zv_test::rect_list;
using zv_test::same_rect;

const char* const cascade_folder = "/usr/share/opencv4/haarcascades";
// Real photographs, from Debian's opencv-doc package.
const char* const photo_folder = "/usr/share/doc/opencv-doc/examples/data";

std::string cascade(const std::string& name) { return std::string(cascade_folder) + "/" + name; }

// The fields are path, scale, detections, minimum width, minimum height and flags, in that order.
// Only path and scale vary here, so these searches need 3 detections and take nothing smaller than
// 20x20.
std::string setting(const std::string& path, const std::string& scale = "1.1") {
  return path + "|" + scale + "|3|20|20|0";
}

TEST(HaarDetector, EveryInstalledCascadeLoadsAndSearches) {
  ZV_REQUIRE_FIXTURE(std::filesystem::is_directory(cascade_folder), "opencv-data missing");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(cascade_folder))
    if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
  // A nearly empty folder would otherwise let the test pass with hardly a cascade loaded.
  ASSERT_GE(files.size(), 17u);

  configuration cfg;
  for (const std::string& f : files) cfg.set_param("haar_setting", setting(f));
  // Setting the same parameter repeatedly adds entries, so this one detector holds a cascade for
  // each file. Loading happens in the constructor, and a file that fails there throws and fails
  // the test before any search.
  haar_detector detector(cfg);
  // Noise, in colour: every cascade runs on the equalised grey image.
  zv_test::ImagePtr noise(zv_test::make_image(
      96, 96, 3, [](int x, int y, int c) { return (x * 37 + y * 101 + c * 53) % 256; }));
  rect_list found;
  std::vector<CvRect*>* list = &found.rects;
  detector.detect(noise.get(), nullptr, list);
  // Whatever the cascades take for an object in noise lies in the image and is
  // no smaller than the search's minimum size (a merge averages two such).
  for (const CvRect* r : found.rects) {
    EXPECT_GE(r->x, 0) << zv_test::rect_text(*r);
    EXPECT_GE(r->y, 0) << zv_test::rect_text(*r);
    EXPECT_LE(r->x + r->width, 96) << zv_test::rect_text(*r);
    EXPECT_LE(r->y + r->height, 96) << zv_test::rect_text(*r);
    EXPECT_GE(r->width, 20) << zv_test::rect_text(*r);
    EXPECT_GE(r->height, 20) << zv_test::rect_text(*r);
  }
}

// The real search: face cascades with different settings on a photograph of a
// footballer give what OpenCV's own search finds with each setting on the
// equalised grey image, merged by the rule. The first search gives a large,
// loose hit around the face; the face hits of the later searches each cover
// more than 0.3 of their own area with it and merge into it one by one, moving
// it onto the face; the third search's loose hit covers 0.296 of its area with
// it and stays apart.
TEST(HaarDetector, FindsTheFacesOfAPhotographAsOpenCVDoes) {
  ZV_REQUIRE_FIXTURE(std::filesystem::is_directory(cascade_folder), "opencv-data missing");
  const std::string photo = std::string(photo_folder) + "/messi5.jpg";
  ZV_REQUIRE_FIXTURE(std::filesystem::exists(photo), "opencv-doc missing: no " << photo);
  struct search {
    const char* cascade;
    double scale;
    int detections, width, height, flags;
  };
  // Each setting's fields matter here: without the minimum height of 45 the
  // first search also finds the face itself; at 1.2 the second finds the face
  // elsewhere; with 3 detections the last also gives a loose hit. (OpenCV 4
  // reads the flags only for cascades of the old format, which these are not.)
  const search searches[] = {
      {"haarcascade_frontalface_default.xml", 1.2, 4, 20, 45, cv::CASCADE_SCALE_IMAGE},
      {"haarcascade_frontalface_alt.xml", 1.1, 3, 20, 20, 0},
      {"haarcascade_frontalface_alt2.xml", 1.1, 3, 20, 20, 0},
      {"haarcascade_frontalface_alt2.xml", 1.2, 5, 20, 20, 0},
  };
  const cv::Mat colour = cv::imread(photo, cv::IMREAD_COLOR);
  ASSERT_FALSE(colour.empty());
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, grey);

  configuration cfg;
  // Kept across the settings, because hits of a later cascade also merge with rectangles left by
  // an earlier one.
  std::vector<cv::Rect> expected;
  for (const search& s : searches) {
    // to_string writes 1.2 as "1.200000", which reads back as the same double, so the detector and
    // the direct search below use equal scales.
    cfg.set_param("haar_setting", cascade(s.cascade) + "|" + std::to_string(s.scale) + "|" +
                                      std::to_string(s.detections) + "|" +
                                      std::to_string(s.width) + "|" + std::to_string(s.height) +
                                      "|" + std::to_string(s.flags));
    cv::CascadeClassifier classifier;
    ASSERT_TRUE(classifier.load(cascade(s.cascade)));
    std::vector<cv::Rect> hits;
    classifier.detectMultiScale(grey, hits, s.scale, s.detections, s.flags,
                                cv::Size(s.width, s.height));
    EXPECT_FALSE(hits.empty()) << s.cascade;
    // A hit joins the first rectangle that covers more than 0.3 of its area.
    for (const cv::Rect& hit : hits) {
      bool merged = false;
      for (cv::Rect& e : expected) {
        // The share is taken of the hit's own area, not of the larger rectangle's, so a small hit
        // lying inside a big one counts as 1.0. Disjoint rectangles intersect in an area of 0 and
        // are passed over, and a share of exactly 0.3 does not merge.
        if ((hit & e).area() <= 0.3 * hit.area()) continue;
        // Integer halves of the current rectangle and the new hit: after several merges the latest
        // hit weighs one half, the one before it a quarter, so the order of the hits changes the
        // result.
        e = cv::Rect((e.x + hit.x) / 2, (e.y + hit.y) / 2, (e.width + hit.width) / 2,
                     (e.height + hit.height) / 2);
        merged = true;
        break;
      }
      if (!merged) expected.push_back(hit);
    }
  }
  ASSERT_EQ(expected.size(), 2u);  // the loose hit and the face, once each

  haar_detector detector(cfg);
  zv_test::ImagePtr image(zv::cv_compat::to_ipl_copy(colour));
  rect_list found;
  std::vector<CvRect*>* list = &found.rects;
  detector.detect(image.get(), nullptr, list);
  ASSERT_EQ(found.rects.size(), expected.size());
  // Compared by index because order is part of the rule: a merged rectangle keeps the place of the
  // hit that started it.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const cv::Rect& e = expected[i];
    EXPECT_TRUE(same_rect(*found.rects[i], CvRect{e.x, e.y, e.width, e.height}))
        << i << ": " << zv_test::rect_text(*found.rects[i]) << ", expected " << e;
  }
  // Both hold the player's face, between his eyes at about (245, 108).
  for (const CvRect* r : found.rects)
    EXPECT_TRUE(r->x < 245 && 245 < r->x + r->width && r->y < 108 && 108 < r->y + r->height)
        << zv_test::rect_text(*r);
}

TEST(HaarDetector, CascadeThatFailsToLoadRaisesNamingTheFile) {
  const std::string missing = "/nonexistent/folder/no_cascade.xml";
  configuration cfg;
  cfg.set_param("haar_setting", setting(missing));
  try {
    haar_detector detector(cfg);
    FAIL() << "no error raised";
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

class HaarDetectorFiles : public zv_test::TempFolder {};

// Files that exist but are no cascade make OpenCV throw its own exception from
// load; they must give the same exception_l as a missing file.
TEST_F(HaarDetectorFiles, FileThatIsNoCascadeRaisesNamingTheFile) {
  zv_test::write_bytes(path("text.xml"), "this is not a cascade");
  zv_test::write_bytes(path("empty.xml"), "");
  // A well-formed OpenCV storage file that holds no classifier, so it gets further than the plain
  // text or the empty file before loading fails. The directory below has the right extension but
  // cannot be read as a file.
  zv_test::write_bytes(path("other.xml"),
                       "<?xml version=\"1.0\"?>\n<opencv_storage>\n<size>3</size>\n"
                       "</opencv_storage>\n");
  std::filesystem::create_directory(path("folder.xml"));
  for (const char* name : {"text.xml", "empty.xml", "other.xml", "folder.xml"}) {
    SCOPED_TRACE(name);
    configuration cfg;
    cfg.set_param("haar_setting", setting(path(name)));
    try {
      haar_detector detector(cfg);
      ADD_FAILURE() << "no error raised";
    } catch (const zv::exception_l& e) {
      EXPECT_NE(std::string(e.what()).find("could not load the cascade file \"" + path(name) +
                                           "\""),
                std::string::npos)
          << e.what();
    }
  }
}

// Hands out preset hits per cascade instead of searching.
class injected_haar_detector : public haar_detector {
 public:
  // The base constructor still loads the cascades named in cfg, so the settings must name real
  // files even though their hits are replaced. per_cascade needs one list for each setting; a
  // missing one makes at(k) throw in cascade_hits.
  injected_haar_detector(configuration& cfg, std::vector<std::vector<cv::Rect>> per_cascade)
      : haar_detector(cfg), hits_(std::move(per_cascade)) {}

 protected:
  void cascade_hits(std::size_t k, const cv::Mat& grey, std::vector<cv::Rect>& hits) override {
    EXPECT_EQ(grey.type(), CV_8UC1);
    hits = hits_.at(k);
  }

 private:
  std::vector<std::vector<cv::Rect>> hits_;
};

struct merge_case {
  const char* name;
  std::vector<CvRect> listed;               // in the list before the call
  std::vector<std::vector<cv::Rect>> hits;  // per cascade
  std::vector<CvRect> expected;
};

TEST(HaarDetector, HitsMergeIntoFirstOverlappingRectangle) {
  ZV_REQUIRE_FIXTURE(std::filesystem::is_directory(cascade_folder), "opencv-data missing");
  // Overlap is measured against the hit. In the first case 80 x 80 of 100 x 100 is 0.64, and the
  // corner moves to ((10+30)/2, (20+40)/2) = (20, 30). In the third the hit covers 0.8 of its area
  // with the second rectangle and 0.7 with the third, yet only the second moves, to (100+120)/2 =
  // 110. Widths 101 and 100 average to 100. For the negative corner -3/2 gives -1 and -5/2 gives
  // -2, where rounding down would give -2 and -3.
  const merge_case cases[] = {
      {"overlap 0.64 merges by average",
       {},
       {{{10, 20, 100, 100}, {30, 40, 100, 100}}},
       {{20, 30, 100, 100}}},
      {"overlap 0.2 keeps both",
       {},
       {{{0, 0, 100, 100}, {80, 0, 100, 100}}},
       {{0, 0, 100, 100}, {80, 0, 100, 100}}},
      {"first of two overlapping listed rectangles",
       {{0, 0, 10, 10}, {100, 0, 100, 100}, {150, 0, 100, 100}},
       {{{120, 0, 100, 100}}},
       {{0, 0, 10, 10}, {110, 0, 100, 100}, {150, 0, 100, 100}}},
      {"hits of the second cascade merge with the first's",
       {},
       {{{0, 0, 101, 101}}, {{1, 1, 100, 100}, {300, 300, 20, 20}}},
       {{0, 0, 100, 100}, {300, 300, 20, 20}}},
      {"average rounds toward zero", {{-3, -5, 40, 40}}, {{{0, 0, 40, 40}}}, {{-1, -2, 40, 40}}},
      {"later hit compared with the merged rectangle",
       {},
       {{{0, 0, 100, 100}, {60, 0, 100, 100}, {60, 0, 100, 100}}},
       // (0,0)+(60,0) -> (30,0); then (60,0) overlaps (30,0) by 0.7 -> (45,0)
       {{45, 0, 100, 100}}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration cfg;
    // One setting for each list of hits, so that the detector asks cascade_hits for exactly the
    // indices the case provides.
    for (std::size_t k = 0; k < c.hits.size(); ++k)
      cfg.set_param("haar_setting",
                    setting(cascade("haarcascade_eye.xml"), std::to_string(1.1 + 0.1 * k)));
    injected_haar_detector detector(cfg, c.hits);
    zv_test::ImagePtr grey(zv_test::constant_image(32, 32, 1, 7));
    rect_list found;
    // The list holds pointers and detect changes the rectangles behind them, so each case's
    // rectangles are copied to the heap first.
    for (const CvRect& r : c.listed) found.rects.push_back(new CvRect(r));
    std::vector<CvRect*>* list = &found.rects;
    detector.detect(grey.get(), nullptr, list);
    ASSERT_EQ(found.rects.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_TRUE(same_rect(*found.rects[i], c.expected[i]))
          << i << ": " << found.rects[i]->x << "," << found.rects[i]->y << ","
          << found.rects[i]->width << "," << found.rects[i]->height;
  }
}

// An unsupported channel count is only reported on stderr and leaves the list as it was, whereas a
// null list, in the next test, raises. A detector without settings can be constructed, so neither
// test needs the installed cascades.
TEST(HaarDetector, FourChannelImageIsReportedAndListUntouched) {
  configuration cfg;
  haar_detector detector(cfg);
  zv_test::ImagePtr four(zv_test::constant_image(16, 16, 4, 1));
  rect_list found;
  found.rects.push_back(new CvRect{1, 2, 3, 4});
  std::vector<CvRect*>* list = &found.rects;
  testing::internal::CaptureStderr();
  detector.detect(four.get(), nullptr, list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Image passed to haar detector was not 3 channel or greyscale: 4\n");
  ASSERT_EQ(found.rects.size(), 1u);
  EXPECT_TRUE(same_rect(*found.rects[0], CvRect{1, 2, 3, 4}));
}

TEST(HaarDetector, MissingRectangleListRaises) {
  configuration cfg;
  haar_detector detector(cfg);
  zv_test::ImagePtr grey(zv_test::constant_image(16, 16, 1, 1));
  std::vector<CvRect*>* none = nullptr;
  EXPECT_THROW(detector.detect(grey.get(), nullptr, none), zv::exception_l);
}

TEST(HaarDetector, SettingAddedAfterInitHasNoCascade) {
  ZV_REQUIRE_FIXTURE(std::filesystem::is_directory(cascade_folder), "opencv-data missing");
  configuration cfg;
  haar_detector detector(cfg);
  cfg.set_param("haar_setting", setting(cascade("haarcascade_eye.xml")));
  zv_test::ImagePtr grey(zv_test::constant_image(32, 32, 1, 1));
  rect_list found;
  std::vector<CvRect*>* list = &found.rects;
  // init saw no list; the detector searches nothing.
  EXPECT_NO_THROW(detector.detect(grey.get(), nullptr, list));
  EXPECT_TRUE(found.rects.empty());

  configuration cfg2;
  cfg2.set_param("haar_setting", setting(cascade("haarcascade_eye.xml")));
  haar_detector detector2(cfg2);
  cfg2.set_param("haar_setting", setting(cascade("haarcascade_smile.xml")));
  // Here init did see a list, with one setting and so one cascade. The setting added later is
  // visited too, but it has no cascade at its index, and the lookup raises instead of skipping it.
  EXPECT_THROW(detector2.detect(grey.get(), nullptr, list), std::out_of_range);
}

// The inner flag must win over use_object_tracker: a tracker that asks the factory for its own
// detector with the same configuration would otherwise be given another tracker. An unknown or
// unset name gives null and a message, not an exception.
TEST(CreateDetector, ChoosesByTrackerFlagAndName) {
  struct row {
    bool use_tracker;
    const char* name;
    bool inner;
    const char* expected;  // "tracker", "haar" or "null"
    bool message;
  };
  const row rows[] = {
      {true, "haar_detector", false, "tracker", false},
      {true, "haar_detector", true, "haar", false},
      {false, "haar_detector", false, "haar", false},
      {false, "haar", false, "null", true},
      {false, "", true, "null", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.use_tracker ? " tracker" : "") +
                 (r.inner ? " inner" : ""));
    configuration cfg;
    cfg.set_param("use_object_tracker", r.use_tracker ? "true" : "false");
    if (*r.name) cfg.set_param("object_detector", r.name);
    testing::internal::CaptureStderr();
    std::unique_ptr<zv::object_detector> d(zv::create_detector(cfg, r.inner));
    const std::string err = testing::internal::GetCapturedStderr();
    // The "other" result keeps an unexpected detector type from passing as null.
    const std::string kind = dynamic_cast<zv::object_tracker*>(d.get()) ? "tracker"
                             : dynamic_cast<haar_detector*>(d.get())    ? "haar"
                             : d                                        ? "other"
                                                                        : "null";
    EXPECT_EQ(kind, r.expected);
    EXPECT_EQ(err,
              r.message ? "Unrecognised object_detector type: " + std::string(r.name) + "\n" : "");
  }
}

TEST(ObjectTracker, HoldsConfiguredDetectorAndFindsNothing) {
  configuration cfg;
  cfg.set_param("use_object_tracker", "true");
  cfg.set_param("object_detector", "haar_detector");
  std::unique_ptr<zv::object_detector> d(zv::create_detector(cfg, false));
  auto* tracker = dynamic_cast<zv::object_tracker*>(d.get());
  ASSERT_NE(tracker, nullptr);
  EXPECT_NE(dynamic_cast<haar_detector*>(tracker->detector), nullptr);

  zv_test::ImagePtr grey(zv_test::constant_image(16, 16, 1, 1));
  rect_list found;
  std::vector<CvRect*>* list = &found.rects;
  EXPECT_TRUE(tracker->detect(grey.get(), nullptr, list).empty());
  EXPECT_TRUE(found.rects.empty());
  std::vector<CvRect*>* none = nullptr;  // the base's detect touches nothing
  EXPECT_TRUE(tracker->detect(grey.get(), nullptr, none).empty());

  // Without a detector name the tracker can still be constructed, but its detector stays null, so
  // code that uses the member has to allow for that. The message is captured only to keep it out
  // of the test output.
  configuration unnamed;
  testing::internal::CaptureStderr();
  zv::object_tracker empty(unnamed);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(empty.detector, nullptr);
}

// A generated depth image (8-bit, nearer is larger): a ramp with a few peaks.
IplImage* depth_scene(int channels) {
  return zv_test::make_image(8, 6, channels, [](int x, int y, int c) {
    if (c > 0) return 250.0;  // only the first channel counts
    if ((x == 5 && y == 1) || (x == 2 && y == 3)) return 200.0;
    if (x == 7 && y == 5) return 240.0;  // above the upper limit below
    if (x == 1 && y == 1) return 190.0;  // inside the excluded region below
    // Outside the special points the largest ramp value is 21, at (7, 4) and (6, 5); (7, 4) comes
    // first in row order. The corner (7, 5) would hold 22 but is one of the peaks.
    return 10.0 + x + y;
  });
}

TEST(NearestPointDetector, FindsLargestValueWithinLimits) {
  struct row {
    const char* name;
    int channels;
    bool exclude;
    CvRect region;
    int upper, lower;
    int value, x, y;
  };
  // With upper 199 both 200s drop out and 190 at (1, 1) wins. Region {0, 0, 4, 1} also skips row
  // 1, hence that 190, and leaves the ramp's 21 at (7, 4). Region {4, 0, 1, 1} also skips column
  // 5, so the peak at (5, 1) gives way to its equal at (2, 3). Height 0 still skips row 0 but not
  // row 1. The lower limit is exclusive: with 240 the peak of 240 does not count, and the result
  // is the limit itself with the point (-1, -1).
  const row rows[] = {
      {"first of two equal peaks in row order", 1, false, {}, 230, 0, 200, 5, 1},
      {"upper limit is inclusive", 1, false, {}, 240, 0, 240, 7, 5},
      {"first channel of a colour image", 3, false, {}, 230, 0, 200, 5, 1},
      {"below every peak", 1, false, {}, 199, 0, 190, 1, 1},
      {"nothing above lower", 1, false, {}, 255, 240, 240, -1, -1},
      {"row y + height is excluded", 1, true, {0, 0, 4, 1}, 199, 0, 21, 7, 4},
      {"column x + width is excluded", 1, true, {4, 0, 1, 1}, 230, 0, 200, 2, 3},
      {"peak below the region is kept", 1, true, {0, 0, 6, 0}, 230, 0, 200, 5, 1},
  };
  zv::nearest_point_detector detector;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zv_test::ImagePtr scene(depth_scene(r.channels));
    // Starting from 99 shows that both coordinates are written even when no point is found.
    int x = 99, y = 99;
    const int value = r.exclude
                          ? detector.find_nearest_point_excluding_region(scene.get(), &x, &y,
                                                                         r.region, r.upper, r.lower)
                          : detector.find_nearest_point(scene.get(), &x, &y, r.upper, r.lower);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
  }
}

TEST(NearestPointDetector, ExcludedRegionSkipsOneMoreRowAndColumn) {
  // Region (0, 0, 2, 2) skips columns 0..2 of rows 0..2: (2, 2) is skipped,
  // (3, 2) and (2, 3) are not.
  zv_test::ImagePtr image(zv_test::make_image(5, 5, 1, [](int x, int y, int) {
    // Searching (2, 2) by mistake would give 100; skipping column 3 as well would leave only
    // zeros, which are not above the lower limit, and give 0 at (-1, -1).
    return (x == 2 && y == 2) ? 100.0 : (x == 3 && y == 2) ? 50.0 : 0.0;
  }));
  zv::nearest_point_detector detector;
  int x = 0, y = 0;
  EXPECT_EQ(detector.find_nearest_point_excluding_region(image.get(), &x, &y, {0, 0, 2, 2}, 255, 0),
            50);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
}

TEST(NearestPointDetector, LargeImageKeepsFirstPeakAndIgnoresRegionOfInterest) {
  zv_test::ImagePtr image(zv_test::make_image(640, 480, 1, [](int x, int y, int) {
    // The background stays at or below 149, so only the two peaks compete. The one at (600, 10)
    // wins by its row, although the other has the smaller x.
    return ((x == 600 && y == 10) || (x == 5 && y == 400)) ? 180.0 : (x + y) % 150;
  }));
  // If the search kept to this region it would find 149 at most. The coordinates must also be
  // those of the whole image, not offsets into the region.
  cvSetImageROI(image.get(), cvRect(0, 200, 100, 100));  // holds neither peak
  zv::nearest_point_detector detector;
  int x = 0, y = 0;
  EXPECT_EQ(detector.find_nearest_point(image.get(), &x, &y, 255, 0), 180);
  EXPECT_EQ(x, 600);
  EXPECT_EQ(y, 10);
}

// A value has to exceed the lower limit to count, so a flat image at that limit has no nearest
// point and the limit comes back as the value.
TEST(NearestPointDetector, EveryValueAtLowerFindsNothing) {
  zv_test::ImagePtr flat(zv_test::constant_image(4, 3, 1, 20));
  zv::nearest_point_detector detector;
  int x = 0, y = 0;
  EXPECT_EQ(detector.find_nearest_point(flat.get(), &x, &y, 255, 20), 20);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
}

TEST(NearestPointDetector, LimitsBeyondTheEightBitRange) {
  // Values 0 and 255 only: limits outside 0..255 must neither let 0 pass an
  // upper limit below it nor 255 pass a lower limit at or above it.
  zv_test::ImagePtr image(zv_test::make_image(
      4, 3, 1, [](int x, int y, int) { return (x == 2 && y == 1) ? 255.0 : 0.0; }));
  struct row {
    int upper, lower;
    int value, x, y;
  };
  // Cut to eight bits, -1 would become 255 and 256 would become 0, and the rows are chosen to show
  // that. Upper -1 must shut out even 0, so the lower limit -10 comes back unchanged; lower 256
  // must shut out 255. With 0 and -1 the first zero, at (0, 0), is found. With 1000 and -5 the 255
  // at (2, 1) passes, while upper 254 shuts it out and falls back to the first zero.
  const row rows[] = {
      {-1, -10, -10, -1, -1}, {255, 255, 255, -1, -1}, {300, 256, 256, -1, -1},
      {0, -1, 0, 0, 0},       {1000, -5, 255, 2, 1},   {254, -1, 0, 0, 0},
  };
  zv::nearest_point_detector detector;
  for (const row& r : rows) {
    SCOPED_TRACE("upper " + std::to_string(r.upper) + " lower " + std::to_string(r.lower));
    int x = 99, y = 99;
    EXPECT_EQ(detector.find_nearest_point(image.get(), &x, &y, r.upper, r.lower), r.value);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
    x = y = 99;
    // A region of zero size still skips its own corner, here (3, 2). That pixel holds 0 and is not
    // the first zero, so both searches have to agree.
    EXPECT_EQ(detector.find_nearest_point_excluding_region(image.get(), &x, &y, {3, 2, 0, 0},
                                                           r.upper, r.lower),
              r.value);
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
  }
}

// The depth is checked before any value is compared: bytes taken from 64-bit floating-point pixels
// would give a plausible but meaningless point.
TEST(NearestPointDetector, OtherThanEightBitRaises) {
  zv_test::ImagePtr metres(zv_test::constant_image(4, 3, 1, 1.5, IPL_DEPTH_64F));
  zv::nearest_point_detector detector;
  int x = 0, y = 0;
  EXPECT_THROW(detector.find_nearest_point(metres.get(), &x, &y, 255, 0), zv::exception_l);
}

}  // namespace
