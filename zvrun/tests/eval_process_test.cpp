// The fitness-function evaluations run by the built program on a generated
// two-camera sequence: the colour-constancy evaluation's histogram and
// likelihood image, and the noise evaluation's per-level means.

#include "zv_modes/tests/eval_scene.h"
#include "zvrun/tests/process_runner.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct row {
  double first, second;
};

std::vector<row> read_csv(const std::string& path) {
  std::vector<row> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    rows.push_back({std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1))});
  }
  return rows;
}

class EvalProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_eval_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    scene_cfg_ = scene_.write(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs zvrun on the scene's configuration plus `extra`; returns its exit status.
  int run(const std::string& name, const std::string& extra) {
    const std::string cfg = dir_ + "/" + name + ".cfg";
    std::ofstream(cfg) << scene_cfg_ << extra;
    const std::string streams = dir_ + "/" + name + "_streams";
    std::filesystem::create_directories(streams);
    const zv_test::process_result r = zv_test::run_zvrun(streams, cfg, "", std::chrono::seconds(600));
    out_ = r.out;
    err_ = r.err;
    return r.status;
  }

  // The weighted mean of a histogram's centres: the mean raw cost.
  static double mean_cost(const std::vector<row>& hist) {
    double m = 0;
    for (const row& r : hist) m += r.first * r.second;
    return m;
  }

  zv_test::eval_scene scene_;
  std::string dir_, scene_cfg_, out_, err_;
};

TEST_F(EvalProcess, ColourConstancyCleanAndOutlierHistogramsAndImages) {
  double means[2] = {0, 0};
  const char* types[2] = {"clean", "outlier"};
  for (int k = 0; k < 2; ++k) {
    const std::string res = dir_ + "/" + types[k] + "/";
    ASSERT_EQ(run(types[k], std::string("mode=colour_constancy_eval\ncc_eval_type=") + types[k] +
                                "\nvalue_fitness_type=fitness_function_brightness_consistency_inverse\n"
                                "sf_results_loc=" + res + "\n"),
              0)
        << err_;
    // The estimator warning of both base passes, then the note once, then the type.
    const std::string warning = "Unrecognised Scene flow estimator type: \n";
    EXPECT_NE(err_.find(warning + warning + "Previous warning about \"Unrecognised Scene flow estimator type: \" is "
                                            "normal for Colour_constancy_eval\n"),
              std::string::npos)
        << err_;
    EXPECT_NE(out_.find(std::string("eval mode=") + types[k] + "\n"), std::string::npos);
    EXPECT_NE(out_.find("images loaded, beginning analysis\n"), std::string::npos);

    const std::vector<row> hist = read_csv(res + "hist.csv");
    ASSERT_EQ(hist.size(), 100u);
    double sum = 0;
    for (size_t j = 1; j < hist.size(); ++j) EXPECT_GT(hist[j].first, hist[j - 1].first);
    for (const row& r : hist) sum += r.second;
    EXPECT_NEAR(sum, 1.0, 1e-4);
    EXPECT_EQ(hist[99].second, 0.0);
    EXPECT_GT(hist[98].second, 0.0);  // the largest cost
    EXPECT_GT(hist[0].second, 0.0);   // the smallest
    // Centres start half a bin above the minimum: (j + 0.5) * w * (max - min) + min.
    const double w = 1.0 / 99, span = (hist[1].first - hist[0].first) / w;
    const double min = hist[0].first - 0.5 * w * span;
    EXPECT_NEAR(hist[50].first, 50.5 * w * span + min, 1e-3 * std::max(1.0, span));
    means[k] = mean_cost(hist);

    const cv::Mat image = cv::imread(res + "likelihood.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.rows, scene_.height);
    ASSERT_EQ(image.cols, scene_.width);
    ASSERT_EQ(image.type(), CV_8UC3);
    int on = 0, black = 0, red = 0;
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) {
        const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
        const bool plane = scene_.on_plane(x - (scene_.frames - 1) * scene_.step, y);
        if (!plane) {
          EXPECT_EQ(p, cv::Vec3b(255, 0, 0)) << x << "," << y;
          continue;
        }
        if (p[0] != 0) continue;  // a plane pixel that failed to project
        ++on;
        EXPECT_EQ(p[1], 0);
        if (p[2] == 0) ++black;
        if (p[2] == 255) ++red;
      }
    EXPECT_GT(on, (scene_.x1 - scene_.x0) * (scene_.y1 - scene_.y0) / 2);
    EXPECT_GE(black, 1);
    EXPECT_GE(red, 1);
  }
  EXPECT_LT(means[0], means[1]);
}

TEST_F(EvalProcess, NoiseEvaluationIsBestAtTheTrueMotion) {
  const std::string res = dir_ + "/noise/";
  ASSERT_EQ(run("noise", "mode=cc_noise_eval\nvalue_fitness_type=fitness_function_brightness_consistency_inverse\n"
                         "sf_results_loc=" + res + "\n"),
            0)
      << err_;
  EXPECT_NE(out_.find("Images cleaned\nnoise level 0\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("noise level 1\n"), std::string::npos);
  EXPECT_NE(out_.find("noise level 1.9\n"), std::string::npos);
  const std::vector<row> perf = read_csv(res + "noise_perf.csv");
  ASSERT_EQ(perf.size(), 20u);
  size_t best = 0;
  for (size_t j = 0; j < perf.size(); ++j) {
    std::ostringstream level;
    level << j * 0.1;
    EXPECT_EQ(perf[j].first, std::stod(level.str()));
    EXPECT_GE(perf[j].second, 0.0);
    EXPECT_LE(perf[j].second, 1.0);
    if (perf[j].second < perf[best].second) best = j;
  }
  EXPECT_EQ(best, 10u);  // line 11: level 1, the ground truth, is the lowest cost
  EXPECT_EQ(zv_test::read_whole(res + "noise_perf.csv").substr(0, 2), "0,");
}

// A sample whose position falls off a camera's pixel grid, although the
// camera still admits it (within half a pixel), or lies a hair past the last row
// by single-precision rounding, is a failure to project: it is counted and the
// evaluation goes on.
TEST_F(EvalProcess, PositionsOffACamerasGridAreCountedNotScored) {
  // The plane's left edge 0.3 px outside camera 1's penultimate image: x0 = 2,
  // moved 2 px into the pair's first frame, seen 4.3 px further left.
  scene_.x0 = 2;
  scene_.disparity = 4.3;
  scene_cfg_ = scene_.write(dir_);
  const std::string keys = "value_fitness_type=fitness_function_brightness_consistency_inverse\n";
  ASSERT_EQ(run("edge", "mode=colour_constancy_eval\ncc_eval_type=clean\n" + keys + "sf_results_loc=" + dir_ +
                            "/edge/\n"),
            0)
      << err_;
  // Exactly the plane's first column, one sample per row.
  EXPECT_NE(out_.find("\n" + std::to_string(scene_.y1 - scene_.y0) + " samples ("), std::string::npos) << out_;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/edge/likelihood.png"));

  // One camera, the plane down to the last row: at level 0 the earlier
  // position is the point rounded to single precision.
  scene_ = zv_test::eval_scene();
  scene_.cameras = 1;
  scene_.y1 = scene_.height;
  scene_cfg_ = scene_.write(dir_);
  ASSERT_EQ(run("last_row", "mode=cc_noise_eval\n" + keys + "sf_results_loc=" + dir_ + "/last_row/\n"), 0) << err_;
  EXPECT_EQ(read_csv(dir_ + "/last_row/noise_perf.csv").size(), 20u);
}

TEST_F(EvalProcess, RefusedSettingsEndTheRunWithTheirText) {
  ASSERT_EQ(run("estimator", "mode=cc_noise_eval\nsf_estimator=sf_from_of\nvalue_fitness_type=ff_gc\n"
                             "sf_results_loc=" + dir_ + "/x/\n"),
            1);
  EXPECT_NE(err_.find("Details: For a Cc_noise_eval system, the sf_estimator parameter should not be specified in "
                      "the config file"),
            std::string::npos)
      << err_;
  EXPECT_EQ(zv_test::read_whole(dir_ + "/x/noise_perf.csv"), "");
}

}  // namespace
