#include "zv_core/image_utils.h"

#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// An owned IplImage released at scope exit (the pointer may be replaced).
struct Image {
  IplImage* p;
  Image(int w, int h, int depth = IPL_DEPTH_8U, int channels = 1, double fill = 0)
      : p(cvCreateImage(cvSize(w, h), depth, channels)) {
    zv::cv_compat::as_whole_mat(p).setTo(cv::Scalar::all(fill));
  }
  ~Image() { cvReleaseImage(&p); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  uchar& at(int x, int y, int c = 0) {
    return reinterpret_cast<uchar*>(p->imageData + y * p->widthStep)[x * p->nChannels + c];
  }
};

struct Kernel {
  IplConvKernel* p = cvCreateStructuringElementEx(3, 3, 1, 1, CV_SHAPE_RECT);
  ~Kernel() { cvReleaseStructuringElement(&p); }
};

std::string stderr_of(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST(ImageUtils, CombineDepthMapsReplacesValuesAbove240) {
  Image a(3, 1), b(3, 1);
  const uchar a_values[] = {240, 241, 241}, b_values[] = {7, 240, 241}, expected[] = {240, 240, 255};
  for (int x = 0; x < 3; ++x) {
    a.at(x, 0) = a_values[x];
    b.at(x, 0) = b_values[x];
  }
  zv::combine_depth_maps(a.p, b.p);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(a.at(x, 0), expected[x]) << x;

  Image wide(4, 1, IPL_DEPTH_8U, 1, 250);
  EXPECT_EQ(stderr_of([&] { zv::combine_depth_maps(wide.p, b.p); }),
            "The 2 depth maps to be combined do not match: widths=4,3 heights=1,1 depths=8,8 "
            "nChannels=1,1\n");
  EXPECT_EQ(wide.at(0, 0), 250);

  Image deep_a(3, 1, IPL_DEPTH_16U), deep_b(3, 1, IPL_DEPTH_16U);
  EXPECT_THROW(zv::combine_depth_maps(deep_a.p, deep_b.p), zv::exception_l);
}

TEST(ImageUtils, BinaryConvertThresholdsEveryByte) {
  Image image(4, 1, IPL_DEPTH_8U, 2);
  const uchar values[] = {0, 1, 2, 255, 3, 0, 9, 2};
  for (int i = 0; i < 8; ++i) image.at(i / 2, 0, i % 2) = values[i];
  zv::binary_image_convert(image.p, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(image.at(i / 2, 0, i % 2), values[i] >= 2 ? 255 : 0);

  Image deep(2, 2, IPL_DEPTH_16U, 1, 5);
  EXPECT_NE(stderr_of([&] { zv::binary_image_convert(deep.p, 1); }).find("not 8 bit"),
            std::string::npos);
  EXPECT_EQ(cv::countNonZero(zv::cv_compat::as_mat(deep.p)), 4);
}

TEST(ImageUtils, ThresholdImagePairKeepsBandAboveLowerUpToUpper) {
  Image depth(4, 1), appearance(5, 2, IPL_DEPTH_8U, 3, 100);
  const uchar d[] = {0, 10, 20, 21};
  for (int x = 0; x < 4; ++x) depth.at(x, 0) = d[x];
  zv::threshold_image_pair(20, -5, appearance.p, depth.p, nullptr, 1);
  const uchar kept_depth[] = {0, 10, 20, 0};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(depth.at(x, 0), kept_depth[x]) << x;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(appearance.at(x, 0, c), kept_depth[x] ? 100 : 0) << x;
  }
  EXPECT_EQ(appearance.at(4, 0), 100);  // beyond the depth image
  EXPECT_EQ(appearance.at(0, 1), 100);

  zv::threshold_image_pair(20, 10, appearance.p, depth.p, nullptr, 1);
  EXPECT_EQ(depth.at(1, 0), 0);  // equal to lower: removed
  EXPECT_EQ(depth.at(2, 0), 20);
}

TEST(ImageUtils, ThresholdImagePairClosesMaskWithKernel) {
  Image depth(7, 7, IPL_DEPTH_8U, 1, 50), appearance(7, 7, IPL_DEPTH_8U, 1, 9);
  depth.at(3, 3) = 0;  // a hole the closing fills
  Kernel kernel;
  zv::threshold_image_pair(60, 40, appearance.p, depth.p, kernel.p, 1);
  EXPECT_EQ(depth.at(3, 3), 0);
  EXPECT_EQ(appearance.at(3, 3), 9);
}

TEST(ImageUtils, ThresholdImagePairRefusesBadImages) {
  Image depth(4, 4), small_appearance(3, 4, IPL_DEPTH_8U, 3), appearance(4, 4);
  EXPECT_THROW(zv::threshold_image_pair(10, 0, small_appearance.p, depth.p, nullptr, 1),
               zv::exception_l);
  Image deep(4, 4, IPL_DEPTH_16U);
  EXPECT_THROW(zv::threshold_image_pair(10, 0, appearance.p, deep.p, nullptr, 1),
               zv::exception_l);
  Image colour_depth(4, 4, IPL_DEPTH_8U, 3, 200);
  EXPECT_EQ(stderr_of([&] {
              zv::threshold_image_pair(10, 0, appearance.p, colour_depth.p, nullptr, 1);
            }),
            "depth image used for thresholding has 3 channels. Function only works for single "
            "channel\napp image passed had 1 channels.\n");
  EXPECT_EQ(colour_depth.at(0, 0), 200);
}

TEST(ImageUtils, MedianTakesUpperMiddleOfRoi) {
  Image image(4, 2);
  const uchar values[] = {3, 1, 4, 2};
  for (int x = 0; x < 4; ++x) image.at(x, 1) = values[x];
  cvSetImageROI(image.p, cvRect(0, 1, 4, 1));
  EXPECT_EQ(zv::image_median(image.p, false), 3);
  image.at(0, 1) = 0;
  image.at(1, 1) = 255;
  EXPECT_EQ(zv::image_median(image.p, true), 0);  // two usable values
  cvResetImageROI(image.p);
  EXPECT_EQ(zv::image_median(image.p, false), 0);  // mostly zeros
  EXPECT_NE(image.p->roi, nullptr);                // whole-image ROI left set
  Image deep(2, 2, IPL_DEPTH_32F);
  EXPECT_THROW(zv::image_median(deep.p, false), zv::exception_l);
}

TEST(ImageUtils, FindObjectCenterAveragesNonZeroPixelsInRoi) {
  Image image(10, 8);
  int x = -1, y = -1;
  cvSetImageROI(image.p, cvRect(2, 2, 5, 4));
  zv::find_object_center(x, y, image.p, nullptr, 1);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 4);
  image.at(3, 3) = 7;
  image.at(6, 4) = 1;
  image.at(9, 7) = 255;  // outside the ROI
  zv::find_object_center(x, y, image.p, nullptr, 1);
  EXPECT_EQ(x, 4);  // (3 + 6) / 2
  EXPECT_EQ(y, 3);  // (3 + 4) / 2
}

TEST(ImageUtils, RecenterImagePutsPointAtCentre) {
  Image image(10, 6);
  image.at(0, 0) = 77;
  image.at(9, 5) = 88;
  cvSetImageROI(image.p, cvRect(1, 1, 2, 2));
  zv::recenter_image(0, 0, image.p);
  ASSERT_EQ(image.p->width, 20);
  ASSERT_EQ(image.p->height, 12);
  EXPECT_EQ(image.p->roi, nullptr);
  EXPECT_EQ(image.at(10, 6), 77);
  EXPECT_EQ(image.at(19, 11), 88);
  EXPECT_EQ(cv::countNonZero(zv::cv_compat::as_mat(image.p)), 2);
}

TEST(ImageUtils, SegmentAndRecentreCutsObjectByMedianDepth) {
  Image depth(20, 10), appearance(20, 10, IPL_DEPTH_8U, 3, 50);
  for (int y = 2; y < 6; ++y)
    for (int x = 12; x < 16; ++x) depth.at(x, y) = 100;
  depth.at(15, 5) = 200;  // outside the band of 100 +- 20 %
  zv::segment_and_recentre(appearance.p, depth.p, 0.2, 1.0, 1.0, nullptr, 1, 0);
  // The median of the non-extreme bytes of the whole image is 100; the object's
  // centre (13, 3) moves to the centre of a 26 x 14 image, shifted by (0, 4).
  ASSERT_EQ(depth.p->width, 26);
  ASSERT_EQ(depth.p->height, 14);
  EXPECT_EQ(appearance.p->width, 26);
  EXPECT_EQ(depth.at(13, 7), 100);
  EXPECT_EQ(depth.at(15, 9), 0);  // the removed 200
  EXPECT_EQ(appearance.at(15, 9), 0);
  EXPECT_EQ(appearance.at(0, 4), 0);  // no depth there
  EXPECT_EQ(appearance.at(13, 7, 2), 50);
  const CvRect roi = cvGetImageROI(appearance.p);
  EXPECT_EQ(roi.x, 3);
  EXPECT_EQ(roi.y, 2);
  EXPECT_EQ(roi.width, 20);
  EXPECT_EQ(roi.height, 10);

  Image deep(8, 8, IPL_DEPTH_16U, 1, 100), colour(8, 8, IPL_DEPTH_8U, 3);
  IplImage* const before = deep.p;
  EXPECT_THROW(zv::segment_and_recentre(colour.p, deep.p, 0.2, 1, 1, nullptr, 1, 100),
               zv::exception_l);
  EXPECT_EQ(deep.p, before);
  EXPECT_EQ(deep.p->roi, nullptr);
}

struct RegionCase {
  CvRect source, target;
  CvRect clipped_source, clipped_target;
};

class ImageRegionCopy : public testing::TestWithParam<RegionCase> {};

TEST_P(ImageRegionCopy, ClipsBothRectanglesAndCopies) {
  Image source(20, 10), target(12, 8, IPL_DEPTH_8U, 1, 9);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) source.at(x, y) = static_cast<uchar>(1 + x + 20 * y);
  RegionCase c = GetParam();
  zv::image_region_copy(source.p, target.p, c.source, c.target);
  auto same = [](CvRect a, CvRect b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  EXPECT_TRUE(same(c.source, c.clipped_source));
  EXPECT_TRUE(same(c.target, c.clipped_target));
  EXPECT_TRUE(same(cvGetImageROI(target.p), c.clipped_target));
  cvResetImageROI(target.p);
  int copied = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const CvRect& t = c.clipped_target;
      if (x >= t.x && x < t.x + t.width && y >= t.y && y < t.y + t.height) {
        EXPECT_EQ(target.at(x, y),
                  source.at(c.clipped_source.x + x - t.x, c.clipped_source.y + y - t.y));
        ++copied;
      } else {
        EXPECT_EQ(target.at(x, y), 0);
      }
    }
  EXPECT_EQ(copied, c.clipped_target.width * c.clipped_target.height);
}

INSTANTIATE_TEST_SUITE_P(
    Clipping, ImageRegionCopy,
    testing::Values(RegionCase{{2, 1, 4, 3}, {5, 4, 4, 3}, {2, 1, 4, 3}, {5, 4, 4, 3}},
                    RegionCase{{-5, 0, 8, 4}, {0, 0, 8, 4}, {0, 0, 3, 4}, {5, 0, 3, 4}},
                    RegionCase{{0, 0, 8, 4}, {-5, 0, 8, 4}, {5, 0, 3, 4}, {0, 0, 3, 4}},
                    RegionCase{{16, 8, 8, 8}, {0, 0, 8, 8}, {16, 8, 4, 2}, {0, 0, 4, 2}},
                    RegionCase{{0, 0, 10, 10}, {6, 5, 10, 10}, {0, 0, 6, 3}, {6, 5, 6, 3}},
                    RegionCase{{-2, -3, 6, 6}, {-5, 0, 6, 6}, {3, 0, 1, 3}, {0, 3, 1, 3}}));

TEST(ImageUtils, RegionCopyRefusesRegionBeyondSource) {
  Image source(20, 10), target(4, 4);
  CvRect s = cvRect(21, 0, 2, 2), t = cvRect(0, 0, 2, 2);
  try {
    zv::image_region_copy(source.p, target.p, s, t);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "image_region_copy() : Region  (21,0,2,2)  is completely outside input image "
                 "(20,10,8,1)\n");
  }
}

TEST(ImageUtils, TitleWarnsWhenLargerThanImage) {
  cv::Mat big(100, 400, CV_8UC3, cv::Scalar::all(0)), small(10, 10, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(stderr_of([&] {
              zv::image_title(big, "title", cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 255, 255));
            }),
            "");
  EXPECT_GT(cv::countNonZero(big.reshape(1)), 0);
  const std::string warning = stderr_of([&] {
    zv::image_title(small, "title", cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 255, 255));
  });
  EXPECT_EQ(warning.rfind("Warning: in image_utils::image_title() : title has size of (", 0), 0u);
  EXPECT_NE(warning.find(" but image only has size of (10,10)\n"), std::string::npos);
}

TEST(ImageUtils, PyramidSmoothsEveryLevelFromOriginals) {
  Image a(16, 12), b(9, 7, IPL_DEPTH_8U, 3);
  cv::randu(zv::cv_compat::as_mat(a.p), 0, 255);
  cv::randu(zv::cv_compat::as_mat(b.p), 0, 255);
  std::vector<IplImage*> images{a.p, b.p};
  std::vector<std::vector<IplImage*>*> pyramid;
  zv::create_image_pyramid(&images, &pyramid, 2, 4.0);
  ASSERT_EQ(pyramid.size(), 3u);
  const double sigmas[] = {0, 1, 2};
  for (size_t level = 0; level < 3; ++level) {
    ASSERT_EQ(pyramid[level]->size(), 2u);
    for (size_t j = 0; j < 2; ++j) {
      const cv::Mat input = zv::cv_compat::as_mat(images[j]);
      cv::Mat expected = input.clone();
      if (level > 0)
        cv::GaussianBlur(input, expected, cv::Size(0, 0), sigmas[level], 0, cv::BORDER_REPLICATE);
      const cv::Mat got = zv::cv_compat::as_mat((*pyramid[level])[j]);
      EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << level << " " << j;
    }
  }
  for (auto* level : pyramid) {
    for (IplImage* image : *level) cvReleaseImage(&image);
    delete level;
  }
}

TEST(ImageUtils, IntegralImageSumsInclusiveAndRegionsExcludeTopLeft) {
  Image image(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) image.at(x, y) = static_cast<uchar>(1 + x + 4 * y);
  cvSetImageROI(image.p, cvRect(1, 1, 1, 1));  // ignored: the whole buffer is summed
  std::unique_ptr<zv::matrix<double>> integral(zv::create_integral_image(image.p));
  ASSERT_NE(integral, nullptr);
  ASSERT_EQ(integral->rows(), 4u);  // one row per image column
  ASSERT_EQ(integral->cols(), 3u);
  EXPECT_EQ(integral->get(0, 0), 1);
  EXPECT_EQ(integral->get(3, 0), 1 + 2 + 3 + 4);
  EXPECT_EQ(integral->get(3, 2), 78);
  for (int y = 1; y < 3; ++y)
    for (int x = 1; x < 4; ++x)
      EXPECT_EQ(zv::region_contents(integral.get(), y - 1, x - 1, y, x), image.at(x, y));
  EXPECT_EQ(zv::region_contents(integral.get(), 0, 0, 2, 3), (6 + 7 + 8) + (10 + 11 + 12));
  EXPECT_THROW(zv::region_contents(integral.get(), -1, 0, 1, 1), zv::exception_l);

  Image colour(4, 3, IPL_DEPTH_8U, 3);
  zv::matrix<double>* none = nullptr;
  EXPECT_EQ(stderr_of([&] { none = zv::create_integral_image(colour.p); }),
            "Error image input to integral image creator has 3 and should only have 1.\n");
  EXPECT_EQ(none, nullptr);
  Image deep(4, 3, IPL_DEPTH_16U);
  EXPECT_THROW(zv::create_integral_image(deep.p), zv::exception_l);
}

TEST(ImageUtils, SignedByteImagesAreReadAsUnsignedBytes) {
  Image depth(3, 1, IPL_DEPTH_8S), appearance(3, 1, IPL_DEPTH_8U, 1, 9);
  const uchar d[] = {100, 200, 250};
  for (int x = 0; x < 3; ++x) depth.at(x, 0) = d[x];
  zv::threshold_image_pair(250, 150, appearance.p, depth.p, nullptr, 1);
  const uchar kept[] = {0, 200, 250};
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(depth.at(x, 0), kept[x]) << x;
    EXPECT_EQ(appearance.at(x, 0), kept[x] ? 9 : 0) << x;
  }
  std::unique_ptr<zv::matrix<double>> integral(zv::create_integral_image(depth.p));
  ASSERT_NE(integral, nullptr);
  EXPECT_EQ(integral->get(2, 0), 450);
}

// The byte-reading functions refuse a 16-bit image by name before touching
// anything: the image keeps its pixels, its buffer and its (absent) region.
TEST(ImageUtils, SixteenBitImagesAreRefusedUnchanged) {
  int x = -1, y = -1, size = -1;
  Kernel kernel;
  const struct {
    const char* operation;
    std::function<void(IplImage*&, IplImage*&)> call;  // (16-bit image, 8-bit colour image)
  } rows[] = {
      {"combine_depth_maps()", [](IplImage*& deep, IplImage*&) {
         Image other(8, 6, IPL_DEPTH_16U, 1, 3);
         zv::combine_depth_maps(deep, other.p);
       }},
      {"find_object_center()",
       [&](IplImage*& deep, IplImage*&) { zv::find_object_center(x, y, deep, kernel.p, 1); }},
      {"threshold_image_pair()",
       [&](IplImage*& deep, IplImage*& colour) {
         zv::threshold_image_pair(200, 10, colour, deep, kernel.p, 1);
       }},
      {"image_median()", [](IplImage*& deep, IplImage*&) { zv::image_median(deep, true); }},
      {"segment_and_recentre()",
       [&](IplImage*& deep, IplImage*& colour) {
         zv::segment_and_recentre(colour, deep, 0.2, 1.5, 1.5, kernel.p, 1, 0);
       }},
      {"create_integral_image()",
       [](IplImage*& deep, IplImage*&) { delete zv::create_integral_image(deep); }},
      {"centre_surround_check()",
       [&](IplImage*& deep, IplImage*&) { zv::centre_surround_check(deep, 1.0, size, x, y, 2, 1.5); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    Image deep(8, 6, IPL_DEPTH_16U, 1), colour(8, 6, IPL_DEPTH_8U, 3, 77);
    cv::Mat values = zv::cv_compat::as_whole_mat(deep.p);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c) values.at<unsigned short>(r, c) = static_cast<unsigned short>(300 * r + 7 * c);
    const cv::Mat before = values.clone();
    IplImage* const deep_before = deep.p;
    IplImage* const colour_before = colour.p;
    EXPECT_RAISES(row.call(deep.p, colour.p),
                  std::string(row.operation) + " : image has depth 16 but only 8-bit images can be read");
    ASSERT_EQ(deep.p, deep_before);
    EXPECT_EQ(colour.p, colour_before);
    EXPECT_EQ(deep.p->roi, nullptr);
    EXPECT_EQ(cv::norm(zv::cv_compat::as_whole_mat(deep.p), before, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(zv::cv_compat::as_whole_mat(colour.p).reshape(1) != 77), 0);
  }
}

TEST(ImageUtils, CentreSurroundFindsIsolatedSquare) {
  Image image(40, 40);
  for (int y = 15; y < 25; ++y)
    for (int x = 15; x < 25; ++x) image.at(x, y) = 3;
  int size = -1, x = -1, y = -1;
  zv::centre_surround_check(image.p, 1.0, size, x, y, 6, 1.2);
  // The box reported at (x, y) covers columns x + 1 .. x + size.
  EXPECT_EQ(size, 10);
  EXPECT_EQ(x, 14);
  EXPECT_EQ(y, 14);

  zv::centre_surround_check(image.p, 1.0, size, x, y, 40, 1.2);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_THROW(zv::centre_surround_check(image.p, 1.0, size, x, y, 6, 1.0), zv::exception_l);
  EXPECT_THROW(zv::centre_surround_check(image.p, 1.0, size, x, y, 0, 2.0), zv::exception_l);
}

}  // namespace
