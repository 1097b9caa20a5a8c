/*
 * Checks the image steps one at a time, with no chain around them. A step's process() borrows its
 * input batch and returns a new one, so the tests hold input and output in separate batch_ptr
 * objects. Pixel values carry the evidence: selection tests number their images by a constant
 * value, and splitter tests store each pixel's own coordinates, so that a cell shows where it was
 * cut. Refused input appears as exception_l, as an exception from OpenCV or the standard library,
 * or as a null batch with a message on stderr, depending on the step and the fault.
 */
#include "zv_input/image_colour_steps.h"
#include "zv_input/image_geometry_steps.h"
#include "zv_input/image_noise_steps.h"
#include "zv_input/image_selection_steps.h"

#include "test_images.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace zv;
using namespace zv_test;

namespace {

// Image k of a batch is recognised by its constant value 10 * (k + 1).
batch_ptr numbered_batch(int count) {
  std::vector<IplImage*> images;
  for (int k = 0; k < count; ++k) images.push_back(constant_image(2, 2, 1, 10.0 * (k + 1)));
  return batch_of(images);
}

// Undoes numbered_batch: a value of 30 gives 30 / 10 - 1 = 2. The values must be multiples of ten
// for the integer division to be exact.
std::vector<int> numbers_of(const std::vector<IplImage*>& batch) {
  std::vector<int> numbers;
  for (const IplImage* image : batch) numbers.push_back(static_cast<int>(value_at(image, 0, 0, 0)) / 10 - 1);
  return numbers;
}

}  // namespace

TEST(ImageSteps, EmptyBatchGivesNewEmptyBatch) {
  std::vector<std::unique_ptr<image_processing_step>> steps;
  steps.emplace_back(new odd_image_remover);
  steps.emplace_back(new even_image_remover);
  steps.emplace_back(new image_greyscale_converter);
  steps.emplace_back(new image_hue_saturation_converter);
  steps.emplace_back(new image_cr_cb_converter);
  steps.emplace_back(new image_downsampler);
  steps.emplace_back(new image_subregion_splitter);
  steps.emplace_back(new image_combiner);
  steps.emplace_back(new image_gaussian_noise);
  steps.emplace_back(new image_impulse_noise);
  for (auto& step : steps) {
    batch_ptr in = batch_of({});
    batch_ptr out(step->process(in.get()));
    ASSERT_NE(out, nullptr);
    // in and out each free their own batch, so a step that handed back its input would have it
    // freed twice.
    EXPECT_NE(out.get(), in.get());
    EXPECT_TRUE(out->empty());
  }
}

TEST(ImageSelectionSteps, KeepEverySecondImageAsClones) {
  batch_ptr five = numbered_batch(5);
  // Positions count from 0, so dropping the odd ones leaves images 0, 2 and 4 of the five.
  batch_ptr odd_removed(odd_image_remover().process(five.get()));
  EXPECT_EQ(numbers_of(*odd_removed), (std::vector<int>{0, 2, 4}));
  // Result k comes from input 2 * k, and the pointers must differ because both batches free their
  // images.
  for (std::size_t k = 0; k < odd_removed->size(); ++k)
    EXPECT_NE((*odd_removed)[k], (*five)[2 * k]);
  batch_ptr even_removed(even_image_remover().process(five.get()));
  EXPECT_EQ(numbers_of(*even_removed), (std::vector<int>{1, 3}));
  EXPECT_EQ(numbers_of(*five), (std::vector<int>{0, 1, 2, 3, 4}));  // input untouched

  batch_ptr one = numbered_batch(1);
  EXPECT_TRUE(batch_ptr(even_image_remover().process(one.get()))->empty());
}

// The conversions read the first channel as red.
TEST(ImageColourSteps, ConvertThreeChannelImagesAsRgb) {
  struct row {
    // A factory instead of a step, so that every row builds a fresh one, which the unique_ptr in
    // the loop deletes once process() has returned.
    std::function<image_processing_step*()> make;
    int channels;
    std::vector<double> expected;  // of the pixel (200, 0, 0)
  };
  // With red at 200 the grey value is 59.8, Cr is (200 - 59.8) * 0.713 + 128 = 228 and Cb is (0 -
  // 59.8) * 0.564 + 128 = 94. In the hue row 100 is the mean of the largest and smallest channel,
  // and 255 is full saturation. Read as blue first, the grey value would be 0.114 * 200 = 23.
  const row rows[] = {
      {[] { return new image_greyscale_converter; }, 1, {60}},            // 0.299 * 200
      {[] { return new image_hue_saturation_converter; }, 3, {0, 100, 255}},  // red: hue 0
      {[] { return new image_cr_cb_converter; }, 3, {60, 228, 94}},       // Y, Cr, Cb
  };
  for (const row& r : rows) {
    batch_ptr in = batch_of({make_image(3, 2, 3, [](int, int, int c) { return c == 0 ? 200 : 0; })});
    batch_ptr out(std::unique_ptr<image_processing_step>(r.make())->process(in.get()));
    ASSERT_EQ(out->size(), 1u);
    const IplImage* result = (*out)[0];
    EXPECT_EQ(result->width, 3);
    EXPECT_EQ(result->height, 2);
    EXPECT_EQ(result->depth, IPL_DEPTH_8U);
    ASSERT_EQ(result->nChannels, r.channels);
    for (int c = 0; c < r.channels; ++c) EXPECT_NEAR(value_at(result, 2, 1, c), r.expected[c], 1) << c;
  }
}

TEST(ImageColourSteps, OtherChannelCountsAreCloned) {
  struct row {
    std::function<image_processing_step*()> make;
    int channels;
  };
  const row rows[] = {
      {[] { return new image_greyscale_converter; }, 1},
      {[] { return new image_hue_saturation_converter; }, 1},
      {[] { return new image_hue_saturation_converter; }, 4},
      {[] { return new image_cr_cb_converter; }, 1},
      {[] { return new image_cr_cb_converter; }, 4},
  };
  for (const row& r : rows) {
    // Sixteen-bit input with varying pixels shows that depth and content both survive, not only
    // the size.
    batch_ptr in = batch_of({make_image(4, 3, r.channels, [](int x, int y, int c) { return x + 4 * y + c; },
                                        IPL_DEPTH_16U)});
    batch_ptr out(std::unique_ptr<image_processing_step>(r.make())->process(in.get()));
    ASSERT_EQ(out->size(), 1u);
    EXPECT_NE((*out)[0], (*in)[0]);
    EXPECT_TRUE(equal_images((*out)[0], (*in)[0]));
  }
}

// Cloning does not cover this case: the image reaches OpenCV's conversion, which rejects it, so a
// direct caller sees cv::Exception and not exception_l.
TEST(ImageColourSteps, TwoChannelGreyscaleRaisesOpenCvError) {
  batch_ptr in = batch_of({constant_image(2, 2, 2, 1)});
  EXPECT_THROW(image_greyscale_converter().process(in.get()), cv::Exception);
}

TEST(ImageDownsampler, TruncatesScaledSizes) {
  struct row {
    int width, height;
    double factor;
    int expected_width, expected_height;
  };
  // 641 * 0.5 = 320.5 becomes 320 and 10 * 0.15 = 1.5 becomes 1; rounding to the nearest would
  // make the last row 2 x 2. A factor above 1 enlarges.
  const row rows[] = {{641, 481, 0.5, 320, 240}, {3, 5, 2.0, 6, 10}, {10, 10, 0.15, 1, 1}};
  for (const row& r : rows) {
    image_downsampler step;
    step.factor = r.factor;
    batch_ptr in = batch_of({constant_image(r.width, r.height, 3, 77)});
    batch_ptr out(step.process(in.get()));
    ASSERT_EQ(out->size(), 1u);
    const IplImage* result = (*out)[0];
    EXPECT_EQ(result->width, r.expected_width);
    EXPECT_EQ(result->height, r.expected_height);
    EXPECT_EQ(result->nChannels, 3);
    EXPECT_EQ(value_at(result, result->width - 1, result->height - 1, 2), 77);
  }
}

TEST(ImageDownsampler, RefusesScaleThatLeavesNoPixels) {
  struct row {
    double factor;
    const char* text;
  };
  // At 0.05 image 0 still gets 1 x 1 out of 1.5, so image 1 is the first to fail. At 1e8 image 0
  // already needs 3e9 columns, above the int limit of 2147483647.
  const row rows[] = {
      {0.05, "scaling image 1 of 10x30 by 0.05 leaves no pixels"},  // 10 x 30 -> 0 x 1
      {1e8, "scaling image 0 of 30x30 by 1e+08 gives a width or height too large for an image"},
  };
  for (const row& r : rows) {
    image_downsampler step;
    step.factor = r.factor;
    batch_ptr in = batch_of({constant_image(30, 30, 1, 0), constant_image(10, 30, 1, 0)});
    EXPECT_NE(step_error(step, in.get()).find(r.text), std::string::npos) << r.text;
  }
}

namespace {

// Channel 0 holds x, channel 1 holds y: a cell shows where it was cut.
IplImage* coordinate_image(int width, int height) {
  return make_image(width, height, 2, [](int x, int y, int c) { return c == 0 ? x : y; });
}

}  // namespace

TEST(ImageSubregionSplitter, CutsColumnBandsOutermost) {
  image_subregion_splitter step;
  step.x_regions = 2;
  step.y_regions = 2;
  batch_ptr in = batch_of({coordinate_image(100, 80)});
  batch_ptr out(step.process(in.get()));
  ASSERT_EQ(out->size(), 4u);
  // Origins in result order: columns form the outer loop, so both cells of the left half come
  // before those of the right half.
  const int origins[4][2] = {{0, 0}, {0, 40}, {50, 0}, {50, 40}};
  for (int k = 0; k < 4; ++k) {
    const IplImage* cell = (*out)[k];
    EXPECT_EQ(cell->width, 50);
    EXPECT_EQ(cell->height, 40);
    EXPECT_EQ(value_at(cell, 0, 0, 0), origins[k][0]) << k;
    EXPECT_EQ(value_at(cell, 0, 0, 1), origins[k][1]) << k;
    // The last pixel pins the far edge: for cell 3 it is 50 + 49 = 99 and 40 + 39 = 79, the
    // image's own corner.
    EXPECT_EQ(value_at(cell, 49, 39, 0), origins[k][0] + 49) << k;
    EXPECT_EQ(value_at(cell, 49, 39, 1), origins[k][1] + 39) << k;
  }
}

TEST(ImageSubregionSplitter, BandsCoverEveryColumnOnce) {
  image_subregion_splitter step;
  step.x_regions = 3;
  step.y_regions = 1;
  batch_ptr in = batch_of({coordinate_image(100, 5), coordinate_image(7, 3)});
  batch_ptr out(step.process(in.get()));
  ASSERT_EQ(out->size(), 6u);
  // 100 columns: ends 32, 65, 99; 7 columns: ends trunc(7/3 - 1) = 1, trunc(14/3 - 1) = 3, 6.
  const int starts[6] = {0, 33, 66, 0, 2, 4};
  // Each width is the band's end minus the previous end, counted from -1: 32 + 1 = 33, 65 - 32 =
  // 33, 99 - 65 = 34. A band starts one past the previous end, so no column is lost or used twice.
  const int widths[6] = {33, 33, 34, 2, 2, 3};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ((*out)[k]->width, widths[k]) << k;
    EXPECT_EQ(value_at((*out)[k], 0, 0, 0), starts[k]) << k;
  }
}

// The band ends are computed in double precision, where W * (i / n) can fall
// just short of a whole number: 55 * (3 / 11) gives band 3 one column less and
// band 4 one more. Such a band never becomes empty: 22 * (15 / 22) would end
// band 15 before its first column.
TEST(ImageSubregionSplitter, BandEndsInDoublePrecisionAndNeverEmpty) {
  struct row {
    int extent, count;
    std::vector<int> sizes;
  };
  const row rows[] = {
      {55, 11, {5, 5, 4, 6, 5, 4, 6, 5, 5, 5, 5}},
      {22, 22, std::vector<int>(22, 1)},
      {45, 45, std::vector<int>(45, 1)},
  };
  // Each case runs once along the columns and once along the rows, with the other direction left
  // whole, since both must cut by the same rule.
  for (const row& r : rows)
    for (bool columns : {true, false}) {
      image_subregion_splitter step;
      step.x_regions = columns ? r.count : 1;
      step.y_regions = columns ? 1 : r.count;
      batch_ptr in = batch_of({columns ? coordinate_image(r.extent, 2) : coordinate_image(2, r.extent)});
      batch_ptr out(step.process(in.get()));
      ASSERT_EQ(out->size(), r.sizes.size());
      // Adding up the sizes gives each band's expected start, so a gap or an overlap shows at
      // once. For 55 cut into 11, cell 3 starts at 5 + 5 + 4 = 14, not 15.
      int start = 0;
      for (std::size_t k = 0; k < out->size(); ++k) {
        const IplImage* cell = (*out)[k];
        EXPECT_EQ(columns ? cell->width : cell->height, r.sizes[k]) << r.extent << " " << k;
        EXPECT_EQ(value_at(cell, 0, 0, columns ? 0 : 1), start) << r.extent << " " << k;
        start += r.sizes[k];
      }
    }
}

TEST(ImageSubregionSplitter, NoCellsForCountsBelowOne) {
  // The value 2 stands for a good column count paired with a row count of -1: one direction below
  // one is enough for an empty batch, and no error is raised.
  for (int columns : {0, -1, 2}) {
    image_subregion_splitter step;
    step.x_regions = columns;
    step.y_regions = columns == 2 ? -1 : 1;
    batch_ptr in = batch_of({coordinate_image(10, 10)});
    EXPECT_TRUE(batch_ptr(step.process(in.get()))->empty());
  }
}

TEST(ImageSubregionSplitter, RefusesGridFinerThanImage) {
  image_subregion_splitter step;
  step.x_regions = 2;
  step.y_regions = 4;
  // Image 0 fits the grid. Image 1 has 3 rows for 4 bands, and a band needs at least one, so the
  // error names index 1.
  batch_ptr in = batch_of({coordinate_image(8, 8), coordinate_image(8, 3)});
  try {
    step.process(in.get());
    FAIL() << "no error";
  } catch (const exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("a grid of 2x4 cells does not fit image 1 of 8x3"),
              std::string::npos)
        << e.what();
  }
}

TEST(ImageCombiner, StacksFirstImageChannelsThenSecond) {
  for (int depth : {IPL_DEPTH_8U, IPL_DEPTH_16U, IPL_DEPTH_64F}) {
    // The samples stay below 106 and so fit all three depths. The ranges of the first pair do not
    // meet, 0 to 25 against 100 to 105, so a channel taken from the wrong image shows.
    batch_ptr in = batch_of({
        make_image(3, 2, 3, [](int x, int y, int c) { return 10 * c + x + 3 * y; }, depth),
        make_image(3, 2, 1, [](int x, int y, int) { return 100 + x + 3 * y; }, depth),
        constant_image(1, 1, 1, 5, depth),
        constant_image(1, 1, 2, 6, depth),
    });
    batch_ptr out(image_combiner().process(in.get()));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->size(), 2u);
    const IplImage* stacked = (*out)[0];
    ASSERT_EQ(stacked->nChannels, 4);
    EXPECT_EQ(stacked->depth, depth);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(value_at(stacked, x, y, c), 10 * c + x + 3 * y);
        EXPECT_EQ(value_at(stacked, x, y, 3), 100 + x + 3 * y);
      }
    ASSERT_EQ((*out)[1]->nChannels, 3);
    EXPECT_EQ(value_at((*out)[1], 0, 0, 0), 5);
    EXPECT_EQ(value_at((*out)[1], 0, 0, 2), 6);
  }
}

// The message is printed before the throw, so the capture has to enclose it. The exception here is
// the standard one, which image_processor turns into exception_l when the combiner runs in a
// chain.
TEST(ImageCombiner, OddCountReportsThenFailsOutOfRange) {
  batch_ptr in = batch_of({constant_image(2, 2, 1, 1), constant_image(2, 2, 1, 2),
                           constant_image(2, 2, 1, 3)});
  testing::internal::CaptureStderr();
  EXPECT_THROW(image_combiner().process(in.get()), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Image combiner operates on consecutive image pairs, but the vector passed contains an "
            "odd number of images: 3\n");
}

TEST(ImageCombiner, RefusesPairsOfDifferentSizeOrDepth) {
  struct row {
    IplImage* second;
    const char* text;
  };
  // One property differs per row: height, then width, then depth. The images also have three
  // channels and one, but unequal channel counts are no reason for refusal.
  const row rows[] = {
      {constant_image(4, 3, 1, 0), "images 0 and 1 differ in size or depth: 4x4 depth 8 and 4x3 depth 8"},
      {constant_image(3, 4, 1, 0), "4x4 depth 8 and 3x4 depth 8"},
      {constant_image(4, 4, 1, 0, IPL_DEPTH_16U), "4x4 depth 8 and 4x4 depth 16"},
  };
  for (const row& r : rows) {
    // batch_of takes over r.second, so a row's image can be used only once.
    batch_ptr in = batch_of({constant_image(4, 4, 3, 0), r.second});
    try {
      image_combiner().process(in.get());
      ADD_FAILURE() << "no error for " << r.text;
    } catch (const exception_l& e) {
      EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
    }
  }
}

// This failure raises nothing: the caller gets null and a line on stderr. Code that runs the step
// has to test for null, as image_processor does with its "yielded no batch" error.
TEST(ImageCombiner, UnsupportedDepthYieldsNoBatch) {
  batch_ptr in = batch_of({constant_image(2, 2, 1, 1, IPL_DEPTH_32F),
                           constant_image(2, 2, 1, 2, IPL_DEPTH_32F)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(image_combiner().process(in.get()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not represent image type as a pointer\n");
}

TEST(CopyPixel, ReportsNullImagesAndChannelsOutOfRange) {
  IplImage* a = constant_image(2, 2, 3, 9);
  IplImage* b = constant_image(2, 2, 2, 0);
  struct row {
    IplImage* source;
    int source_channel;
    IplImage* dest;
    int dest_channel;
    std::string message;
  };
  // Channels count from 0, so 3 of 3 and 2 of 2 are the first numbers out of range.
  const row rows[] = {
      {nullptr, 0, b, 0, "One of the images passed to copy_pixel was not loaded.\n"},
      {a, 0, nullptr, 0, "One of the images passed to copy_pixel was not loaded.\n"},
      {a, 3, b, 0, "Source channel 3 was requested, but source image only has 3 channels.\n"},
      {a, 0, b, 2, "Destination channel 2 was requested, but dest image only has 2 channels.\n"},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStderr();
    copy_pixel<unsigned char>(r.source, r.source_channel, r.dest, 1, 1, r.dest_channel);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
  }
  // None of the refused calls may have written to b. reshape(1) presents the two channels as one,
  // since countNonZero takes single-channel data only.
  EXPECT_EQ(cv::countNonZero(whole_image_mat(b).reshape(1)), 0);
  // The valid call copies one sample: channel 2 of a, value 9, into channel 1 of b at x = 1, y =
  // 0. The count of 1 below shows that nothing else changed.
  copy_pixel<unsigned char>(a, 2, b, 1, 0, 1);
  EXPECT_EQ(value_at(b, 1, 0, 1), 9);
  EXPECT_EQ(cv::countNonZero(whole_image_mat(b).reshape(1)), 1);
  cvReleaseImage(&a);
  cvReleaseImage(&b);
}
