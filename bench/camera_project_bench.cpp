// Camera::project against cv::projectPoints on the same 10^6 points with the
// same intrinsics (and the same pose in the posed pair). Projection runs per
// particle per camera in the scene-flow filter, so it must not allocate: the
// "allocs_per_point" counter counts operator new calls inside the timed loop.

#include "bench/allocation_counter.h"
#include "zv_core/Camera.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr int point_count = 1000000;
constexpr int image_width = 640, image_height = 480;

// Fractions of the image size, as the camera keeps them.
constexpr double cx = 0.5, cy = 0.45, fx = 0.9, fy = 1.2, baseline = 0.12;

struct Scene {
  std::vector<cv::Point3d> points;
  std::vector<double> pose;  // angles about z, x, y (degrees), position
  Scene() : pose{10, -5, 20, 0.1, -0.2, -0.5} {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lateral(-1.0, 1.0), depth(1.0, 6.0);
    points.reserve(point_count);
    for (int i = 0; i < point_count; ++i)
      points.emplace_back(lateral(random), lateral(random), depth(random));
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

zv::Camera make_camera(bool posed) {
  zv::Camera camera;
  camera.set_camera_params(cx, cy, fx, fy, baseline);
  camera.set_resolution(image_width, image_height);
  if (posed) camera.set_extrinsics(scene().pose);
  return camera;
}

void camera_project(benchmark::State& state, bool posed) {
  const zv::Camera camera = make_camera(posed);
  const std::vector<cv::Point3d>& points = scene().points;
  std::vector<cv::Point2d> image(points.size());
  std::vector<double> disparity(points.size());
  long long allocated = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    for (size_t i = 0; i < points.size(); ++i)
      camera.project(points[i].x, points[i].y, points[i].z, image[i].x, image[i].y,
                     disparity[i]);
    allocated += zv_bench::allocations.load() - before;
    benchmark::DoNotOptimize(image.data());
    benchmark::DoNotOptimize(disparity.data());
  }
  state.SetItemsProcessed(state.iterations() * points.size());
  state.counters["allocs_per_point"] =
      static_cast<double>(allocated) / (static_cast<double>(state.iterations()) * points.size());
}

void cv_project_points(benchmark::State& state, bool posed) {
  const zv::Camera camera = make_camera(posed);
  const cv::Matx33d intrinsics(fx * image_width, 0, cx * image_width, 0, fy * image_height,
                               cy * image_height, 0, 0, 1);
  // The camera's pose maps world to camera by R^T (p - t): rvec of R^T, tvec -R^T t.
  cv::Matx33d world_to_camera = cv::Matx33d::eye();
  cv::Vec3d position(0, 0, 0);
  if (posed) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) world_to_camera(r, c) = camera.inverse_rotation.get(r, c);
    position = cv::Vec3d(camera.translation[0], camera.translation[1], camera.translation[2]);
  }
  cv::Vec3d rvec;
  cv::Rodrigues(world_to_camera, rvec);
  const cv::Vec3d tvec = -(world_to_camera * position);
  const std::vector<cv::Point3d>& points = scene().points;
  std::vector<cv::Point2d> image(points.size());
  // Both sides must compute the same projection for the ratio to mean anything.
  cv::projectPoints(points, rvec, tvec, intrinsics, cv::noArray(), image);
  for (size_t i = 0; i < 1000; ++i) {
    double u, v, d;
    camera.project(points[i].x, points[i].y, points[i].z, u, v, d);
    if (d > 0 && (std::abs(u - image[i].x) > 1e-6 || std::abs(v - image[i].y) > 1e-6)) {
      state.SkipWithError("cv::projectPoints and Camera::project disagree");
      return;
    }
  }
  for (auto _ : state) {
    cv::projectPoints(points, rvec, tvec, intrinsics, cv::noArray(), image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * points.size());
}

}  // namespace

BENCHMARK_CAPTURE(camera_project, unposed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cv_project_points, unposed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(camera_project, posed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cv_project_points, posed, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
