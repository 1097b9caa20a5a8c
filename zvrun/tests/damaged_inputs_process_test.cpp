// Damaged or unsuitable inputs given to the program as a user would: each run
// ends with status 1 and the message that names what was refused, instead of
// going on with a damaged model, a wrong score, a crash or a replay without
// end.

#include "zv_core/configuration.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_learners/rdf.h"
#include "zv_modes/tests/eval_scene.h"
#include "zv_sceneflow/tests/model_fixtures.h"
#include "zvrun/tests/process_runner.h"
#include "zvrun/tests/small_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

class DamagedInputs : public zv_test::TempFolder {
 protected:
  // Runs zvrun on `text` written as a configuration file; the run must end in
  // time, with status 1 and `message` on standard error.
  void expect_refused(const std::string& name, const std::string& text, const std::string& message) {
    // One test may call this several times; the name labels the failure and keeps the
    // configuration files apart.
    SCOPED_TRACE(name);
    const zv_test::process_result r = zv_test::run_zvrun(dir_, write(name + ".cfg", text), "q\n");
    // Separates a run that had to be killed from one that ended by itself with the wrong status.
    // None of these checks stops the test, so the message is still compared afterwards.
    EXPECT_TRUE(r.ended) << "still running when killed";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(message));
  }
};

TEST_F(DamagedInputs, CutOrLongModelFilesEndTheModelViewer) {
  // 2048 values.
  const std::string model = path("model.txt");
  // Returns the configuration keys that go with the saved model; the viewer's configuration must
  // include them to match the file.
  const std::string keys = zv_test::save_small_model(model);
  // The intact text stays in memory because the model file is overwritten twice, and both damaged
  // versions have to start from the original.
  const std::string text = read(model);
  size_t cut = 0;
  for (int i = 0; i < 100; ++i) cut = text.find('\n', cut) + 1;
  const std::string viewer = "mode=model_viewer object_extractor=dep_and_app_extractor features=lbp scale=(8,1,1) "
                             "classes=3 num_viewpoints=1 distance_function=euclidean classifier_type=nn " +
                             keys;
  write("model.txt", text.substr(0, cut));
  expect_refused("cut", viewer,
                 "Multi_scale_model::unserialize : end of input file reached on scale 1 out of 1, element 100 of 2048 "
                 "in the model file \"" + model + "\"; the model was not loaded");
  // One value more than the 2048 expected: the reader has to look past the last value it needs to
  // notice it.
  write("model.txt", text + "\n7");
  expect_refused("long", viewer,
                 "Multi_scale_model::unserialize: after reading 2048 values there was still a value left in input "
                 "file \"" + model + "\"; the model was not loaded");
}

TEST_F(DamagedInputs, NearestNeighboursAreRefusedWhereProbabilitiesAreRead) {
  // The blanks at both ends matter, since the text is spliced directly between other keys.
  const std::string nn = " classifier_type=nn classes=2 distance_function=euclidean ";
  zv_test::eval_scene scene;
  // The test never writes nn.txt, so the refusal has to rest on the configured classifier type and
  // not on what the file holds.
  expect_refused("fitness",
                 scene.write(dir_) + "mode=cc_noise_eval\nvalue_fitness_type=fitness_function_learned_bc_inverse\n" + nn +
                     "classifier_file=" + path("nn.txt") + " sf_results_loc=" + path("results/"),
                 "Fitness_function_learned_bc::init() : the classifier in \"" + path("nn.txt") +
                     "\" is set up as a nearest-neighbour classifier (classifier_type nn), whose class scores are "
                     "distances; the fitness is the probability of the ground-truth class");
  expect_refused("training", "mode=scene_flow_ml_train" + nn + "sf_ml_classifier_output=" + path("c/nn.txt"),
                 "Scene_flow_ml_train::init() : classifier_type nn asks for a nearest-neighbour classifier, whose "
                 "class scores are distances");
}

TEST_F(DamagedInputs, AFlowValueThatIsNoNumberEndsTheFlowViewer) {
  // 11 bytes: a one-value flow whose value does not read.
  const std::string flows = write("flows.txt", "Size: 1 { x");
  // Makes sure the file holds exactly these bytes, with no line end added, so that reading stops
  // right at the x.
  ASSERT_EQ(read(flows).size(), 11u);
  // 36 zeros, a 6 by 6 matrix for the 6 hypothesis dimensions.
  std::string dynamics = "0";
  for (int i = 1; i < 36; ++i) dynamics += "|0";
  // The other settings are filled in so that the run gets as far as reading the flow file. The
  // very first value fails, hence frame 0 and 0 flows.
  expect_refused("viewer",
                 "mode=scene_flow_viewer sf_gt_loc=" + flows +
                     " value_num_particles=4 value_hypothesis_dimensions=6 value_particle_upper_bounds=2|2|20|1|1|1 "
                     "value_particle_lower_bounds=-2|-2|0.5|-1|-1|-1 value_noise_level=0.1|0.1|0.1|0.1|0.1|0.1 "
                     "value_dynamics_matrix=" + dynamics +
                     " value_peak_extractor=mean value_fitness_type=fitness_function_brightness_consistency "
                     "cluster_type=kmeans distance_function=euclidean bumblebee_params=0.5|0.5|1|1.3333333|64|48|0.5",
                 "Scene_flow_viewer_system::run() : the flow file \"" + flows +
                     "\" holds a value that is not a number in frame 0, after 0 flows");
}

TEST_F(DamagedInputs, ADamagedForestFileEndsTheModeThatLoadsIt) {
  // Only feature 3 separates the classes, so every split tests it: a split
  // variable of 3 is stored as "00000000804", a leaf marker -1 as "00000000m_B".
  const std::string forest_keys = " classifier_type=rdf classes=2 num_viewpoints=1 ratio=0.6 feature_ratio=0.5 "
                                  "trees=3 classifier_file=" + path("forests/forest.txt");
  {
    // Trains and saves a forest in this process from the same keys the program is given later, so
    // file and configuration agree until the file is edited.
    zv::configuration cfg;
    std::istringstream in(forest_keys);
    // Tokens are split at blanks and then at the first equals sign: ratio=0.6 sets ratio to 0.6.
    for (std::string token; in >> token;)
      cfg.set_param(token.substr(0, token.find('=')), token.substr(token.find('=') + 1));
    zv::rdf forest(cfg);
    // Owns the vectors that `samples` only points to, so it has to outlive the training call.
    std::vector<std::unique_ptr<zv::feature_vector>> owned;
    std::vector<zv::feature_vector*> samples;
    zv::matrix<double> labels;
    labels.set_size(20, 1);
    // Feature 3 is 0 to 2 for class 0 and 10 to 12 for class 1, while the other three features are
    // 1 throughout and offer nothing to split on.
    for (int i = 0; i < 20; ++i) {
      owned.emplace_back(new zv::feature_vector(4));
      *owned.back() = std::vector<double>{1.0, 1.0, 1.0, (i % 2) * 10.0 + i % 3};
      samples.push_back(owned.back().get());
      labels.get(static_cast<unsigned>(i), 0) = i % 2;
    }
    // Keeps anything training prints out of the test's own output.
    testing::internal::CaptureStdout();
    forest.train(&samples, &labels);
    testing::internal::GetCapturedStdout();
    forest.serialize();
  }
  const std::string text = read(path("forests/forest.txt"));
  // The search for the entries starts behind these two lines, so a match in the header cannot be
  // edited by mistake. The 4 skips the matched characters themselves.
  const size_t body = text.find("3\n4\n") + 4;  // after the header's trees and nvars lines
  const std::string config = "mode=live object_extractor=region_cropper features=lbp scale=(8,1,1) " + forest_keys;
  // Each replacement is 11 characters long like the original, so the layout of the file stays
  // intact and only one stored number changes: first a leaf marker, then a split variable.
  const char* edits[][2] = {{"00000000m_B", "00000200m_B"}, {"00000000804", "00000000844"}};
  for (const auto& edit : edits) {
    // Starts again from the intact text, so each run sees one kind of damage. The first match
    // after the header lies in tree 0, the tree named in the expected message.
    std::string damaged = text;
    damaged.replace(damaged.find(edit[0], body), 11, edit[1]);
    write("forests/forest.txt", damaged);
    expect_refused(edit[1], config,
                   "rdf::unserialize() : the forest in \"" + path("forests/forest.txt") +
                       "\" is damaged and was not loaded: tree 0: ");
  }
}

}  // namespace
