/*
 * Runs the depth segmenter on tiny hand-computed triples of left, right and disparity images and
 * compares whole rows of the output. Further tests feed it batches of the wrong count or size, and
 * 16-bit images, and look for part of the error text.
 */
#include "zv_input/image_depth_segmenter.h"

#include "test_images.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zv;
using namespace zv_test;

namespace {

// Disparities of a 4 x 2 triple: 255 is unknown; (3, y) and (2, 1) point past
// the right edge.
const int disparities[2][4] = {{1, 0, 255, 2}, {3, 1, 2, 1}};

// Each source has its own range of values (left 10-17, 60-67 and 110-117 by channel, right
// 100-107), so an output sample tells where it came from, and 0 can only mean that nothing was
// copied there.
batch_ptr stereo_triple(int disparity_depth = IPL_DEPTH_8U) {
  return batch_of({
      make_image(4, 2, 3, [](int x, int y, int c) { return 10 + x + 4 * y + 50 * c; }),
      make_image(4, 2, 1, [](int x, int y, int) { return 100 + x + 4 * y; }),
      make_image(4, 2, 1, [](int x, int y, int) { return disparities[y][x]; }, disparity_depth),
  });
}

std::vector<std::vector<double>> channel_rows(const IplImage* image, int c) {
  std::vector<std::vector<double>> rows(image->height);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) rows[y].push_back(value_at(image, x, y, c));
  return rows;
}

using rows_t = std::vector<std::vector<double>>;

}  // namespace

TEST(ImageDepthSegmenter, KeepsPixelsAtOrAboveThreshold) {
  image_depth_segmenter step;
  step.threshold = 1;
  batch_ptr in = stereo_triple();
  batch_ptr out(step.process(in.get()));
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(channel_rows((*out)[0], 0), (rows_t{{10, 0, 0, 13}, {14, 15, 16, 17}}));
  EXPECT_EQ(channel_rows((*out)[0], 2), (rows_t{{110, 0, 0, 113}, {114, 115, 116, 117}}));
  // A kept left pixel at x marks the right pixel at x + disparity. In row 1, x = 0 with disparity
  // 3 gives 107 at x = 3, and x = 1 with disparity 1 gives 106 at x = 2; the targets of x = 2 and
  // x = 3 fall outside and are dropped.
  EXPECT_EQ(channel_rows((*out)[1], 0), (rows_t{{0, 101, 0, 0}, {0, 0, 106, 107}}));
  EXPECT_EQ(channel_rows((*out)[2], 0), (rows_t{{1, 0, 0, 2}, {3, 1, 2, 1}}));

  step.threshold = 0;  // disparity 0 is kept, 255 never
  batch_ptr all(step.process(in.get()));
  EXPECT_EQ(channel_rows((*all)[0], 0), (rows_t{{10, 11, 0, 13}, {14, 15, 16, 17}}));
  // The newly kept pixel (1, 0) has disparity 0 and lands on right x = 1, which (0, 0) already
  // filled, so the right image does not change.
  EXPECT_EQ(channel_rows((*all)[1], 0), (rows_t{{0, 101, 0, 0}, {0, 0, 106, 107}}));
}

TEST(ImageDepthSegmenter, RefusesBadTriples) {
  struct row {
    std::vector<CvSize> sizes;
    std::string message;
  };
  const row rows[] = {
      {{{4, 2}, {4, 2}},
       "image_depth_segmenter::process() : expected 3 images, the left, right and disparity "
       "images, instead got 2\n"},
      {{{4, 2}, {4, 2}, {4, 2}, {4, 2}}, "instead got 4\n"},
      {{{640, 1}, {640, 1}, {320, 2}},  // widths are tested before heights
       "image_depth_segmenter::process() : image widths did not match. Got 640 640 and 320\n"},
      {{{4, 2}, {4, 3}, {4, 2}},
       "image_depth_segmenter::process() : image heights did not match. Got 2 3 and 2\n"},
  };
  image_depth_segmenter step;
  for (const row& r : rows) {
    std::vector<IplImage*> images;
    for (const CvSize& size : r.sizes) images.push_back(constant_image(size.width, size.height, 1, 0));
    batch_ptr in = batch_of(images);
    EXPECT_NE(step_error(step, in.get()).find(r.message), std::string::npos) << r.message;
  }
}

TEST(ImageDepthSegmenter, OtherDepthsFailOnlyWhenAPixelIsKept) {
  image_depth_segmenter step;
  // Only the disparity image is 16-bit here; one such image in the triple is enough for the error.
  batch_ptr kept = stereo_triple(IPL_DEPTH_16U);
  EXPECT_NE(step_error(step, kept.get()).find("image_depth_segmenter::copy_pixel() : unimplemented image depth"),
            std::string::npos);
  // Disparity 255 marks every pixel unknown, so no copy is tried and the output stays zero in the
  // input's depth.
  batch_ptr none_kept = batch_of({constant_image(2, 2, 1, 5, IPL_DEPTH_16U),
                                  constant_image(2, 2, 1, 5, IPL_DEPTH_16U),
                                  constant_image(2, 2, 1, 255, IPL_DEPTH_16U)});
  batch_ptr out(step.process(none_kept.get()));
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(cv::countNonZero(whole_image_mat((*out)[0])), 0);
  EXPECT_EQ((*out)[0]->depth, IPL_DEPTH_16U);
}

