// The learned-fitness training mode on the generated two-camera sequence: its
// passes, labels, feature file, the saved classifier, and its refusals.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_learners/classifier.h"
#include "zv_learners/create_classifier.h"
#include "zv_modes/Scene_flow_ml_train.h"
#include "zv_modes/tests/eval_scene.h"
#include "zv_modes/tests/modes_test_support.h"

#include <gtest/gtest.h>

#include <opencv2/video/tracking.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so that comparisons between two files are byte for byte. A file that
// cannot be opened comes back as an empty string, so a test has to rule that out before it
// compares two results.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mode's run() with its standard output captured; an error is reported
// after the capture ends, so that its text is seen.
std::string run_captured(zv::system_interface& m) {
  // gtest allows one capture at a time, so the capture has to end on the throwing path too. That
  // is why the exception is held in `error` and checked only afterwards.
  testing::internal::CaptureStdout();
  std::string error;
  try {
    m.run();
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  return out;
}

// Each test gets a freshly written scene in its own folder and adds only the keys it is about,
// through keys() and config(). A test that needs another scene changes scene_ and calls
// write_scene() again.
class MlTrain : public zv_test::ConfigFolder {
 protected:
  void SetUp() override {
    ConfigFolder::SetUp();
    write_scene();
  }
  // The scene's files and configuration, again after a test changed scene_.
  void write_scene() {
    // Assigned, not appended: a second call starts the text anew, so the ground-truth entries of
    // the first scene do not pile up next to those of the changed one.
    scene_cfg_ = scene_.write(dir_) +
                 "value_num_particles=200\nvalue_peak_extractor=mean\n"
                 "value_noise_level=0.01|0.01|0.01|0.005|0.005|0.005\n"
                 "value_dynamics_matrix=1|0|0|1|0|0|0|1|0|0|1|0|0|0|1|0|0|1|0|0|0|1|0|0|0|0|0|0|1|0|0|0|0|0|0|1\n"
                 "value_fitness_type=fitness_function_brightness_consistency\ncluster_type=kmeans\n"
                 "distance_function=euclidean\nclassifier_type=rdf\nclasses=2\ntrees=10\nratio=0.6\nfeature_ratio=0.5\nsf_ml_pixel_vals=true\n"
                 "sf_results_loc=" + dir_ + "/res/\n";
    // One ground-truth disparity image per frame. The plane moves right by scene_.step pixels a
    // frame, so x - f * step takes a pixel back to frame 0, where on_plane() is asked. Pixels off
    // the plane stay 0.
    for (int f = 0; f < scene_.frames; ++f) {
      const std::string disp = dir_ + "/disp" + std::to_string(f) + ".tiff";
      cv::Mat d(scene_.height, scene_.width, CV_32F, cv::Scalar(0));
      for (int y = 0; y < scene_.height; ++y)
        for (int x = 0; x < scene_.width; ++x)
          if (scene_.on_plane(x - f * scene_.step, y)) d.at<float>(y, x) = float(scene_.disparity);
      cv::imwrite(disp, d);
      // The key repeats once per frame, in frame order.
      scene_cfg_ += "sf_gt_disp_loc=" + disp + "\n";
    }
  }
  std::unique_ptr<zv::configuration> config(const std::string& extra) {
    return std::make_unique<zv::configuration>(write("train.cfg", scene_cfg_ + extra));
  }
  // The name goes into both output paths, so runs within one test leave separate files that can be
  // compared afterwards.
  std::string keys(const std::string& name, int passes) const {
    return "mode=scene_flow_ml_train\nsf_ml_training_fraction=0.5\nsf_ml_bootstrap_iters=" + std::to_string(passes) +
           "\nsf_ml_classifier_output=" + dir_ + "/" + name + "_clf.txt\nfeature_path=" + dir_ + "/" + name +
           "_features.txt\n";
  }
  zv_test::eval_scene scene_;
  std::string scene_cfg_;
};

TEST_F(MlTrain, TwoPassesSampleTheSamePairAndTheClassifierRanksTruthFirst) {
  std::string one_pass, two_passes;
  {
    auto cfg = config(keys("one", 1));
    zv::Scene_flow_ml_train m(*cfg);
    one_pass = run_captured(m);
  }
  {
    auto cfg = config(keys("two", 2));
    zv::Scene_flow_ml_train m(*cfg);
    std::string estimator;
    cfg->get_copy("sf_estimator", estimator);
    EXPECT_EQ(estimator, "particles");
    two_passes = run_captured(m);
    std::string file;
    // keys() gives this path only as sf_ml_classifier_output. Finding it under classifier_file
    // shows that the mode wrote it into the configuration it was given.
    cfg->get_copy("classifier_file", file);
    EXPECT_EQ(file, dir_ + "/two_clf.txt");
  }
  // The reset stands between passes, so two passes print it once, for iteration 1, and not for
  // iteration 2.
  EXPECT_NE(two_passes.find("resetting system for iteration 1\n"), std::string::npos);
  EXPECT_EQ(two_passes.find("resetting system for iteration 2"), std::string::npos);
  // Pass 2 read the sequence again from its start: the same frame numbers.
  EXPECT_NE(two_passes.find("resetting system for iteration 1\nframe 0 loaded 2 images\n"), std::string::npos);
  const size_t training = one_pass.find("Training classifeir\n");
  ASSERT_NE(training, std::string::npos);
  // The search starts at the training message, which makes this a check of order as well: saving
  // has to come after training.
  EXPECT_NE(one_pass.find("Saving classifier to " + dir_ + "/one_clf.txt\n", training), std::string::npos);
  // The plane's bounds are half open, so its pixel count is the plain product of the differences.
  // The run is expected to be balanced, with as many negative samples as positive ones.
  const std::string plane = std::to_string((scene_.x1 - scene_.x0) * (scene_.y1 - scene_.y0));
  EXPECT_NE(one_pass.find("got " + plane + " positive and " + plane + " negative samples, for training"),
            std::string::npos)
      << one_pass;
  // The second pass wrote what the first did: its own last frame pair.
  const std::string features = slurp(dir_ + "/one_features.txt");
  // Two unreadable files would compare equal below, so the first has to have content.
  ASSERT_FALSE(features.empty());
  EXPECT_EQ(slurp(dir_ + "/two_features.txt"), features);

  // The feature file round trip, then the saved classifier on its own samples.
  auto cfg = config(keys("reload", 1) + "bootstrapping_feature_input=" + dir_ + "/one_features.txt\n" +
                    "classifier_file=" + dir_ + "/one_clf.txt\n");
  // This object only loads and saves features; its run() is not called.
  zv::Scene_flow_ml_train reader(*cfg);
  std::vector<zv::feature_vector*> samples;
  zv::matrix<double> labels;
  reader.load_bootstrap_features(samples, labels);
  ASSERT_EQ(labels.rows(), samples.size() * 2);  // two viewpoints: two rows per sample
  reader.feature_path = dir_ + "/again.txt";
  // Saving what was loaded must give the same bytes, so neither the order of samples nor any digit
  // may be lost on the way through memory.
  reader.save_features(samples, labels);
  EXPECT_EQ(slurp(dir_ + "/again.txt"), features);

  std::unique_ptr<zv::classifier> clf(zv::create_classifier(*cfg));
  clf->classifier_file = dir_ + "/one_clf.txt";
  clf->unserialize();
  // Sums of the score for class 1, kept apart by true label, to be turned into means below.
  double truth = 0, outliers = 0;
  int n_truth = 0, n_outliers = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    // classify() hands over a new vector, owned here. Index 1 is read below, hence the check for
    // at least two entries.
    std::unique_ptr<std::vector<double>> p(clf->classify(samples[i], true));
    ASSERT_GE(p->size(), 2u);
    // Sample i owns rows 2i and 2i + 1, for example rows 6 and 7 for sample 3, and both must carry
    // the same label.
    EXPECT_EQ(labels[2 * i][0], labels[2 * i + 1][0]);
    if (labels[2 * i][0] == 1) {
      truth += (*p)[1];
      ++n_truth;
    } else {
      outliers += (*p)[1];
      ++n_outliers;
    }
  }
  // Both counts are divisors below, and a comparison of means needs samples of both kinds.
  ASSERT_GT(n_truth, 0);
  ASSERT_GT(n_outliers, 0);
  // Only the means are compared: a single outlier may score above a single true sample without
  // failing the test.
  EXPECT_GT(truth / n_truth, outliers / n_outliers);
  for (zv::feature_vector* s : samples) delete s;
}

TEST_F(MlTrain, FlowFileSamplesAndTheSamplingDisplay) {
  auto cfg = config(keys("flow", 1) + "precomputed_of_paths=" + dir_ + "/flow.flo\n");
  zv::Scene_flow_ml_train m(*cfg);
  const std::string out = run_captured(m);
  const std::string plane = std::to_string((scene_.x1 - scene_.x0) * (scene_.y1 - scene_.y0));
  EXPECT_NE(out.find("0 samples (0%) failed to project to all sensors\ngot " + plane + " positive and " + plane +
                     " negative samples, for training"),
            std::string::npos)
      << out;

  // Particle candidates drawn on camera 0's image, then shown.
  zv::Scripted_gui gui;
  // Set after run(), so the window and image counted below come from the direct
  // create_training_data() call alone.
  m.gui = &gui;
  std::vector<zv::particle_sample> particles(2);
  for (int i = 0; i < 2; ++i) {
    particles[i].particle = nullptr;
    // All four positions of a candidate are the same pixel: (30, 20) for the first and (31, 20)
    // for the second.
    particles[i].positions.assign(4, {30.0 + i, 20.0});
    particles[i].error = i;
    particles[i].features = zv::feature_vector(3);
  }
  std::vector<zv::feature_vector*> samples;
  zv::matrix<double> labels;
  testing::internal::CaptureStdout();
  m.create_training_data(particles, samples, labels);
  // With a training fraction of 0.5, two candidates give 2 * 0.5 = 1 datapoint, and that one
  // yields a negative and a positive sample.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Choosing 1 datapoints\n"), std::string::npos);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(labels[0][0], 0);
  EXPECT_EQ(labels[1][0], 1);
  EXPECT_EQ(samples[0]->get_bins(), 3);
  ASSERT_EQ(gui.opened, std::vector<std::string>{"Sampling display"});
  ASSERT_EQ(gui.shown.size(), 1u);
  // at() takes row before column, so (20, 30) is the first candidate's position x = 30, y = 20.
  // The colour is in BGR order, which makes it cyan.
  EXPECT_EQ(gui.shown[0].image.at<cv::Vec3b>(20, 30), cv::Vec3b(255, 255, 0));
  for (zv::feature_vector* f : samples) delete f;

  // A flow field of another size is refused where it is read.
  cv::writeOpticalFlow(dir_ + "/wide.flo", scene_.flow(scene_.width + 2, scene_.height));
  auto wide = config(keys("wide", 1) + "precomputed_of_paths=" + dir_ + "/wide.flo\n");
  zv::Scene_flow_ml_train w(*wide);
  testing::internal::CaptureStdout();
  // run_captured() would report the exception as a failure, so this run is captured by hand and
  // its message kept.
  std::string error;
  try {
    w.run();
  } catch (const zv::exception_l& e) {
    error = e.what();
  }
  testing::internal::GetCapturedStdout();
  // The field was written two columns wider than the scene, 64 + 2 = 66, with the height left
  // alone.
  EXPECT_NE(error.find("the flow field of " + dir_ + "/wide.flo is 66 x 48 but camera 0's images are 64 x 48"),
            std::string::npos)
      << error;
}

// A ground-truth position off a camera's pixel grid (which the camera still
// admits, within half a pixel) drops that sample, counted, and training goes
// on: here the plane's first column lies 0.3 px left of camera 1's earlier image.
TEST_F(MlTrain, SamplesOffACamerasGridAreDroppedAndCounted) {
  scene_.x0 = 2;
  scene_.disparity = 4.3;
  // SetUp() has already written the default scene, so the changed values reach the files and the
  // configuration only through this call.
  write_scene();
  auto cfg = config(keys("edge", 1));
  zv::Scene_flow_ml_train m(*cfg);
  const std::string out = run_captured(m);
  const int rows = scene_.y1 - scene_.y0, plane = (scene_.x1 - scene_.x0) * rows;
  // The leading line break pins the start of the number, so a larger count that merely ends in the
  // same digits does not match.
  EXPECT_NE(out.find("\n" + std::to_string(rows) + " samples ("), std::string::npos) << out;
  // One column of the plane is lost, that is one sample per row. Its neighbour lies a pixel
  // further right, at 0.7, and stays. The negative count is still the full plane.
  EXPECT_NE(out.find("got " + std::to_string(plane - rows) + " positive and " + std::to_string(plane) +
                     " negative samples, for training"),
            std::string::npos)
      << out;
}

TEST_F(MlTrain, NoPassesReadOnlyTheBootstrapFile) {
  // The configuration refuses fewer than one pass; the member takes any count.
  auto cfg = config(keys("none", 1));
  zv::Scene_flow_ml_train m(*cfg);
  m.bootstrap_iterations = 0;
  const std::string out = run_captured(m);
  // Compared whole: any line about frames, training or saving would fail here.
  EXPECT_EQ(out, "Beginning extraction\n");
  EXPECT_FALSE(fs::exists(dir_ + "/none_clf.txt"));
}

TEST_F(MlTrain, RefusesItsSettings) {
  struct refusal {
    std::string extra, text;
  };
  // Each case leaves one thing wrong and supplies what the other checks need, so the expected
  // refusal is the one reached. The fraction 0.00005 is refused with the same message as a
  // fraction that was left out.
  const std::vector<refusal> cases = {
      {keys("x", 1) + "sf_estimator=sf_from_of\n",
       "Details: Scene_flow_ml_train::init() : training of scene flow ml is only compatible with particle based sfe. "
       "\"sf_from_of\" was specified."},
      {"sf_ml_training_fraction=0.5\n",
       "Details: Scene_flow_ml_train::init() : sf_ml_classifier_output parameter was blank. There is no point in "
       "training a scene flow classifier if we don't save it!"},
      {"sf_ml_classifier_output=" + dir_ + "/c.txt\nsf_ml_training_fraction=0.00005\n",
       "Details: Scene_flow_ml_train::init() : sf_ml_training_fraction does not seem to have been set in config file"},
      {"sf_ml_classifier_output=" + dir_ + "/c.txt\n",
       "sf_ml_training_fraction does not seem to have been set in config file"},
  };
  for (const refusal& r : cases) {
    auto cfg = config(r.extra);
    // The refusal comes from the constructor, so run() is not needed. Both ways out end the
    // capture, or the next case could not start its own.
    try {
      testing::internal::CaptureStdout();
      zv::Scene_flow_ml_train m(*cfg);
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << r.extra;
    } catch (const zv::exception_l& e) {
      testing::internal::GetCapturedStdout();
      EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
    }
  }
}

}  // namespace
