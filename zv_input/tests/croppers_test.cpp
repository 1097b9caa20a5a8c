#include <gtest/gtest.h>

#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "zv_core/tests/test_support.h"
#include "rect_test_support.h"
#include "test_images.h"
#include "zv_core/configuration.h"
#include "zv_input/dep_and_app_extractor.h"
#include "zv_input/multiview_extractor.h"
#include "zv_input/region_cropper.h"

namespace {

using zv::configuration;
using zv_test::batch_ptr;
using zv_test::rect_list;
using zv_test::same_rect;

// Images whose pixel (x, y) is blue x, green y, red `tag`, so that a crop tells
// where it came from and from which file.
class Croppers : public zv_test::TempFolder {
 protected:
  std::string image_file(const std::string& name, int width, int height, int tag) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, tag);
    const std::string p = path(name);
    EXPECT_TRUE(cv::imwrite(p, m));
    return p;
  }

  // Crop pixel (i, j) shows source (r.x + i, r.y + j), or zero outside the image.
  static void expect_crop_of(const IplImage* crop, CvRect box, int width, int height, int tag) {
    ASSERT_EQ(crop->width, box.width);
    ASSERT_EQ(crop->height, box.height);
    for (int j = 0; j < box.height; ++j)
      for (int i = 0; i < box.width; ++i) {
        const int x = box.x + i, y = box.y + j;
        const bool inside = x >= 0 && y >= 0 && x < width && y < height;
        ASSERT_EQ(zv_test::value_at(crop, i, j, 0), inside ? x : 0) << i << "," << j;
        ASSERT_EQ(zv_test::value_at(crop, i, j, 1), inside ? y : 0) << i << "," << j;
        ASSERT_EQ(zv_test::value_at(crop, i, j, 2), inside ? tag : 0) << i << "," << j;
      }
  }

  // The next batch of `e`, or null (after a failure) when it reports none.
  static batch_ptr take(zv::object_extractor& e, std::vector<CvRect*>* rects) {
    std::vector<IplImage*>* got = nullptr;
    const bool given = e.obtain_object_image(got, rects);
    EXPECT_TRUE(given);
    EXPECT_EQ(got != nullptr, given);
    return batch_ptr(given ? got : nullptr);
  }

  static std::vector<double> labels(configuration& cfg) {
    std::vector<double>* list = nullptr;
    cfg.get_copy("class_vector", list);
    return list ? *list : std::vector<double>();
  }
};

TEST_F(Croppers, RegionCropperCutsTheBoxThenRunsOut) {
  configuration cfg;
  cfg.set_param("sample", image_file("a.png", 80, 70, 9) + "|-1|10|60|20|60|3");
  zv::region_cropper cropper(cfg);
  rect_list rects;
  batch_ptr batch = take(cropper, &rects.rects);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  expect_crop_of((*batch)[0], {10, 20, 50, 40}, 80, 70, 9);
  ASSERT_EQ(rects.rects.size(), 1u);
  EXPECT_TRUE(same_rect(*rects.rects[0], {10, 20, 50, 40}));
  EXPECT_EQ(labels(cfg), std::vector<double>{3});
  EXPECT_EQ(cropper.label_index, 1);

  std::vector<IplImage*>* got = nullptr;
  EXPECT_FALSE(cropper.obtain_object_image(got, &rects.rects));
  EXPECT_EQ(got, nullptr);
}

struct jitter_case {
  const char* name;
  const char* location_noise;  // "" when not given
  const char* scale_noise;
  int outputs;
  const char* sample_labels;        // "|3" or "|1|2"
  std::vector<CvRect> first_rects;  // the first crops' rectangles, in order
  std::size_t crops;
  std::vector<double> expected_labels;  // after both samples
};

TEST_F(Croppers, JitteredCropsComeInOrderWithLabelCopies) {
  const jitter_case cases[] = {
      {"location 0.1",
       "0.1",
       "",
       1,
       "|3",
       {{10, 20, 50, 40}, {15, 20, 50, 40}, {10, 24, 50, 40}, {15, 24, 50, 40}},
       4,
       {3, 3, 3, 3, 5, 5, 5, 5}},
      {"location -0.1",
       "-0.1",
       "",
       1,
       "|3",
       {{10, 20, 50, 40}, {5, 20, 50, 40}, {10, 16, 50, 40}, {5, 16, 50, 40}},
       4,
       {3, 3, 3, 3, 5, 5, 5, 5}},
      {"scale 0.2", "", "0.2", 1, "|3", {{10, 20, 50, 40}, {5, 16, 60, 48}}, 2, {3, 3, 5, 5}},
      {"two labels per sample",
       "0.1",
       "",
       2,
       "|1|2",
       {{10, 20, 50, 40}, {15, 20, 50, 40}, {10, 24, 50, 40}, {15, 24, 50, 40}},
       4,
       {1, 2, 1, 2, 1, 2, 1, 2, 6, 7, 6, 7, 6, 7, 6, 7}},
      {"two locations, two scales",
       "0.1|0.2",
       "0.2|0.4",
       1,
       "|3",
       {{10, 20, 50, 40},
        {15, 20, 50, 40},
        {20, 20, 50, 40},  // x shifts
        {10, 24, 50, 40},
        {10, 28, 50, 40},  // y shifts of the box
        {15, 24, 50, 40},
        {15, 28, 50, 40},  // of the first x shift
        {20, 24, 50, 40},
        {20, 28, 50, 40},
        {5, 16, 60, 48},
        {5, 12, 60, 56},
        {0, 16, 70, 48},
        {0, 12, 70, 56}},  // sizes of the box
       45,
       {}},
  };
  for (const jitter_case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration cfg;
    cfg.set_param("output_parameters", std::to_string(c.outputs));
    if (*c.location_noise) cfg.set_param("location_noise", c.location_noise);
    if (*c.scale_noise) cfg.set_param("scale_noise", c.scale_noise);
    const std::string file = image_file("j.png", 100, 90, 1);
    testing::internal::CaptureStderr();  // label count notices
    cfg.set_param("sample", file + "|-1|10|60|20|60" + c.sample_labels);
    cfg.set_param("sample", file + "|-1|0|20|0|10" +
                                (c.outputs == 1 ? std::string("|5") : std::string("|6|7")));
    testing::internal::GetCapturedStderr();
    zv::region_cropper cropper(cfg);

    for (int s = 0; s < 2; ++s) {
      rect_list rects;
      batch_ptr batch = take(cropper, &rects.rects);
      ASSERT_TRUE(batch);
      ASSERT_EQ(batch->size(), c.crops);
      ASSERT_EQ(rects.rects.size(), c.crops);
      EXPECT_EQ(cropper.label_index, int(c.crops) * c.outputs * (s + 1));
      if (s == 1) continue;
      for (std::size_t i = 0; i < c.first_rects.size(); ++i) {
        EXPECT_TRUE(same_rect(*rects.rects[i], c.first_rects[i]))
            << i << ": " << zv_test::rect_text(*rects.rects[i]);
        expect_crop_of((*batch)[i], c.first_rects[i], 100, 90, 1);
      }
    }
    if (!c.expected_labels.empty())
      EXPECT_EQ(labels(cfg), c.expected_labels);
    else
      EXPECT_EQ(labels(cfg).size(), 2 * c.crops);
  }
}

TEST_F(Croppers, BoxPastTheEdgeKeepsItsSizeAndHandsOutTheClippedRectangle) {
  configuration cfg;
  const std::string file = image_file("e.png", 40, 30, 4);
  cfg.set_param("sample", file + "|-1|30|50|20|40|1");
  cfg.set_param("sample", file + "|-1|41|50|0|10|1");  // starts beyond the right edge
  zv::region_cropper cropper(cfg);
  rect_list rects;
  batch_ptr batch = take(cropper, &rects.rects);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  expect_crop_of((*batch)[0], {30, 20, 20, 20}, 40, 30, 4);
  EXPECT_TRUE(same_rect(*rects.rects[0], {30, 20, 10, 10})) << zv_test::rect_text(*rects.rects[0]);

  std::vector<IplImage*>* got = nullptr;
  EXPECT_THROW(cropper.obtain_object_image(got, &rects.rects), std::logic_error);
  EXPECT_EQ(rects.rects.size(), 1u);
}

TEST_F(Croppers, ScaleJitterThatLeavesNoPixelsIsRefused) {
  configuration cfg;
  cfg.set_param("sample", image_file("s.png", 40, 30, 2) + "|-1|0|20|0|10|1");
  cfg.set_param("scale_noise", "-2");  // 20 x 10 less twice its size: nothing left to cut
  zv::region_cropper cropper(cfg);
  rect_list rects;
  std::vector<IplImage*>* got = nullptr;
  try {
    cropper.obtain_object_image(got, &rects.rects);
    FAIL() << "no exception";
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("a jittered crop of -20 x -10 pixels has no pixels"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(got, nullptr);
}

// Jittered crops copy the sample's output_parameters labels; a list holding
// fewer is refused by its bounds check, and everything made for the sample so
// far is released (the sanitizer build reports a leak): no batch, no
// rectangle, the labels and the label index as they were.
TEST_F(Croppers, JitteredSampleWithTooFewLabelsLeavesNothingBehind) {
  configuration cfg;
  cfg.set_param("location_noise", "0.1");
  testing::internal::CaptureStderr();  // label count notice
  cfg.set_param("sample", image_file("f.png", 40, 30, 2) + "|-1|0|20|0|10|3");
  cfg.set_param("output_parameters", "2");
  testing::internal::GetCapturedStderr();
  zv::region_cropper cropper(cfg);
  ASSERT_EQ(cropper.output_parameters, 2);
  ASSERT_EQ(labels(cfg), std::vector<double>{3});
  rect_list rects;
  rects.rects.push_back(new CvRect{1, 2, 3, 4});
  std::vector<IplImage*>* got = nullptr;
  EXPECT_THROW(cropper.obtain_object_image(got, &rects.rects), std::out_of_range);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(rects.rects.size(), 1u);
  EXPECT_TRUE(same_rect(*rects.rects[0], {1, 2, 3, 4}));
  EXPECT_EQ(labels(cfg), std::vector<double>{3});
  EXPECT_EQ(cropper.label_index, 0);
}

TEST_F(Croppers, NegativeOfTwoClassesIsNotJittered) {
  configuration cfg;
  cfg.set_param("classes", "2");
  cfg.set_param("location_noise", "0.1");
  const std::string file = image_file("n.png", 40, 30, 2);
  cfg.set_param("sample", file + "|-1|0|40|0|30|0");  // the whole image
  cfg.set_param("sample", file + "|-1|5|25|5|25|0");
  cfg.set_param("sample", file + "|-1|5|25|5|25|1");
  zv::region_cropper cropper(cfg);
  const std::size_t expected_crops[] = {1, 1, 4};
  const CvRect boxes[] = {{0, 0, 40, 30}, {5, 5, 20, 20}, {5, 5, 20, 20}};
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    rect_list rects;
    batch_ptr batch = take(cropper, &rects.rects);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), expected_crops[s]);
    expect_crop_of((*batch)[0], boxes[s], 40, 30, 2);
  }
  EXPECT_EQ(labels(cfg), (std::vector<double>{0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(cropper.label_index, 6);
}

TEST_F(Croppers, TwoClassesWithoutLabelsWarnsOnceAndCutsWithoutLabels) {
  // Every configured sample carries a label; a list emptied by someone else and
  // a cropper given none stand for samples without labels.
  for (const bool null_list : {false, true}) {
    SCOPED_TRACE(null_list ? "no list" : "empty list");
    configuration cfg;
    cfg.set_param("classes", "2");
    cfg.set_param("location_noise", "0.1");
    const std::string file = image_file("u.png", 40, 30, 2);
    cfg.set_param("sample", file + "|-1|5|25|5|25|0");
    cfg.set_param("sample", file + "|-1|5|25|5|25|0");
    zv::region_cropper cropper(cfg);
    if (null_list)
      cropper.class_vector = nullptr;
    else
      cropper.class_vector->clear();
    testing::internal::CaptureStderr();
    for (int s = 0; s < 2; ++s) {
      batch_ptr batch = take(cropper, nullptr);
      ASSERT_TRUE(batch);
      EXPECT_EQ(batch->size(), 4u);  // not taken for a negative: jittered
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "region_cropper: two classes are configured but no sample carries labels (no "
              "class_vector); samples are cut without labels\n");
    // Nothing was copied into the configuration's list; the label index still
    // moves on past every crop handed out.
    EXPECT_EQ(labels(cfg).size(), null_list ? 2u : 0u);
    EXPECT_EQ(cropper.label_index, 8);
  }
}

TEST_F(Croppers, UpdateDetectorIsReportedAsNotImplementedByBoth) {
  configuration cfg;
  zv::region_cropper cropper(cfg);
  zv::dep_and_app_extractor pairs(cfg);
  zv_test::ImagePtr image(zv_test::constant_image(4, 4, 1, 7));
  IplImage* given = image.get();
  testing::internal::CaptureStderr();
  cropper.update_detector(given);
  pairs.update_detector(given);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "region_cropper::update_detector: function is not implemented for this extractor "
            "type\n"
            "dep_and_app_extractor::update_detector: function is not implemented for this "
            "extractor type\n");
  EXPECT_EQ(given, image.get());
}

TEST_F(Croppers, LiveModeIsRefusedByBoth) {
  configuration cfg;
  cfg.set_param("mode", "live");
  zv::region_cropper cropper(cfg);
  zv::dep_and_app_extractor pairs(cfg);
  std::vector<IplImage*>* got = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cropper.obtain_object_image(got, nullptr));
  EXPECT_FALSE(pairs.obtain_object_image(got, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "region_cropper style object extraction does not work in live mode\n"
            "dep_and_app_extractor style object extraction does not work in live mode\n");
  EXPECT_EQ(got, nullptr);
}

TEST_F(Croppers, DepthAndAppearancePairsInterleaveImagesButNotRectangles) {
  configuration cfg;
  cfg.set_param("location_noise", "0.5");
  // Appearance, depth, appearance, depth: each file tagged by its position.
  for (int i = 0; i < 4; ++i)
    cfg.set_param("sample", image_file("p" + std::to_string(i) + ".png", 40, 30, 10 + i) +
                                "|-1|4|14|2|12|" + std::to_string(i % 2));
  zv::dep_and_app_extractor pairs(cfg);
  const CvRect jittered[] = {{4, 2, 10, 10}, {9, 2, 10, 10}, {4, 7, 10, 10}, {9, 7, 10, 10}};
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    rect_list rects;
    batch_ptr batch = take(pairs, &rects.rects);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 8u);
    for (int i = 0; i < 4; ++i) {
      expect_crop_of((*batch)[2 * i], jittered[i], 40, 30, 10 + 2 * p);
      expect_crop_of((*batch)[2 * i + 1], jittered[i], 40, 30, 11 + 2 * p);
    }
    ASSERT_EQ(rects.rects.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(same_rect(*rects.rects[i], jittered[i % 4])) << i;
  }
  std::vector<IplImage*>* got = nullptr;
  EXPECT_FALSE(pairs.obtain_object_image(got, nullptr));
  EXPECT_EQ(labels(cfg), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(pairs.label_index, 2);
}

TEST_F(Croppers, DepthAndAppearanceCutsTheObjectOutByDepth) {
  // Depth: a near square (100) filling most of a far background (200).
  cv::Mat depth(20, 20, CV_8UC1, cv::Scalar(200));
  depth(cv::Rect(2, 2, 16, 16)).setTo(100);
  const std::string depth_file = path("d.png");
  ASSERT_TRUE(cv::imwrite(depth_file, depth));
  configuration cfg;
  cfg.set_param("dep_seg_thresh", "0.2");
  cfg.set_param("sample", image_file("a.png", 20, 20, 50) + "|-1|0|20|0|20|1");
  cfg.set_param("sample", depth_file + "|-1|0|20|0|20|1");
  zv::dep_and_app_extractor pairs(cfg);
  batch_ptr batch = take(pairs, nullptr);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  const IplImage* app = (*batch)[0];
  const IplImage* dep = (*batch)[1];
  EXPECT_EQ(app->nChannels, 3);
  EXPECT_EQ(dep->nChannels, 1);
  // Both carry the object's region; the far background is gone from both.
  ASSERT_NE(app->roi, nullptr);
  ASSERT_NE(dep->roi, nullptr);
  const cv::Mat whole_dep = zv::whole_image_mat(dep);
  EXPECT_EQ(cv::countNonZero(whole_dep == 200), 0);
  EXPECT_GT(cv::countNonZero(whole_dep == 100), 0);
}

// Known answers of the cut by depth, worked out by hand. The depth image holds
// an object at 100 (columns 8..17, rows 2..17), no depth (0) elsewhere and a
// far patch at 200 (columns 0..1, rows 18..19); the median depth is 100, so the
// band (80, 120] keeps the object. The appearance must be cleared wherever the
// depth is, then both images are recentred on the object's centre, searched in
// the region widened by x_search_expansion and y_search_expansion, and carry
// the object's region.
TEST_F(Croppers, DepthAndAppearanceClearsAppearanceWithTheDepthAndRecentresBoth) {
  struct cut_case {
    const char* name;
    const char* kernel;  // closing_kernel, "" for none
    const char* x_expansion;
    const char* y_expansion;
    bool hole;  // a far pixel at (12, 10) inside the object
    int width, height;  // of both images after recentring
    int shift_x, shift_y;  // where the original image lands in them
    CvRect roi;
  };
  const cut_case cases[] = {
      // Centre (12.5, 9.5) -> (12, 9): 2 * max(12, 20 - 12) by 2 * max(9, 20 - 9).
      {"whole image searched", "", "1", "1", false, 24, 22, 0, 2, {2, 1, 20, 20}},
      // Searched in columns 5..14 and rows 0..19 (the 30 rows clipped): centre
      // (11, 9.5) -> (11, 9). The closed mask fills the hole, so the appearance
      // keeps it and the centre stays; without the kernel it would be 10.99 ->
      // 10 and the images 20 wide. Swapped expansions would give 24 x 22.
      {"closed, narrowed in x, widened in y", "3|3|1|1|0|1", "0.5", "1.5", true, 22, 22, 0, 2,
       {1, 1, 20, 20}},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto object = [](int x, int y) { return x >= 8 && x <= 17 && y >= 2 && y <= 17; };
    const auto hole = [&](int x, int y) { return c.hole && x == 12 && y == 10; };
    cv::Mat depth(20, 20, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        depth.at<uchar>(y, x) = hole(x, y) ? 200 : object(x, y) ? 100 : (x < 2 && y >= 18) ? 200 : 0;
    const std::string depth_file = path("d.png");
    ASSERT_TRUE(cv::imwrite(depth_file, depth));
    configuration cfg;
    cfg.set_param("dep_seg_thresh", "0.2");
    if (*c.kernel) cfg.set_param("closing_kernel", c.kernel);
    cfg.set_param("x_search_expansion", c.x_expansion);
    cfg.set_param("y_search_expansion", c.y_expansion);
    cfg.set_param("sample", image_file("a.png", 20, 20, 50) + "|-1|0|20|0|20|1");
    cfg.set_param("sample", depth_file + "|-1|0|20|0|20|1");
    zv::dep_and_app_extractor pairs(cfg);
    batch_ptr batch = take(pairs, nullptr);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 2u);
    const IplImage* app = (*batch)[0];
    const IplImage* dep = (*batch)[1];
    for (const IplImage* image : {app, dep}) {
      ASSERT_EQ(image->width, c.width);
      ASSERT_EQ(image->height, c.height);
      ASSERT_NE(image->roi, nullptr);
      EXPECT_TRUE(same_rect(cvGetImageROI(image), c.roi))
          << zv_test::rect_text(cvGetImageROI(image));
    }
    int wrong_app = 0, wrong_dep = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int ox = x - c.shift_x, oy = y - c.shift_y;  // in the original images
        const bool kept = object(ox, oy);  // the hole too when closed
        for (int ch = 0; ch < 3; ++ch) {
          const int source[3] = {ox, oy, 50};
          wrong_app += zv_test::value_at(app, x, y, ch) != (kept ? source[ch] : 0);
        }
        wrong_dep += zv_test::value_at(dep, x, y, 0) != (kept && !hole(ox, oy) ? 100 : 0);
      }
    EXPECT_EQ(wrong_app, 0);
    EXPECT_EQ(wrong_dep, 0);
  }
}

TEST_F(Croppers, DepthAndAppearanceWithOddSampleCountRunsOut) {
  configuration cfg;
  for (int i = 0; i < 3; ++i)
    cfg.set_param("sample",
                  image_file("o" + std::to_string(i) + ".png", 20, 20, i) + "|-1|0|10|0|10|1");
  zv::dep_and_app_extractor pairs(cfg);
  batch_ptr first = take(pairs, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  std::vector<IplImage*>* got = nullptr;
  // The third sample is cut, finds no partner and is released.
  EXPECT_FALSE(pairs.obtain_object_image(got, nullptr));
  EXPECT_EQ(got, nullptr);
}

TEST_F(Croppers, FactoryBuildsCroppersAloneAndInsideMultiView) {
  const struct {
    const char* type;
    const char* viewpoints;  // "" when not given
    bool inner;
    const char* expected;
  } rows[] = {
      {"region_cropper", "", false, "region_cropper"},
      {"dep_and_app_extractor", "", false, "dep_and_app_extractor"},
      {"region_cropper", "2", false, "multiview_extractor"},
      {"region_cropper", "2", true, "region_cropper"},
      {"dep_and_app_extractor", "2", true, "dep_and_app_extractor"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.viewpoints + (row.inner ? " inner" : ""));
    configuration cfg;
    cfg.set_param("object_extractor", row.type);
    if (*row.viewpoints) cfg.set_param("num_viewpoints", row.viewpoints);
    std::unique_ptr<zv::object_extractor> made(zv::create_extractor(cfg, row.inner));
    const zv::object_extractor* e = made.get();
    const std::string kind = dynamic_cast<const zv::multiview_extractor*>(e) ? "multiview_extractor"
                             : dynamic_cast<const zv::dep_and_app_extractor*>(e)
                                 ? "dep_and_app_extractor"
                             : dynamic_cast<const zv::region_cropper*>(e) ? "region_cropper"
                                                                          : "other";
    EXPECT_EQ(kind, row.expected);
  }
}

TEST_F(Croppers, MultiViewGathersOneCropPerCamera) {
  configuration cfg;
  cfg.set_param("object_extractor", "region_cropper");
  cfg.set_param("num_viewpoints", "2");
  cfg.set_param("sample", image_file("l.png", 30, 20, 1) + "|-1|0|10|0|10|1");
  cfg.set_param("sample", image_file("r.png", 30, 20, 2) + "|-1|5|15|5|15|1");
  std::unique_ptr<zv::object_extractor> views(zv::create_extractor(cfg, false));
  rect_list rects;
  batch_ptr batch = take(*views, &rects.rects);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  expect_crop_of((*batch)[0], {0, 0, 10, 10}, 30, 20, 1);
  expect_crop_of((*batch)[1], {5, 5, 10, 10}, 30, 20, 2);
  EXPECT_EQ(rects.rects.size(), 2u);
}

}  // namespace
