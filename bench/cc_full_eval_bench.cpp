// The batch evaluation's fifteen fixed-fitness runs (colour constancy clean and
// outlier, noise; the eighteen learned runs marked done) on a generated 64x48
// two-camera sequence with no launch spacing, on one worker and on W workers,
// W = min(15 runs, cores): the same fifteen runs both times, the batches
// alternating in each iteration, each figure the mean over the iterations. The
// result files of both are checked byte-equal first. Counters: "serial_s",
// "parallel_s", "workers" (W) and "ideal_ratio" = parallel time over serial
// time / W, the time if the W workers the batch may use shared the serial work
// perfectly (1 is perfect scaling; the goal is <= 1.5).
// Each run is built on the calling thread (it reads the shared configuration
// there), so the builds stay serial: "build_s" is their sum, measured apart,
// the floor of the parallel time.
//
// BM_weight_samples: the evaluation's weighting of every sample of the last
// frame pair beside a plain loop calling the same fitness function with a
// stack built per sample. "ratio_to_loop" is ours over the loop's;
// "allocs_per_sample" counts operator new calls per scored sample in ours.
#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"
#include "zv_modes/Cc_full_eval.h"
#include "zv_modes/Colour_constancy_eval.h"
#include "zv_modes/tests/eval_scene.h"
#include "zv_particles/fitness_function.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kSetNames[] = {"pixel_var",       "pixel_vals",
                                 "pixel_norm_vals", "pixel_norm_vals_local_mean",
                                 "pixel_norm_vals_local_var", "pixel_norm_vals_local_color_hist"};

// The runs' progress lines would drown the figures: both streams go to
// /dev/null while one lives.
class quiet {
 public:
  quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~quiet() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  int out_, err_;
};

struct scene_folder {
  scene_folder() {
    std::string pattern = (fs::temp_directory_path() / "zv_ccbench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    cfg = zv_test::eval_scene().write(dir);
  }
  ~scene_folder() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string dir, cfg;
};

scene_folder& folder() {
  static scene_folder f;
  return f;
}

std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      files[fs::relative(e.path(), root).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return files;
}

// One batch into a fresh results base; returns its wall time in seconds.
double batch(const std::string& base, int workers) {
  std::error_code ignored;
  fs::remove_all(base, ignored);
  for (const char* n : kSetNames) {
    for (const char* t : {"clean", "outlier"}) {
      fs::create_directories(base + t + "/" + n);
      std::ofstream(base + t + "/" + n + "/hist.csv") << "done\n";
    }
    std::ofstream(base + "clean/" + n + "/noise_perf.csv") << "done\n";
  }
  const std::string path = folder().dir + "/batch.cfg";
  std::ofstream(path) << folder().cfg << "mode=cc_full_eval\nsf_results_loc=" << base
                      << "\nclassifier_file=" << folder().dir << "/clf/.txt\n";
  quiet q;
  zv::configuration cfg(path);
  zv::Cc_full_eval driver(cfg);
  driver.launch_spacing_seconds = 0;
  driver.worker_limit = workers;
  const auto start = std::chrono::steady_clock::now();
  driver.run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_batch_parallel_vs_serial(benchmark::State& state) {
  const std::string serial_base = folder().dir + "/serial/", parallel_base = folder().dir + "/parallel/";
  const int workers = static_cast<int>(std::min(15u, std::max(1u, std::thread::hardware_concurrency())));
  batch(serial_base, 1);
  batch(parallel_base, workers);
  if (tree(serial_base) != tree(parallel_base)) {
    state.SkipWithError("parallel and serial result files differ");
    return;
  }
  // The builds alone: every evaluation constructed and deleted, none run.
  double build = 0;
  {
    quiet q;
    const std::string path = folder().dir + "/build.cfg";
    for (const char* fitness : {"fitness_function_brightness_consistency_inverse", "ff_linear_bc", "ff_gc",
                                "ff_linear_gc", "ff_ofc"})
      for (int kind = 0; kind < 3; ++kind) {
        std::ofstream(path) << folder().cfg << "cc_eval_type=" << (kind == 1 ? "outlier" : "clean")
                            << "\nvalue_fitness_type=" << fitness << "\nsf_results_loc=" << folder().dir << "/b/\n";
        zv::configuration cfg(path);
        const auto start = std::chrono::steady_clock::now();
        delete (kind == 2 ? zv::noise_eval_factory(cfg) : zv::cc_eval_factory(cfg));
        build += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
  }
  double serial = 0, parallel = 0;
  for (auto _ : state) {
    serial += batch(serial_base, 1);
    parallel += batch(parallel_base, workers);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["serial_s"] = serial / n;
  state.counters["parallel_s"] = parallel / n;
  state.counters["workers"] = workers;
  state.counters["ideal_ratio"] = parallel / (serial / workers);
  state.counters["build_s"] = build;
}
BENCHMARK(BM_batch_parallel_vs_serial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_weight_samples(benchmark::State& state) {
  const std::string path = folder().dir + "/cc.cfg";
  std::ofstream(path) << folder().cfg
                      << "cc_eval_type=clean\nvalue_fitness_type=fitness_function_brightness_consistency_inverse\n"
                         "sf_results_loc="
                      << folder().dir << "/w/\n";
  zv::configuration cfg(path);
  std::vector<zv::gt_sample> samples;
  zv::gt_projection_table projections;
  std::unique_ptr<zv::Colour_constancy_eval> cc;
  {
    quiet q;
    cc = std::make_unique<zv::Colour_constancy_eval>(cfg);
    zv::eval_detail::read_last_two_frames(*cc, cc->last_frames, cc->penultimate_frames);
    cc->create_gt_points(samples, projections);
  }
  std::vector<cv::Mat> images;
  for (size_t c = 0; c < cc->cameras.size(); ++c) {
    images.push_back(cc->last_frames[c]);
    images.push_back(cc->penultimate_frames[c]);
  }
  // The peer: the same scorer in a plain loop.
  auto loop = [&](std::vector<double>& out) {
    int index = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      index = static_cast<int>(i);
      std::vector<void*> stack = {&projections, &index, &images};
      out[i] = cc->fitness->estimate_fitness(&stack, &samples[i].state, 1.0);
    }
  };
  std::vector<double> expected(samples.size());
  loop(expected);
  cc->weight_samples(samples, projections);
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i].likelihood != expected[i]) {
      state.SkipWithError("weight_samples differs from the plain loop");
      return;
    }
  double ours = 0, peer = 0;
  long long allocs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const long long before = zv_bench::allocations.load();
    cc->weight_samples(samples, projections);
    allocs += zv_bench::allocations.load() - before;
    auto t1 = std::chrono::steady_clock::now();
    loop(expected);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(expected.data());
  }
  state.counters["samples"] = static_cast<double>(samples.size());
  state.counters["ratio_to_loop"] = ours / peer;
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocs) / (static_cast<double>(state.iterations()) * static_cast<double>(samples.size()));
  quiet q;
  cc.reset();
}
BENCHMARK(BM_weight_samples)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
