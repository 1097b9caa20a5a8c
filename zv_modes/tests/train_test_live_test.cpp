/*
 * Runs the train, test and live recognition modes on generated stripe images and checks the steps
 * they print, the files they leave and the wording of their failures. Most tests write a
 * configuration and run it through the dispatcher, so successive runs share nothing but the
 * working folder. Training therefore has to come first: it leaves the classifier file that a later
 * test run loads, and the feature cache where one is configured. Two tests build a mode directly
 * instead, to take its parts away one at a time or to put in a scripted image source.
 */
#include "zv_core/configuration.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_learners/Nearest_neighbour.h"
#include "zv_modes/live_system.h"
#include "zv_modes/system_wrapper.h"
#include "zv_modes/tests/recognition_test_support.h"
#include "zv_modes/train_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace zv_test;

class RecognitionModes : public RecognitionFolder {
 protected:
  // Builds and runs the mode of the configuration file `name` through the
  // dispatcher, as the program does.
  static captured run_file(const std::string& name) {
    // The wrapper lives inside the captured call, so its teardown lines are part of the output. A
    // constructor's exception ends up in `error`, while standard exceptions from run() are
    // reported by the wrapper on standard error.
    return capture([&] {
      zv::system_wrapper wrapper(name.c_str());
      wrapper.run();
    });
  }
  // The configuration of `mode` over the stripe samples.
  std::string config(const std::string& mode, const std::string& classifier_type, const std::string& extra = "",
                     int per_class = 3) {
    // Calling this also writes the PNG files into the current folder. Each sample entry starts
    // with a space, so `extra` needs no trailing one. With the default of 3 per class and two
    // classes there are 6 samples.
    return "mode=" + mode + " " + pipeline_keys(classifier_type) + " classifier_file=classifiers/" +
           classifier_type + ".txt " + extra + stripe_samples(per_class);
  }
};

TEST_F(RecognitionModes, NearestNeighbourTrainThenTestPrintsItsStepsAndReportsAPerfectConfusion) {
  write("train.cfg", config("train", "nn"));
  const captured train = run_file("train.cfg");
  EXPECT_EQ(train.error, "");
  std::string expected =
      "Train system created.\n"
      "Object Extractor initialised.\n"
      "Image processor initialised.\n"
      "Feature Extractor initialised.\n"
      "Classifier initialised.\n"
      "System initialisation complete\n"
      "Running train system\n"
      "Beginning extraction\n";
  for (int i = 0; i < 6; ++i) expected += "image " + std::to_string(i) + " loaded\nimage processed\n";
  expected += "training_vectors size=6 with each vector having 768 entries\ntraining complete\n";
  // Only the beginning is compared, up to the end of training; the teardown lines that follow are
  // left open. The whole output is shown on a mismatch.
  EXPECT_EQ(without_timing(train.out).substr(0, expected.size()), expected) << train.out;
  EXPECT_TRUE(std::filesystem::exists("classifiers/nn.txt"));

  // Writes the same images again under the same names, so the test samples equal the training
  // samples.
  write("test.cfg", config("test", "nn"));
  const captured test = run_file("test.cfg");
  EXPECT_EQ(test.error, "");
  const std::string out = without_timing(test.out);
  const std::string start =
      "Creating test system... \n"
      "Object Extractor initialised.\n"
      "Image processor initialised.\n"
      "Feature Extractor initialised.\n"
      "Classifier initialised.\n"
      "Unserializing classifier\n"
      "System initialisation complete\n"
      "Test system created.\n"
      "Running test system\n"
      "Beginning extraction\n"
      "image 0 loaded\n";
  EXPECT_EQ(out.substr(0, start.size()), start) << out;
  EXPECT_NE(out.find("testing_vectors size=6 with each vector having 768 entries\n"), std::string::npos);
  EXPECT_NE(out.find("testing complete\n"), std::string::npos);
  // Each test vector has its own copy among the exemplars, at distance 0, so every sample gets its
  // own label: rate 1 on the diagonal and 0 elsewhere.
  EXPECT_EQ(read_file("confusion/nn/conf.txt"), "Parameter 0\n\n1\t0\t\n0\t1\t\n");
}

TEST_F(RecognitionModes, ForestTestWritesTheSelectedConfusionImage) {
  // Four images per class give the stripe widths 2, 3, 4 and 2 again, so 8 samples in all.
  write("train.cfg", config("train", "rdf", "", 4));
  EXPECT_EQ(run_file("train.cfg").error, "");
  write("test.cfg", config("test", "rdf", "output_bitmap=67", 4));
  const captured test = run_file("test.cfg");
  EXPECT_NE(test.out.find("testing complete"), std::string::npos) << test.out << test.err;
  // P2, a comment, the size, the grey range, then 255 x each rate.
  std::istringstream image(read_file("confusion/confusion.ppm"));
  std::string magic, comment, line;
  // The first two lines are read whole because the comment may hold spaces; the numbers after them
  // are separated by white space and can be read with >>.
  std::getline(image, magic);
  std::getline(image, comment);
  EXPECT_EQ(magic, "P2");
  int w = 0, h = 0, range = 0;
  image >> w >> h >> range;
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  std::vector<int> cells(4, -1);
  for (int& c : cells) image >> c;
  // Row by row, a perfect 2 by 2 confusion: 255 x 1 on the diagonal and 255 x 0 off it.
  EXPECT_EQ(cells, (std::vector<int>{255, 0, 0, 255}));
  EXPECT_TRUE(std::filesystem::exists("confusion/ascii_confusion.txt"));
}

TEST_F(RecognitionModes, AFeatureCacheIsReplayedWithoutTouchingTheImages) {
  // The first training writes the cache as it extracts.
  write("train.cfg", config("train", "nn", "feature_path=cache.txt"));
  EXPECT_EQ(run_file("train.cfg").error, "");
  ASSERT_TRUE(std::filesystem::exists("cache.txt"));
  // With the images gone, only the cache can give the six vectors.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().extension() == ".png") std::filesystem::remove(entry.path());
  // The existing train.cfg is run again as it stands. Calling config() once more would write the
  // images back and spoil the check.
  const captured replay = run_file("train.cfg");
  EXPECT_EQ(replay.error, "");
  const std::string out = without_timing(replay.out);
  EXPECT_NE(out.find("image 5 loaded\nimage processed\ntraining_vectors size=6 with each vector having 768 entries"),
            std::string::npos)
      << out << replay.err;
  // Six samples are numbered 0 to 5, so an "image 6" would mean that the replay went past the end
  // of the cache.
  EXPECT_EQ(out.find("image 6 loaded"), std::string::npos);
  EXPECT_EQ(replay.err.find("Error loading image"), std::string::npos) << replay.err;

  // config() puts the images back here, so this part checks the confusion obtained with a cache
  // configured, not that the images stay unread.
  write("test.cfg", config("test", "nn", "feature_path=cache.txt"));
  EXPECT_NE(run_file("test.cfg").out.find("testing complete"), std::string::npos);
  EXPECT_EQ(read_file("confusion/nn/conf.txt"), "Parameter 0\n\n1\t0\t\n0\t1\t\n");
}

// Refusals and failures reported in the system's words, through the dispatcher
// (run errors) or out of the mode's construction (the program reports those).
TEST_F(RecognitionModes, RefusalsAndFailures) {
  struct row {
    const char* name;
    std::string text;
    const char* in_error;   // expected in the raised text ("" : none raised)
    const char* in_stderr;  // expected on standard error
  };
  const std::string no_samples = pipeline_keys("nn") + " classifier_file=classifiers/nn.txt";
  // In the fourth row the entries carry 2, 2 and 1 labels, 5 in all, which cannot be split into
  // rows of two. The first three rows fail during construction, the last two during the run.
  const row rows[] = {
      {"train without samples", "mode=train " + no_samples,
       "train_system::init() : the configuration has no sample entries", ""},
      {"test without samples", "mode=test " + no_samples, "test_system::init() : the configuration has no sample entries",
       ""},
      {"crossvalidate without samples", "mode=crossvalidate crossvalidation_iterations=2 " + no_samples,
       "crossvalidate_system::init() : the configuration has no sample entries", ""},
      {"five labels in rows of two",
       "mode=train output_parameters=2 " + pipeline_keys("nn") +
           " classifier_file=classifiers/nn.txt sample=a.png|-1|0|31|0|31|0|1 sample=b.png|-1|0|31|0|31|1|0 "
           "sample=c.png|-1|0|31|0|31|1",
       "", "Exception thrown when running system: "},
      // The multi-view gather of one view leaves nothing behind when its image does not load.
      {"missing image", "mode=train " + pipeline_keys("nn") + " classifier_file=classifiers/nn.txt sample=gone.png|-1|0|31|0|31|0",
       "", "Error loading image: gone.png"},
  };
  // Only the row with five labels uses these files; they must load so that the run gets as far as
  // arranging the labels.
  cv::imwrite("a.png", stripe_image(stripes::vertical, 2));
  cv::imwrite("b.png", stripe_image(stripes::horizontal, 2));
  cv::imwrite("c.png", stripe_image(stripes::horizontal, 3));
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    write("run.cfg", r.text);
    const captured c = run_file("run.cfg");
    if (*r.in_error)
      EXPECT_NE(c.error.find(r.in_error), std::string::npos) << c.error;
    else
      EXPECT_EQ(c.error, "");
    // An empty expectation is found at position 0 of every text, so rows without one check nothing
    // on standard error.
    EXPECT_NE(c.err.find(r.in_stderr), std::string::npos) << c.err;
  }
  // The unflattening error in full.
  write("run.cfg", rows[3].text);
  // The text run here is picked by its index, 3, so a row inserted before "five labels" would
  // change which configuration this checks.
  EXPECT_NE(run_file("run.cfg").err.find("Unable to unflatten a vector of 5 elements into a 2 by 2 matrix."),
            std::string::npos);
}

TEST_F(RecognitionModes, AMissingPartOrNoVectorEndsTheRun) {
  write("train.cfg", config("train", "nn", "", 1));
  zv::configuration cfg("train.cfg");
  std::unique_ptr<zv::train_system> mode;
  // capture() turns an exception into text, so a failed construction shows only as an empty
  // pointer, which the next line checks.
  capture([&] { mode.reset(new zv::train_system(cfg)); });
  ASSERT_TRUE(mode);
  // Each part missing in turn, the earlier ones present.
  const char* const lines[] = {"Object extractor not initialised before calling run function.\n",
                               "Image processor not initialised before calling run function.\n",
                               "Feature extractor not initialised before calling run function.\n",
                               "Classifier not initialised before calling run function.\n"};
  // The four pointers are saved and put back on each pass, so that exactly one part is missing at
  // a time and the mode still owns all of them at the end.
  for (int part = 0; part < 4; ++part) {
    zv::object_extractor* e = mode->extractor;
    zv::image_processor* p = mode->processor;
    zv::feature_extractor* f = mode->features;
    zv::classifier* l = mode->learner;
    if (part == 0) mode->extractor = nullptr;
    if (part == 1) mode->processor = nullptr;
    if (part == 2) mode->features = nullptr;
    if (part == 3) mode->learner = nullptr;
    const captured c = capture([&] { mode->run(); });
    mode->extractor = e;
    mode->processor = p;
    mode->features = f;
    mode->learner = l;
    // The whole text is compared: the run must stop at the missing part with a single line, before
    // any extraction begins.
    EXPECT_EQ(c.err, lines[part]);
    EXPECT_EQ(c.out, "Running train system\n");
    EXPECT_EQ(c.error, "");
    EXPECT_TRUE(mode->run_refused);  // nothing raised, yet the run failed
    // Cleared by hand so that the next pass shows its own refusal and not this one's.
    mode->run_refused = false;
  }
  // The mode's pointer is about to be overwritten, so the old extractor has to be deleted here or
  // it would leak.
  delete mode->extractor;
  mode->extractor = new scripted_extractor();  // no samples at all
  const captured c = capture([&] { mode->run(); });
  // With no images the extractor returns false at once and no vector is gathered. The expected
  // text is what the GNU library's vector::at() raises for an index out of range.
  EXPECT_NE(c.error.find("vector::_M_range_check"), std::string::npos) << c.error;
  capture([&] { mode.reset(); });
}

// Live mode labels each sample as it comes: two outputs per sample.
TEST_F(RecognitionModes, LivePrintsEveryOutputOfEverySample) {
  // Trains a real nearest-neighbour learner on two exemplars, then assembles a live mode by hand
  // around it and a scripted image source. The same feature extractor serves both stages, so the
  // vectors are comparable.
  auto* learner = new zv::Nearest_neighbour();
  zv::configuration cfg;
  cfg.set_param("distance_function", "euclidean");
  cfg.set_param("classes", "2");
  cfg.set_param("num_viewpoints", "1");
  cfg.set_param("features", "lbp");
  cfg.set_param("scale", "(8,1,1)");
  capture([&] { learner->init(cfg); });

  auto* features = zv::create_features(cfg);
  ASSERT_NE(features, nullptr);
  // Exemplars: vertical stripes labelled (0, 1), horizontal (1, 0).
  std::vector<zv::feature_vector*> exemplars;
  for (stripes s : {stripes::vertical, stripes::horizontal}) {
    std::vector<IplImage*>* batch = new std::vector<IplImage*>{ipl_copy(stripe_image(s, 2))};
    std::vector<zv::feature_vector*>* made = nullptr;
    capture([&] { made = features->extract_concatenated_features(batch, -1); });
    exemplars.push_back(made->at(0));
    // Frees only the list; the feature vector in it is now held by `exemplars` and is deleted
    // after training.
    delete made;
  }
  zv::matrix<double> labels;
  labels.set_size(2, 2);
  // The flat list fills the 2 by 2 matrix row by row, one row per exemplar: (0, 1) for the
  // vertical stripes, then (1, 0) for the horizontal ones.
  labels = std::vector<double>{0, 1, 1, 0};
  learner->train(&exemplars, &labels);
  // Deleted before anything is classified, so the learner must not depend on these vectors after
  // train() returns.
  for (zv::feature_vector* v : exemplars) delete v;

  std::unique_ptr<zv::live_system> live(new zv::live_system());
  zv::live_system& mode = *live;
  auto* extractor = new scripted_extractor();
  // Widths 3 and 4 differ from the exemplars' width of 2, so neither sample is a copy of an
  // exemplar. Horizontal comes first and must give 1, 0; vertical follows with 0, 1.
  extractor->images = {stripe_image(stripes::horizontal, 3), stripe_image(stripes::vertical, 4)};
  // The mode owns its parts from here on and deletes them when it is destroyed, so each one comes
  // from new and is not deleted in this test.
  mode.extractor = extractor;
  mode.processor = new zv::image_processor();
  mode.features = features;
  mode.learner = learner;
  const captured c = capture([&] { mode.run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(without_timing(c.out),
            "Running live system\n"
            "Beginning extraction\n"
            "image loaded\nimage processed\n"
            "classifying detected object: 0\nparameter 0was: 1\nparameter 1was: 0\n"
            "image loaded\nimage processed\n"
            "classifying detected object: 0\nparameter 0was: 0\nparameter 1was: 1\n");
  // Destroyed under a capture to keep the destructor lines out of the test's own output.
  capture([&] { live.reset(); });
}

TEST_F(RecognitionModes, LiveConstructionCompletesTwiceAndAFileSourceGivesNothingLive) {
  // The live configuration below names the same classifier file, so this training run has to come
  // first.
  write("train.cfg", config("train", "nn"));
  EXPECT_EQ(run_file("train.cfg").error, "");
  write("live.cfg", config("live", "nn"));
  const captured c = run_file("live.cfg");
  EXPECT_EQ(c.error, "");
  const std::string out = without_timing(c.out);
  // The destructor line directly after "Beginning extraction" shows that the loop ended without a
  // single sample, although the configuration lists six.
  EXPECT_NE(out.find("Classifier initialised.\nSystem initialisation complete\nSystem initialisation complete\n"
                     "Running live system\nBeginning extraction\nsystem_wrapper destructor called...\n"),
            std::string::npos)
      << out;
}

}  // namespace
