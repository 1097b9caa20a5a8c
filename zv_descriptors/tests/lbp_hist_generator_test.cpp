/*
 * Tests lbp_hist_generator through its public calls: histogram sizes and counts, several scales in
 * one descriptor, grouped batches, refusals, the feature cache file and label images. Most tests
 * use a fixture whose make() turns key/value pairs into a configuration and an extractor, while
 * the output printed along the way is captured. make() must run before extract() or hist_of(),
 * because both dereference the extractor it creates. Expected values come from running the Lbp
 * operator pixel by pixel, from OpenCV's own resize, or from joining single descriptors. Several
 * tests also pin down who owns an image batch after a call succeeds or is refused.
 */
#include "zv_descriptors/lbp_hist_generator.h"

#include "zv_descriptors/feature_loader.h"

#include "descriptor_test_support.h"
#include "zv_core/configuration.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_core/tests/test_support.h"

#include <cmath>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>

namespace zv {
namespace {

using zv_test::ImagePtr;
using zv_test::ipl_of;
using zv_test::ResultPtr;
using zv_test::values_of;

// The generator is seeded, so the same arguments give the same pixels on each run. The upper bound
// of a uniform fill is exclusive, so 256 covers the full byte range 0 to 255.
cv::Mat random_image(int rows, int cols, int channels, int seed) {
  cv::Mat image(rows, cols, CV_8UC(channels));
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// An extractor made from `settings` ("key=value" pairs), its printing swallowed.
class LbpExtractor : public zv_test::TempFolder {
 protected:
  // Destroying an extractor prints a closing average line, so the reset happens here under
  // capture. Left to the member's own destructor, that line would reach the test output.
  void TearDown() override {
    testing::internal::CaptureStdout();
    extractor.reset();
    testing::internal::GetCapturedStdout();
    zv_test::TempFolder::TearDown();
  }
  // Replaces the configuration and the extractor. Pairs are applied in order and a key may repeat:
  // two "scale" entries give two scales. The returned reference is valid until the next make() or
  // TearDown().
  lbp_hist_generator& make(const std::vector<std::pair<std::string, std::string>>& settings) {
    cfg = std::make_unique<configuration>();
    testing::internal::CaptureStderr();
    for (const auto& s : settings) cfg->set_param(s.first, s.second);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    // Resetting first destroys the old extractor before the new one is constructed. Assignment
    // alone would construct the new one while the old one still existed.
    extractor.reset();
    extractor = std::make_unique<lbp_hist_generator>(*cfg);
    testing::internal::GetCapturedStdout();
    return *extractor;
  }
  // One descriptor per image, the timing lines kept in `printed`.
  ResultPtr extract(const std::vector<IplImage*>& images) {
    // The call takes a pointer to a non-const vector, so it gets a copy. Only the pointers are
    // copied; the images still belong to the caller.
    std::vector<IplImage*> batch = images;
    testing::internal::CaptureStdout();
    ResultPtr result(extractor->extract_features(&batch));
    printed = testing::internal::GetCapturedStdout();
    return result;
  }
  // Gives raw counts, not a normalised descriptor, so tests can compare whole numbers of pixels.
  // The histogram from gen_hist is owned here and freed on return.
  std::vector<double> hist_of(const cv::Mat& mat, int samples, float radius) {
    ImagePtr image = ipl_of(mat);
    std::unique_ptr<feature_vector> h(extractor->gen_hist(image.get(), samples, radius, false, false));
    return values_of(*h);
  }

  std::unique_ptr<configuration> cfg;
  std::unique_ptr<lbp_hist_generator> extractor;
  // Refreshed by extract() only; output captured in make() or directly in a test is not kept here.
  std::string printed;
};

using Flags = std::vector<std::pair<std::string, std::string>>;

// With 8 samples, three channels do not always triple the bins. Plain labels give 3 x 256 = 768
// and rotational ones 3 x 36 = 108, but the uniform layouts give 3 x 58 + 1 = 175 and 3 x 9 + 1 =
// 28, not 3 x 59 and 3 x 10.
TEST_F(LbpExtractor, LayoutsAndCounts) {
  const struct {
    bool uniform, rotational;
    int bins1, bins3;
    int constant_label;  // where a constant image's pixels go, channel c adds constant_step * c
    int constant_step;
  } layouts[] = {
      {false, false, 256, 768, 255, 256},
      {true, false, 59, 175, 58, 58},
      {false, true, 36, 108, 35 * 3, 1},  // class 35 of 3 channels: 35 * 3 + c
      {true, true, 10, 28, 9, 9},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(testing::Message() << "uniform " << layout.uniform << " rotational " << layout.rotational);
    make({{"uniform", layout.uniform ? "1" : "0"}, {"rotationally_invariant", layout.rotational ? "1" : "0"}});
    // A 10 x 10 image counts the 7 x 7 pixels 1 <= x, y <= 7 per channel.
    const std::vector<double> one = hist_of(random_image(10, 10, 1, 1), 8, 1);
    const std::vector<double> three = hist_of(random_image(10, 10, 3, 2), 8, 1);
    // Sizes are asserted, not just expected, because the fixed labels below index straight into
    // histograms of this layout.
    ASSERT_EQ(one.size(), static_cast<size_t>(layout.bins1));
    ASSERT_EQ(three.size(), static_cast<size_t>(layout.bins3));
    EXPECT_EQ(std::accumulate(one.begin(), one.end(), 0.0), 49);
    EXPECT_EQ(std::accumulate(three.begin(), three.end(), 0.0), 3 * 49);
    // On a constant image each neighbour equals the centre, which sets every bit, so all 49 pixels
    // of a channel share the all-ones label.
    const std::vector<double> constant = hist_of(cv::Mat(10, 10, CV_8UC3, cv::Scalar(7, 7, 7)), 8, 1);
    for (int c = 0; c < 3; ++c) {
      // For channels 0, 1 and 2 this gives bins 255, 511, 767 for plain labels, 58, 116, 174 for
      // uniform, 105, 106, 107 for rotational and 9, 18, 27 for both. Rotational labels alone
      // interleave the channels within a class; the others step from one channel's block to the
      // next.
      const int label = layout.rotational && !layout.uniform ? 35 * 3 + c
                                                             : layout.constant_label + layout.constant_step * c;
      EXPECT_EQ(constant[static_cast<size_t>(label)], 49) << c;
    }
  }
  make({{"uniform", "1"}, {"rotationally_invariant", "1"}});
  const std::vector<double> single = hist_of(cv::Mat(10, 10, CV_8UC1, cv::Scalar(3)), 8, 1);
  EXPECT_EQ(single[9], 49);
}

// Ties the histogram to the operator: counting the codes of calc_lbp over the same pixels must
// reproduce gen_hist bin for bin.
TEST_F(LbpExtractor, PlainCountsAreTheOperatorsCodes) {
  make({});
  const cv::Mat mat = random_image(10, 10, 1, 5);
  const std::vector<double> counts = hist_of(mat, 8, 1);
  std::vector<double> tally(256, 0.0);
  Lbp op(8, 1, 1, 8, static_cast<int>(mat.step));
  // The sample offsets are null until this call, so it must come before calc_lbp.
  op.initialise_lbp();
  // The range is 10 - 2 x 1 - 1 = 7 pixels each way. Column and row 8 still have all neighbours
  // inside the image, but the histogram leaves them out, so the tally must too.
  for (int y = 1; y <= 7; ++y)
    for (int x = 1; x <= 7; ++x) tally[op.calc_lbp<unsigned char>(reinterpret_cast<const char*>(mat.data), x, y, 0)]++;
  EXPECT_EQ(counts, tally);
  // Too small for an interior pixel: all zero.
  EXPECT_EQ(hist_of(random_image(3, 3, 1, 1), 8, 1), std::vector<double>(256, 0.0));
  // 16-bit images keep a border twice as wide.
  cv::Mat wide(12, 12, CV_16UC1, cv::Scalar(9));
  // The border is 2 here, so 12 - 2 x 2 - 1 = 7 pixels remain each way, and the constant image
  // puts all 49 in bin 255.
  EXPECT_EQ(hist_of(wide, 8, 1)[255], 7 * 7);
}

// Two scales of 256 bins each form one descriptor of 512, in the order they were configured, with
// the second computed on the image shrunk to half size.
TEST_F(LbpExtractor, ScalesConcatenateAndNormalise) {
  make({{"scale", "(8,1,1)"}, {"scale", "(8,1,0.5)"}});
  const cv::Mat mat = random_image(20, 20, 1, 3);
  ImagePtr image = ipl_of(mat);
  ResultPtr result = extract({image.get()});
  ASSERT_EQ(result->size(), 1u);
  const std::vector<double> got = values_of(*result->at(0));
  ASSERT_EQ(got.size(), 512u);
  ImagePtr half(extractor->scale_image(image.get(), 0.5f));
  EXPECT_EQ(half->width, 10);
  EXPECT_EQ(half->height, 10);
  cv::Mat resized;
  cv::resize(mat, resized, cv::Size(10, 10), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::countNonZero(cv::cvarrToMat(half.get()) != resized), 0);
  // A factor that leaves no pixel gives an empty image, and no counts.
  ImagePtr none(extractor->scale_image(image.get(), 0.04f));
  // 20 x 0.04 is 0.8, which is cut to 0 and not rounded up to 1.
  EXPECT_EQ(none->width, 0);
  std::unique_ptr<feature_vector> empty(extractor->gen_hist(none.get(), 8, 1, false, false));
  EXPECT_EQ(values_of(*empty), std::vector<double>(256, 0.0));
  std::vector<double> want = hist_of(mat, 8, 1);
  const std::vector<double> second = hist_of(resized, 8, 1);
  want.insert(want.end(), second.begin(), second.end());
  // One divisor serves both scales: 17 x 17 = 289 pixels from the 20 x 20 image plus 7 x 7 = 49
  // from the 10 x 10 one, 338 in all. The larger scale therefore weighs more than the smaller.
  for (double& v : want) v /= 17 * 17 + 7 * 7;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
  EXPECT_TRUE(std::regex_match(printed, std::regex("Time taken to generate features: [-0-9.e+]+\n"
                                                   "New average feature extraction time: [-0-9.e+]+\n")))
      << printed;
  EXPECT_EQ(extractor->extractions, 1);
  // A second extraction of the same image gives the same descriptor (the label
  // table kept from the first).
  ResultPtr again = extract({image.get()});
  EXPECT_EQ(values_of(*again->at(0)), got);
  EXPECT_EQ(extractor->extractions, 2);
}

TEST_F(LbpExtractor, GroupedExtraction) {
  const cv::Mat mats[] = {random_image(12, 12, 1, 1), random_image(12, 12, 1, 2), random_image(12, 12, 1, 3),
                          random_image(12, 12, 1, 4)};
  // Builds the batch on the heap and gives up the images' smart pointers, since a successful
  // extract_concatenated_features frees both. A batch that was refused must go through release
  // below.
  auto batch_of = [&](int n) {
    auto* batch = new std::vector<IplImage*>();
    for (int i = 0; i < n; ++i) batch->push_back(zv_test::ipl_of(mats[i]).release());
    return batch;
  };
  auto release = [](std::vector<IplImage*>* batch) {
    for (IplImage*& image : *batch) cvReleaseImage(&image);
    delete batch;
  };
  make({{"scale", "(8,1,1)"}, {"scale", "(8,1.5,1)"}});
  EXPECT_EQ(extractor->images_per_sample, 1);

  std::vector<IplImage*>* three = batch_of(3);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // 3 is not a multiple of 2, so the call reports on stderr and returns an empty result, not a
  // null one, without taking the batch.
  ResultPtr refused(extractor->extract_concatenated_features(three, 2));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The size of the input image vector (3) is not a multiple of the number of consecutive images to be "
            "concatenated (2).\n");
  EXPECT_TRUE(refused->empty());
  ASSERT_EQ(three->size(), 3u);  // left with the caller
  EXPECT_NE(three->at(2), nullptr);
  release(three);

  // Four images in pairs: each descriptor is [image, scales] of both, normalised
  // as a whole. The batch is freed by the extractor.
  std::vector<IplImage*> singles;
  for (const cv::Mat& m : mats) singles.push_back(zv_test::ipl_of(m).release());
  testing::internal::CaptureStdout();
  ResultPtr each(extractor->extract_features(singles));
  ResultPtr pairs(extractor->extract_concatenated_features(batch_of(4), 2));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(pairs->size(), 2u);
  for (int p = 0; p < 2; ++p) {
    // Works on a copy, so joining and normalising leave the single descriptors untouched.
    feature_vector want = *each->at(2 * p);
    want.concat(*each->at(2 * p + 1));
    // Each single descriptor already sums to 1, so normalising the pair just halves both. This
    // matches normalising the raw counts only because all images have the same size.
    want.normalise(-1);  // both halves weigh the same here
    // 2 images x 2 scales x 256 bins.
    ASSERT_EQ(pairs->at(p)->get_bins(), 1024);
    for (int i = 0; i < 1024; ++i) EXPECT_NEAR(pairs->at(p)->read(i), want.read(i), 1e-15) << i;
  }
  // Unlike the concatenating call, extract_features leaves its images with the caller.
  for (IplImage*& image : singles) cvReleaseImage(&image);

  // Subregions give the group size used for n < 1.
  make({{"scale", "(8,1,1)"}, {"x_subregions", "2"}, {"y_subregions", "2"}});
  EXPECT_EQ(extractor->images_per_sample, 4);
  testing::internal::CaptureStdout();
  // A group size of 0 falls back to images_per_sample, here 2 x 2 = 4, so four images make a
  // single descriptor.
  ResultPtr grouped(extractor->extract_concatenated_features(batch_of(4), 0));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(grouped->size(), 1u);
  EXPECT_EQ(grouped->at(0)->get_bins(), 4 * 256);

  // An extractor that was never given a configuration refuses even a filled batch and leaves it
  // with the caller, hence the release afterwards.
  lbp_hist_generator bare;
  std::vector<IplImage*>* kept = batch_of(2);
  testing::internal::CaptureStderr();
  ResultPtr none(bare.extract_concatenated_features(kept, -1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Empty vector input to lbp_hist_generator\n");
  EXPECT_TRUE(none->empty());
  release(kept);
}

TEST_F(LbpExtractor, RefusalsBeforeAnyPixelIsRead) {
  const std::string pre = "lbp_hist_generator : the scale ";
  // The configuration refuses most of these itself; a list built in code is
  // checked all the same. A good scale comes first: nothing is computed.
  const struct {
    lbp_scale scale;
    std::string message;
  } cases[] = {
      {{0, 1, 1}, pre + "(0,1,1) has fewer than 1 sample"},
      {{8, 0, 1}, pre + "(8,0,1) has a radius that is not greater than 0"},
      {{8, -1, 1}, pre + "(8,-1,1) has a radius that is not greater than 0"},
      {{8, 1, 0}, pre + "(8,1,0) has a scale_factor that is not greater than 0"},
      {{8, 1, NAN}, pre + "(8,1,nan) has a scale_factor that is not greater than 0"},
      {{25, 4, 1}, pre + "(25,4,1) on 3 channels needs a label table of 2^25 x 3 entries, more than 67108864"},
  };
  ImagePtr image = ipl_of(random_image(12, 12, 3, 1));
  for (const auto& c : cases) {
    // (25,4,1) passes as a setting because its limit depends on the channel count, known only once
    // an image arrives: 2^25 x 3 = 100663296 entries is over 67108864, while one channel would
    // need 33554432.
    make({{"scale", "(8,1,1)"}, {"scale", "(25,4,1)"}});
    std::vector<lbp_scale> scales{{8, 1, 1}, c.scale};
    // Points the extractor at a local list, bypassing the configuration's checks. It must be
    // cleared before the list goes out of scope at the end of the iteration.
    extractor->scales = &scales;
    std::vector<IplImage*> batch{image.get()};
    EXPECT_RAISES(extractor->extract_features(batch), c.message);
    // The batch gets its own clone, so it can be released separately while the shared image serves
    // the next case.
    auto* owned = new std::vector<IplImage*>{cvCloneImage(image.get())};
    EXPECT_RAISES(extractor->extract_concatenated_features(owned, 1), c.message);
    ASSERT_EQ(owned->size(), 1u);  // still the caller's
    cvReleaseImage(&owned->at(0));
    delete owned;
    // Neither refused call may count as an extraction.
    EXPECT_EQ(extractor->extractions, 0);
    extractor->scales = nullptr;
  }
  make({{"scale", "(8,1,1)"}});
  EXPECT_RAISES(extractor->extract_features(static_cast<std::vector<IplImage*>*>(nullptr)),
                "lbp_hist_generator::extract_features() : no image batch was given");
  EXPECT_RAISES(extractor->extract_concatenated_features(nullptr, 1),
                "lbp_hist_generator::extract_concatenated_features() : no image batch was given");
  std::vector<IplImage*> holey{image.get(), nullptr};
  EXPECT_RAISES(extractor->extract_features(holey), "lbp_hist_generator : image 1 of the batch is null");
  // gen_hist checks for itself as well. A joint table multiplies the exponent by the channels:
  // 2^27 = 134217728 entries, against 2^25 x 3 for separate tables above.
  EXPECT_RAISES(extractor->gen_hist(image.get(), 9, 1, true, false),
                "lbp_hist_generator : the scale (9,1,1) on 3 channels needs a joint label table of 2^(9 x 3) entries, "
                "more than 67108864");
}

TEST(LbpExtractorDeath, UnsupportedDepthEndsTheProcess) {
  cv::Mat floats(10, 10, CV_32FC1, cv::Scalar(1));
  ImagePtr image = ipl_of(floats);
  lbp_hist_generator extractor;
  // The statement runs in a child process, so the exit does not end the test run; the exit code
  // and the stderr text are both matched.
  EXPECT_EXIT(extractor.gen_hist(image.get(), 8, 1, false, false), testing::ExitedWithCode(1),
              "Could not find a type to cast pointer to for pixel depth of 32\n");
}

TEST_F(LbpExtractor, CacheRecordsReplayThroughTheFactory) {
  const std::string file = path("features.txt");
  {
    // The unnamed stream closes at the end of the statement, so the content is on disk before the
    // file is used.
    std::ofstream(file) << "old content";
  }
  // An existing file would make the factory build a loader: start from a new name.
  const std::string fresh = path("fresh.txt");
  make({{"scale", "(8,1,1)"}, {"uniform", "1"}, {"feature_path", fresh}});
  ImagePtr a = ipl_of(random_image(12, 12, 1, 8)), b = ipl_of(random_image(12, 12, 1, 9));
  ImagePtr tiny = ipl_of(random_image(3, 3, 1, 1));  // no interior: a NaN descriptor
  ResultPtr first = extract({a.get(), b.get()});
  ResultPtr second = extract({b.get()});
  ResultPtr third = extract({tiny.get()});
  std::ostringstream expected;
  // Each extraction writes one line, holding the first descriptor of its batch. The first call had
  // two images, yet only the one for a appears.
  for (const ResultPtr* r : {&first, &second, &third})
    expected << std::vector<double>(values_of(*(*r)->at(0))) << "\n";
  // The extractor is still alive here, so each record must have reached the file by the time its
  // extraction returned.
  EXPECT_EQ(zv_test::read_bytes(fresh), expected.str());

  configuration replay;
  replay.set_param("feature_path", fresh);
  replay.set_param("features", "lbp");
  std::unique_ptr<feature_extractor> loader(create_features(replay));
  ASSERT_NE(dynamic_cast<feature_loader*>(loader.get()), nullptr);
  for (const ResultPtr* r : {&first, &second}) {
    // The loader needs no images: each call returns the next record, in the order written.
    ResultPtr back(loader->extract_features(nullptr));
    EXPECT_EQ(*back->at(0), *(*r)->at(0));
  }
  ResultPtr nan(loader->extract_features(nullptr));
  // NaN compares unequal to itself, so this record cannot be checked with == like the two before
  // it.
  EXPECT_TRUE(std::isnan(nan->at(0)->read(0)));
  EXPECT_FALSE(loader->features_ready());

  // The factory builds an extractor when the file is missing; it truncates the
  // cache it is given.
  configuration fresh_run;
  fresh_run.set_param("features", "lbp");
  fresh_run.set_param("feature_path", path("other.txt"));
  testing::internal::CaptureStdout();
  {
    // The inner block destroys the extractor while stdout is still captured, which is how its
    // closing line gets into the text checked below.
    std::unique_ptr<feature_extractor> made(create_features(fresh_run));
    EXPECT_NE(dynamic_cast<lbp_hist_generator*>(made.get()), nullptr);
    EXPECT_EQ(made->feature_path, path("other.txt"));
  }
  const std::string closing = testing::internal::GetCapturedStdout();
  // With no extractions the average prints as 0, not as the result of a division by zero.
  EXPECT_EQ(closing, "Total average feature_extraction time: 0\n");
  EXPECT_EQ(zv_test::read_bytes(path("other.txt")), "");
  lbp_hist_generator truncating;
  configuration old;
  old.set_param("feature_path", file);
  // Calling init directly skips the factory's choice of a loader, so an existing cache file is
  // emptied rather than replayed.
  truncating.init(old);
  EXPECT_EQ(zv_test::read_bytes(file), "");
}

// gen_imgs works on the image kept from the last extraction; its second argument is the index of a
// configured scale, and it returns the number of labels.
TEST_F(LbpExtractor, LabelImages) {
  make({{"scale", "(8,1,1)"}, {"scale", "(9,2,1)"}, {"scale", "(4,1,1)"}});
  std::vector<cv::Mat> out;
  EXPECT_RAISES(extractor->gen_imgs(out, 0, false),
                "lbp_hist_generator::gen_imgs() : no images have been loaded yet. Functionality has been changed to "
                "operate on previous inputs, not the passed parameter");
  const cv::Mat mat = random_image(10, 10, 1, 4);
  ImagePtr image = ipl_of(mat);
  extract({image.get()});
  EXPECT_EQ(extractor->gen_imgs(out, 0, false), 256);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].type(), CV_8UC1);
  ASSERT_EQ(out[0].size(), cv::Size(10, 10));
  Lbp op(8, 1, 1, 8, static_cast<int>(mat.step));
  op.initialise_lbp();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // Only a ring of one pixel is left unlabelled, so x and y run from 1 to 8 here, one further
      // than the 1 to 7 counted by the histogram.
      const bool ring = x == 0 || y == 0 || x == 9 || y == 9;
      const int want = ring ? 255 : op.calc_lbp<unsigned char>(reinterpret_cast<const char*>(mat.data), x, y, 0);
      EXPECT_EQ(out[0].at<uchar>(y, x), want) << x << "," << y;
    }
  // Three scales are configured, so 2 is the last valid index.
  EXPECT_THROW(extractor->gen_imgs(out, 3, false), std::out_of_range);
  // Nine samples give 512 plain labels, more than a byte holds.
  EXPECT_RAISES(extractor->gen_imgs(out, 1, false),
                "lbp_hist_generator::gen_imgs() : the scale (9,2,1) gives 512 labels, more than a label image of "
                "8-bit elements holds (256)");
  EXPECT_EXIT(extractor->gen_imgs(out, 2, false), testing::ExitedWithCode(1),
              "Could not represent output image type as a pointer\n");

  // Uniform labels on three channels: every channel looked up in the
  // one-channel table, whose label count comes back.
  make({{"scale", "(8,1,1)"}, {"uniform", "1"}});
  const cv::Mat colour = random_image(10, 10, 3, 6);
  ImagePtr colour_image = ipl_of(colour);
  extract({colour_image.get()});
  EXPECT_EQ(extractor->gen_imgs(out, 0, false), 59);
  ASSERT_EQ(out[0].type(), CV_8UC3);
  // The matrix is 10 x 3 = 30 columns wide although each element already holds three channels; the
  // labels fill the first 10 columns.
  ASSERT_EQ(out[0].size(), cv::Size(30, 10));
  cv::Mat grey_labels;
  std::vector<cv::Mat> planes;
  cv::split(colour, planes);
  for (int c = 0; c < 3; ++c) {
    ImagePtr plane = ipl_of(planes[static_cast<size_t>(c)]);
    // Replaces the kept image with a single plane, so the next gen_imgs labels that plane. The
    // colour result in out was made earlier and stays as it is for the comparison.
    extract({plane.get()});
    std::vector<cv::Mat> single;
    extractor->gen_imgs(single, 0, false);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) EXPECT_EQ(out[0].at<cv::Vec3b>(y, x)[c], single[0].at<uchar>(y, x));
  }
  EXPECT_EQ(out[0].at<cv::Vec3b>(5, 20), cv::Vec3b(1, 0, 0));  // columns past the width keep the fill
}

}  // namespace
}  // namespace zv
