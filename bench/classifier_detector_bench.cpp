// The classifier-based detector on a 640 x 480 grey scene (noise with textured
// squares): one LBP scale (8,1,1) with plain labels, base window 24 x 24, step 4,
// rate 1.25, four window scales (24, 30, 37, 46), scored by a random forest
// trained here on the detector's own window features.
//
// BM_detect/n: one detect call on n workers (1, 2, 4, 8 and the hardware
// count), real time. Counters: "windows_per_s"; "speedup" = its rate over the
// rate of BM_detect/1 in the same run, and "efficiency" = speedup / n (the
// aim is at least 0.7 up to the core count); "allocs_per_window" = allocations
// of a whole call divided by its windows. Before timing, the detections and
// scores of every worker count are checked equal to those of one worker.
//
// BM_detect_allocs/base: the allocations per window at base windows of 24 and
// 48 pixels (one worker): the same count whatever the window's area.
//
// BM_label_images and BM_smooth_threshold_merge: the parts of a call outside
// the window scoring, on the same scene and score grid and on one thread (the
// label images are always made on the caller's thread; smoothing is shared out
// to the workers in detect), with "share" = their time over the one-worker
// detect time.
//
// BM_incremental_vs_recount: one worker's window histograms moved along its
// list (the detector's way) beside recounting every window from the label
// image (the plain way); "ratio" = ours / plain, counts checked equal first.
#include "bench/allocation_counter.h"
#include "zv_descriptors/lbp_hist_generator.h"
#include "zv_learners/classifier_detector.h"
#include "zv_learners/create_classifier.h"

#include <benchmark/benchmark.h>
#include <boost/thread.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>


namespace {

using clock_type = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

cv::Mat scene_with_squares(int width, int height, uint64_t seed) {
  cv::Mat scene(height, width, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
  for (int sy = 40; sy + 40 < height; sy += 120)
    for (int sx = 40; sx + 40 < width; sx += 150)
      for (int y = sy; y < sy + 30; ++y)
        for (int x = sx; x < sx + 30; ++x)
          scene.at<unsigned char>(y, x) = (((x - sx) / 3 + (y - sy) / 3) % 2) ? 220 : 30;
  return scene;
}

// Keeps the features it is asked about; scores nothing.
class recording_classifier : public zv::classifier {
 public:
  std::vector<double>* classify(zv::feature_vector* sample, bool) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen.push_back(*sample);
    return new std::vector<double>{1.0, 0.0};
  }
  mutable std::vector<zv::feature_vector> seen;

 private:
  mutable std::mutex mutex_;
};

struct detections {
  std::vector<double> scores;
  std::vector<CvRect> rects;
  bool operator==(const detections& o) const {
    if (scores != o.scores || rects.size() != o.rects.size()) return false;
    for (std::size_t i = 0; i < rects.size(); ++i)
      if (rects[i].x != o.rects[i].x || rects[i].y != o.rects[i].y || rects[i].width != o.rects[i].width ||
          rects[i].height != o.rects[i].height)
        return false;
    return true;
  }
};

detections run(zv::classifier_detector& d, IplImage* image) {
  std::vector<CvRect*>* rects = nullptr;
  detections out;
  out.scores = d.detect(image, nullptr, rects);
  for (CvRect* r : *rects) {
    out.rects.push_back(*r);
    delete r;
  }
  delete rects;
  return out;
}

// The scene, the trained forest's files and a detector per base window size.
struct bench_setup {
  std::string dir;
  cv::Mat scene;
  IplImage image;
  std::unique_ptr<zv::configuration> main24, main48;
  std::unique_ptr<zv::classifier_detector> detector24, detector48;
  std::size_t windows24 = 0;
  double one_worker_rate = 0;   // windows per second
  double one_worker_time = 0;   // seconds per call

  bench_setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_detector_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    dir = pattern;
    scene = scene_with_squares(640, 480, 7);
    image = cvIplImage(scene);

    // Training windows from a smaller scene of the same kind, labelled by their
    // overlap with the squares.
    cv::Mat training = scene_with_squares(240, 200, 8);
    IplImage training_image = cvIplImage(training);
    const std::string lbp_keys = "features=lbp scale=(8,1,1)";
    const std::string second = dir + "/forest.cfg";
    std::ofstream(second) << "classifier_type=rdf classes=2 num_viewpoints=1 ratio=0.66 feature_ratio=0.2 "
                          << "trees=20 classifier_file=" << dir << "/forest.txt " << lbp_keys << "\n";
    zv::configuration second_config(second);
    {
      zv::configuration main;
      main.set_param("haar_setting", second + "|1.25|4|24|24|2");
      zv::classifier_detector recorder_detector;
      auto* recorder = new recording_classifier();
      recorder_detector.object_classifier = recorder;
      main.get_copy("haar_setting", recorder_detector.haar_detect_params);
      recorder_detector.object_feature_extractor = zv::create_features(second_config);
      recorder_detector.lbp_scale_count = 1;
      recorder_detector.max_scales = 4;
      recorder_detector.set_thread_count(1);
      run(recorder_detector, &training_image);
      const auto sizes = zv::window_scale_sizes(training.cols, training.rows, 24, 24, 1.25, 4);
      const auto deal = zv::deal_windows(training.cols, training.rows, 4, sizes, 1);
      if (deal.windows[0].size() != recorder->seen.size()) fail("training windows");
      std::vector<zv::feature_vector*> samples;
      zv::matrix<double> labels;
      labels.set_size(static_cast<int>(recorder->seen.size()), 1);
      for (std::size_t i = 0; i < recorder->seen.size(); ++i) {
        samples.push_back(&recorder->seen[i]);
        const CvRect& w = deal.windows[0][i];
        // A window mostly made of one square's texture.
        const int sx = ((w.x - 40 + 75) / 150) * 150 + 40, sy = ((w.y - 40 + 60) / 120) * 120 + 40;
        const cv::Rect inter = cv::Rect(w.x, w.y, w.width, w.height) & cv::Rect(sx, sy, 30, 30);
        const double share = inter.area() / double(w.width * w.height + 900 - inter.area());
        labels.get(static_cast<unsigned>(i), 0) = share >= 0.6 ? 1 : 0;
      }
      std::unique_ptr<zv::classifier> forest(zv::create_classifier(second_config));
      std::fflush(stdout);
      forest->train(&samples, &labels);
      forest->serialize();
    }

    auto make = [&](int base, std::unique_ptr<zv::configuration>& main,
                    std::unique_ptr<zv::classifier_detector>& detector) {
      main.reset(new zv::configuration());
      main->set_param("haar_setting", second + "|1.25|4|" + std::to_string(base) + "|" + std::to_string(base) + "|2");
      main->set_param("classifier_detector_neighbours", "1|3|3");
      main->set_param("classifier_detector_max_scales", "4");
      main->set_param("classifier_detector_roi", "0|0|-1|-1");
      detector.reset(new zv::classifier_detector(*main));
    };
    make(24, main24, detector24);
    make(48, main48, detector48);
    const auto sizes = zv::window_scale_sizes(640, 480, 24, 24, 1.25, 4);
    windows24 = zv::deal_windows(640, 480, 4, sizes, 1).window_count;

    // One worker's rate, and the detections every worker count must give.
    detector24->set_thread_count(1);
    run(*detector24, &image);  // warm the label tables and the forest buffers
    const auto start = clock_type::now();
    reference = run(*detector24, &image);
    one_worker_time = std::chrono::duration<double>(clock_type::now() - start).count();
    one_worker_rate = windows24 / one_worker_time;
    if (reference.rects.empty()) fail("the forest finds nothing");
  }
  ~bench_setup() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  detections reference;
};

bench_setup& setup() {
  static bench_setup s;
  return s;
}

unsigned hardware() {
  const unsigned n = boost::thread::hardware_concurrency();
  return n == 0 ? 2 : n;
}

void BM_detect(benchmark::State& state) {
  bench_setup& s = setup();
  const unsigned workers = static_cast<unsigned>(state.range(0));
  s.detector24->set_thread_count(workers);
  if (!(run(*s.detector24, &s.image) == s.reference)) fail("detections differ from one worker's");
  long long allocations = 0;
  double elapsed = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    const auto start = clock_type::now();
    detections d = run(*s.detector24, &s.image);
    elapsed += std::chrono::duration<double>(clock_type::now() - start).count();
    allocations += zv_bench::allocations.load() - before;
    benchmark::DoNotOptimize(d.scores.data());
  }
  const double calls = static_cast<double>(state.iterations());
  const double rate = static_cast<double>(s.windows24) * calls / elapsed;
  // The one-worker rate of this run once BM_detect/1 has run (it runs first),
  // the setup's single call before.
  static double one_worker_rate = 0;
  if (workers == 1) one_worker_rate = rate;
  const double base = one_worker_rate > 0 ? one_worker_rate : s.one_worker_rate;
  state.counters["windows_per_s"] = rate;
  state.counters["speedup"] = rate / base;
  state.counters["efficiency"] = rate / base / workers;
  state.counters["windows"] = static_cast<double>(s.windows24);
  state.counters["allocs_per_window"] = allocations / calls / static_cast<double>(s.windows24);
}

void worker_counts(benchmark::internal::Benchmark* b) {
  for (int n : {1, 2, 4, 8}) b->Arg(n);
  const int h = static_cast<int>(hardware());
  if (h != 1 && h != 2 && h != 4 && h != 8) b->Arg(h);
}
BENCHMARK(BM_detect)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_detect_allocs(benchmark::State& state) {
  bench_setup& s = setup();
  const int base = static_cast<int>(state.range(0));
  zv::classifier_detector& d = base == 24 ? *s.detector24 : *s.detector48;
  d.set_thread_count(1);
  const auto sizes = zv::window_scale_sizes(640, 480, base, base, 1.25, 4);
  const double windows = static_cast<double>(zv::deal_windows(640, 480, 4, sizes, 1).window_count);
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    detections r = run(d, &s.image);
    allocations += zv_bench::allocations.load() - before;
    benchmark::DoNotOptimize(r.scores.data());
  }
  state.counters["allocs_per_window"] = allocations / static_cast<double>(state.iterations()) / windows;
  state.counters["window_area"] = base * base;
}
BENCHMARK(BM_detect_allocs)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_label_images(benchmark::State& state) {
  bench_setup& s = setup();
  auto* extractor = s.detector24->object_feature_extractor;
  double elapsed = 0;
  for (auto _ : state) {
    const auto start = clock_type::now();
    cv::Mat copy = cv::cvarrToMat(&s.image).clone();
    IplImage header = cvIplImage(copy);
    std::vector<IplImage*> batch{&header};
    std::unique_ptr<std::vector<zv::feature_vector*>> d(extractor->extract_features(&batch));
    for (zv::feature_vector* f : *d) delete f;
    std::vector<cv::Mat> out;
    benchmark::DoNotOptimize(extractor->gen_imgs(out, 0, false));
    elapsed += std::chrono::duration<double>(clock_type::now() - start).count();
  }
  state.counters["share"] = elapsed / static_cast<double>(state.iterations()) / s.one_worker_time;
}
BENCHMARK(BM_label_images)->Unit(benchmark::kMillisecond);

void BM_smooth_threshold_merge(benchmark::State& state) {
  bench_setup& s = setup();
  const auto sizes = zv::window_scale_sizes(640, 480, 24, 24, 1.25, 4);
  const auto deal = zv::deal_windows(640, 480, 4, sizes, 1);
  // Scores like the forest's: high on the squares' grid cells, low elsewhere.
  std::vector<zv::matrix<double>> store(sizes.size());
  std::vector<zv::matrix<double>*> scores;
  cv::RNG rng(3);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    store[k].set_size(deal.rows[k], deal.cols[k]);
    for (unsigned r = 0; r < store[k].rows(); ++r)
      for (unsigned c = 0; c < store[k].cols(); ++c)
        store[k].get(r, c) = ((c * 4 + 10) % 150 < 20 && (r * 4 + 10) % 120 < 20) ? 0.8 : rng.uniform(0.0, 0.3);
    scores.push_back(&store[k]);
  }
  double elapsed = 0;
  for (auto _ : state) {
    const auto start = clock_type::now();
    auto found = zv::threshold_scores(zv::smooth_scores(scores, {1, 3, 3}), 0.5, 4, sizes, cvPoint(0, 0));
    zv::merge_detections(found);
    benchmark::DoNotOptimize(found.data());
    elapsed += std::chrono::duration<double>(clock_type::now() - start).count();
  }
  state.counters["share"] = elapsed / static_cast<double>(state.iterations()) / s.one_worker_time;
}
BENCHMARK(BM_smooth_threshold_merge)->Unit(benchmark::kMillisecond);

void BM_incremental_vs_recount(benchmark::State& state) {
  bench_setup& s = setup();
  auto* extractor = s.detector24->object_feature_extractor;
  cv::Mat copy = cv::cvarrToMat(&s.image).clone();
  IplImage header = cvIplImage(copy);
  std::vector<IplImage*> batch{&header};
  std::unique_ptr<std::vector<zv::feature_vector*>> d(extractor->extract_features(&batch));
  for (zv::feature_vector* f : *d) delete f;
  std::vector<cv::Mat> out;
  extractor->gen_imgs(out, 0, false);
  cv::Mat labels = out[0](cv::Rect(0, 0, 640, 480)).clone();
  IplImage label_image = cvIplImage(labels);
  const auto sizes = zv::window_scale_sizes(640, 480, 24, 24, 1.25, 4);
  std::vector<CvRect> windows = zv::deal_windows(640, 480, 4, sizes, 1).windows[0];

  zv::feature_vector moved(256), fresh(256);
  auto incremental = [&](std::size_t q) {
    if (q == 0)
      zv::lbp_hist_from_lbp_image_region(&label_image, &windows[0], moved);
    else
      zv::update_lbp_image_region_hist(&label_image, &windows[q], &windows[q - 1], moved);
  };
  auto recount = [&](std::size_t q) {
    fresh.set_size(256);
    zv::lbp_hist_from_lbp_image_region(&label_image, &windows[q], fresh);
  };
  for (std::size_t q = 0; q < windows.size(); ++q) {
    incremental(q);
    recount(q);
    if (!(moved == fresh)) fail("moved histogram differs from the recount");
  }
  double ours = 0, plain = 0;
  for (auto _ : state) {
    moved.set_size(256);
    auto t0 = clock_type::now();
    for (std::size_t q = 0; q < windows.size(); ++q) incremental(q);
    auto t1 = clock_type::now();
    for (std::size_t q = 0; q < windows.size(); ++q) recount(q);
    auto t2 = clock_type::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    benchmark::DoNotOptimize(moved.values[0] + fresh.values[0]);
  }
  state.counters["ratio"] = ours / plain;
  state.counters["windows"] = static_cast<double>(windows.size());
}
BENCHMARK(BM_incremental_vs_recount)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
