/*
 * Checks the Gaussian and impulse noise steps, mostly by replaying random numbers. A test seeds
 * the generator, works out the expected result with direct draws, seeds again with the same value
 * and runs the step. Comparing the next std::rand() value as well shows that the step took as many
 * draws as expected. The generator is shared by the whole process, so nothing else may draw
 * between seed() and process(). The remaining tests check statistics, pixel counts, refused depths
 * and configured values.
 */
#include "zv_input/image_noise_steps.h"

#include "test_images.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zv;
using namespace zv_test;

namespace {

// Seeds the shared generator; the first rand_frac call seeds it from the clock,
// so make that happen first.
void seed(unsigned value) {
  rand_frac();
  std::srand(value);
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double rounded_half_away(double n) { return n > 0 ? std::floor(n + 0.5) : std::ceil(n - 0.5); }

}  // namespace

// One draw per sample, columns outermost, then rows, then channels.
TEST(ImageGaussianNoise, AddsRoundedDrawsInColumnOrder) {
  const int width = 3, height = 2, channels = 2;
  const double stddev = 40;
  seed(11);
  std::vector<double> draws;
  for (int i = 0; i < width * height * channels; ++i)
    draws.push_back(rounded_half_away(rand_frac_gauss() * stddev));
  const int next_after = std::rand();

  image_gaussian_noise step;
  step.stddev = stddev;
  batch_ptr in = batch_of({make_image(width, height, channels, [](int x, int, int c) {
    return x == 0 ? 250 : x == 1 ? 3 : 100 + c;  // near both limits and in the middle
  })});
  seed(11);
  batch_ptr out(step.process(in.get()));
  EXPECT_EQ(std::rand(), next_after);
  std::size_t i = 0;
  // The loops must nest in the order of the draws, as i only counts up: x = 1, y = 0, c = 1 uses
  // draw (1 * 2 + 0) * 2 + 1 = 5.
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      for (int c = 0; c < channels; ++c, ++i) {
        // The draw is rounded before it is added, and the sum is then clamped: 250 + 20 gives 255,
        // 3 - 20 gives 0.
        const double expected = std::min(255.0, std::max(0.0, value_at((*in)[0], x, y, c) + draws[i]));
        EXPECT_EQ(value_at((*out)[0], x, y, c), expected) << x << "," << y << "," << c;
      }
}

TEST(ImageGaussianNoise, ZeroDeviationStillDrawsAndCopies) {
  batch_ptr in = batch_of({make_image(5, 4, 3, [](int x, int y, int c) { return x * 40 + y + c; })});
  seed(3);
  // A zero deviation must still use up one Gaussian draw for each of the 60 samples.
  for (int i = 0; i < 5 * 4 * 3; ++i) rand_frac_gauss();
  const int next_after = std::rand();
  image_gaussian_noise step;
  step.stddev = 0;
  seed(3);
  batch_ptr out(step.process(in.get()));
  EXPECT_EQ(std::rand(), next_after);
  EXPECT_TRUE(equal_images((*out)[0], (*in)[0]));
  // Compares pointers: the result has to be a new image, not the input passed through.
  EXPECT_NE((*out)[0], (*in)[0]);
}

TEST(ImageGaussianNoise, HasRequestedSpread) {
  seed(5);
  image_gaussian_noise step;
  step.stddev = 10;
  // At 128 both limits are more than 12 deviations away, so clamping does not narrow the spread.
  // With 40000 samples the mean has a standard error of 10 / 200 = 0.05, well inside the 0.3
  // allowed.
  batch_ptr in = batch_of({constant_image(200, 200, 1, 128)});
  batch_ptr out(step.process(in.get()));
  cv::Scalar mean, deviation;
  cv::meanStdDev(whole_image_mat((*out)[0]), mean, deviation);
  EXPECT_NEAR(mean[0], 128, 0.3);
  EXPECT_NEAR(deviation[0], std::sqrt(100 + 1.0 / 12), 0.3);  // rounding adds 1/12
}

TEST(ImageNoiseSteps, RefuseImagesOfOtherDepths) {
  image_gaussian_noise gaussian;
  image_impulse_noise impulse;
  for (image_processing_step* step : {static_cast<image_processing_step*>(&gaussian),
                                      static_cast<image_processing_step*>(&impulse)}) {
    batch_ptr in = batch_of({constant_image(3, 3, 1, 0, IPL_DEPTH_16U)});
    EXPECT_NE(step_error(*step, in.get()).find("get_pix"), std::string::npos);
  }
}

namespace {

// The impulse noise written out plainly: an ordered list of positions from
// which each pick is erased.
void naive_impulse_noise(IplImage* image, double level) {
  std::vector<int> positions;
  for (int x = 0; x < image->width; ++x)
    for (int y = 0; y < image->height; ++y) positions.push_back(x * image->height + y);
  // The count is truncated: 35 positions at level 0.3 give 10 picks. Level 2.5 gives 87, and the
  // loop then ends when the list is empty.
  const long count = static_cast<long>(positions.size() * level);
  for (long k = 0; k < count && !positions.empty(); ++k) {
    // Each pick takes two draws, position first and then colour; swapping them would change the
    // whole sequence.
    const std::size_t index = static_cast<std::size_t>(rand_frac() * (positions.size() - 1));
    // Positions are numbered down the columns: with height 5, p = 17 is x = 3, y = 2.
    const int p = positions[index];
    const unsigned char value = rand_frac() > 0.5 ? 0 : 255;
    cv::Mat m = whole_image_mat(image);
    for (int c = 0; c < image->nChannels; ++c)
      m.ptr<uchar>(p % image->height)[(p / image->height) * image->nChannels + c] = value;
    // Erasing keeps the others in order and rules out a second pick. Filling the gap with the last
    // entry would make later indices name other positions.
    positions.erase(positions.begin() + static_cast<long>(index));
  }
}

// Counts pixels, not samples, and checks that a changed pixel is 0 or 255 in all its channels. A
// pixel that already had the noise value would go uncounted, so callers use inputs without 0 or
// 255.
int changed_positions(const IplImage* noisy, const IplImage* original) {
  int changed = 0;
  for (int y = 0; y < noisy->height; ++y)
    for (int x = 0; x < noisy->width; ++x) {
      bool any = false;
      for (int c = 0; c < noisy->nChannels; ++c) {
        const double v = value_at(noisy, x, y, c);
        if (v != value_at(original, x, y, c)) {
          any = true;
          EXPECT_TRUE(v == 0 || v == 255);
          EXPECT_EQ(v, value_at(noisy, x, y, 0)) << "channels differ at " << x << "," << y;
        }
      }
      changed += any;
    }
  return changed;
}

}  // namespace

TEST(ImageImpulseNoise, MatchesOrderedListPicks) {
  for (double level : {0.3, 0.6, 1.0, 2.5}) {
    batch_ptr in = batch_of({make_image(7, 5, 3, [](int x, int y, int c) { return 20 + x + 7 * y + c; })});
    IplImage* expected = cvCloneImage((*in)[0]);
    seed(17);
    naive_impulse_noise(expected, level);
    const int next_after = std::rand();

    image_impulse_noise step;
    step.level = level;
    seed(17);
    batch_ptr out(step.process(in.get()));
    EXPECT_EQ(std::rand(), next_after) << level;
    EXPECT_TRUE(equal_images((*out)[0], expected)) << level;
    EXPECT_EQ(changed_positions((*out)[0], (*in)[0]),
              changed_positions(expected, (*in)[0]));
    cvReleaseImage(&expected);
  }
}

TEST(ImageImpulseNoise, PicksTruncatedShareOfPositions) {
  // No seed is needed, since the count does not depend on which positions are drawn. 3 positions
  // at 0.5 give 1.5, cut to 1; 12 at 3.0 give 36, limited to 12. At 1e19 the product exceeds a
  // 64-bit long, so naive_impulse_noise could not supply the expected result.
  struct row {
    int width, height;
    double level;
    int changed;
  };
  // A level far above 1 (any value of 0 or more is accepted) sets every position once.
  const row rows[] = {{10, 10, 0.01, 1}, {3, 1, 0.5, 1}, {4, 4, 0, 0}, {4, 3, 3.0, 12}, {4, 3, 1e19, 12}};
  for (const row& r : rows) {
    image_impulse_noise step;
    step.level = r.level;
    batch_ptr in = batch_of({constant_image(r.width, r.height, 3, 128)});
    batch_ptr out(step.process(in.get()));
    EXPECT_EQ(changed_positions((*out)[0], (*in)[0]), r.changed) << r.level;
  }
}

TEST(ImageImpulseNoise, ZeroLevelDrawsNothing) {
  image_impulse_noise step;
  step.level = 0;
  batch_ptr in = batch_of({constant_image(6, 6, 1, 9)});
  seed(23);
  // Had the step drawn even once, the later std::rand() would return the second value of this
  // sequence.
  const int first = std::rand();
  seed(23);
  batch_ptr out(step.process(in.get()));
  EXPECT_EQ(std::rand(), first);
  EXPECT_TRUE(equal_images((*out)[0], (*in)[0]));
}

TEST(ImageNoiseSteps, BuiltFromConfigurationTakeKeyValues) {
  configuration cfg;
  EXPECT_EQ(image_impulse_noise().level, 1.0);        // preset
  EXPECT_EQ(image_impulse_noise(cfg).level, 0.01);    // the key's registered default wins
  EXPECT_EQ(image_gaussian_noise(cfg).stddev, 1.0);
  // Set only after the checks of the defaults; each check below builds a new step from cfg. 0.25
  // and 4.5 are exact in binary, so plain equality is enough.
  cfg.set_param("image_impulse_noise_level", "0.25");
  cfg.set_param("image_gaussian_noise_stddev", "4.5");
  EXPECT_EQ(image_impulse_noise(cfg).level, 0.25);
  EXPECT_EQ(image_gaussian_noise(cfg).stddev, 4.5);
}
