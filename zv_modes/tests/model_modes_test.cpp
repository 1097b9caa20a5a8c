// The model builder, viewer and recognition modes on generated
// appearance/disparity pairs, run through the dispatcher as the program runs
// them (the viewer also in-process with a scripted window and answers).

#include "zv_core/Gui.h"
#include "zv_core/configuration.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_learners/classifier.h"
#include "zv_learners/create_classifier.h"
#include "zv_modes/model_viewer_system.h"
#include "zv_modes/recognition_pipeline.h"
#include "zv_modes/system_wrapper.h"
#include "zv_modes/tests/recognition_test_support.h"
#include "zv_sceneflow/Multi_scale_model.h"
#include "zv_sceneflow/tests/model_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

using testing::HasSubstr;

namespace {

// The keys every model configuration here shares: pairs of the
// depth-and-appearance extractor, LBP features and a nearest-neighbour pose
// classifier, the model camera and an 8 x 8 x 8 grid of one pose bin.
const std::string model_keys =
    "object_extractor=dep_and_app_extractor features=lbp scale=(8,1,1) classes=3 num_viewpoints=1 "
    "distance_function=euclidean classifier_type=nn classifier_file=pose_nn.txt "
    "bumblebee_params=" + std::string(zv_test::model_camera) +
    " model_size=8|0.002|8|0.002|8|0.002|3|1 model_pose_limits=0|1|1 ";

// Without the timing lines of the model and the feature extractor.
std::string steps_of(const std::string& text) {
  // Elapsed times differ from run to run, so lines that begin with "Time taken" are dropped. The
  // kept lines are joined again with one line break each, so multi-line texts can be matched
  // exactly.
  std::istringstream in(zv_test::without_timing(text));
  std::string kept, line;
  while (std::getline(in, line))
    if (line.rfind("Time taken", 0) != 0) kept += line + "\n";
  return kept;
}

// Two appearance/disparity pairs and a trained pose classifier, ready for whichever mode a test
// configures. File names are relative throughout, so the current directory has to stay the same
// from SetUp() to the end of the test.
class ModelModes : public zv_test::RecognitionFolder {
 protected:
  void SetUp() override {
    RecognitionFolder::SetUp();
    for (int k = 0; k < 2; ++k) {
      // Only the appearance depends on k. Both pairs get the same disparity square, so what tells
      // their models apart is the colour texture.
      zv_test::Ipl app = zv_test::textured_appearance(k);
      zv_test::Ipl disp = zv_test::disparity_square();
      cv::imwrite("app" + std::to_string(k) + ".png", cv::cvarrToMat(app.get()));
      cv::imwrite("dep" + std::to_string(k) + ".png", cv::cvarrToMat(disp.get()));
    }
    // Has to follow the loop above, since training reads the images back from disk.
    train_pose_classifier();
  }

  // Sample entries of pair k with the label of each of its two entries. The
  // extractor adds a label row per entry, two per pair, and the recognition
  // test reads row k for pair k: the caller labels accordingly.
  static std::string pair_samples(int k, int app_label, int dep_label) {
    // Each entry starts with a space, so the result can be appended to any key list.
    // pair_samples(1, 2, 2) gives " sample=app1.png|-1|0|32|0|24|2
    // sample=dep1.png|-1|0|32|0|24|2".
    const std::string n = std::to_string(k);
    return " sample=app" + n + ".png|-1|0|32|0|24|" + std::to_string(app_label) + " sample=dep" + n +
           ".png|-1|0|32|0|24|" + std::to_string(dep_label);
  }

  // The pose classifier of every mode here: nearest neighbour over the
  // appearance features of both pairs, all of pose 0.
  void train_pose_classifier() {
    zv::configuration cfg;
    std::istringstream keys(model_keys);
    // Tokens split at white space and then at their first '=', so "scale=(8,1,1)" sets scale to
    // "(8,1,1)". A value in model_keys therefore must not contain a space.
    for (std::string token; keys >> token;)
      cfg.set_param(token.substr(0, token.find('=')), token.substr(token.find('=') + 1));
    zv_test::capture([&] {
      std::unique_ptr<zv::feature_extractor> features(zv::create_features(cfg));
      std::unique_ptr<zv::classifier> nn(zv::create_classifier(cfg, false, false, false, false));
      std::vector<zv::feature_vector*> vectors;
      for (int k = 0; k < 2; ++k) {
        // The batch holds the appearance image in colour first and the disparity image in one
        // channel second, the order of the sample entries in a pair.
        auto* batch = new std::vector<IplImage*>{zv_test::ipl_copy(cv::imread("app" + std::to_string(k) + ".png")),
                                                 zv_test::ipl_copy(cv::imread("dep" + std::to_string(k) + ".png",
                                                                              cv::IMREAD_GRAYSCALE))};
        std::unique_ptr<std::vector<zv::feature_vector*>> made(features->extract_concatenated_features(batch, -1));
        // The extractor may already have released the batch. Asking it first avoids freeing the
        // images twice.
        if (!features->freed_last_batch()) zv::release_batch(batch);
        made->at(0)->normalise(-1);
        // Only the first vector is kept for training, and it passes to `vectors`. The loop below
        // starts at 1 and deletes the others; the container itself goes with its unique_ptr.
        vectors.push_back(made->at(0));
        for (size_t i = 1; i < made->size(); ++i) delete (*made)[i];
      }
      zv::matrix<double> labels;
      // One row per training vector, two in all, with a single label column.
      labels.set_size(2, 1);
      nn->train(&vectors, &labels);
      // Writes pose_nn.txt, the classifier_file of model_keys, which the modes under test load
      // later. The vectors are deleted only after this, so they stay valid through training and
      // writing.
      nn->serialize();
      for (zv::feature_vector* v : vectors) delete v;
    });
  }

  // A model of pair k at pose 0 and offset 0, built directly.
  static std::string direct_model_text(int k) {
    // A reference that does without the feature extractor, the classifier and the dispatcher: the
    // model gets its images and pose straight from here. Only the camera, size and pose limits are
    // needed for that.
    zv::configuration cfg;
    cfg.set_param("bumblebee_params", zv_test::model_camera);
    cfg.set_param("model_size", "8|0.002|8|0.002|8|0.002|3|1");
    cfg.set_param("model_pose_limits", "0|1|1");
    std::string text;
    zv_test::capture([&] {
      zv::Multi_scale_model m(cfg);
      zv_test::Ipl app(zv_test::ipl_copy(cv::imread("app" + std::to_string(k) + ".png")));
      zv_test::Ipl dep(zv_test::ipl_copy(cv::imread("dep" + std::to_string(k) + ".png", cv::IMREAD_GRAYSCALE)));
      const std::vector<double> pose = {0};
      m.add_image_pair(app.get(), dep.get(), &pose, 0, 0);
      m.serialize("direct.txt");
      text = zv_test::read_file("direct.txt");
    });
    return text;
  }

  // The wrapper lives inside the captured block, so the message of its destructor is part of the
  // output that tests match.
  static zv_test::captured run_file(const std::string& name) {
    return zv_test::capture([&] {
      zv::system_wrapper wrapper(name.c_str());
      wrapper.run();
    });
  }
  // Builds the model of pair k into `file` through the builder mode.
  void build_model(int k, const std::string& file) {
    // Both labels are 0 because the builder takes the pose from the classifier; the tests that use
    // these models check nothing that depends on the labels given here.
    write("build.cfg", "mode=model_builder " + model_keys + "model_loc=" + file + pair_samples(k, 0, 0));
    const zv_test::captured c = run_file("build.cfg");
    // Joining the escaped error and the standard error text lets one check cover both. ASSERT
    // needs a function returning void, which is why the file name is passed in and not returned.
    ASSERT_EQ(c.error + c.err, "");
  }
};

TEST_F(ModelModes, BuilderAddsEveryPairAtItsClassifiedPose) {
  // The same pair goes in twice, so the expected content is known exactly: twice that of a single
  // pair.
  write("build.cfg", "mode=model_builder " + model_keys + "model_loc=model.txt" + pair_samples(0, 0, 0) +
                         pair_samples(0, 0, 0));
  const zv_test::captured c = run_file("build.cfg");
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.err, "");
  const std::string out = steps_of(c.out);
  std::string pass;
  const std::string expected_start =
      "Model builder system created.\n"
      "Object Extractor initialised.\n"
      "Image processor initialised.\n"
      "Feature Extractor initialised.\n"
      "Classifier initialised.\n"
      "System initialisation complete\n"
      "Beginning extraction\n";
  // Compares the start of the output, so nothing may be printed before these lines or between
  // them.
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
  for (int i = 0; i < 2; ++i)
    pass += "image " + std::to_string(i) +
            " loaded\nimages processed\nfeatures created\nclassified value 0=0\nmodel updated\n";
  // The blocks of both images and the closing lines are matched as one piece: the model is written
  // once, after the last pair, and nothing else is printed in between.
  EXPECT_THAT(out, HasSubstr(pass + "Serializing model\nsystem_wrapper destructor called...\n"));

  // 8 x 8 x 8 cells, 4 channels, 1 pose bin: 2048 values, one per line.
  const std::string text = zv_test::read_file("model.txt");
  // 8 * 8 * 8 = 512 cells times 4 channels is 2048. The line breaks stand between values and not
  // after the last one, which leaves 2047.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2047);
  EXPECT_NE(text.back(), '\n');
  // The same pair twice is the direct model's content doubled.
  zv::configuration cfg;
  // Reading a model file needs the shape it was written with, so these keys repeat those of
  // model_keys.
  cfg.set_param("model_size", "8|0.002|8|0.002|8|0.002|3|1");
  cfg.set_param("model_pose_limits", "0|1|1");
  cfg.set_param("bumblebee_params", zv_test::model_camera);
  const std::string once_file = write("once.txt", direct_model_text(0));
  zv_test::capture([&] {
    zv::Multi_scale_model twice(cfg), once(cfg);
    once.unserialize(once_file);
    twice.unserialize("model.txt");
    double sum = 0;
    for (int i = 0; i < 2048; ++i) {
      // The tolerance grows with the value and keeps a floor for empty cells: 1e-4 where the value
      // is 0, 0.01 where it is 99. This leaves room for the rounding of numbers stored as text.
      EXPECT_NEAR(twice.get_element_value(i, 0), 2 * once.get_element_value(i, 0),
                  1e-4 * (1 + once.get_element_value(i, 0)));
      sum += once.get_element_value(i, 0);
    }
    // Two all-zero models would also satisfy the doubling check, so the single model must hold
    // something.
    EXPECT_GT(sum, 0);
  });
}

TEST_F(ModelModes, BuilderRefusals) {
  struct row {
    const char* name;
    std::string keys;
    const char* error;  // escaping the dispatcher
    const char* err;    // on standard error
  };
  // model_keys without model_size and model_pose_limits, written out because a key cannot be taken
  // from the joined string by leaving off its end.
  const std::string no_size_keys = "object_extractor=dep_and_app_extractor features=lbp scale=(8,1,1) "
                                   "classes=3 num_viewpoints=1 distance_function=euclidean classifier_type=nn "
                                   "classifier_file=pose_nn.txt bumblebee_params=" +
                                   std::string(zv_test::model_camera);
  // The refusals surface in two ways. A missing model_loc escapes the dispatcher as an exception,
  // while a lone appearance image and a missing model size are reported on standard error by the
  // run.
  const row rows[] = {
      {"no model_loc", model_keys + pair_samples(0, 0, 0),
       "Error no model location parameter entered for model builder system", ""},
      {"no pair", model_keys + "model_loc=model.txt" + " sample=app0.png|-1|0|32|0|24|0", "",
       "Exception thrown when running system: "},
      {"no model_size", no_size_keys + " model_loc=model.txt" + pair_samples(0, 0, 0), "",
       "Model size was not specified before system was run\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    write("build.cfg", "mode=model_builder " + r.keys);
    const zv_test::captured c = run_file("build.cfg");
    EXPECT_THAT(c.error, HasSubstr(r.error));
    EXPECT_THAT(c.err, HasSubstr(r.err));
    // Whichever way the builder refuses, it must not leave a model file behind.
    EXPECT_FALSE(std::filesystem::exists("model.txt"));
  }
}

TEST_F(ModelModes, RecognitionMatchesEachPairToItsModel) {
  build_model(0, "model_a.txt");
  build_model(1, "model_b.txt");
  // Rows 0 and 1 of the labels: pair 0 is of model 0, pair 1 of model 1.
  write("recog.cfg", "mode=model_recognition " + model_keys + "model_loc=model_a.txt model_loc=model_b.txt" +
                         pair_samples(0, 0, 1) + pair_samples(1, 2, 2));
  // The sample entries add four label rows: 0, 1, 2, 2. Pair 0 is judged by row 0 and pair 1 by
  // row 1, so the true models are 0 and 1. The labels of the second pair's own entries, both 2,
  // match neither model and would show up if they were read instead.
  const zv_test::captured c = run_file("recog.cfg");
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.err, "");
  const std::string out = steps_of(c.out);
  EXPECT_THAT(out, HasSubstr("Base system initialised.\nClass matrix retrieved\n"));
  EXPECT_THAT(out, HasSubstr("Creating results matrix of size (2,2)\nBeginning extraction\nimage 0 loaded\n"));
  EXPECT_THAT(out, HasSubstr("input matched to model 0\ntrue model was 0\nresult stored\nvectors cleared\n"));
  EXPECT_THAT(out, HasSubstr("input matched to model 1\ntrue model was 1\nresult stored\nvectors cleared\n"));
  // The first line is the matrix size, then one line per row. One input per model, each matched
  // correctly, gives ones on the diagonal, which normalising leaves as they are. The match stops
  // at "time=" because the value differs between runs.
  EXPECT_THAT(out, HasSubstr("Normalising results matrix of size (2,2)\n2\t2\n1\t0\t\n0\t1\t\n\nAverage recognition time="));

  // One entry makes no pair: zeros and no time.
  write("none.cfg", "mode=model_recognition " + model_keys + "model_loc=model_a.txt model_loc=model_b.txt" +
                        " sample=app0.png|-1|0|32|0|24|0");
  const zv_test::captured none = run_file("none.cfg");
  EXPECT_EQ(none.error + none.err, "");
  // With nothing counted, normalising and averaging must still print plain zeros and not the
  // result of a division by zero. No time was measured, so here the value can be matched as well.
  EXPECT_THAT(none.out, HasSubstr("2\t2\n0\t0\t\n0\t0\t\n\nAverage recognition time=0ms.\n"));
}

// The program as a user runs it on a model file cut short: the recognition
// ends with status 1 and the message that names the file and the counts.
TEST_F(ModelModes, ACutModelFileEndsTheRecognitionRun) {
  build_model(0, "model_a.txt");
  const std::string text = zv_test::read_file("model_a.txt");
  // Keeps the first line with its line break, one value out of 2048. Elements count from 0, so
  // reading fails at element 1, the number in the expected message.
  write("model_a.txt", text.substr(0, text.find('\n') + 1));
  write("recog.cfg", "mode=model_recognition " + model_keys + "model_loc=model_a.txt" + pair_samples(0, 0, 0));
  // A separate process, since the exit status is what is tested. A run that hangs is ended by
  // timeout after 120 seconds with a status other than 1, and both output streams go to the log in
  // the order they are written.
  const std::string command = std::string("timeout 120 \"") + ZVRUN_PROGRAM + "\" recog.cfg > recog.log 2>&1";
  const int status = std::system(command.c_str());
  // system() returns a wait status, not the exit code. An end by a signal becomes -1, which cannot
  // pass for the expected 1.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_THAT(zv_test::read_file("recog.log"),
              HasSubstr("Multi_scale_model::unserialize : end of input file reached on scale 1 out of 1, element 1 of "
                        "2048 in the model file \"model_a.txt\"; the model was not loaded"));
}

TEST_F(ModelModes, RecognitionRefusesMissingLabelsOrModels) {
  // A real model file, so that the first refusal can only be about the absent samples. The second
  // configuration turns this round: samples but no model.
  build_model(0, "model_a.txt");
  write("a.cfg", "mode=model_recognition " + model_keys + "model_loc=model_a.txt");
  EXPECT_THAT(run_file("a.cfg").error, HasSubstr("the configuration has no sample entries"));
  write("b.cfg", "mode=model_recognition " + model_keys + pair_samples(0, 0, 0));
  EXPECT_THAT(run_file("b.cfg").error, HasSubstr("no model_loc was given"));
}

// Runs the viewer on a model made by the builder mode, with a string stream in place of the
// keyboard and a scripted window that records what is shown.
class Viewer : public ModelModes {
 protected:
  void SetUp() override {
    ModelModes::SetUp();
    // Needs the images and the pose classifier that the base SetUp() has just written.
    build_model(0, "model.txt");
    std::istringstream keys("mode=model_viewer " + model_keys + "model_loc=model.txt");
    for (std::string token; keys >> token;)
      cfg.set_param(token.substr(0, token.find('=')), token.substr(token.find('=') + 1));
  }
  // Runs the viewer in-process on `answers`.
  zv_test::captured view(const std::string& answers) {
    // The viewer reads its answers from this stream. When they run out it stops, just as it does
    // on a quit.
    std::istringstream in(answers);
    return zv_test::capture([&] {
      zv::model_viewer_system viewer(cfg, in, gui);
      // The markers split the output: what the constructor prints comes before the first, the
      // dialogue of run() between the two.
      std::cout << "--- run\n";
      viewer.run();
      std::cout << "--- done\n";
    });
  }
  static std::string run_part(const std::string& out) {
    // The 8 is the length of "--- run\n", so the part begins right behind the marker line.
    const size_t from = out.find("--- run\n") + 8;
    return out.substr(from, out.find("--- done\n") - from);
  }

  zv::configuration cfg;
  // Shared by all view() calls of a test, so its records add up over them.
  zv::Scripted_gui gui;
};

// The dialogue is compared as a whole, so these texts must match the viewer's to the last space.
// The questions end without a line break because the answers are not echoed.
const char* const model_line = "Model has 3 spatial (0,1,2) and 1 pose dimensions (3).\n";
const char* const slice_prompt = "Enter the number of the dimension you will slice along: ";
const char* const x_prompt = "Enter the dimension you wish to be displayed along the x axis: ";
const char* const y_prompt = "Enter the dimension you wish to be displayed along the y axis: ";
const char* const pose_prompt = "Enter the index to set dimension 3 to during slicing: ";

TEST_F(Viewer, ShowsEverySliceAlongTheChosenDimension) {
  // Slice along dimension 2, with 0 as x and 1 as y. That leaves dimension 3, which is held at
  // index 0. The viewer then starts over at the first question, where q ends it.
  const zv_test::captured c = view("2 0 1 0 q");
  EXPECT_EQ(c.error + c.err, "");
  EXPECT_THAT(steps_of(c.out), HasSubstr("Beginning system initialisation.\nObject Extractor initialised.\n"));
  EXPECT_THAT(steps_of(c.out),
              HasSubstr("calling model unserialize.\nNoting model size limits.\nSystem initialisation complete\n"));
  EXPECT_EQ(run_part(c.out), std::string("Type [q]uit at any time to exit model viewer.\n") + model_line +
                                 slice_prompt + x_prompt + y_prompt + pose_prompt + model_line + slice_prompt);
  // Eight slices along z, each shown as its mean colours and in the viewer's
  // window, each waiting for a key.
  ASSERT_EQ(gui.shown.size(), 16u);
  // Images arrive in pairs per slice: the even ones go to "slice", the odd ones to the viewer's
  // own window.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(gui.shown[i].window, i % 2 ? "Multi Model Slice View" : "slice");
  EXPECT_EQ(gui.waits, std::vector<int>(8, 0));
  EXPECT_EQ(gui.destroyed, std::vector<std::string>{"Multi Model Slice View"});
  // The image has one pixel per cell of dimensions 0 and 1, 8 by 8, with no enlargement.
  EXPECT_EQ(gui.shown[1].image.size(), cv::Size(8, 8));
}

TEST_F(Viewer, RefusalsReturnToTheFirstQuestion) {
  struct row {
    const char* answers;
    const char* err;
    std::string prompts;  // after the greeting
  };
  // What each round begins with. A refused answer shows up as this text a second time.
  const std::string again = std::string(model_line) + slice_prompt;
  // Dimensions run from 0 to 3, so 4 is refused, and so is one already in use as slice or x axis.
  // The held index must be below the size of its dimension: 1 is too large for the single pose
  // bin, and 8 is one past the last of 8 cells when slicing along the pose leaves dimension 2
  // over. Quitting works at any question, as q, Q or quit, and later answers are not used.
  const row rows[] = {
      {"4 q", "Invalid slice dimension enterered!\n", again + again},
      {"2 2 q", "Invalid x dimension enterered!\n", again + x_prompt + again},
      {"2 0 0 q", "Invalid y dimension enterered!\n", again + x_prompt + y_prompt + again},
      {"2 0 1 1 Q", "Out of range value given for dimension 3\n", again + x_prompt + y_prompt + pose_prompt + again},
      {"3 0 1 8 quit", "Out of range value given for dimension 2\n",
       again + x_prompt + y_prompt + "Enter the index to set dimension 2 to during slicing: " + again},
      {"2 quit 1", "", again + x_prompt},
      {"2 0", "", again + x_prompt + y_prompt},
      {"", "", again},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answers);
    const zv_test::captured c = view(r.answers);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(run_part(c.out), "Type [q]uit at any time to exit model viewer.\n" + r.prompts);
  }
  // Checked once for all rows, since the window's records add up: no refused or abandoned dialogue
  // may have drawn anything.
  EXPECT_TRUE(gui.shown.empty());
}

TEST_F(Viewer, RefusesAConfigurationWithoutTheModelShape) {
  for (const char* dropped : {"model_size", "model_pose_limits", "model_loc"}) {
    SCOPED_TRACE(dropped);
    std::string keys = "mode=model_viewer " + model_keys + "model_loc=model.txt";
    const size_t at = keys.find(std::string(dropped) + "=");
    // Removes the key up to the next space. model_loc is last and has no space behind it; find()
    // then gives npos, the length becomes very large, and erase() cuts at the end of the string.
    keys.erase(at, keys.find(' ', at) - at);
    write("view.cfg", keys);
    // Goes through the dispatcher with a file of its own, because the fixture's cfg already holds
    // all three keys. The match runs one letter past the key, so the full name must be in the
    // message.
    EXPECT_THAT(run_file("view.cfg").error, HasSubstr(std::string("no ") + dropped + " w"));
  }
}

}  // namespace
