// The particle display's hot paths beside their plain peers, one run:
// - flow-line geometry of 10^5 particles beside the same arithmetic as a raw loop;
// - write_frame at 1280x960 (its encoder left closed) beside glReadPixels into a
//   preallocated cv::Mat plus cv::flip, with allocations counted per frame;
// - switch_particles of a 10^4-particle filter while the display draws it.
// Each "ours" case reports ratio_to_peer = its time per iteration over its peer's.
// The GL cases skip without an X display: run under xvfb-run.
#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"
#include "zv_glview/VWRsceneHandler.h"
#include "zv_glview/particle_lines.h"
#include "zv_glview/visualise.h"
#include "zv_particles/particle_filter.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

}  // namespace

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Per-iteration time of the last peer case, for the ratio of the case after it.
double g_peer_seconds = 0.0;

void set_ratio(benchmark::State& state, double seconds) {
  if (g_peer_seconds > 0.0 && state.iterations() > 0)
    state.counters["ratio_to_peer"] = (seconds / static_cast<double>(state.iterations())) / g_peer_seconds;
}

bool have_display() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

// ---- line geometry --------------------------------------------------------

constexpr int kLineParticles = 100000;

struct line_fixture {
  line_fixture() : particles(kLineParticles, std::vector<float>(6)), lower{0, 0, 0}, upper{2, 3, 4} {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 4.0f);
    for (auto& p : particles)
      for (float& v : p) v = u(rng);
    ends.resize(static_cast<size_t>(kLineParticles) * 6);
  }
  std::vector<std::vector<float>> particles;
  std::vector<double> lower, upper;
  std::vector<float> ends;
};

void raw_lines(line_fixture& f) {
  const double divisor = 0.3f;
  float* out = f.ends.data();
  for (const auto& p : f.particles) {
    for (int k = 0; k < 3; ++k) {
      const double range = f.upper[k] - f.lower[k];
      const double start = (p[k] - f.lower[k]) / range - 0.5;
      const double a = p[3 + k] / range;
      out[k] = static_cast<float>(start);
      out[3 + k] = static_cast<float>(start + (a < 0.0 ? -a * a : a * a) / divisor);
    }
    out += 6;
  }
}

void our_lines(line_fixture& f) {
  float* out = f.ends.data();
  for (const auto& p : f.particles) {
    particle_line(p.data(), f.lower, f.upper, true, out, out + 3);
    out += 6;
  }
}

void BM_line_geometry_raw_loop(benchmark::State& state) {
  line_fixture f;
  const auto start = clock_type::now();
  for (auto _ : state) {
    raw_lines(f);
    benchmark::DoNotOptimize(f.ends.data());
  }
  g_peer_seconds = seconds_since(start) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kLineParticles);
}
BENCHMARK(BM_line_geometry_raw_loop);

void BM_line_geometry_ours(benchmark::State& state) {
  line_fixture f;
  raw_lines(f);
  const std::vector<float> expected = f.ends;
  our_lines(f);
  if (f.ends != expected) {
    state.SkipWithError("line geometry differs from the raw loop");
    return;
  }
  const auto start = clock_type::now();
  for (auto _ : state) {
    our_lines(f);
    benchmark::DoNotOptimize(f.ends.data());
  }
  set_ratio(state, seconds_since(start));
  state.SetItemsProcessed(state.iterations() * kLineParticles);
}
BENCHMARK(BM_line_geometry_ours);

// ---- frame capture ----------------------------------------------------------

// A 1280x960 window on this thread for the capture cases; none when no display.
struct capture_window {
  capture_window() {
    if (!have_display()) return;
    handler = new VWRsceneHandler(0, nullptr, "Scene Flow", 1280, 960, window);
    scene = handler;  // write_frame reads the window size from it
    for (int i = 0; i < 20; ++i) glutMainLoopEvent();  // map and first reshape
  }
  ~capture_window() {
    if (!handler) return;
    glutDestroyWindow(window);
    glutMainLoopEvent();
    scene = nullptr;
    delete handler;
  }
  VWRsceneHandler* handler = nullptr;
  int window = 0;
};

capture_window* g_capture = nullptr;

// Both sides alternate within each iteration, so that the load of a shared
// machine weighs on them alike; the iteration time is the two together.
void BM_frame_capture_write_frame_beside_readpixels_flip(benchmark::State& state) {
  if (!g_capture || !g_capture->handler) {
    state.SkipWithError("no X display");
    return;
  }
  cv::Mat read(960, 1280, CV_8UC3), frame(960, 1280, CV_8UC3);
  // The video size fixed as at a first capture; the encoder left closed so that
  // the case measures the read-back and flip alone.
  g_visualise_mat = new cv::Mat(960, 1280, CV_8UC3);
  g_visualise_writer = new cv::VideoWriter();
  // write_frame prints one line per frame: keep the report readable.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  write_frame();  // the first call sizes the scratch image
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1280, 960, GL_BGR, GL_UNSIGNED_BYTE, read.data);
  cv::flip(read, frame, 0);
  const bool same = cv::countNonZero(frame.reshape(1) != g_visualise_mat->reshape(1)) == 0;
  double ours = 0.0, peer = 0.0;
  long allocations = 0;
  for (auto _ : state) {
    auto start = clock_type::now();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1280, 960, GL_BGR, GL_UNSIGNED_BYTE, read.data);
    cv::flip(read, frame, 0);
    benchmark::DoNotOptimize(frame.data);
    peer += seconds_since(start);
    zv_bench::allocations = 0;
    zv_bench::counting_allocations = true;
    start = clock_type::now();
    write_frame();
    ours += seconds_since(start);
    zv_bench::counting_allocations = false;
    allocations += zv_bench::allocations.load();
  }
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  if (!same) state.SkipWithError("write_frame's image differs from glReadPixels + flip");
  state.counters["ours_ms"] = ours * 1000.0 / state.iterations();
  state.counters["peer_ms"] = peer * 1000.0 / state.iterations();
  state.counters["ratio_to_peer"] = ours / peer;
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / state.iterations();
  delete g_visualise_mat;
  g_visualise_mat = nullptr;
  delete g_visualise_writer;
  g_visualise_writer = nullptr;
}
BENCHMARK(BM_frame_capture_write_frame_beside_readpixels_flip)->Unit(benchmark::kMillisecond);

// ---- switching while the display draws ----------------------------------

void BM_switch_particles_while_drawing(benchmark::State& state) {
  if (!have_display()) {
    state.SkipWithError("no X display");
    return;
  }
  // One window per process: the capture cases' window goes first.
  delete g_capture;
  g_capture = nullptr;
  char templ[] = "/tmp/zv_particle_display_bench_XXXXXX";
  const char* folder = mkdtemp(templ);
  const std::filesystem::path previous = std::filesystem::current_path();
  if (!folder || chdir(folder) != 0) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const int n = 10000;
  zv::configuration cfg;
  cfg.set_param("value_num_particles", std::to_string(n));
  cfg.set_param("value_hypothesis_dimensions", "6");
  cfg.set_param("value_particle_upper_bounds", "1|1|1|1|1|1");
  cfg.set_param("value_particle_lower_bounds", "0|0|0|-1|-1|-1");
  cfg.set_param("value_noise_level", "0|0|0|0|0|0");
  std::string dynamics = "0";
  for (int i = 1; i < 36; ++i) dynamics += "|0";
  cfg.set_param("value_dynamics_matrix", dynamics);
  cfg.set_param("value_fitness_type", "fitness_interpolator");
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  double worst = 0.0;
  {
    zv::particle_filter pf(cfg, 0);
    pf.draw(0);
    while (!visualise_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto _ : state) {
      state.PauseTiming();
      // The last set recorded, so the lock does not wait for the video.
      while (pf.frame_ready) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let a drawing pass begin
      state.ResumeTiming();
      const auto start = clock_type::now();
      pf.switch_particles(n);
      worst = std::max(worst, seconds_since(start));
    }
  }
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  state.counters["worst_ms"] = worst * 1000.0;
  std::filesystem::current_path(previous);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_switch_particles_while_drawing)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  benchmark::Initialize(&argc, argv);
  g_capture = new capture_window;
  benchmark::RunSpecifiedBenchmarks();
  delete g_capture;
  g_capture = nullptr;
  benchmark::Shutdown();
  return 0;
}
