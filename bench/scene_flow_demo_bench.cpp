// The committed scene-flow sample through the demo mode, as zvrun runs it from
// the repository root: milliseconds per frame (four frames, three scored, error
// images written) with the particle estimator (sample.cfg) beside the
// optical-flow estimator (sample_of.cfg). The results go to a temporary folder;
// progress lines to /dev/null.

#include "zv_core/configuration.h"
#include "zv_modes/Scene_flow_demo_system.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Standard output and error to /dev/null while it lives.
struct silenced {
  silenced() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out = dup(1);
    saved_err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~silenced() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
  }
  int saved_out, saved_err;
};

void sample_run(benchmark::State& state, const char* config) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(ZV_SOURCE_ROOT);
  char pattern[] = "/tmp/zv_demo_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string wrapper = std::string(pattern) + "/run.cfg";
  std::ofstream(wrapper) << "import=data/sceneflow_sample/" << config << "\nsf_results_loc=" << pattern << "/\n";
  int frames = 0;
  double ms = 0;
  for (auto _ : state) {
    silenced quiet;
    const auto start = std::chrono::steady_clock::now();
    zv::configuration cfg(wrapper.c_str());
    zv::Scene_flow_demo_system mode(cfg);
    mode.run();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    frames += mode.frames_scored + 1;
  }
  state.counters["ms_per_frame"] = ms / frames;
  std::filesystem::remove_all(pattern);
  std::filesystem::current_path(previous);
}

}  // namespace

BENCHMARK_CAPTURE(sample_run, particles, "sample.cfg")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(sample_run, optical_flow, "sample_of.cfg")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
