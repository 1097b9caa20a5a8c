// The fitness-function evaluations in process: their analysis of crafted
// scores, their refusals, the flow-file variants, and the batch driver's
// launches on recording modes and on real evaluations.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_modes/Cc_full_eval.h"
#include "zv_modes/Cc_noise_eval.h"
#include "zv_modes/Colour_constancy_eval.h"
#include "zv_modes/tests/eval_scene.h"
#include "zv_modes/tests/modes_test_support.h"

#include <gtest/gtest.h>

#include <opencv2/video/tracking.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv_test::ConfigFolder;

// Returns "" when the file cannot be opened, so comparing with expected text fails without an
// exception.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text an error raised while `action` runs, or "" when none.
template <class F>
std::string error_of(F action) {
  // Catches what derives from std::exception; anything else goes on to the test framework.
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Ends in a newline so that more configuration lines can be appended directly.
const std::string kBc = "value_fitness_type=fitness_function_brightness_consistency_inverse\n";

// The mean score of a hist.csv (bin centre times its fraction, summed); a
// file without its 100 lines fails the test.
double histogram_mean(const std::string& path) {
  std::ifstream in(path);
  double mean = 0;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const size_t comma = line.find(',');
    // Each line is "centre,fraction". The line "2,0.333333" adds about 0.667 to the mean. A field
    // that is not a number makes stod raise, which ends the test.
    mean += std::stod(line.substr(0, comma)) * std::stod(line.substr(comma + 1));
  }
  EXPECT_EQ(lines, 100) << path;
  return mean;
}

// Fixture with the synthetic scene written to disk. scene_cfg_ holds the matching configuration
// lines without a mode, results folder or evaluation keys; each test adds those itself.
class EvalScene : public ConfigFolder {
 protected:
  void SetUp() override {
    ConfigFolder::SetUp();
    scene_cfg_ = scene_.write(dir_);
  }
  // A configuration of the scene plus `extra`, read from a file of the folder.
  std::unique_ptr<zv::configuration> config(const std::string& extra, const std::string& base = "") {
    // An empty base stands for the whole scene. Each call overwrites the same run.cfg, so the
    // configuration must be read before the next call.
    const std::string path = write("run.cfg", (base.empty() ? scene_cfg_ : base) + extra);
    return std::make_unique<zv::configuration>(path);
  }
  zv_test::eval_scene scene_;
  std::string scene_cfg_;
};

// ---------------------------------------------------------------- analysis

TEST_F(ConfigFolder, AnalysisRefusesBrokenScoresAndWritesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct scores_case {
    std::vector<double> values;
    std::string cc_text, noise_text;
  };
  // The three cases of NaN, infinity and a negative score are refused for a value; the other two
  // for the range. With equal scores, normalising would divide by max - min = 0. With no scores,
  // minimum and maximum keep their starting values, 1e+08 and -1e+08, which the message shows.
  const std::vector<scores_case> cases = {
      {{0.5, nan, 1.0},
       "Details: Colour_constancy_eval::analyse_samples() : sample 1 had likelihood of INF/NAN",
       "Details: Cc_noise_eval::analyse_samples() : noise level 0 sample 1 had likelihood of INF/NAN"},
      {{0.5, std::numeric_limits<double>::infinity()},
       "sample 1 had likelihood of INF/NAN",
       "noise level 0 sample 1 had likelihood of INF/NAN"},
      {{2.0, 2.0, 2.0},
       "Details: Cc_noise_eval::analyse_samples() : across all samples, min likelihood was 2 and max likelihood was 2 "
       "so they are obviously broken",
       "min likelihood was 2 and max likelihood was 2 so they are obviously broken"},
      {{},
       "min likelihood was 1e+08 and max likelihood was -1e+08 so they are obviously broken",
       "min likelihood was 1e+08 and max likelihood was -1e+08 so they are obviously broken"},
      {{0.5, -0.25, 1.0},
       "Details: Cc_noise_eval::analyse_samples() : across all samples, min likelihood was -0.25 but there should be "
       "no negative values",
       "min likelihood was -0.25 but there should be no negative values"},
  };
  for (const scores_case& c : cases) {
    // Built without a configuration, so the test fills in by hand what the analysis needs: a
    // results folder, a last frame to draw on, and the samples with their projected points.
    zv::Colour_constancy_eval cc;
    cc.results_location = dir_ + "/cc/";
    cc.last_frames.assign(1, cv::Mat(4, 4, CV_8UC3));
    std::vector<zv::gt_sample> samples(c.values.size());
    zv::gt_projection_table projections(c.values.size(), {{1.0, 1.0}, {1.0, 1.0}});
    for (size_t i = 0; i < samples.size(); ++i) samples[i].likelihood = c.values[i];
    const std::string cc_error = error_of([&] { cc.analyse_samples(samples, projections); });
    EXPECT_NE(cc_error.find(c.cc_text), std::string::npos) << cc_error;
    // Even the results folder must be missing: the scores are checked before anything is created
    // on disk.
    EXPECT_FALSE(fs::exists(dir_ + "/cc"));

    zv::Cc_noise_eval noise;
    noise.results_location = dir_ + "/noise/";
    // The case's scores become a single noise level, which is why the messages speak of noise
    // level 0.
    std::vector<std::vector<double> > results = {c.values};
    const std::string noise_error = error_of([&] { noise.average_dev(results); });
    EXPECT_NE(noise_error.find(c.noise_text), std::string::npos) << noise_error;
    EXPECT_FALSE(fs::exists(dir_ + "/noise"));
  }
}

TEST_F(ConfigFolder, NoiseMeansArePerLevelAfterOneNormalisationAndEmptyLevelsAreNan) {
  zv::Cc_noise_eval noise;
  noise.results_location = dir_ + "/n/";
  // One minimum and maximum, 2 and 10, serve all levels, so a score v becomes (v - 2) / 8. Level 0
  // gives (0 + 0.25) / 2 = 0.125, level 2 gives 0.5, and level 3 gives (1 + 0) / 2 = 0.5. The
  // empty level has no mean but keeps its line, so the level numbers stay in step.
  std::vector<std::vector<double> > results = {{2, 4}, {}, {6}, {10, 2}};
  noise.average_dev(results);
  EXPECT_EQ(slurp(dir_ + "/n/noise_perf.csv"), "0,0.125\n0.1,-nan\n0.2,0.5\n0.3,0.5\n");
}

TEST_F(ConfigFolder, HistogramBinsAndImageOfCraftedScores) {
  zv::Colour_constancy_eval cc;
  cc.results_location = dir_ + "/h/";
  // Three rows and five columns: the projections give x up to 4 and y up to 2, while image.at
  // below takes the row first.
  cc.last_frames.assign(1, cv::Mat(3, 5, CV_8UC3));
  std::vector<zv::gt_sample> samples(3);
  // The scores 1, 3 and 2 are normalised to 0, 1 and 0.5.
  samples[0].likelihood = 1.0;
  samples[1].likelihood = 3.0;
  samples[2].likelihood = 2.0;
  // Each lands on its nearest pixel: 3.9999999 is column 4, not column 3.
  zv::gt_projection_table projections = {{{0.4, 0.2}}, {{3.9999999, 1.9999999}}, {{2.0, 0.5}}};
  cc.analyse_samples(samples, projections);
  // The normalised scores are written back into the caller's samples.
  EXPECT_DOUBLE_EQ(samples[2].likelihood, 0.5);
  std::ifstream in(dir_ + "/h/hist.csv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 100u);
  // The bins divide the normalised range by 99, and centres are printed in the original scale, as
  // (i + 0.5) * 2 / 99 + 1. Bin 0 gives 1.0101. Bin 99 lies beyond the maximum of 3 and stays
  // empty.
  EXPECT_EQ(lines[0], "1.0101,0.333333");   // (0.5) * 2 / 99 + 1
  EXPECT_EQ(lines[49], "2,0.333333");       // 0.5 / (1 / 99) = 49.5
  EXPECT_EQ(lines[98], "2.9899,0.333333");  // 1 lies in bin 98
  EXPECT_EQ(lines[99], "3.0101,0");
  const cv::Mat image = cv::imread(dir_ + "/h/likelihood.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(image.size(), cv::Size(5, 3));
  // Channels are in the order blue, green, red. A score of 0 is drawn in full red and a score of 1
  // in black, so a brighter red means a better match.
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(2, 4), cv::Vec3b(0, 0, 0));
  // The score 0.5 gives 127.5 for red, stored as 127.
  EXPECT_EQ(image.at<cv::Vec3b>(1, 2), cv::Vec3b(0, 0, 127));  // half way rounds away from 0
  // Pixels that no sample projects to are blue, so they cannot be confused with the black of the
  // worst score.
  EXPECT_EQ(image.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(1, 3), cv::Vec3b(255, 0, 0));  // truncation's pixel stays blue
}

// ---------------------------------------------------------------- refusals

TEST_F(EvalScene, RefusedConfigurationsNameTheirReason) {
  const std::string res = "sf_results_loc=" + dir_ + "/r/\n";
  const std::string no_gt_base = [&] {
    std::string s = scene_cfg_;
    // Cuts the ground-truth line out together with its newline, hence the + 1. The flow-file cases
    // start from this text.
    s.erase(s.find("sf_gt_loc="), s.find('\n', s.find("sf_gt_loc=")) - s.find("sf_gt_loc=") + 1);
    return s;
  }();
  const std::string flows = "precomputed_of_paths=" + dir_ + "/flow.flo\n";
  struct refusal {
    const char* name;
    std::string extra;
    bool no_gt;
    std::string cc_text, noise_text;  // empty: not checked for that mode
  };
  const std::vector<refusal> cases = {
      {"estimator", kBc + "cc_eval_type=clean\nsf_estimator=sf_from_of\n" + res, false,
       "Details: For a Colour_constancy_eval system, the sf_estimator parameter should not be specified in the config "
       "file",
       "Details: For a Cc_noise_eval system, the sf_estimator parameter should not be specified in the config file"},
      {"patch", "value_fitness_type=fitness_function_patch_ssd\ncc_eval_type=clean\n" + res, false,
       "Details: patch ff no inverse i think", "Details: ffpssd is not inverse I think"},
      {"learned", "value_fitness_type=fitness_function_learned_bc\ncc_eval_type=clean\n" + res, false,
       "Details: fitness function was specified as fitness_function_learned_bc but you almost certainly want to use "
       "the inverse version for colour constancy evaluation",
       "Details: fitness function was specified as fitness_function_learned_bc but you almost certainly want to use "
       "the inverse version for colour constancy evaluation"},
      {"plain bc", "value_fitness_type=fitness_function_brightness_consistency\ncc_eval_type=clean\n" + res, false,
       "Details: Colour_constancy_eval::init() : Unrecognised fitness_function type (remember to use inverse versions "
       "where relevant): fitness_function_brightness_consistency",
       "Details: Cc_noise_eval::init() : Unrecognised fitness_function type: fitness_function_brightness_consistency"},
      {"no fitness", "cc_eval_type=clean\n" + res, false,
       "Unrecognised fitness_function type (remember to use inverse versions where relevant): \n",
       "Cc_noise_eval::init() : Unrecognised fitness_function type: \n"},
      {"no type", kBc + res, false, "Details: Colour_constancy_eval::init() : cc_eval_type was not set in config file!",
       ""},
      {"skin", kBc + "cc_eval_type=clean\nsf_favour_skin_colour=1\n" + res, false,
       "Details: Colour_constancy_eval::init() : sf_favour_skin_colour is not supported by the evaluations",
       "Details: Cc_noise_eval::init() : sf_favour_skin_colour is not supported by the evaluations"},
  };
  for (const refusal& r : cases) {
    auto cfg = config(r.extra);
    if (!r.cc_text.empty()) {
      // The refusal must come from the constructor, before any run; the object never exists
      // outside the lambda.
      const std::string e = error_of([&] { zv::Colour_constancy_eval m(*cfg); });
      EXPECT_NE(e.find(r.cc_text), std::string::npos) << r.name << ": " << e;
    }
    // The noise mode does not need cc_eval_type, so the case without it has no text here.
    if (!r.noise_text.empty()) {
      const std::string e = error_of([&] { zv::Cc_noise_eval m(*cfg); });
      EXPECT_NE(e.find(r.noise_text), std::string::npos) << r.name << ": " << e;
    }
  }

  // The flow-file variants: their own results key, and bounds for "noisy".
  struct of_refusal {
    const char* name;
    std::string extra;
    std::string text;
  };
  const std::vector<of_refusal> of_cases = {
      {"no results", kBc + "cc_eval_type=clean\n" + flows, "Details: sf_results_loc is not set in config file"},
      {"noisy, short bounds",
       kBc + "cc_eval_type=noisy\n" + flows + res +
           "value_particle_lower_bounds=0|0|0|0\nvalue_particle_upper_bounds=1|1|1|1|1|1\n",
       "value_particle_lower_bounds has 4 and value_particle_upper_bounds 6 entries (at least 5 needed)"},
  };
  for (const of_refusal& r : of_cases) {
    std::string base = no_gt_base;
    // The scene's own bounds are removed first, so that the bounds a case adds are the only ones
    // in the file.
    for (const char* key : {"value_particle_lower_bounds=", "value_particle_upper_bounds="})
      base.erase(base.find(key), base.find('\n', base.find(key)) - base.find(key) + 1);
    auto cfg = config(r.extra, base);
    // Deletes the mode if the factory unexpectedly returns one; the text is then "" and the check
    // below fails.
    const std::string e = error_of([&] { delete zv::cc_eval_factory(*cfg); });
    EXPECT_NE(e.find(r.text), std::string::npos) << r.name << ": " << e;
  }
  {
    std::string base = no_gt_base;
    for (const char* key : {"value_particle_lower_bounds=", "value_particle_upper_bounds="})
      base.erase(base.find(key), base.find('\n', base.find(key)) - base.find(key) + 1);
    // Without any bounds the mode must report 0 and 0 entries instead of reading past an empty
    // list.
    auto cfg = config(kBc + "cc_eval_type=noisy\n" + flows + res, base);
    const std::string e = error_of([&] { delete zv::cc_eval_factory(*cfg); });
    EXPECT_NE(e.find("value_particle_lower_bounds has 0 and value_particle_upper_bounds 0 entries"), std::string::npos)
        << e;
  }
  {
    auto cfg = config(kBc + "cc_eval_type=clean\n" + flows + res, no_gt_base);
    EXPECT_EQ(error_of([&] { zv::Colour_constancy_eval m(*cfg); }), "");  // no results folder checks
  }

  // A flow field of another size than camera 0's images, where it is read.
  cv::writeOpticalFlow(dir_ + "/small.flo", scene_.flow(scene_.width - 1, scene_.height));
  auto cfg = config(kBc + "cc_eval_type=clean\nprecomputed_of_paths=" + dir_ + "/small.flo\n" + res, no_gt_base);
  // Both modes are built without complaint: the size of the flow field is first compared with the
  // images in run().
  std::unique_ptr<zv::system_interface> cc(zv::cc_eval_factory(*cfg));
  std::unique_ptr<zv::system_interface> noise(zv::noise_eval_factory(*cfg));
  const std::string size_text = "the flow field of " + dir_ + "/small.flo is 63 x 48 but camera 0's images are 64 x 48";
  const std::string cc_error = error_of([&] { cc->run(); });
  EXPECT_NE(cc_error.find(size_text), std::string::npos) << cc_error;
  EXPECT_NE(cc_error.find("zv::Colour_constancy_eval_op_flow::create_gt_points"), std::string::npos);
  const std::string noise_error = error_of([&] { noise->run(); });
  EXPECT_NE(noise_error.find(size_text), std::string::npos) << noise_error;
  // A mismatch found in run() must still come before any result is written.
  EXPECT_FALSE(fs::exists(dir_ + "/r/hist.csv"));
  EXPECT_FALSE(fs::exists(dir_ + "/r/noise_perf.csv"));
}

// The ground-truth variant over both cameras: doubling the truth's motion
// must score clearly worse than the truth itself (lower scores are better).
TEST_F(EvalScene, OutlierMotionScoresWorseThanTheTruth) {
  // Index 0 holds the mean for the true motion, index 1 the mean for the outlier motion.
  double means[2] = {0, 0};
  const char* types[2] = {"clean", "outlier"};
  for (int k = 0; k < 2; ++k) {
    const std::string res = dir_ + "/sf_" + types[k] + "/";
    auto cfg = config(kBc + "cc_eval_type=" + types[k] + "\nsf_results_loc=" + res);
    // The scene has two cameras and its ground-truth file here, and no flow file is configured.
    zv::Colour_constancy_eval cc(*cfg);
    cc.run();
    means[k] = histogram_mean(res + "hist.csv");
  }
  // Far apart (about 0.8 and 31 here): the outlier samples recompute the
  // earlier point in single precision, so even an unchanged motion scores a
  // hair differently from the truth.
  EXPECT_GT(means[1], 2 * means[0]);
}

TEST_F(EvalScene, OneFrameIsNotEnough) {
  std::string one = scene_cfg_;
  // Keep only frame 0's samples.
  for (int f = 1; f < scene_.frames; ++f)
    for (int c = 0; c < scene_.cameras; ++c) {
      const std::string line = "sample=" + dir_ + "/f" + std::to_string(f) + "_c" + std::to_string(c) + ".png";
      const size_t at = one.find(line);
      // Removes the whole sample line up to and including its newline; the search text ends at the
      // file name, before the image size.
      one.erase(at, one.find('\n', at) - at + 1);
    }
  auto cfg = config(kBc + "cc_eval_type=clean\nsf_results_loc=" + dir_ + "/r/\n", one);
  zv::Colour_constancy_eval cc(*cfg);
  // One frame from two cameras gives 2 images, while two frames from each would need 4. The
  // constructor accepts this, and run() refuses it.
  EXPECT_NE(error_of([&] { cc.run(); })
                .find("Details: Failed to load sufficient images for scene flow estimation. 2 cameras were expected "
                      "(with at least 2 frames from each), but only 2 images were read"),
            std::string::npos);
}

// ---------------------------------------------------------------- flow-file variants

TEST_F(EvalScene, FlowFileVariantsAreBuiltByTheFactoriesAndScoreTheTruthBest) {
  // The flow-file variants work in camera 0's image plane: one camera.
  zv_test::eval_scene single;
  single.cameras = 1;
  // A folder of its own, because SetUp has already written the two-camera scene under the same
  // file names into dir_.
  const std::string one = dir_ + "/one";
  fs::create_directory(one);
  // Replaces the fixture's lines, so that config() builds on the one-camera scene from here on.
  scene_cfg_ = single.write(one);
  const std::string flows = "precomputed_of_paths=" + one + "/flow.flo\n";
  double means[2] = {0, 0};
  const char* types[2] = {"clean", "outlier"};
  for (int k = 0; k < 2; ++k) {
    const std::string res = dir_ + "/of_" + types[k] + "/";
    auto cfg = config(kBc + flows + "cc_eval_type=" + types[k] + "\nsf_results_loc=" + res);
    std::unique_ptr<zv::system_interface> mode(zv::cc_eval_factory(*cfg));
    // These lines still name a ground-truth file, so it is precomputed_of_paths that makes the
    // factory choose the flow-file variant.
    ASSERT_NE(dynamic_cast<zv::Colour_constancy_eval_op_flow*>(mode.get()), nullptr);
    mode->run();
    means[k] = histogram_mean(res + "hist.csv");
  }
  // Lower scores are better, so the true flow must have the smaller mean.
  EXPECT_LT(means[0], means[1]);

  const std::string res = dir_ + "/of_noise/";
  auto cfg = config(kBc + flows + "sf_results_loc=" + res);
  std::unique_ptr<zv::system_interface> noise(zv::noise_eval_factory(*cfg));
  ASSERT_NE(dynamic_cast<zv::Cc_noise_eval_op_flow*>(noise.get()), nullptr);
  noise->run();
  std::ifstream in(res + "noise_perf.csv");
  std::vector<double> level_means;
  // Takes the number after the comma, the mean of that level. The first column is the level's own
  // value.
  for (std::string line; std::getline(in, line);) level_means.push_back(std::stod(line.substr(line.find(',') + 1)));
  ASSERT_EQ(level_means.size(), 20u);
  // The smallest mean must be at index 10 of the twenty levels, counted from 0. On failure the
  // whole table is printed.
  EXPECT_EQ(std::min_element(level_means.begin(), level_means.end()) - level_means.begin(), 10) << slurp(res + "noise_perf.csv");

  auto plain = config(kBc + "cc_eval_type=clean\nsf_results_loc=" + res);
  std::unique_ptr<zv::system_interface> cc(zv::cc_eval_factory(*plain));
  std::unique_ptr<zv::system_interface> nz(zv::noise_eval_factory(*plain));
  // typeid asks for exactly this class; a dynamic_cast would also accept a class derived from it.
  EXPECT_EQ(typeid(*cc), typeid(zv::Colour_constancy_eval));
  EXPECT_EQ(typeid(*nz), typeid(zv::Cc_noise_eval));
}

TEST_F(EvalScene, RunReadsNoKeyAfterConstruction) {
  const std::string first = dir_ + "/first/";
  auto cfg = config(kBc + "cc_eval_type=outlier\nsf_results_loc=" + first);
  zv::Colour_constancy_eval cc(*cfg);
  zv::Cc_noise_eval noise(*cfg);
  // Changed after both modes are built and before either runs. The batch driver writes new key
  // values for each launch while earlier runs may still be working, so a mode that read a key in
  // run() could pick up the settings of another.
  cfg->set_param("sf_results_loc", dir_ + "/second/");
  cfg->set_param("cc_eval_type", "clean");
  cfg->set_param("value_fitness_type", "ff_gc");
  cc.run();
  noise.run();
  // Both modes were built with the same folder and write different files into it, so neither
  // overwrites the other.
  EXPECT_TRUE(fs::exists(first + "hist.csv"));
  EXPECT_TRUE(fs::exists(first + "noise_perf.csv"));
  EXPECT_FALSE(fs::exists(dir_ + "/second/hist.csv"));
  // The type is the mode's own copy, unaffected by the later "clean".
  EXPECT_EQ(cc.cc_eval_type, "outlier");
}

}  // namespace
