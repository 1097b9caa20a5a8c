/*
 * Checks the RHOG extractor in two ways: its numbers against a slow reference computed straight
 * from image gradients, and its behaviour around state, refusals, copying and drawing. The
 * reference goes from Sobel gradients to 8-bin cells, to blocks of 3x3 cells, to a window of
 * blocks stepping by one cell, while describe() drives the extractor through init() and a batch of
 * one image. An extractor must be initialised for an image size before it takes frames, and block,
 * window and local features are read from the integral images the last frame left behind. Many
 * tests therefore call describe() first and query the same object afterwards.
 */
#include "zv_descriptors/RHOG.h"

#include "rect_hist_test_support.h"
#include "zv_core/configuration.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <numeric>

namespace zv {
namespace {

using testing::HasSubstr;
using zv_test::batch;
using zv_test::ImagePtr;
using zv_test::ipl_of;
using zv_test::ResultPtr;
using zv_test::texture;
using zv_test::values_of;

// --- An oracle from the descriptor's definition: cv::Sobel with a replicate
// border, every pixel binned by the angle formula, every cell summed pixel by
// pixel in double, cells and blocks L1-normalised in double.

struct gradients {
  explicit gradients(const cv::Mat& grey) {
    // Signed 16-bit output keeps negative slopes; with 8-bit input a 3x3 Sobel reaches at most 4 *
    // 255 = 1020 either way, so nothing saturates.
    cv::Sobel(grey, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  }
  cv::Mat gx, gy;
};

// Maps a gradient to one of 8 bins over the half turn from 0 to 180 degrees, so opposite
// directions with gx != 0 share a bin. With gx == 0 the small divisor stands in for zero: gy > 0
// gives almost 180 and bin 7, gy < 0 almost 0 and bin 0, and gy == 0 exactly 90 and bin 4, where
// its zero magnitude adds nothing.
int oracle_bin(int gx, int gy) {
  const float angle =
      gx != 0 ? std::atan(static_cast<float>(gy) / static_cast<float>(gx)) * 57.2957763671875f + 90.0f
              : static_cast<float>(std::atan(gy / 0.00001) * 57.2957763671875) + 90.0f;
  const int bin = static_cast<int>(angle / 22.0f);
  // Bins are 22 degrees wide and 8 * 22 is only 176, so angles from 176 to 180 would land in bin
  // 8; they are folded into bin 7, which thus covers 154 to 180.
  return bin > 7 ? 7 : bin;
}

void l1(std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += std::fabs(x);
  // An all-zero vector stays zero instead of becoming NaN, which is what flat cells and cells
  // outside the image rely on.
  if (sum > 0)
    for (double& x : v) x /= sum;
}

// The cell's pixels inside the image; none outside.
std::vector<double> oracle_cell(const gradients& g, cv::Rect cell) {
  std::vector<double> hist(8, 0.0);
  // Clipping happens before the sum, so a cell partly outside is normalised over the pixels it
  // still has; one wholly outside becomes an empty rectangle, the loops do not run and eight zeros
  // are returned.
  cell &= cv::Rect(0, 0, g.gx.cols, g.gx.rows);
  for (int y = cell.y; y < cell.y + cell.height; ++y)
    for (int x = cell.x; x < cell.x + cell.width; ++x) {
      const int gx = g.gx.at<short>(y, x), gy = g.gy.at<short>(y, x);
      // The squared sum stays near two million at most, which a float holds exactly, so the only
      // rounding here is in the square root.
      hist[oracle_bin(gx, gy)] += std::sqrt(static_cast<float>(gx * gx + gy * gy));
    }
  l1(hist);
  return hist;
}

std::vector<double> oracle_block(const gradients& g, cv::Point corner) {
  std::vector<double> block;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cells are taken row by row, 11 pixels apart without overlap, so value k of cell (r, c)
      // sits at (3 * r + c) * 8 + k in the block.
      const std::vector<double> cell = oracle_cell(g, cv::Rect(corner.x + 11 * c, corner.y + 11 * r, 11, 11));
      block.insert(block.end(), cell.begin(), cell.end());
    }
  // Each cell already sums to 1 or 0, so this divides by the number of cells with any gradient:
  // nine such cells end at 1/9 each.
  l1(block);
  return block;
}

std::vector<double> oracle_window(const cv::Mat& grey) {
  const gradients g(grey);
  std::vector<double> window;
  // Blocks step by one cell and must fit whole, so leftover pixels at the right and bottom start
  // no block. A 77x50 image has x at 0, 11, 22, 33 and 44 and y at 0 and 11, hence 5 x 2 blocks of
  // 72 values.
  for (int y = 0; y <= grey.rows - 33; y += 11)
    for (int x = 0; x <= grey.cols - 33; x += 11) {
      const std::vector<double> block = oracle_block(g, cv::Point(x, y));
      window.insert(window.end(), block.begin(), block.end());
    }
  return window;
}

// The integral path rounds its four terms to float; on these small images the
// results stay within this of the double sums.
constexpr double tolerance = 2e-6;

void expect_near_all(const std::vector<double>& got, const std::vector<double>& expected) {
  // A length mismatch must stop the helper here, since the loop indexes both vectors by the size
  // of the first.
  ASSERT_EQ(got.size(), expected.size());
  double worst = 0;
  size_t at = 0;
  // Only the largest difference is kept with its index, so a failure prints one telling value
  // rather than hundreds of lines.
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - expected[i]) > worst) worst = std::fabs(got[i] - expected[i]), at = i;
  EXPECT_LE(worst, tolerance) << "value " << at << ": " << got[at] << " against " << expected[at];
}

// An RHOG initialised for `image`'s size whose descriptor of it is returned.
std::vector<double> describe(RHOG& rhog, const cv::Mat& image) {
  ImagePtr ipl = ipl_of(image);
  // init() sizes the buffers from the image and takes no frame from it; the frame arrives with
  // extract_features(), so the extractor stands at frame 0 afterwards.
  rhog.init(ipl.get());
  batch b(ipl.get());
  ResultPtr result(rhog.extract_features(b.get()));
  return values_of(*result->at(0));
}

// A fresh extractor for each call, so that no state from an earlier image can influence the
// result.
std::vector<double> describe(const cv::Mat& image) {
  RHOG rhog;
  return describe(rhog, image);
}

TEST(RHOG, LengthsAndSumsPerBlockAndCell) {
  const struct {
    int width, height, length;
  } rows[] = {{33, 33, 72}, {44, 33, 144}, {40, 40, 72}, {66, 55, 72 * 12}};
  // The 40x40 row has the length of a 33x33 image because the 7 spare pixels are less than one
  // cell step; 66x55 gives 4 x 3 = 12 blocks.
  for (const auto& row : rows) {
    RHOG rhog;
    const std::vector<double> d = describe(rhog, texture(row.width, row.height));
    ASSERT_EQ(static_cast<int>(d.size()), row.length) << row.width << "x" << row.height;
    EXPECT_EQ(rhog.descriptor_length, row.length);
    for (size_t block = 0; block < d.size(); block += 72) {
      // The sums hold only because the texture leaves some gradient in every cell; a flat cell
      // would sum to 0 and raise the share of the others above 1/9.
      EXPECT_NEAR(std::accumulate(d.begin() + block, d.begin() + block + 72, 0.0), 1.0, 1e-6);
      for (size_t cell = block; cell < block + 72; cell += 8)
        EXPECT_NEAR(std::accumulate(d.begin() + cell, d.begin() + cell + 8, 0.0), 1.0 / 9, 1e-6);
    }
  }
}

TEST(RHOG, UniformImageGivesZeros) {
  for (int channels : {1, 3}) {
    const std::vector<double> d = describe(zv_test::flat(44, 33, channels, 128));
    // Exact zeros are demanded: dividing by a zero sum in the cell or block normalisation would
    // show up as NaN, which never compares equal.
    EXPECT_EQ(d, std::vector<double>(144, 0.0));
  }
}

TEST(RHOG, ColourImageEqualsItsGreyConversion) {
  const cv::Mat colour = texture(44, 40, 3);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  // Exact equality is possible because both runs should bin the same 8-bit grey pixels; converting
  // after the gradients, or with the channels in RGB order, would break it.
  EXPECT_EQ(describe(colour), describe(grey));
}

TEST(RHOG, WindowEqualsTheOracleOnEveryValue) {
  const cv::Mat image = texture(44, 33, 1, 1.0, 11);
  expect_near_all(describe(image), oracle_window(image));
  const cv::Mat wide = texture(77, 50, 1, 2.0, 12);  // 5 x 2 blocks, cells in up to 6 blocks
  expect_near_all(describe(wide), oracle_window(wide));
}

// The window reuses each cell's histogram in every block holding it: the
// result must be bit for bit what the block-by-block computation gives.
TEST(RHOG, WindowEqualsItsBlocksComputedOneByOne) {
  const cv::Mat image = texture(66, 44);
  RHOG rhog;
  const std::vector<double> window = describe(rhog, image);
  // calculateHOG_block() reads the integral images of the frame that describe() just extracted, so
  // the window has to be computed first on the same object.
  const std::vector<double> blocks =
      zv_test::blocks_one_by_one([&](CvRect r, CvMat* row) { rhog.calculateHOG_block(r, row); }, 72, 66, 44);
  EXPECT_EQ(window, blocks);
}

// Mass per bin over the whole descriptor.
std::vector<double> bin_totals(const std::vector<double>& d, int bins) {
  std::vector<double> totals(bins, 0.0);
  // The bin is the innermost index of the descriptor, so i % bins picks it whatever the cell or
  // block.
  for (size_t i = 0; i < d.size(); ++i) totals[i % bins] += d[i];
  return totals;
}

TEST(RHOG, EdgesFallInTheirBins) {
  cv::Mat horizontal = zv_test::flat(33, 33, 1, 20);
  horizontal.rowRange(16, 33).setTo(200);  // gx == 0, gy > 0
  const std::vector<double> h = bin_totals(describe(horizontal), 8);
  // Bins 0 and 7 are the two ends of the half turn, where a purely vertical gradient falls;
  // accepting either leaves the choice of end open. The single block sums to 1, so no other bin
  // may hold mass.
  EXPECT_NEAR(h[0] + h[7], 1.0, 1e-6);
  cv::Mat vertical = zv_test::flat(33, 33, 1, 20);
  vertical.colRange(16, 33).setTo(200);  // gy == 0
  // With gy == 0 the angle is 90 and 90 / 22 truncates to 4. Only the middle column of cells sees
  // the edge, yet the block normalisation still brings the total to 1.
  EXPECT_NEAR(bin_totals(describe(vertical), 8)[4], 1.0, 1e-6);
}

TEST(RHOG, LocalFeaturesInsideAndAtACorner) {
  const cv::Mat image = texture(44, 44, 1, 1.0, 21);
  RHOG rhog;
  const std::vector<double> window = describe(rhog, image);
  const gradients g(image);

  // Centred on (16, 16): the window's first block exactly.
  std::unique_ptr<feature_vector> inside(rhog.local_features(cv::Point(16, 16), 0));
  // The block's corner is the centre minus 16 in both directions, here (0, 0), so the two paths
  // read the same cells and must agree exactly.
  EXPECT_EQ(values_of(*inside), std::vector<double>(window.begin(), window.begin() + 72));

  // Centred on (0, 0): cells from -16 and -5 lie partly or wholly outside.
  std::unique_ptr<feature_vector> corner(rhog.local_features(cv::Point(0, 0), 0));
  const std::vector<double> got = values_of(*corner);
  for (int cell : {0, 1, 2, 3, 6})  // the first row and column of cells lie outside
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[cell * 8 + k], 0.0) << "cell " << cell;
  expect_near_all(got, oracle_block(g, cv::Point(-16, -16)));

  // At the far corner: cells run past the last column and row.
  std::unique_ptr<feature_vector> far(rhog.local_features(cv::Point(43, 43), 0));
  // The corner is 27, so cells start at 27, 38 and 49: the second is cut at the image's last pixel
  // 43 and the third lies wholly outside.
  expect_near_all(values_of(*far), oracle_block(g, cv::Point(43 - 16, 43 - 16)));
}

TEST(RHOG, FrameTestOfLocalFeatures) {
  RHOG rhog;
  ImagePtr image = ipl_of(texture(33, 33));
  rhog.init(image.get());
  EXPECT_FALSE(rhog.features_ready());
  for (int i = 0; i < 3; ++i) rhog.update(image.get());
  EXPECT_TRUE(rhog.features_ready());
  // Frames count from 0, so three updates leave the extractor on frame 2.
  EXPECT_EQ(rhog.current_frame, 2);
  // Asking for frame 0 is accepted while the extractor is on frame 2 and gives the same values as
  // asking for frame 2; a frame still to come is refused.
  std::unique_ptr<feature_vector> any(rhog.local_features(cv::Point(16, 16), 0));
  std::unique_ptr<feature_vector> current(rhog.local_features(cv::Point(16, 16), 2));
  EXPECT_EQ(values_of(*any), values_of(*current));
  EXPECT_RAISES(rhog.local_features(cv::Point(16, 16), 3),
                "Frame mismatch. RHOG system is currently on frame 2 but features were requested for frame 3");
}

TEST(RHOG, RefusedCallsAndTheirMessages) {
  RHOG fresh;
  std::vector<IplImage*> none;
  EXPECT_RAISES(fresh.extract_features(&none), "System not yet initialised!");
  EXPECT_RAISES(fresh.update(nullptr), "System not yet initialised!");

  RHOG rhog;
  ImagePtr image = ipl_of(texture(33, 33));
  rhog.init(image.get());
  EXPECT_RAISES(rhog.extract_features(nullptr), "Passed image vector was null");
  EXPECT_RAISES(rhog.extract_features(&none), "Passed image vector was empty");
  // The null comes second, so testing only the first entry of the batch would not catch it.
  std::vector<IplImage*> with_null{image.get(), nullptr};
  EXPECT_RAISES_AT(rhog.extract_features(&with_null), 1, "Passed image was null");

  // Other depths: OpenCV's own refusal, wrapped at level 0.
  ImagePtr deep(cvCreateImage(cvSize(33, 33), IPL_DEPTH_16U, 1));
  batch b(deep.get());
  try {
    rhog.extract_features(b.get());
    ADD_FAILURE() << "a 16-bit image was accepted";
  } catch (const exception_l& e) {
    EXPECT_EQ(e.level, 0);
    EXPECT_THAT(e.what(), HasSubstr("Details: \n"));
  }
}

TEST(RHOG, FactoryMadePlaceholderRefusesOtherSizes) {
  configuration cfg;
  cfg.set_param("features", "hog");
  // The path must not lead to a readable file, because the factory would then return a loader for
  // that cache instead of an RHOG.
  cfg.set_param("feature_path", "/nonexistent/zv_rhog_features.txt");
  testing::internal::CaptureStderr();
  std::unique_ptr<feature_extractor> made(create_features(cfg));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: RHOG::init() is not implemented, the currently running code is a placeholder\n");
  auto* rhog = dynamic_cast<RHOG*>(made.get());
  ASSERT_NE(rhog, nullptr);
  EXPECT_EQ(rhog->feature_path, "");  // reads no key
  // The factory-made object is already sized for 33x33, one block of 9 cells with 8 bins, without
  // the caller having passed an image to init().
  EXPECT_EQ(rhog->descriptor_length, 72);
  EXPECT_FALSE(rhog->features_ready());

  ImagePtr wrong = ipl_of(texture(34, 33));
  batch b(wrong.get());
  try {
    made->extract_features(b.get());
    ADD_FAILURE() << "a 34x33 image was accepted";
  } catch (const exception_l& e) {
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(zv_test::innermost_details(e.what()),
              "Inconsistent sizes. RHOG was initialised with size of (33,33) but input image had size 34,33");
    EXPECT_THAT(e.what(), HasSubstr("zv_descriptors/RHOG("));
  }
  // The refused image was not counted: the frame number is still the one from before the first
  // frame.
  EXPECT_EQ(rhog->current_frame, -1);
}

TEST(RHOG, ConcatenatedExtractionWarnsAndExtracts) {
  // Two extractors with the same initialisation, so the plain result is not affected by frames the
  // concatenated call has already taken.
  RHOG a, b;
  ImagePtr image = ipl_of(texture(44, 33));
  a.init(image.get());
  b.init(image.get());
  std::vector<IplImage*> images{image.get(), image.get()};
  testing::internal::CaptureStderr();
  ResultPtr concatenated(a.extract_concatenated_features(&images, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning, RHOG concatenated is not implemented, just calling standard non-concat\n");
  ResultPtr plain(b.extract_features(&images));
  ASSERT_EQ(concatenated->size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(values_of(*concatenated->at(i)), values_of(*plain->at(i)));
}

// Frames with other than 1 or 3 channels are refused instead of handing out
// the previous frame's descriptor as theirs.
TEST(RHOG, FourChannelFrameIsRefusedAndNotCounted) {
  RHOG rhog;
  ImagePtr grey = ipl_of(texture(33, 33));
  rhog.init(grey.get());
  rhog.update(grey.get());
  ImagePtr four = ipl_of(texture(33, 33, 4));
  EXPECT_RAISES(rhog.update(four.get()), "image passed to RHOG::calculateIntegralHOG() contained 4 channels");
  // The refusal comes before the frame number moves on, through update() as well as through
  // extract_features() below, so the number still names the grey frame.
  EXPECT_EQ(rhog.current_frame, 0);
  batch b(four.get());
  EXPECT_RAISES_AT(rhog.extract_features(b.get()), 1,
                   "image passed to RHOG::calculateIntegralHOG() contained 4 channels");
  EXPECT_EQ(rhog.current_frame, 0);
}

TEST(RHOG, InitRefusesImagesUnderOneBlockAndKeepsItsState) {
  RHOG rhog;
  ImagePtr image = ipl_of(texture(44, 33));
  rhog.init(image.get());
  // One pixel short in width, one short in height, and short in both, so each dimension has to be
  // tested on its own.
  for (cv::Size small : {cv::Size(32, 40), cv::Size(40, 32), cv::Size(1, 1)}) {
    ImagePtr tiny = ipl_of(texture(small.width, small.height));
    const std::string size = "(" + std::to_string(small.width) + "," + std::to_string(small.height) + ")";
    EXPECT_RAISES_AT(rhog.init(tiny.get()), 1,
                     "Image of size " + size + " is smaller than one block of 33x33 pixels");
  }
  // The failed calls left the 44x33 setup whole: two blocks, 144 values, and extraction still
  // works without another init().
  EXPECT_EQ(rhog.descriptor_length, 144);
  batch b(image.get());
  ResultPtr result(rhog.extract_features(b.get()));
  EXPECT_EQ(result->at(0)->get_bins(), 144);
  EXPECT_RAISES(rhog.init(nullptr), "Passed image was null");
}

TEST(RHOG, BuffersStartDefinedAndReinitReplacesThem) {
  RHOG rhog;
  ImagePtr image = ipl_of(texture(33, 33));
  rhog.init(image.get());
  // Before any frame: the zeroed integral images give zeros.
  std::unique_ptr<feature_vector> before(rhog.calculateHOG_window());
  EXPECT_EQ(values_of(*before), std::vector<double>(72, 0.0));
  // A second init for another size replaces every buffer (the leak check of the
  // sanitizer build sees any that is lost).
  const cv::Mat wide = texture(44, 33);
  EXPECT_EQ(describe(rhog, wide), describe(wide));
  // An integral image has one more column than its source, so 45 shows that the buffers now fit
  // the 44-pixel image and not the earlier 33.
  EXPECT_EQ(rhog.integral_images[0]->width, 45);
}

TEST(RHOG, CopiesAreDeepAndAssignmentReplaces) {
  RHOG source;
  const cv::Mat image = texture(44, 33);
  const std::vector<double> expected = describe(source, image);

  RHOG copy(source);
  // Each object needs buffers of its own; shared pointers would be released twice and let one
  // object's frames overwrite the other's.
  EXPECT_NE(copy.integral_images[0], source.integral_images[0]);
  EXPECT_EQ(copy.current_frame, 0);
  std::unique_ptr<feature_vector> copied(copy.calculateHOG_window());
  EXPECT_EQ(values_of(*copied), expected);

  RHOG target;
  // The target first gets another size and content, so the assignment has to replace used buffers
  // rather than fill empty ones.
  describe(target, texture(33, 40, 1, 3.0));
  target.feature_path = "kept";
  target = source;
  EXPECT_EQ(target.feature_path, "kept");  // the base part is not assigned
  EXPECT_EQ(target.descriptor_length, 144);
  std::unique_ptr<feature_vector> assigned(target.calculateHOG_window());
  EXPECT_EQ(values_of(*assigned), expected);

  IplImage* before = target.x_gradient;
  // Self-assignment must keep the buffers: releasing them first would leave nothing to clone from.
  target = target;
  EXPECT_EQ(target.x_gradient, before);

  // An uninitialised source fails in OpenCV's cloning and leaves the target as it was.
  RHOG empty;
  // The clones have to be made before the target's old buffers are released; otherwise this throw
  // would leave the target without either.
  EXPECT_THROW(target = empty, cv::Exception);
  EXPECT_EQ(target.x_gradient, before);
  EXPECT_THROW(RHOG{empty}, cv::Exception);
}

TEST(RHOG, ClearMakesItUninitialisedAgain) {
  RHOG rhog;
  describe(rhog, texture(33, 33));
  rhog.clear();
  EXPECT_EQ(rhog.x_gradient, nullptr);
  // The vector keeps its eight entries, one per bin, and only the pointers in them are reset.
  EXPECT_EQ(rhog.integral_images, std::vector<IplImage*>(8, nullptr));
  ImagePtr image = ipl_of(texture(33, 33));
  EXPECT_RAISES(rhog.update(image.get()), "System not yet initialised!");
}

TEST(RHOG, DisplayDrawsOneGlyphPerCell) {
  RHOG rhog;
  ImagePtr image = ipl_of(texture(44, 33));
  rhog.init(image.get());
  EXPECT_EQ(rhog.bin_segments[2][0].x, -4);  // the table's truncation
  EXPECT_EQ(rhog.bin_segments[6][1].y, -4);

  // One value: bin 7 (drawn last, from (-5, 2) to (5, -2) around the centre
  // (5, 5)) of the first cell of block 0, 0.5: intensity 50.
  std::vector<double> descriptor(144, 0.0);
  descriptor[7] = 0.5;
  ImagePtr canvas(cvCreateImage(cvSize(44, 33), IPL_DEPTH_8U, 3));
  // The canvas starts white while the expected image is black, so display() passes only if it
  // clears the canvas before drawing.
  cvSet(canvas.get(), cvScalarAll(255));
  rhog.display(canvas.get(), cvRect(0, 0, 0, 0), descriptor);
  cv::Mat expected(33, 44, CV_8UC3, cv::Scalar::all(0));
  cv::line(expected, cv::Point(0, 7), cv::Point(10, 3), cv::Scalar::all(50), 1, cv::LINE_8);
  EXPECT_EQ(cv::norm(zv::cv_compat::as_mat(canvas.get()), expected, cv::NORM_INF), 0.0);

  // A real descriptor leaves ink in every cell of the 4 x 3 grid.
  batch b(image.get());
  ResultPtr result(rhog.extract_features(b.get()));
  std::vector<double> real = values_of(*result->at(0));
  cv::Mat grey(33, 44, CV_8UC1);
  // The header shares the matrix's pixels, so what display() draws can be counted in grey
  // directly.
  IplImage header = cvIplImage(grey);
  rhog.display(&header, cvRect(0, 0, 0, 0), real);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_GT(cv::countNonZero(grey(cv::Rect(j * 11, i * 11, 11, 11))), 0);

  // One block's worth of values for an extractor with two: reading on as if it were complete would
  // run past the vector's end.
  std::vector<double> short_descriptor(72, 0.0);
  EXPECT_RAISES(rhog.display(&header, cvRect(0, 0, 0, 0), short_descriptor),
                "Descriptor of 72 values given, but this extractor's descriptors have 144");
}

}  // namespace
}  // namespace zv
