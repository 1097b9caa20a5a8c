/*
 * Tests how an extractor is chosen and how cached descriptors are replayed, then the defaults of
 * the extractor base class and the drawing of orientation histograms. The factory looks at the
 * cache file first: a readable one yields a loader whatever the feature name says, and only
 * otherwise does the name decide. The loader reads all its records in init() and hands them out
 * one per call, ignoring the images. The drawing tests look at single pixels whose positions
 * follow from the angle and length of each line.
 */
#include "zv_descriptors/feature_extractor.h"
#include "zv_descriptors/feature_loader.h"

#include "descriptor_test_support.h"
#include "zv_core/configuration.h"
#include "zv_core/tests/test_support.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

namespace zv {
namespace {

using zv_test::ResultPtr;
using zv_test::values_of;

// Fixture with a temporary folder for cache files. Its helpers let a test see both the object the
// factory returns and the warning it prints.
class FeatureFactory : public zv_test::TempFolder {
 protected:
  // The factory's result and what it printed on standard error.
  std::unique_ptr<feature_extractor> make(configuration& cfg, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    std::unique_ptr<feature_extractor> made(create_features(cfg));
    // The capture must be ended before returning, since GoogleTest allows only one capture of
    // standard error at a time and the next make() starts another.
    const std::string printed = testing::internal::GetCapturedStderr();
    if (err) *err = printed;
    return made;
  }
  std::string write_cache(const std::string& text) {
    const std::string file = path("cache.txt");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anyone opens it.
    std::ofstream(file) << text;
    return file;
  }
};

TEST_F(FeatureFactory, NamesWithoutACacheFile) {
  const struct {
    const char* features;
    const char* message;
  } rows[] = {
      {"hos",
       "Warning HOS_generator cannot currently be handled by feature_extractor factory, must be set up by caller "
       "explicitly\n"},
      {"", "Unrecognised feature_extractor type: \n"},
  };
  for (const auto& row : rows) {
    configuration cfg;
    testing::internal::CaptureStderr();
    // The empty name is tested by leaving the parameter unset. The capture around the call keeps
    // anything it prints out of the message compared below.
    if (*row.features) cfg.set_param("features", row.features);
    testing::internal::GetCapturedStderr();
    // A missing cache is needed here, or the factory would return a loader and never look at the
    // name.
    cfg.set_param("feature_path", path("missing.txt"));
    std::string err;
    // Both names end in a null pointer and a warning rather than an exception, so callers have to
    // test the result.
    EXPECT_EQ(make(cfg, &err), nullptr) << row.features;
    EXPECT_EQ(err, row.message);
  }
}

TEST_F(FeatureFactory, ReadableCacheGivesALoaderWhateverTheFeatures) {
  const std::string file = write_cache(" Size: 2 { 0.5 0.5 } \n Size: 3 { 1 0 0 } \n");
  configuration cfg;
  // By itself this name yields no extractor, so getting a loader proves that the cache takes
  // precedence.
  cfg.set_param("features", "hos");
  cfg.set_param("feature_path", file);
  std::string err;
  std::unique_ptr<feature_extractor> made = make(cfg, &err);
  EXPECT_EQ(err, "");
  auto* loader = dynamic_cast<feature_loader*>(made.get());
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->feature_path, file);
  ASSERT_TRUE(loader->features_ready());
  ResultPtr first(loader->extract_features(nullptr));
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(values_of(*first->at(0)), (std::vector<double>{0.5, 0.5}));
  // Both extraction calls advance the same position: this one returns the second record, and the 7
  // has no effect on it.
  ResultPtr second(loader->extract_concatenated_features(nullptr, 7));
  EXPECT_EQ(values_of(*second->at(0)), (std::vector<double>{1, 0, 0}));
  EXPECT_FALSE(loader->features_ready());
  EXPECT_RAISES(loader->extract_features(nullptr),
                "feature_loader::extract_features() : all 2 cached feature vectors have already been returned");

  // A second init appends the records again and keeps the position.
  loader->init(cfg);
  EXPECT_EQ(loader->records.size(), 4u);
  // Records 2 and 3 are the same two descriptors read again, so the loader, exhausted a moment
  // ago, has something to give once more.
  EXPECT_EQ(loader->next_record, 2);
  EXPECT_TRUE(loader->features_ready());
}

TEST_F(FeatureFactory, LoaderFileProblems) {
  // The last two texts differ only in a trailing blank. With it the value 0 is complete and the
  // reader fails on the missing brace; without it the file ends while value 1, counted from 0, is
  // being read.
  const struct {
    const char* text;  // null: the path is a directory; "-": missing
    const char* message;
  } rows[] = {
      {"-", nullptr},
      {nullptr, nullptr},
      {" Size: 2 { 0.5 0.5 } \n Size: 2 { 1 0 ",
       "vector input operator : Error after reading vector contents, expected \"}\" but read \"{\""},
      {" Size: 2 { 0.5 0.5 } \n Size: 2 { 1 0",
       "vector input operator : Error when reading vector contents. Eof was reached during value 1 of 2"},
  };
  for (const auto& row : rows) {
    configuration cfg;
    std::string file = path("cache.txt");
    std::string expected;
    if (row.text == nullptr) {
      // A directory gets past the opening step and fails only on reading, hence a message
      // different from the one for a missing file.
      file = dir_;
      expected = "feature_loader::init() : couldn't read feature input at " + file;
    } else if (std::string(row.text) == "-") {
      file = path("missing.txt");
      expected = "feature_loader::init() : couldn't open feature input at " + file;
    } else {
      write_cache(row.text);
      expected = row.message;
    }
    cfg.set_param("feature_path", file);
    feature_loader loader;
    EXPECT_RAISES(loader.init(cfg), expected);
  }
  // The factory hands a directory to the loader, whose refusal passes through.
  configuration cfg;
  cfg.set_param("feature_path", dir_);
  // Called directly and not through make(), where the exception would skip the end of the capture
  // and disturb later tests.
  EXPECT_THROW(create_features(cfg), exception_l);
}

TEST_F(FeatureFactory, EmptyCacheAndNonFiniteRecords) {
  configuration cfg;
  cfg.set_param("feature_path", write_cache("  \n\n "));
  feature_loader empty(cfg);
  // A file of blanks counts as a cache with no records. The vector reader by itself refuses an
  // empty stream, so the loader has to notice the end before asking for a record.
  EXPECT_FALSE(empty.features_ready());

  // One all-zero descriptor normalised to NaN must not make the file unreadable.
  feature_vector zeros(2);
  // The sum of the bins is 0, so each becomes 0 / 0, which is NaN.
  zeros.normalise(-1);
  feature_vector mixed;
  mixed = std::vector<double>{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              0.125};
  {
    // The inner scope closes the file before the loader opens it.
    std::ofstream out(path("cache.txt"));
    // The casts select the const output operator, which writes the counted record the loader can
    // read; the non-const one prints a table instead.
    out << static_cast<const feature_vector&>(zeros) << static_cast<const feature_vector&>(mixed);
  }
  feature_loader loader(cfg);
  ASSERT_EQ(loader.records.size(), 2u);
  ResultPtr nan_record(loader.extract_features(nullptr));
  // NaN differs from itself, so this record needs isnan() where the infinities below can be
  // compared directly.
  EXPECT_TRUE(std::isnan(nan_record->at(0)->read(0)) && std::isnan(nan_record->at(0)->read(1)));
  ResultPtr inf_record(loader.extract_features(nullptr));
  EXPECT_EQ(values_of(*inf_record->at(0)), values_of(mixed));
}

TEST(FeatureExtractorBase, PresetsAndDefaultImages) {
  // A minimal subclass with fixed answers, so that an object exists on which the base's own
  // presets and gen_imgs() can be examined.
  struct bare : feature_extractor {
    std::vector<feature_vector*>* extract_features(std::vector<IplImage*>*) override { return nullptr; }
    std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>*, int) override {
      return nullptr;
    }
    bool features_ready() const override { return false; }
  } base;
  EXPECT_EQ(base.feature_path, "");
  EXPECT_EQ(base.average_time, 0.0);
  EXPECT_EQ(base.extractions, 0);
  EXPECT_EQ(base.images_per_sample, 1);
  std::vector<cv::Mat> out(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(base.gen_imgs(out, 0, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Called gen_img from feature_extractor which is an interface class\n");
  // The default neither fills nor resizes the caller's vector; besides the warning, the returned 0
  // is the only sign that no image was made.
  EXPECT_EQ(out.size(), 2u);
}

// Pixels of `image` that are pure red, as (x, y) pairs.
std::vector<cv::Point> red_pixels(const cv::Mat& image) {
  std::vector<cv::Point> found;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      if (image.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 255)) found.emplace_back(x, y);
  return found;
}

TEST(OrientationHistogram, DrawsAStarOfLines) {
  feature_vector hist;
  hist = std::vector<double>{1, 0.5, 0, 1.5};
  cv::Mat image(101, 101, CV_8UC3, cv::Scalar::all(0));
  const cv::Rect rect(0, 0, 101, 101);

  // The range includes its last bin, so 0 to 4 asks for five bins of a vector with four.
  EXPECT_RAISES(draw_orientation_hist(image, rect, hist, 0, 4, 1),
                "draw_orientation_hist() : features 0 to 4 are to be used  but feature vectore goes from 0 to 3");
  EXPECT_RAISES(draw_orientation_hist(image, rect, hist, -1, 2, 1),
                "draw_orientation_hist() : features -1 to 2 are to be used  but feature vectore goes from 0 to 3");
  // The range is tested before any drawing. Reshaping to one channel is needed because
  // countNonZero() takes no colour images.
  EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);

  // A single bin points to negative x: half of the full turn.
  draw_orientation_hist(image, rect, hist, 0, 0, 1);
  for (const cv::Point& p : red_pixels(image)) EXPECT_LE(p.x, 50 + 4) << p;
  // The full length is 0.45 * 101 = 45.45 pixels, so 45 left of the centre is still on the line
  // and 47 is past its end.
  EXPECT_EQ(image.at<cv::Vec3b>(50, 50 - 45), cv::Vec3b(0, 0, 255));  // radius 0.45 * 101
  EXPECT_EQ(image.at<cv::Vec3b>(50, 50 - 47), cv::Vec3b(0, 0, 0));

  // Bin 3 holds 1.5: bins 0 to 2 are drawn before the refusal.
  image.setTo(cv::Scalar::all(0));
  // Values are tested bin by bin while drawing, so unlike a bad range this refusal leaves a partly
  // drawn image.
  EXPECT_RAISES(draw_orientation_hist(image, rect, hist, 0, 3, 1),
                "draw_orientation_hist() : feature 3 had value of 1.5 but bins should be normalised (more than 0, "
                "less than 1)");
  // Bin 0 at 45 degrees (downward right) with full length, bin 1 at 135 degrees
  // with half length, bin 2 has no length.
  EXPECT_EQ(image.at<cv::Vec3b>(50 + 30, 50 + 30), cv::Vec3b(0, 0, 255));
  // Half of 45.45 is about 22.7, and at 135 degrees that reaches 16 pixels left and down. Offset
  // 14 is therefore on the line and offset 22 beyond it; at() takes the row first.
  EXPECT_EQ(image.at<cv::Vec3b>(50 + 14, 50 - 14), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(50 + 22, 50 - 22), cv::Vec3b(0, 0, 0));

  // The IplImage form draws into the image's own pixels.
  cv::Mat again(101, 101, CV_8UC3, cv::Scalar::all(0));
  IplImage header = cvIplImage(again);
  feature_vector two;
  two = std::vector<double>{1, 0.5};
  draw_orientation_hist(&header, cvRect(0, 0, 101, 101), two, 0, 1, 1);
  cv::Mat expected(101, 101, CV_8UC3, cv::Scalar::all(0));
  draw_orientation_hist(expected, rect, two, 0, 1, 1);
  EXPECT_EQ(cv::countNonZero(again.reshape(1) != expected.reshape(1)), 0);
  // Without this the comparison above would also pass if both forms drew nothing.
  EXPECT_GT(red_pixels(again).size(), 50u);
}

}  // namespace
}  // namespace zv
