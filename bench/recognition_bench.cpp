// Per-frame work of the live mode and of the game, through the mode, beside the
// bare component calls on the same frame: the image processor's process (no
// steps configured), the LBP histogram (one scale, 8 samples, radius 1, three
// channels: 768 bins) and the nearest-neighbour classification against 300
// exemplars, for a 640 x 480 frame, on one core.
//
// Each benchmark times the mode and the bare calls in the same iterations,
// alternating, and reports "ratio" = mode time / bare time (the mode's overhead:
// its progress lines, batch bookkeeping and, for the game, the clone it keeps of
// the camera image) and "mode_fps", frames per second through the mode. The
// class of each mode is checked equal to the bare classification before timing.
// Standard output (the modes' and the extractor's progress lines) goes to
// /dev/null while timing.
#include "zv_core/Clock.h"
#include "zv_core/Gui.h"
#include "zv_core/configuration.h"
#include "zv_core/Euclidean_distance_function.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/Nearest_neighbour.h"
#include "zv_modes/live_system.h"
#include "zv_modes/pss_demo_system.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

IplImage* ipl_clone(const cv::Mat& m) {
  IplImage header = cvIplImage(m);
  return cvCloneImage(&header);
}

// Hands out `frames` copies of one frame, as a camera would hand out frames.
class frame_source : public zv::object_extractor {
 public:
  cv::Mat frame;
  int frames = 0;
  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>*) override {
    if (frames <= 0) return false;
    --frames;
    batch = new std::vector<IplImage*>{ipl_clone(frame)};
    return true;
  }
  void update_detector(IplImage*&) override {}
};

struct setup {
  zv::configuration cfg;
  cv::Mat frame;
  std::unique_ptr<zv::feature_extractor> bare_features;
  zv::image_processor bare_processor;
  std::unique_ptr<zv::Nearest_neighbour> bare_nn;
};

zv::Nearest_neighbour* make_nn(std::mt19937& rng, const zv::feature_vector& first) {
  auto* nn = new zv::Nearest_neighbour();
  nn->distance = new zv::Euclidean_distance_function<double>();
  nn->classes = 3;
  const int bins = first.get_bins();
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  nn->exemplars.resize(300);
  nn->exemplar_labels.set_size(300, 1);
  for (int i = 0; i < 300; ++i) {
    std::vector<double>& e = nn->exemplars[static_cast<size_t>(i)];
    e.resize(static_cast<size_t>(bins));
    double sum = 0;
    for (double& v : e) sum += (v = draw(rng));
    for (double& v : e) v /= sum;
    nn->exemplar_labels.set(static_cast<unsigned>(i), 0, i % 3);
  }
  // The frame's own histogram as one exemplar, so the answer is not arbitrary.
  for (int b = 0; b < bins; ++b) nn->exemplars[7][static_cast<size_t>(b)] = first.read(b);
  return nn;
}

// Keeps the class of its last classification, so the live mode's answer can be
// compared with the bare one.
class recording_nn : public zv::Nearest_neighbour {
 public:
  mutable double last = -1;
  std::vector<double>* classify(zv::feature_vector* sample, bool probabilities) const override {
    std::vector<double>* r = zv::Nearest_neighbour::classify(sample, probabilities);
    last = r->at(0);
    return r;
  }
};

// Another classifier with the same exemplars and labels.
recording_nn* copy_nn(const zv::Nearest_neighbour& from) {
  auto* nn = new recording_nn();
  nn->distance = new zv::Euclidean_distance_function<double>();
  nn->classes = from.classes;
  nn->exemplars = from.exemplars;
  nn->exemplar_labels = from.exemplar_labels;
  return nn;
}

// One frame through the bare components; returns the class.
int bare_frame(setup& s) {
  std::vector<IplImage*>* batch = new std::vector<IplImage*>{ipl_clone(s.frame)};
  std::vector<IplImage*>* processed = s.bare_processor.process(*batch);
  std::unique_ptr<std::vector<zv::feature_vector*>> made(s.bare_features->extract_concatenated_features(processed, -1));
  made->at(0)->normalise(-1);
  std::unique_ptr<std::vector<double>> result(s.bare_nn->classify(made->at(0), false));
  const int c = static_cast<int>(result->at(0));
  for (zv::feature_vector* v : *made) delete v;
  return c;
}

std::unique_ptr<setup> make_setup() {
  cv::setNumThreads(1);
  std::unique_ptr<setup> s(new setup());
  s->cfg.set_param("features", "lbp");
  s->cfg.set_param("scale", "(8,1,1)");
  s->frame.create(480, 640, CV_8UC3);
  cv::randu(s->frame, 0, 256);
  s->bare_features.reset(zv::create_features(s->cfg));
  std::vector<IplImage*>* batch = new std::vector<IplImage*>{ipl_clone(s->frame)};
  std::unique_ptr<std::vector<zv::feature_vector*>> made(s->bare_features->extract_concatenated_features(batch, -1));
  made->at(0)->normalise(-1);
  std::mt19937 rng(42);
  s->bare_nn.reset(make_nn(rng, *made->at(0)));
  for (zv::feature_vector* v : *made) delete v;
  return s;
}

// Sends standard output to /dev/null until the guard ends; the benchmark's
// own report, printed after the loop, then reaches the terminal again.
struct quiet_stdout {
  int saved;
  quiet_stdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (saved < 0 || null_fd < 0 || dup2(null_fd, 1) < 0) fail("redirecting standard output");
    close(null_fd);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

void report(benchmark::State& state, double mode_s, double bare_s, long frames) {
  state.counters["ratio"] = mode_s / bare_s;
  state.counters["mode_fps"] = frames / mode_s;
  state.counters["bare_fps"] = frames / bare_s;
}

void BM_live_frame(benchmark::State& state) {
  quiet_stdout quiet;
  std::unique_ptr<setup> s = make_setup();
  zv::live_system mode;
  auto* source = new frame_source();
  source->frame = s->frame;
  mode.extractor = source;
  mode.processor = new zv::image_processor();
  mode.features = zv::create_features(s->cfg);
  recording_nn* nn = copy_nn(*s->bare_nn);
  mode.learner = nn;
  source->frames = 1;
  mode.run();
  if (static_cast<int>(nn->last) != bare_frame(*s)) fail("the live mode's class differs from the bare classification");
  double mode_s = 0, bare_s = 0;
  long frames = 0;
  for (auto _ : state) {
    source->frames = 1;
    const auto t0 = clock_type::now();
    mode.run();
    const auto t1 = clock_type::now();
    benchmark::DoNotOptimize(bare_frame(*s));
    const auto t2 = clock_type::now();
    mode_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    ++frames;
  }
  report(state, mode_s, bare_s, frames);
}

void BM_game_frame(benchmark::State& state) {
  quiet_stdout quiet;
  std::unique_ptr<setup> s = make_setup();
  zv::Scripted_gui gui;
  zv::Stepping_clock ticks(1.0);
  zv::pss_demo_system game(gui, ticks);
  auto* source = new frame_source();
  source->frame = s->frame;
  game.extractor = source;
  game.processor = new zv::image_processor();
  game.features = zv::create_features(s->cfg);
  game.learner = copy_nn(*s->bare_nn);
  source->frames = 1;
  if (game.get_current_class(false) != bare_frame(*s)) fail("the game's class differs from the bare classification");
  double mode_s = 0, bare_s = 0;
  long frames = 0;
  for (auto _ : state) {
    source->frames = 1;
    cvReleaseImage(&game.last_image);  // as each vote of a round does
    const auto t0 = clock_type::now();
    benchmark::DoNotOptimize(game.get_current_class(false));
    const auto t1 = clock_type::now();
    benchmark::DoNotOptimize(bare_frame(*s));
    const auto t2 = clock_type::now();
    mode_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    ++frames;
  }
  report(state, mode_s, bare_s, frames);
}

}  // namespace

BENCHMARK(BM_live_frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_game_frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
