#include "zv_core/image_utils.h"

#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

cv::Mat filled(int rows, int cols, uchar value) {
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(value));
}

// True when `region` of `image` is all `value`.
bool all_of(const cv::Mat& image, cv::Rect region, uchar value) {
  cv::Mat diff;
  cv::absdiff(image(region), cv::Scalar::all(value), diff);
  return cv::countNonZero(diff.reshape(1)) == 0;
}

TEST(ImageMosaic, PairLayoutsPlaceImagesAndCentre) {
  const cv::Mat a = filled(2, 8, 10), b = filled(2, 4, 20);
  const cv::Mat on_top = zv::join_images_on_top(a, b, true, false);
  ASSERT_EQ(on_top.size(), cv::Size(8, 4));
  EXPECT_TRUE(all_of(on_top, cv::Rect(0, 0, 8, 2), 10));
  EXPECT_TRUE(all_of(on_top, cv::Rect(2, 2, 4, 2), 20));
  EXPECT_TRUE(all_of(on_top, cv::Rect(0, 2, 2, 2), 0));

  const cv::Mat tall = filled(6, 3, 30);
  const cv::Mat beside = zv::join_images_side_by_side(a, tall, false, false);
  ASSERT_EQ(beside.size(), cv::Size(11, 6));
  EXPECT_TRUE(all_of(beside, cv::Rect(0, 0, 8, 2), 10));
  EXPECT_TRUE(all_of(beside, cv::Rect(0, 2, 8, 4), 0));
  EXPECT_TRUE(all_of(beside, cv::Rect(8, 0, 3, 6), 30));
  const cv::Mat centred = zv::join_images_side_by_side(a, tall, true, false);
  EXPECT_TRUE(all_of(centred, cv::Rect(0, 2, 8, 2), 10));
}

TEST(ImageMosaic, JoinImagesPicksSmallerCanvasAndTiesGoOnTop) {
  const cv::Mat square = filled(100, 100, 1);
  EXPECT_EQ(zv::join_images(square, square, false, false).size(), cv::Size(200, 100));
  // rows x cols 40 x 30 pairs: beside needs a 45 x 60 canvas, on top 80 x 106.
  EXPECT_EQ(zv::join_images(filled(40, 30, 1), filled(40, 30, 1), false, false).size(),
            cv::Size(60, 40));
  // 1 x 4 pairs: beside needs 6 x 8, on top 3 x 4.
  EXPECT_EQ(zv::join_images(filled(1, 4, 1), filled(1, 4, 1), false, false).size(),
            cv::Size(4, 2));
  // 3 x 4 pairs: both need a 6 x 8 canvas; the tie goes on top.
  EXPECT_EQ(zv::join_images(filled(3, 4, 1), filled(3, 4, 1), false, false).size(),
            cv::Size(4, 6));
}

TEST(ImageMosaic, ConvertResLetterboxesTo43ThenScales) {
  cv::Mat image = filled(100, 100, 200);
  zv::convert_res(image, 80, 60);
  ASSERT_EQ(image.size(), cv::Size(80, 60));
  EXPECT_EQ(image.type(), CV_8UC3);
  // The image spans columns 16..115 of the 133-column canvas: 9.6..69.2 scaled.
  EXPECT_TRUE(all_of(image, cv::Rect(0, 0, 9, 60), 0));
  EXPECT_TRUE(all_of(image, cv::Rect(11, 0, 58, 60), 200));
  EXPECT_TRUE(all_of(image, cv::Rect(71, 0, 9, 60), 0));

  const cv::Mat joined = zv::join_images_side_by_side(filled(10, 10, 5), filled(10, 10, 5),
                                                      false, true);
  EXPECT_EQ(joined.size(), cv::Size(20, 15));  // padded to 4:3, not scaled
  EXPECT_TRUE(all_of(joined, cv::Rect(0, 2, 20, 10), 5));
}

TEST(ImageMosaic, UnorderedJoinsPairsAndLetterboxesLastPass) {
  const cv::Mat one = filled(10, 10, 7);
  const cv::Mat single = zv::join_images_unordered({one}, false, true);
  EXPECT_EQ(single.data, one.data);

  const cv::Mat three = zv::join_images_unordered({one, one, one}, false, false);
  // First pass: the pair side by side (10 x 20), the third carried; then on top.
  EXPECT_EQ(three.size(), cv::Size(20, 20));
  EXPECT_TRUE(all_of(three, cv::Rect(0, 10, 10, 10), 7));
  EXPECT_TRUE(all_of(three, cv::Rect(10, 10, 10, 10), 0));
  EXPECT_EQ(zv::join_images_unordered({one, one, one}, false, true).size(), cv::Size(26, 20));
  EXPECT_THROW(zv::join_images_unordered({}, false, false), zv::exception_l);
}

TEST(ImageMosaic, OrderedGridClosestTo43) {
  const cv::Mat sq = filled(10, 10, 3);
  EXPECT_TRUE(zv::join_images_ordered({sq}, false, false).empty());
  EXPECT_TRUE(zv::join_images_ordered({}, false, false).empty());

  const cv::Mat four = zv::join_images_ordered({sq, sq, sq, sq}, false, false);
  ASSERT_EQ(four.size(), cv::Size(30, 20));  // three columns win
  EXPECT_TRUE(all_of(four, cv::Rect(0, 10, 10, 10), 3));
  EXPECT_TRUE(all_of(four, cv::Rect(10, 10, 20, 10), 0));

  const cv::Mat three = zv::join_images_ordered({sq, sq, sq}, false, false);
  EXPECT_EQ(three.size(), cv::Size(20, 20));
  EXPECT_EQ(zv::join_images_ordered({sq, sq, sq}, false, true).size(), cv::Size(26, 20));
}

TEST(ImageMosaic, OrderedRefusesRowsThatDoNotLineUp) {
  // Two columns win; column 0 is widest in row 1, column 1 in row 0.
  const std::vector<cv::Mat> images{filled(10, 1, 1), filled(10, 10, 1), filled(10, 10, 1)};
  try {
    zv::join_images_ordered(images, false, false);
    FAIL();
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(e.level, 1);
    EXPECT_NE(std::string(e.what()).find(
                  "Details: Resultant image size was (11,20) but expected (20,20)\n"),
              std::string::npos);
  }
}

TEST(ImageMosaic, OrderedRefusesImagesWithoutUsableGrid) {
  // Empty images score 0 / 0 and very flat ones stay above the starting score:
  // no grid is chosen.
  const std::vector<std::vector<cv::Mat>> cases = {
      {cv::Mat(), cv::Mat()}, {filled(1, 300000, 1), filled(1, 300000, 1)}};
  for (const auto& images : cases) {
    try {
      zv::join_images_ordered(images, false, false);
      ADD_FAILURE() << "no refusal for " << images[0].size();
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(e.level, 1);
      EXPECT_NE(std::string(e.what()).find("Details: join_images_ordered() : no grid of 1 to 1 "
                                           "columns has a usable width to height ratio"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(ImageMosaic, RefusesImagesThatAreNotColour) {
  const cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(1));
  EXPECT_THROW(zv::join_images_on_top(grey, filled(4, 4, 1), false, false), zv::exception_l);
  EXPECT_THROW(zv::join_images_ordered({grey, grey}, false, false), zv::exception_l);
}

}  // namespace
