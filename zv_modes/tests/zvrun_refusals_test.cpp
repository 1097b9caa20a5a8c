// Runs that cannot do their job, as a user starts them: the built zvrun on
// configuration files in a fresh folder (with the bundled data reachable as
// data/, where the shipped configurations find it). Each must end with status 1
// and say why, and the configuration errors must be found before any sample is
// read.

#include "zv_modes/tests/recognition_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace zv_test;

class ZvrunRefusals : public RecognitionFolder {
 protected:
  void SetUp() override {
    RecognitionFolder::SetUp();
    std::filesystem::create_directory_symlink(std::filesystem::path(ZV_SOURCE_ROOT) / "data", "data");
  }
  // Recognition keys with the feature extractor's name mistyped.
  static std::string typo_keys(const std::string& classifier_type) {
    std::string keys = pipeline_keys(classifier_type);
    keys.replace(keys.find("features=lbp"), 12, "features=lpb");
    return keys + " classifier_file=classifiers/" + classifier_type + ".txt ";
  }
};

TEST_F(ZvrunRefusals, RunsThatCannotDoTheirJobExitWithStatusOne) {
  const std::string stripes = stripe_samples(1);  // two samples, one per class
  write("blocker", "a file where the results folder would be made");
  std::filesystem::create_directories("models.txt");
  const std::string scene_keys = "\nimport=data/sceneflow_sample/cc_eval_clean.cfg\nmode=scene_flow_demo\n";
  const std::string missing_features = "Details: Feature extractor not initialised before calling run function.";
  const std::string crossvalidate = "mode=crossvalidate crossvalidation_iterations=2 " + pipeline_keys("rdf") +
                                    " classifier_file=classifiers/rdf.txt " + stripes;
  struct row {
    const char* name;
    std::string config, message;
    bool reads_samples;  // false: refused before the first sample or frame
  } rows[] = {
      {"train, mistyped features", "mode=train " + typo_keys("rdf") + stripes, missing_features, false},
      {"test, mistyped features", "mode=test " + typo_keys("rdf") + stripes, missing_features, false},
      {"crossvalidate, mistyped features",
       "mode=crossvalidate crossvalidation_iterations=2 training_ratio=0.5 " + typo_keys("rdf") + stripes,
       missing_features, false},
      {"model builder, mistyped features", "mode=model_builder model_loc=m.txt " + typo_keys("nn") + stripes,
       missing_features, false},
      {"model recognition, mistyped features", "mode=model_recognition model_loc=m.txt " + typo_keys("nn") + stripes,
       missing_features, false},
      {"scene flow demo, no estimator", scene_keys,
       "Details: Scene flow estimator was not created before system was run", false},
      // The factory's own warning comes first and names the value.
      {"scene flow demo, unknown estimator", "sf_estimator=warp" + scene_keys,
       "Unrecognised Scene flow estimator type: warp\n", false},
      {"crossvalidate, no training_ratio", crossvalidate,
       "training_ratio is 0 (not set, or its value was refused), so no sample would be trained on", false},
      {"crossvalidate, training_ratio refused", crossvalidate + " training_ratio=1.5",
       "training_ratio is 0 (not set, or its value was refused), so no sample would be trained on", false},
      {"crossvalidate, no test sample", crossvalidate + " training_ratio=0.75",
       "crossvalidate_system::run() : training_ratio 0.75 splits the 2 samples into 2 training and 0 testing; each "
       "part needs at least one sample",
       true},
      // Found in init, before the first of the frames whose images could not be written.
      {"scene flow demo, results folder under a file",
       "import=data/sceneflow_sample/sample.cfg\nsf_results_loc=blocker/results/\n",
       "Details: Scene_flow_demo_system::init() : could not create the results folder \"blocker/results\" "
       "(sf_results_loc=blocker/results/)",
       false},
      {"model viewer, model_loc is a folder",
       "mode=model_viewer " + pipeline_keys("nn") + " bumblebee_params=0.5|0.5|1|1|32|24|0.1 "
       "model_size=8|0.002|8|0.002|8|0.002|3|1 model_pose_limits=0|1|1 model_loc=models.txt",
       "Details: Multi_scale_model::unserialize() : the model file \"models.txt\" is a folder; model_loc names files",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    write("run.cfg", r.config);
    EXPECT_EQ(zvrun("run.cfg", "run.log"), 1);
    const std::string log = read_file("run.log");
    EXPECT_NE(log.find(r.message), std::string::npos) << log;
    EXPECT_EQ(log.find("frame 0 loaded") == std::string::npos && log.find("image 0 loaded") == std::string::npos,
              !r.reads_samples)
        << log;
    EXPECT_FALSE(std::filesystem::exists("confusion/crossvalidation_error.txt"));
    EXPECT_FALSE(std::filesystem::exists("classifiers/rdf.txt"));
  }
}

}  // namespace
