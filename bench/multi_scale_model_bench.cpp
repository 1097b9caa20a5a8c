// The multi-scale model's splat and comparison.
//
// add_image_pair of a 320x240 pair (every disparity valid) into grids of 16^3,
// 32^3 and 64^3 cells of about one pixel's extent, 3 colours, 12 pose bins,
// scales 1 and 0.5, in points/s over the whole cloud; beside it the splat
// written as a pass over every cell of the grid for every point (checked equal
// first; 16^3 and 32^3 only, the pass is too slow beyond). `vs_plain` is our
// time per point over the plain pass's; `ns_per_point_in_grid` is the time per
// point of those that land in the grid (a grid of n^3 one-pixel cells holds
// about n x n of the image's pixels); `allocs_per_point` counts heap
// allocations per point of the cloud (the cloud and pose index are made once
// per pair). The same for a 16x16 crop of the pair, whose cloud lies inside
// every grid: its points/s compare the grid sizes.
//
// compare_input_images of that pair against one 32^3 model: the whole call,
// the temporary model's build and splat alone, and the three passes
// (`correlate`) beside the same passes written as a raw loop over the two flat
// float buffers (checked equal first). `vs_raw` is the passes' best time over
// the raw loop's.
#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"
#include "zv_sceneflow/Multi_scale_model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kWidth = 320, kHeight = 240;
const char* const kCamera = "0.5|0.5|1|1|320|240|0.1";
// At disparity ~140 one pixel is ~0.0007 wide, ~0.00095 high, ~0.0016 deep.
const char* const kWidths[3] = {"0.0007", "0.00095", "0.0016"};

struct quiet {
  std::ostringstream sink;
  std::streambuf* old;
  quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
  ~quiet() { std::cout.rdbuf(old); }
};

double seconds_of(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct pair_images {
  cv::Mat appearance, disparity;
  IplImage app_header, disp_header;
  pair_images() : appearance(kHeight, kWidth, CV_8UC3), disparity(kHeight, kWidth, CV_8UC1) {
    cv::RNG(7).fill(appearance, cv::RNG::UNIFORM, 0, 256);
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c)  // a gently stepped surface, every value valid
        disparity.at<uchar>(r, c) = static_cast<uchar>(138 + (r / 40 + c / 40) % 4);
    app_header = cvIplImage(appearance);
    disp_header = cvIplImage(disparity);
  }
};
const pair_images& pair() {
  static const pair_images p;
  return p;
}

std::unique_ptr<zv::configuration> model_config(int cells) {
  std::unique_ptr<zv::configuration> cfg(new zv::configuration());
  const std::string n = std::to_string(cells);
  cfg->set_param("bumblebee_params", kCamera);
  cfg->set_param("model_size", n + "|" + kWidths[0] + "|" + n + "|" + kWidths[1] + "|" + n + "|" + kWidths[2] +
                                   "|3|1|0.5");
  cfg->set_param("model_pose_limits", "0|360|30");
  return cfg;
}

const std::vector<double> kPose = {45};

// The cloud as add_image_pair makes it.
std::vector<zv::Three_d_point> cloud_of(const zv::Multi_scale_model& m) {
  std::vector<zv::Three_d_point> cloud;
  const cv::Mat& app = pair().appearance;
  const cv::Mat& disp = pair().disparity;
  for (int v = 0; v < kHeight; ++v)
    for (int u = 0; u < kWidth; ++u) {
      const int d = disp.at<uchar>(v, u);
      zv::Three_d_point p;
      m.camera.unproject(u, v, d, p.x, p.y, p.z);
      for (int k = 0; k < 3; ++k) p.colour[k] = app.at<cv::Vec3b>(v, u)[k];
      const int nu = u + 1 < kWidth ? u + 1 : u - 1, nv = v + 1 < kHeight ? v + 1 : v - 1;
      double nx, ny, nz;
      m.camera.unproject(nu, nv, d + 1, nx, ny, nz);
      p.extent[0] = std::fabs(p.x - nx);
      p.extent[1] = std::fabs(p.y - ny);
      p.extent[2] = std::fabs(p.z - nz);
      cloud.push_back(p);
    }
  return cloud;
}

// The splat as the model's documentation words it: every cell of the grid is
// visited for every point and the cells beyond reach are skipped there.
void plain_splat(zv::Multi_scale_model& m) {
  std::vector<zv::Three_d_point> cloud = cloud_of(m);
  std::unique_ptr<std::vector<int>> index(m.orientation_to_index(&kPose));
  const zv::Vector centre = m.find_cloud_centre(cloud);
  const double v = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
  for (zv::Three_d_point& p : cloud) {
    const double sx = std::max(1.0, p.extent[0] / m.cell_width_x), sy = std::max(1.0, p.extent[1] / m.cell_width_y),
                 sz = std::max(1.0, p.extent[2] / m.cell_width_z);
    const double reach = std::max(sx, std::max(sy, sz));
    const double gx = (p.x - centre[0]) / m.cell_width_x + m.cells_x / 2;
    const double gy = (p.y - centre[1]) / m.cell_width_y + m.cells_y / 2;
    const double gz = (p.z - centre[2]) / m.cell_width_z;
    const double ox = sx / 2, oy = sy / 2, oz = sz / 2;
    for (int i = 0; i < m.cells_x; ++i)
      for (int j = 0; j < m.cells_y; ++j)
        for (int k = 0; k < m.cells_z; ++k) {
          const double dx = std::fabs(gx - i), dy = std::fabs(gy - j), dz = std::fabs(gz - k);
          if (dx > reach || dy > reach || dz > reach) continue;
          if (dx * dx / (sx * sx) + dy * dy / (sy * sy) + dz * dz / (sz * sz) >= 1) continue;
          const double w = std::exp(-(dx * dx / (2 * ox * ox) + dy * dy / (2 * oy * oy) + dz * dz / (2 * oz * oz))) /
                           (ox * oy * oz * 15.74960994720459);
          zv::Three_d_point cell = p;
          cell.x = i;
          cell.y = j;
          cell.z = k;
          m.pose_spread_weighted_point(cell, *index, kPose, w, v);
        }
  }
}

// The points of the pair whose grid position lies inside the grid: the others
// reach no cell and cost only their rejection.
double points_in_grid(const zv::Multi_scale_model& m) {
  const std::vector<zv::Three_d_point> cloud = cloud_of(m);
  const zv::Vector centre = m.find_cloud_centre(cloud);
  double inside = 0;
  for (const zv::Three_d_point& p : cloud) {
    const double gx = (p.x - centre[0]) / m.cell_width_x + m.cells_x / 2;
    const double gy = (p.y - centre[1]) / m.cell_width_y + m.cells_y / 2;
    const double gz = (p.z - centre[2]) / m.cell_width_z;
    if (gx >= 0 && gx < m.cells_x && gy >= 0 && gy < m.cells_y && gz >= 0 && gz < m.cells_z) inside += 1;
  }
  return inside;
}

bool models_equal(const zv::Multi_scale_model& a, const zv::Multi_scale_model& b) {
  for (size_t j = 0; j < a.scales.size(); ++j)
    if (!(a.scale_tensor(static_cast<int>(j)) == b.scale_tensor(static_cast<int>(j)))) return false;
  return true;
}

double plain_seconds_per_point(int cells) {
  std::unique_ptr<zv::configuration> cfg = model_config(cells);
  quiet q;
  zv::Multi_scale_model m(*cfg);
  m.build();
  const auto start = std::chrono::steady_clock::now();
  plain_splat(m);
  return seconds_of(start) / (kWidth * kHeight);
}

void BM_add_image_pair(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  std::unique_ptr<zv::configuration> cfg = model_config(cells);
  quiet q;
  zv::Multi_scale_model m(*cfg);
  double plain = 0;
  if (cells <= 32) {
    zv::Multi_scale_model ours(*cfg), reference(*cfg);
    ours.add_image_pair(&pair().app_header, &pair().disp_header, &kPose, 0, 0);
    reference.build();
    const auto start = std::chrono::steady_clock::now();
    plain_splat(reference);
    plain = seconds_of(start) / (kWidth * kHeight);
    if (!models_equal(ours, reference)) {
      state.SkipWithError("the splat differs from the pass over the whole grid");
      return;
    }
  }
  m.build();
  const long long before = zv_bench::allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    m.add_image_pair(&pair().app_header, &pair().disp_header, &kPose, 0, 0);
    benchmark::DoNotOptimize(m.scale_tensor(0));
  }
  const double points = static_cast<double>(state.iterations()) * kWidth * kHeight;
  const double per_point = seconds_of(start) / points;
  state.SetItemsProcessed(static_cast<int64_t>(points));
  state.counters["allocs_per_point"] = static_cast<double>(zv_bench::allocations.load() - before) / points;
  if (plain > 0) state.counters["vs_plain"] = per_point / plain;
  // The grid covers cells x cells pixels of the image: the time per point that
  // lands in it is what stays flat across grid sizes.
  state.counters["ns_per_point_in_grid"] =
      seconds_of(start) * 1e9 / (static_cast<double>(state.iterations()) * points_in_grid(m));
}
BENCHMARK(BM_add_image_pair)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// A 16x16 crop of the pair's middle, placed where it lies in the full pair: its
// cloud lies inside every grid, so the time per point compares the grid sizes.
void BM_add_crop_inside_grid(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  std::unique_ptr<zv::configuration> cfg = model_config(cells);
  const cv::Rect crop(152, 112, 16, 16);
  const cv::Mat app = pair().appearance(crop), disp = pair().disparity(crop);
  IplImage app_header = cvIplImage(app), disp_header = cvIplImage(disp);
  quiet q;
  zv::Multi_scale_model m(*cfg);
  m.build();
  const long long before = zv_bench::allocations.load();
  for (auto _ : state) {
    m.add_image_pair(&app_header, &disp_header, &kPose, crop.x, crop.y);
    benchmark::DoNotOptimize(m.scale_tensor(0));
  }
  const double points = static_cast<double>(state.iterations()) * crop.area();
  state.SetItemsProcessed(static_cast<int64_t>(points));
  state.counters["allocs_per_point"] = static_cast<double>(zv_bench::allocations.load() - before) / points;
}
BENCHMARK(BM_add_crop_inside_grid)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_plain_splat(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  double per_point = 0;
  for (auto _ : state) per_point = plain_seconds_per_point(cells);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
  state.counters["s_per_point"] = per_point;
}
BENCHMARK(BM_plain_splat)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

// The three passes of the comparison over plain float buffers: the temporary
// model's (cells x channels, one pose bin) and the model's, read at base + j * E.
double raw_passes(const float* in, const float* model, int base, int stride, int cells, int C) {
  double sums[6][8] = {};
  double* mean_m = sums[0];
  double* mean_o = sums[1];
  double* var_m = sums[2];
  double* var_o = sums[3];
  double* count_m = sums[4];
  double* count_o = sums[5];
  for (int cell = 0; cell < cells; ++cell) {
    const double w_in = in[cell * C + C - 1], w_model = model[base + (cell * C + C - 1) * stride];
    for (int k = 0; k < C - 1; ++k) {
      const int j = cell * C + k;
      if (w_model > 1e-6) mean_m[k] += model[base + j * stride] / w_model, count_m[k] += 1;
      if (w_in > 1e-6) mean_o[k] += in[j] / w_in, count_o[k] += 1;
    }
  }
  for (int k = 0; k < C - 1; ++k) {
    mean_m[k] = count_m[k] > 0 ? mean_m[k] / count_m[k] : 0;
    mean_o[k] = count_o[k] > 0 ? mean_o[k] / count_o[k] : 0;
  }
  for (int cell = 0; cell < cells; ++cell) {
    const double w_in = in[cell * C + C - 1], w_model = model[base + (cell * C + C - 1) * stride];
    for (int k = 0; k < C - 1; ++k) {
      const int j = cell * C + k;
      if (w_model > 1e-6) {
        const double d = model[base + j * stride] / w_model - mean_m[k];
        var_m[k] += d * d;
      }
      if (w_in > 1e-6) {
        const double d = in[j] / w_in - mean_o[k];
        var_o[k] += d * d;
      }
    }
  }
  for (int k = 0; k < C - 1; ++k) {
    var_m[k] = count_m[k] > 0 ? var_m[k] / count_m[k] : 0;
    var_o[k] = count_o[k] > 0 ? var_o[k] / count_o[k] : 0;
  }
  double score = 0, weight = 0;
  for (int cell = 0; cell < cells; ++cell) {
    const double w_in = in[cell * C + C - 1], w_model = model[base + (cell * C + C - 1) * stride];
    for (int k = 0; k < C - 1; ++k) {
      const int j = cell * C + k;
      if (var_o[k] > 1e-6 && var_m[k] > 1e-6) {
        const double o = w_in > 1e-6 ? in[j] / w_in : 0, m = w_model > 1e-6 ? model[base + j * stride] / w_model : 0;
        score += (m - mean_m[k]) * (o - mean_o[k]) / (var_o[k] * var_m[k]) * w_in * w_model;
      }
      weight += w_in * w_model;
    }
  }
  return weight != 0 ? score / weight : 0;
}

struct comparison_setup {
  std::unique_ptr<zv::configuration> cfg = model_config(32);
  std::unique_ptr<zv::Multi_scale_model> model, input;
  std::vector<float> in, flat_model;
  int base = 0, stride = 12;
  comparison_setup() {
    quiet q;
    model.reset(new zv::Multi_scale_model(*cfg));
    model->add_image_pair(&pair().app_header, &pair().disp_header, &kPose, 0, 0);
    input.reset(new zv::Multi_scale_model(*cfg));
    input->set_pose_limits({0, 1, 1});
    const std::vector<double> zero = {0};
    input->add_image_pair(&pair().app_header, &pair().disp_header, &zero, 0, 0);
    for (int i = 0; i <= input->scale_tensor(0).get_max_index(); ++i) in.push_back(input->scale_tensor(0)[i]);
    const zv::tensor<float>& t = model->scale_tensor(0);
    for (int i = 0; i <= t.get_max_index(); ++i) flat_model.push_back(t[i]);
    std::unique_ptr<std::vector<int>> bins(model->orientation_to_index(&kPose));
    base = t.convert_to_flat_index({0, 0, 0, 0, (*bins)[0]});
  }
  double raw() const { return raw_passes(in.data(), flat_model.data(), base, stride, 32 * 32 * 32, 4); }
};
comparison_setup& comparison() {
  static comparison_setup s;
  return s;
}

// The whole call: temporary model, its build and splat, the three passes.
void BM_compare_input_images(benchmark::State& state) {
  comparison_setup& c = comparison();
  quiet q;
  const double ours = c.model->compare_input_images(&pair().app_header, &pair().disp_header, &kPose, 0, 0);
  if (std::fabs(ours - c.raw()) > 1e-9 * (1 + std::fabs(ours))) {
    state.SkipWithError("the comparison differs from the raw loop");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(c.model->compare_input_images(&pair().app_header, &pair().disp_header, &kPose, 0, 0));
}
BENCHMARK(BM_compare_input_images)->Unit(benchmark::kMillisecond);

// The temporary model alone: construction from the configuration, build, splat.
void BM_compare_temporary_model(benchmark::State& state) {
  comparison_setup& c = comparison();
  quiet q;
  const std::vector<double> zero = {0};
  for (auto _ : state) {
    zv::Multi_scale_model input(*c.cfg);
    input.set_pose_limits({0, 1, 1});
    input.build();
    input.add_image_pair(&pair().app_header, &pair().disp_header, &zero, 0, 0);
    benchmark::DoNotOptimize(input.scale_tensor(0));
  }
}
BENCHMARK(BM_compare_temporary_model)->Unit(benchmark::kMillisecond);

double raw_seconds() {
  static const double s = [] {
    double best = 1e30;
    for (int r = 0; r < 30; ++r) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(comparison().raw());
      best = std::min(best, seconds_of(start));
    }
    return best;
  }();
  return s;
}

// The three passes on the splatted pair beside the raw loop.
void BM_compare_passes(benchmark::State& state) {
  comparison_setup& c = comparison();
  if (std::fabs(c.model->correlate(*c.input, &kPose) - c.raw()) > 1e-12 * (1 + std::fabs(c.raw()))) {
    state.SkipWithError("the passes differ from the raw loop");
    return;
  }
  double best = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c.model->correlate(*c.input, &kPose));
    best = std::min(best, seconds_of(start));
  }
  state.counters["raw_ms"] = raw_seconds() * 1e3;
  state.counters["vs_raw"] = best / raw_seconds();
}
BENCHMARK(BM_compare_passes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
