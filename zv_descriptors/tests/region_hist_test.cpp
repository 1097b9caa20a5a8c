/*
 * Checks the histograms of rectangular regions in label images against slow reference counts. The
 * LBP half fills a histogram from one rectangle, or moves an existing one from an old rectangle to
 * a new one, and compares it with brute_count, which pools the channels. The integral half builds
 * one table per image and compares region_hist with brute_blocks, which keeps a separate block of
 * bins per channel, once the counts are scaled to a sum of 1. Random images and walks come from
 * fixed seeds, so a failure repeats. The threaded tests do the same work first alone, then
 * concurrently, and demand identical values.
 */
#include "zv_descriptors/Integral_histogram.h"
#include "zv_descriptors/lbp_hist_generator.h"

#include "descriptor_test_support.h"
#include "zv_core/tests/test_support.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

namespace zv {
namespace {

using zv_test::ImagePtr;
using zv_test::ipl_of;
using zv_test::values_of;

cv::Mat labels(int rows, int cols, int channels, int below, int seed) {
  cv::Mat image(rows, cols, CV_8UC(channels));
  cv::RNG rng(seed);
  // The upper bound is exclusive: below = 10 gives labels 0 to 9, which just fit a histogram of 10
  // bins.
  rng.fill(image, cv::RNG::UNIFORM, 0, below);
  return image;
}

// Counts of every channel's label over the in-image pixels of r.
std::vector<double> brute_count(const cv::Mat& image, const CvRect& r, int bins) {
  std::vector<double> counts(static_cast<size_t>(bins), 0.0);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      // Pixels outside count for nothing, so a rectangle wholly outside the image, or one of zero
      // width or height, expects 0 in every bin.
      if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) continue;
      // The channels add to the same bins: a 2x2 region of a 3-channel image gives a total count
      // of 12.
      for (int c = 0; c < image.channels(); ++c) counts[image.ptr<uchar>(y)[x * image.channels() + c]] += 1;
    }
  return counts;
}

TEST(LbpRegion, EveryRectangleEqualsABruteForceCount) {
  for (int channels : {1, 3}) {
    const cv::Mat mat = labels(6, 7, channels, 10, channels);
    ImagePtr image = ipl_of(mat);
    int rectangles = 0;
    // The image is 7 wide and 6 high. Rectangles start up to 2 pixels before it and end up to 3
    // past it, so every edge is crossed, and empty ones are included. That makes 85 x 72 = 6120
    // rectangles per image; the check on the total guards against bounds that leave the loops
    // nearly empty.
    for (int y = -2; y <= 6; ++y)
      for (int x = -2; x <= 7; ++x)
        for (int h = 0; h <= 9 - y; ++h)
          for (int w = 0; w <= 10 - x; ++w) {
            CvRect r = cvRect(x, y, w, h);
            feature_vector hist(10);
            lbp_hist_from_lbp_image_region(image.get(), &r, hist);
            ASSERT_EQ(values_of(hist), brute_count(mat, r, 10)) << x << "," << y << " " << w << "x" << h;
            ++rectangles;
          }
    EXPECT_GT(rectangles, 1000);
  }
}

// The histogram is carried through all 400 steps without a refill, so each update builds on the
// result of the one before it, and the recount after each step shows the first one that goes
// wrong.
TEST(LbpRegion, IncrementalUpdatesEqualARecountAlongRandomWalks) {
  std::mt19937 random(11);
  for (int channels : {1, 3}) {
    const cv::Mat mat = labels(60, 80, channels, 59, 20 + channels);
    ImagePtr image = ipl_of(mat);
    CvRect old_rect = cvRect(10, 10, 16, 32);
    feature_vector hist(59);
    lbp_hist_from_lbp_image_region(image.get(), &old_rect, hist);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int step = 0; step < 400; ++step) {
      CvRect new_rect = old_rect;
      switch (pick(0, 3)) {
        case 0:  // small moves: the incremental path
          new_rect.x += pick(-3, 3);
          new_rect.y += pick(-3, 3);
          break;
        case 1:  // a jump anywhere, partly outside allowed
          new_rect.x = pick(-20, 90);
          new_rect.y = pick(-20, 70);
          break;
        case 2:  // a size change
          // The lower limit of 1 keeps repeated shrinking from producing an empty or negative
          // window.
          new_rect.width = std::max(1, new_rect.width + pick(-4, 4));
          new_rect.height = std::max(1, new_rect.height + pick(-4, 4));
          break;
        default:  // a step down of 8 rows
          // Repeated steps down can carry the window off the bottom of the image; the jumps of
          // case 1 can bring it back.
          new_rect.y += 8;
          break;
      }
      // The update takes old_rect as the region that hist counts at this moment, so it must be
      // exactly the rectangle of the previous step. For that reason old_rect is replaced only
      // after the update has used it.
      update_lbp_image_region_hist(image.get(), &new_rect, &old_rect, hist);
      ASSERT_EQ(values_of(hist), brute_count(mat, new_rect, 59))
          << "step " << step << " to " << new_rect.x << "," << new_rect.y << " " << new_rect.width << "x"
          << new_rect.height;
      old_rect = new_rect;
    }
  }
}

TEST(LbpRegion, RefusedDepthsAndLabels) {
  const std::string message =
      "lbp_hist_from_lbp_image_region only works with lbp images with a depth of 8 (meaning 8 sample lbps).\n";
  ImagePtr wide = ipl_of(cv::Mat(8, 8, CV_16UC1, cv::Scalar(3)));
  CvRect r = cvRect(0, 0, 4, 4), moved = cvRect(1, 0, 4, 4);
  feature_vector hist(10);
  testing::internal::CaptureStderr();
  lbp_hist_from_lbp_image_region(wide.get(), &r, hist);
  // The update reports a wrong depth with the same text as the full count, so stderr holds the
  // message twice, and neither call changes hist.
  update_lbp_image_region_hist(wide.get(), &moved, &r, hist);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message + message);
  EXPECT_EQ(values_of(hist), std::vector<double>(10, 0.0));

  // A label at or beyond the bins: the histogram's own refusal, nothing counted.
  cv::Mat mat(8, 8, CV_8UC1, cv::Scalar(2));
  // Row 3, column 5. Ten bins take labels 0 to 9, so 10 is the first label refused. The region
  // `left` covers columns 0 to 4 and misses it, counting 5 x 8 = 40 pixels of label 2.
  mat.at<uchar>(3, 5) = 10;
  ImagePtr image = ipl_of(mat);
  CvRect left = cvRect(0, 0, 5, 8), whole = cvRect(0, 0, 8, 8);
  lbp_hist_from_lbp_image_region(image.get(), &left, hist);
  const std::vector<double> before = values_of(hist);
  try {
    lbp_hist_from_lbp_image_region(image.get(), &whole, hist);
    ADD_FAILURE() << "no std::out_of_range";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Tried to increment bin 10that was outside feature vector of size 10");
  }
  // Sliding the window one column to the right brings in column 5 and its bad label. After both
  // refused calls hist must still hold the 40 counts of `left`, so a refusal may not leave a
  // partial count behind.
  CvRect right = cvRect(1, 0, 5, 8);
  EXPECT_THROW(update_lbp_image_region_hist(image.get(), &right, &left, hist), std::out_of_range);
  EXPECT_EQ(values_of(hist), before);
}

TEST(LbpRegionThreaded, SameCountsOnOneAndEightThreads) {
  const cv::Mat mat = labels(120, 160, 1, 59, 3);
  ImagePtr image = ipl_of(mat);
  // Each worker slides its own window down the image, as the detector does.
  auto slide = [&](int column, std::vector<double>* sums) {
    CvRect previous = cvRect(column, 0, 32, 64);
    feature_vector hist(59);
    lbp_hist_from_lbp_image_region(image.get(), &previous, hist);
    // y runs from 4 to 56, which is 14 updates of 59 bins, so each worker records 826 values. The
    // last window spans columns 112 to 143, inside the 160 of the image.
    for (int y = 4; y + 64 <= 120; y += 4) {
      CvRect next = cvRect(column, y, 32, 64);
      update_lbp_image_region_hist(image.get(), &next, &previous, hist);
      previous = next;
      for (int b = 0; b < 59; ++b) sums->push_back(hist.read(b));
    }
  };
  // Both outer vectors have their full size before a thread starts and do not grow later, so the
  // pointers handed out stay valid. Each worker appends to its own inner vector and needs no lock
  // for it.
  std::vector<std::vector<double>> alone(8), together(8);
  for (int t = 0; t < 8; ++t) slide(t * 16, &alone[t]);
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) workers.emplace_back(slide, t * 16, &together[t]);
  // The joins must come before the comparison, which reads what the workers write.
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(alone, together);
}

// Integral histograms.

std::vector<double> normalised(std::vector<double> counts) {
  double sum = 0;
  for (double v : counts) sum += v;
  // The counts must not all be 0, or each bin becomes 0 / 0, a NaN. The caller passes regions of
  // at least one pixel.
  for (double& v : counts) v /= sum;
  return counts;
}

// Counts per channel block: channel k's labels at k * bins + label.
std::vector<double> brute_blocks(const cv::Mat& image, const CvRect& r, int bins) {
  // With 5 bins, label 3 of channel 2 lands at 2 * 5 + 3 = 13. There is no bounds test as in
  // brute_count, so r must lie inside the image.
  std::vector<double> counts(static_cast<size_t>(bins * image.channels()), 0.0);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      for (int c = 0; c < image.channels(); ++c)
        counts[static_cast<size_t>(c * bins + image.ptr<uchar>(y)[x * image.channels() + c])] += 1;
  return counts;
}

TEST(IntegralHistogram, EveryRectangleEqualsABruteForceCount) {
  for (int channels : {1, 3}) {
    const cv::Mat mat = labels(6, 7, channels, 5, 40 + channels);
    ImagePtr image = ipl_of(mat);
    Integral_histogram integral(image.get());
    int bins = 0;
    {
      // The expected bin count comes from the image, since a random fill need not draw the label
      // 4. reshape(1) views the channels as one, so the maximum is taken over all of them.
      double largest = 0;
      cv::minMaxLoc(mat.reshape(1), nullptr, &largest);
      bins = static_cast<int>(largest) + 1;
    }
    ASSERT_EQ(integral.get_bins(), static_cast<unsigned>(bins));
    ASSERT_EQ(integral.get_channels(), static_cast<unsigned>(channels));
    // These rectangles stay inside the grid and hold at least one pixel: 28 x 21 = 588 per image.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x)
        for (int h = 1; y + h <= 6; ++h)
          for (int w = 1; x + w <= 7; ++w) {
            const CvRect r = cvRect(x, y, w, h);
            std::unique_ptr<feature_vector> got(integral.region_hist(r));
            // The sum runs over all channel blocks together, so with 3 channels each block adds up
            // to 1/3.
            const std::vector<double> want = normalised(brute_blocks(mat, r, bins));
            const std::vector<double> have = values_of(*got);
            ASSERT_EQ(have.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
              ASSERT_NEAR(have[i], want[i], 1e-12) << x << "," << y << " " << w << "x" << h << " bin " << i;
          }
  }
}

TEST(IntegralHistogram, OutOfGridRegionsGiveNaN) {
  ImagePtr image = ipl_of(labels(5, 8, 1, 3, 1));
  Integral_histogram integral(image.get());
  // The second corner in the messages is exclusive: x = 3 with width 6 ends at 9, past the width
  // of 8, while a region ending at exactly (8,5) is accepted. Zero and negative sizes are refused
  // even when they start inside.
  const struct {
    CvRect rect;
    const char* message;  // null: inside
  } cases[] = {
      {cvRect(0, 0, 8, 5), nullptr},
      {cvRect(3, 2, 5, 3), nullptr},
      {cvRect(3, 2, 6, 3), "Region (3,2) to (9,5) not within integral histogram of size (8,5)\n"},
      {cvRect(0, 1, 8, 5), "Region (0,1) to (8,6) not within integral histogram of size (8,5)\n"},
      {cvRect(-1, 0, 2, 2), "Region (-1,0) to (1,2) not within integral histogram of size (8,5)\n"},
      {cvRect(2, 2, 0, 2), "Region (2,2) to (2,4) not within integral histogram of size (8,5)\n"},
      {cvRect(0, 0, 1, -1), "Region (0,0) to (1,-1) not within integral histogram of size (8,5)\n"},
      {cvRect(3, 3, -2, 1), "Region (3,3) to (1,4) not within integral histogram of size (8,5)\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    std::unique_ptr<feature_vector> h(integral.region_hist(c.rect));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message ? c.message : "");
    ASSERT_EQ(h->get_bins(), static_cast<int>(integral.get_bins()));
    // A refused region still returns a histogram of the usual size, with NaN in every bin, so a
    // caller has to look at the values and not at the pointer.
    for (double v : values_of(*h)) EXPECT_EQ(std::isnan(v), c.message != nullptr);
  }
}

TEST(IntegralHistogram, BinsChannelsAndFillingMessages) {
  ImagePtr zeros = ipl_of(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)));
  Integral_histogram flat(zeros.get());
  EXPECT_EQ(flat.get_bins(), 1u);
  std::unique_ptr<feature_vector> one(flat.region_hist(cvRect(1, 1, 2, 2)));
  EXPECT_EQ(values_of(*one), std::vector<double>{1.0});

  cv::Mat tall = labels(6, 6, 1, 100, 2);
  // A single pixel decides the size: label 200 gives 201 bins although the others are below 100.
  tall.at<uchar>(2, 3) = 200;
  ImagePtr tall_image = ipl_of(tall);
  testing::internal::CaptureStderr();
  Integral_histogram wide_range(tall_image.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(wide_range.get_bins(), 201u);

  cv::Mat colour(4, 4, CV_8UC3, cv::Scalar(0, 1, 2));
  colour.at<cv::Vec3b>(0, 0) = cv::Vec3b(3, 3, 3);
  ImagePtr colour_image = ipl_of(colour);
  Integral_histogram three(colour_image.get());
  EXPECT_EQ(three.get_bins(), 4u);
  // The region has 4 pixels of 3 channels, 12 labels in all. In each channel three pixels keep its
  // own label, 3/12 = 0.25, and one holds 3, 1/12; channel 1 therefore fills bins 4 + 1 and 4 + 3.
  std::unique_ptr<feature_vector> h(three.region_hist(cvRect(0, 0, 2, 2)));
  ASSERT_EQ(h->get_bins(), 12);
  const std::vector<double> v = values_of(*h);
  EXPECT_EQ(v, (std::vector<double>{0.25, 0, 0, 1.0 / 12, 0, 0.25, 0, 1.0 / 12, 0, 0, 0.25, 1.0 / 12}));

  cv::Mat ten(3, 3, CV_8UC1, cv::Scalar(4));
  ten.at<uchar>(1, 2) = 10;
  ImagePtr ten_image = ipl_of(ten);
  Integral_histogram shaped(3, 3, 10, 1);
  testing::internal::CaptureStderr();
  shaped.fill_from_image(ten_image.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "When filling integral histogram from image, pixel (2,1) had a value of 10 but the number of bins was "
            "specified as 10\n");
  std::unique_ptr<feature_vector> all(shaped.region_hist(cvRect(0, 0, 3, 3)));
  // The refused pixel is left out of the total as well: the 8 labels that remain are all 4, which
  // gives 1.0 and not 8/9.
  EXPECT_EQ(all->read(4), 1.0);

  // This one differs from the image in size as well as in channels, yet only the channel error is
  // expected, so the channel test has to come first and end the fill.
  Integral_histogram other(4, 3, 10, 3);
  Integral_histogram sized(4, 4, 10, 1);
  testing::internal::CaptureStderr();
  other.fill_from_image(zeros.get());
  sized.fill_from_image(ten_image.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, trying to create a 3 channel Integral_histogram from a 1 channel image.\n"
            "Error, size mismatch creating Integral_histogram. Histogram size specified as 4 by 4, input image "
            "size=3 by 3.\n");
  Integral_histogram empty(2, 2);
  EXPECT_EQ(empty.get_bins(), 0u);
  EXPECT_EQ(empty.get_channels(), 1u);
}

TEST(IntegralHistogram, RefusedImages) {
  ImagePtr deep = ipl_of(cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)));
  try {
    Integral_histogram refused(deep.get());
    ADD_FAILURE() << "no std::logic_error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Creating integral histogram not currently implemented for any depth but 8");
  }
  // 4096 x 4096 pixels of 256 bins would need 32 GiB of counts: refused before
  // anything is allocated.
  cv::Mat big(4096, 4096, CV_8UC1, cv::Scalar(0));
  // One pixel of 255 is enough to ask for 256 bins: 2^24 pixels x 2^8 bins x 8 bytes = 2^35 =
  // 34359738368, against a limit of 2^30.
  big.at<uchar>(0, 0) = 255;
  ImagePtr big_image = ipl_of(big);
  EXPECT_RAISES(Integral_histogram{big_image.get()},
                "Integral_histogram : a 4096 by 4096 image of 1 channels and 256 bins needs 34359738368 bytes of "
                "counts, more than the 1073741824 allowed");
}

TEST(IntegralHistogramThreaded, RegionsFromManyThreadsAgree) {
  const cv::Mat mat = labels(40, 50, 1, 20, 9);
  ImagePtr image = ipl_of(mat);
  const Integral_histogram integral(image.get());
  // Offsets 3 apart visit many of the same rows, so some threads ask the shared table for
  // identical regions at the same time. The table is const here, which holds region_hist to being
  // a const method.
  auto sweep = [&](int offset, std::vector<double>* out) {
    for (int y = offset; y + 10 <= 40; y += 3)
      for (int x = 0; x + 12 <= 50; x += 5) {
        std::unique_ptr<feature_vector> h(integral.region_hist(cvRect(x, y, 12, 10)));
        out->insert(out->end(), h->read(), h->read() + h->get_bins());
      }
  };
  std::vector<std::vector<double>> alone(6), together(6);
  for (int t = 0; t < 6; ++t) sweep(t, &alone[t]);
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; ++t) workers.emplace_back(sweep, t, &together[t]);
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(alone, together);
}

}  // namespace
}  // namespace zv
