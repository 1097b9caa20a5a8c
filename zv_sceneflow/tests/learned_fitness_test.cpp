/*
 * Tests the fitness that samples a particle's colours in several views, turns them into a feature
 * vector and returns a classifier's class-1 probability. Most tests go through learned_fixture,
 * which initialises the fitness without a classifier file, plugs in a stub that records the vector
 * it is given, and passes projections, particle index and images as a stack of pointers. View
 * slots run camera by camera, and frame by frame within a camera. The last tests leave the stub
 * out: one expects a nearest-neighbour setup to be refused, the other trains a real forest, saves
 * it and scores with the reloaded copy.
 */
#include "zv_learners/classifier.h"
#include "zv_learners/rdf.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"
#include "sf_test_support.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using sf_test::capture;
using sf_test::details;
using sf_test::raised;
using zv::Fitness_function_learned_bc;
using zv::Fitness_function_learned_bc_inverse;
using zv::feature_vector;

// The same size is written out as 8|6 in the camera parameters of fitness_config, so a change here
// has to be made there too.
constexpr int W = 8, H = 6;

// Answers {1 - p, p} (or `size` values of p) and keeps what it was asked about.
class stub_classifier : public zv::classifier {
 public:
  // The caller owns the returned vector. The method is const in the interface, which is why the
  // recording fields are mutable.
  std::vector<double>* classify(zv::feature_vector* sample, bool probabilities) const override {
    ++calls;
    // Copied because the sample belongs to the caller and may be gone by the time a test looks at
    // it.
    asked.assign(sample->values, sample->values + sample->get_bins());
    last_probabilities = probabilities;
    if (size != 2) return new std::vector<double>(static_cast<size_t>(size), p);
    return new std::vector<double>{1.0 - p, p};
  }
  double p = 0.25;
  int size = 2;
  mutable int calls = 0;
  mutable std::vector<double> asked;
  mutable bool last_probabilities = false;
};

// Two bumblebee_params entries make two cameras. No classifier_file is set unless `extra` brings
// one, so init by default only warns and leaves the classifier to the test.
std::unique_ptr<zv::configuration> fitness_config(const sf_test::key_values& extra = {}) {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_hypothesis_dimensions", "6");
  for (int i = 0; i < 2; ++i) cfg->set_param("bumblebee_params", "0.5|0.5|1|1|8|6|0.5");
  for (const auto& kv : extra) cfg->set_param(kv.first, kv.second);
  return cfg;
}

// A learned fitness over two cameras of W x H with a stub classifier, and one
// particle seen at (3, 2) in every view slot of uniform images.
struct learned_fixture {
  std::unique_ptr<zv::configuration> cfg;
  Fitness_function_learned_bc f;
  stub_classifier* stub = new stub_classifier();
  std::vector<cv::Mat> images;
  std::vector<std::vector<std::pair<double, double>>> projections;
  int index = 0;

  // The number of slot values must be cameras times frames: four normally, six when a key in
  // `extra` switches to three frames per camera. Images and projections both take their length
  // from it.
  explicit learned_fixture(const std::vector<double>& slot_values, const sf_test::key_values& extra = {},
                           int type = CV_8UC1)
      : cfg(fitness_config(extra)) {
    // The stub goes in after init, since without a classifier file init leaves none to score with.
    // Its warning is swallowed here.
    capture([&] { f.init(*cfg, 0); });
    f.learned_classifier = stub;
    for (double v : slot_values) images.push_back(cv::Mat(H, W, type, cv::Scalar::all(v)));
    projections.assign(1, std::vector<std::pair<double, double>>(slot_values.size(), {3.0, 2.0}));
  }
  double score() {
    // The order is fixed: projection table, particle index, images. The pointers lead to the
    // fixture's own members, so a test can change those between two calls.
    std::vector<void*> stack = {&projections, &index, &images};
    return f.estimate_fitness(&stack, nullptr, 0.0);
  }
  // The features of the particle as the classifier sees them.
  std::vector<double> features() {
    score();
    return stub->asked;
  }
};

// The tables below fill this struct by position, so reordering the fields would silently change
// what each row switches on.
struct flags {
  bool vals = false, norm = false, mean = false, var = false;
  bool local_mean = false, local_mean_view = false, local_var = false, local_var_view = false;
  int stage = -1;
  std::vector<float> holistic;
};

// Writes every listed switch, false ones included. The colour histogram, gradient, gabor and ssd
// switches are not covered; tests set those directly on the fitness.
void apply(Fitness_function_learned_bc& f, const flags& s) {
  f.ml_pixel_vals = s.vals;
  f.ml_pixel_norm_vals = s.norm;
  f.ml_pixel_mean = s.mean;
  f.ml_pixel_var = s.var;
  f.ml_local_mean = s.local_mean;
  f.ml_local_mean_per_view = s.local_mean_view;
  f.ml_local_var = s.local_var;
  f.ml_local_var_per_view = s.local_var_view;
  f.stage = s.stage;
  f.holistic_features = s.holistic;
}

void expect_vector(const std::vector<double>& got, const std::vector<double>& want) {
  // A fatal failure ends just this helper, which is enough to keep the loop from reading past the
  // shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << "entry " << i;
}

// Slots (camera 0 frame 0, camera 0 frame 1, camera 1 frame 0, camera 1 frame 1)
// hold 10, 20, 30, 50: pixel mean 110 / (2 x 2) = 27.5, variance 875 / 4.
TEST(LearnedFitness, FeatureBlocksInTableOrder) {
  // With no block switched on the classifier still gets asked, with an empty vector. Normalised
  // values are the value less the pixel mean, as in 10 - 27.5 = -17.5. Per-view patch variances
  // are 0 because the images are uniform, while the overall one measures the spread between slots.
  // In the stage 0 row the unread slots enter the mean as -1: (10 - 1 + 30 - 1) / 4 = 9.5.
  struct feature_case {
    const char* name;
    flags set;
    std::vector<double> want;
  } cases[] = {
      {"nothing", {}, {}},
      {"pixel values", {true}, {10, 20, 30, 50}},
      {"normalised", {false, true}, {-17.5, -7.5, 2.5, 22.5}},
      {"mean and variance", {false, false, true, true}, {27.5, 218.75}},
      {"values then mean", {true, false, true}, {10, 20, 30, 50, 27.5}},
      {"patch statistics",
       {false, false, false, false, true, true, true, true},
       {27.5, 10, 20, 30, 50, 218.75, 0, 0, 0, 0}},
      {"holistic last", {true, false, false, false, false, false, false, false, -1, {7, 8}}, {10, 20, 30, 50, 7, 8}},
      // Stage 0 samples frame 0 only; the other rows stay -1 and count.
      {"stage 0", {true, false, true, false, false, false, false, false, 0}, {10, -1, 30, -1, 9.5}},
  };
  for (const feature_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per row keeps switches and recorded samples from carrying over.
    learned_fixture fx({10, 20, 30, 50});
    apply(fx.f, c.set);
    EXPECT_DOUBLE_EQ(fx.score(), 0.25);
    EXPECT_TRUE(fx.stub->last_probabilities);
    expect_vector(fx.stub->asked, c.want);
  }
}

TEST(LearnedFitness, ThreeFramesPerCameraKeepTheTwoFrameDivisorsAndVariances) {
  // Slots 0 to 2 are camera 0's frames (10, 20, 30) and slots 3 to 5 camera 1's (40, 50, 60).
  // Frames 0 and 1 are therefore 10, 20, 40 and 50, whose squared distances from 35 add up to
  // 1100, and 1100 / 4 = 275.
  learned_fixture fx({10, 20, 30, 40, 50, 60}, {{"sf_forward_and_back", "true"}});
  ASSERT_EQ(fx.f.frames_per_cam, 3);
  apply(fx.f, {false, false, true, false, false, false, true, true});
  // Pixel mean 210 / 4; the patch variance about the mean of all six slots (35)
  // over frames 0 and 1 only: (25² + 15² + 5² + 15²) / 4; frame-2 slots 0.
  expect_vector(fx.features(), {52.5, 275, 0, 0, 0, 0, 0, 0});
}

TEST(LearnedFitness, PatchesAreClippedAndScaled) {
  learned_fixture fx({0, 0, 0, 0});
  fx.images[0] = cv::Mat(H, W, CV_8UC1);
  // Each pixel tells its own position, at most 7 + 50 = 57, so a patch mean shows which pixels
  // were read: the full patch around (3, 2) gives 3 + 10 x 2 = 23.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) fx.images[0].at<uchar>(y, x) = static_cast<uchar>(x + 10 * y);
  apply(fx.f, {false, false, false, false, false, true});
  fx.projections[0][0] = {3, 2};  // x 2..4, y 1..3
  EXPECT_NEAR(fx.features()[0], 23.0, 1e-5);
  // The mean divides by the four pixels left, not by nine: (0 + 1 + 10 + 11) / 4 = 5.5.
  fx.projections[0][0] = {0, 0};  // clipped to x 0..1, y 0..1
  EXPECT_NEAR(fx.features()[0], 5.5, 1e-5);

  // The whole-image form: every pixel of each slot, no particle needed.
  feature_vector whole;
  int offset = 0;
  fx.f.calc_image_features(whole, offset, fx.images, true, false, false, true, false, false);
  // One overall mean and four per-slot means have been written, and offset has moved past them.
  ASSERT_EQ(offset, 5);
  double sum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) sum += x + 10 * y;
  // Slot 0 averages 3.5 + 10 x 2.5 = 28.5. The other three slots are black, so the overall mean in
  // entry 0 is a quarter of that, 7.125.
  EXPECT_NEAR(whole.read(1), sum / (W * H), 1e-4);
  EXPECT_NEAR(whole.read(0), sum / (4 * W * H), 1e-4);
}

TEST(LearnedFitness, ColourHistogramBinsAndWideValues) {
  // 0,0,0 -> bin 0; 255,255,255 -> bin 26; 100,0,200 -> 9 + 0 + 2 = 11.
  learned_fixture fx({0, 0, 0, 0}, {}, CV_8UC3);
  fx.images[1] = cv::Mat(H, W, CV_8UC3, cv::Scalar(255, 255, 255));
  fx.images[2] = fx.images[3] = cv::Mat(H, W, CV_8UC3, cv::Scalar(100, 0, 200));
  fx.f.ml_local_color_hist = true;
  std::vector<double> want(27, 0.0);
  // The histogram is shared by the four slots and sums to 1: one black slot, one white, and two of
  // the third colour, which add up to 0.5 in bin 11.
  want[0] = want[26] = 0.25;
  want[11] = 0.5;
  expect_vector(fx.features(), want);

  // Values past 255 stay in the last level instead of leaving the 27 bins.
  learned_fixture wide({300, 300, 300, 300}, {}, CV_16UC3);
  wide.f.ml_local_color_hist = true;
  // Holistic features follow the histogram, so the 9 lands at index 27, right behind the last bin.
  wide.f.holistic_features = {9};
  std::vector<double> top(28, 0.0);
  top[26] = 1.0;
  top[27] = 9;
  expect_vector(wide.features(), top);

  // Fewer than three channels: the read of the missing one raises.
  learned_fixture grey({1, 2, 3, 4});
  grey.f.ml_local_color_hist = true;
  EXPECT_NE(raised([&] { grey.score(); }).find("channel"), std::string::npos);
}

// Which frames must be visible depends on mode and stage: stage 0 looks at frame 0, stage 1 adds
// frame 1, forward estimation uses frame 2 and skips frame 1, and forward and back needs all
// three. A slot is camera x frames + frame, so slot 2 is camera 1's frame 0 with two frames per
// camera but camera 0's frame 2 with three.
TEST(LearnedFitness, LookupColoursTruthTable) {
  struct lookup_case {
    const char* name;
    sf_test::key_values keys;
    int stage;
    std::vector<int> hidden;  // view slots projected at -1
    bool want;
  } cases[] = {
      {"all seen", {}, 1, {}, true},
      {"camera 1 misses frame 0", {}, 1, {2}, false},
      {"camera 0 misses frame 1", {}, 1, {1}, false},
      {"stage 0 ignores frame 1", {}, 0, {1, 3}, true},
      {"stage 0 still needs frame 0", {}, 0, {0}, false},
      {"forward estimate never reads frame 1", {{"sf_forward_est", "true"}}, 1, {1, 4}, true},
      {"forward estimate needs frame 2", {{"sf_forward_est", "true"}}, 1, {5}, false},
      {"forward and back all seen", {{"sf_forward_and_back", "true"}}, 1, {}, true},
      {"forward and back misses frame 2", {{"sf_forward_and_back", "true"}}, 1, {2}, false},
      {"forward and back misses frame 1", {{"sf_forward_and_back", "true"}}, 1, {4}, false},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes named in the keys work on three frames per camera, hence six slots instead of
    // four.
    const bool three = !c.keys.empty();
    learned_fixture fx(three ? std::vector<double>{1, 2, 3, 4, 5, 6} : std::vector<double>{1, 2, 3, 4}, c.keys);
    fx.f.stage = c.stage;
    for (int s : c.hidden) fx.projections[0][static_cast<size_t>(s)] = {-1, -1};
    std::vector<cv::Mat>* images = nullptr;
    std::vector<void*> stack = {&fx.projections, &fx.index, &fx.images};
    // Has to come before lookup_colours, which is handed just the images: the projections and the
    // particle index reach it through the fitness. The call also points `images` at the stack's
    // entry.
    fx.f.handle_inputs(&stack, images);
    zv::matrix<double> colours;
    EXPECT_EQ(fx.f.lookup_colours(colours, images), c.want);
    // A view not read stays -1.
    for (int s : c.hidden) EXPECT_EQ(colours[static_cast<unsigned>(s)][0], -1.0);
    // Not seen: fitness 0 without asking the classifier; the inverse gives 1.
    if (!c.want) {
      EXPECT_EQ(fx.score(), 0.0);
      EXPECT_EQ(fx.stub->calls, 0);
    }
  }
}

TEST(LearnedFitness, InverseIsOneMinusTheLearnedValue) {
  auto cfg = fitness_config();
  // The fixture holds the plain learned fitness by value, so the inverse is set up by hand, in the
  // same order: init first, then the stub.
  Fitness_function_learned_bc_inverse inv;
  capture([&] { inv.init(*cfg, 0); });
  auto* stub = new stub_classifier();
  inv.learned_classifier = stub;
  inv.ml_pixel_vals = true;
  // The four matrices share one pixel buffer, which is fine as long as scoring just reads them.
  std::vector<cv::Mat> images(4, cv::Mat(H, W, CV_8UC1, cv::Scalar(5)));
  std::vector<std::vector<std::pair<double, double>>> table(1, std::vector<std::pair<double, double>>(4, {1, 1}));
  int index = 0;
  std::vector<void*> stack = {&table, &index, &images};
  EXPECT_DOUBLE_EQ(inv.estimate_fitness(&stack, nullptr, 0), 0.75);
  // Slot 2 is camera 1's frame 0. Hiding it makes the learned value 0, so the inverse gives 1 - 0
  // = 1.
  table[0][2] = {-1, -1};
  stack = {&table, &index, &images};
  EXPECT_DOUBLE_EQ(inv.estimate_fitness(&stack, nullptr, 0), 1.0);
}

TEST(LearnedFitness, RefusalsWithTheirTexts) {
  {
    auto cfg = fitness_config();
    Fitness_function_learned_bc f;
    const auto c = capture([&] { f.init(*cfg, 0); });
    EXPECT_EQ(c.err,
              "Warning! classifier_file parameter not set in configuration file. As a result "
              "Fitness_function_learned_bc is being created without a classifier. Wont be able to estimate fitness.\n");
    // Nothing is on the stack, so the missing classifier must be noticed before the inputs are
    // unpacked.
    std::vector<void*> stack;
    const std::string text = raised([&] { f.estimate_fitness(&stack, nullptr, 0); });
    EXPECT_EQ(text.rfind("zv_sceneflow/Fitness_function_learned_bc(", 0), 0u) << text;
    EXPECT_EQ(details(text),
              "Fitness_function_learned_bc::estimate_fitness() : likelihood function was null, must not have been "
              "initialised\n");
    EXPECT_EQ(details(raised([&] { f.store_occlusions(nullptr); })),
              "Fitness_function_learned_bc::store_occlusions() : function called, but not implemented for learned "
              "bc\n");
    EXPECT_EQ(details(raised([&] { f.store_averages(nullptr); })),
              "Fitness_function_learned_bc::store_averages() : function called, but not implemented for learned bc\n");
  }
  struct refusal {
    const char* name;
    std::function<void(learned_fixture&)> set;
    const char* want;
  } cases[] = {
      {"three likelihoods", [](learned_fixture& fx) { fx.stub->size = 3; },
       "Fitness_function_learned_bc::estimate_fitness() : likelihoods vector returned by classifier had size 3 but it "
       "should be a binary classifier\n"},
      {"gradient", [](learned_fixture& fx) { fx.f.ml_pixel_gradient = true; },
       "pixel gradient features not implemented yet in ffml\n"},
      {"gabor", [](learned_fixture& fx) { fx.f.ml_pixel_gabor = true; },
       "gabor filter features not implemented yet in ffml\n"},
      {"ssd", [](learned_fixture& fx) { fx.f.ml_local_ssd = true; }, "ssd patch features not implemented yet in ffml\n"},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.name);
    learned_fixture fx({1, 2, 3, 4});
    // The change is made after init, so these refusals come from scoring and not from setting up.
    r.set(fx);
    EXPECT_EQ(details(raised([&] { fx.score(); })), r.want);
  }
}

// A nearest neighbour's class-1 answer is a distance, not the probability the
// fitness stands for: refused before its file is read (none is written here).
TEST(LearnedFitness, NearestNeighbourClassifierIsRefused) {
  sf_test::temp_dir dir;
  const std::string file = dir.file("nn.txt");
  auto cfg = fitness_config({{"classifier_type", "nn"}, {"classes", "2"}, {"distance_function", "euclidean"},
                             {"num_viewpoints", "1"}, {"classifier_file", file}});
  // The constructor runs init itself, and the refusal leaves through it with init's name in the
  // text.
  EXPECT_EQ(details(raised([&] { Fitness_function_learned_bc f(*cfg, 0); })),
            "Fitness_function_learned_bc::init() : the classifier in \"" + file +
                "\" is set up as a nearest-neighbour classifier (classifier_type nn), whose class scores are "
                "distances; the fitness is the probability of the ground-truth class, which needs a classifier that "
                "gives probabilities (classifier_type rdf)");
}

// A small forest trained here on samples of the pixel-value layout, saved, and
// loaded by the fitness through classifier_file: agreeing colours score high.
TEST(LearnedFitness, ForestLoadedFromItsFile) {
  sf_test::temp_dir dir;
  const std::string file = dir.file("forest.txt");
  // The same keys serve training and loading: classifier_file is where the forest is saved and
  // then read, and sf_ml_pixel_vals makes the fitness build the four-value vector that the samples
  // imitate.
  const sf_test::key_values keys = {{"classifier_type", "rdf"}, {"classes", "2"},       {"num_viewpoints", "1"},
                                    {"ratio", "0.6"},           {"feature_ratio", "0.5"}, {"trees", "10"},
                                    {"classifier_file", file},  {"sf_ml_pixel_vals", "true"}};
  std::vector<double> probe_in, probe_out;
  {
    // Configuration and forest end with this block, so later scores can only come from the saved
    // file. The two probe answers are copied out for comparison.
    auto cfg = fitness_config(keys);
    zv::rdf forest(*cfg);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> noise(-2.0, 2.0);
    // `samples` holds plain pointers into `owned`, which must live until training is done. Growing
    // `owned` moves the unique_ptrs but not the vectors they point to.
    std::vector<std::unique_ptr<feature_vector>> owned;
    std::vector<feature_vector*> samples;
    zv::matrix<double> labels;
    labels.set_size(80, 1);
    for (int i = 0; i < 80; ++i) {
      const bool agree = i % 2 == 1;
      // Noise of up to 2 either way cannot mix the classes. Even the closest pair, 20 against 10
      // in the second slot, stays at least 6 apart.
      std::vector<double> bins = agree ? std::vector<double>{10, 20, 30, 50} : std::vector<double>{100, 10, 200, 5};
      for (double& b : bins) b += noise(rng);
      owned.emplace_back(new feature_vector());
      *owned.back() = bins;
      samples.push_back(owned.back().get());
      labels[static_cast<unsigned>(i)][0] = agree ? 1 : 0;
    }
    capture([&] {
      forest.train(&samples, &labels);
      forest.serialize();
    });
    feature_vector a, b;
    a = std::vector<double>{10, 20, 30, 50};
    b = std::vector<double>{100, 10, 200, 5};
    // classify hands over a new vector, which the unique_ptrs free.
    std::unique_ptr<std::vector<double>> pa(forest.classify(&a, true)), pb(forest.classify(&b, true));
    probe_in = *pa;
    probe_out = *pb;
  }
  auto cfg = fitness_config(keys);
  std::unique_ptr<Fitness_function_learned_bc> f;
  capture([&] { f.reset(new Fitness_function_learned_bc(*cfg, 0)); });
  // Proves that the loader built a forest from the file; a missing or different classifier stops
  // the test before scoring.
  ASSERT_NE(dynamic_cast<zv::rdf*>(f->learned_classifier), nullptr);
  std::vector<std::vector<std::pair<double, double>>> table(1, std::vector<std::pair<double, double>>(4, {2, 2}));
  int index = 0;
  // The slot values used are whole numbers below 256, so 8-bit images hold them exactly and the
  // forest sees the same vectors as the probes did.
  auto score = [&](const std::vector<double>& slots) {
    std::vector<cv::Mat> images;
    for (double v : slots) images.push_back(cv::Mat(H, W, CV_8UC1, cv::Scalar(v)));
    std::vector<void*> stack = {&table, &index, &images};
    double value = 0;
    capture([&] { value = f->estimate_fitness(&stack, nullptr, 0); });
    return value;
  };
  const double in = score({10, 20, 30, 50}), out = score({100, 10, 200, 5});
  // Entry 1 is the class of agreeing colours. The near-exact match means that saving and loading
  // must not alter the forest's answers.
  EXPECT_DOUBLE_EQ(in, probe_in[1]);
  EXPECT_DOUBLE_EQ(out, probe_out[1]);
  EXPECT_GT(in, 0.8);
  EXPECT_LT(out, 0.2);
}

}  // namespace
