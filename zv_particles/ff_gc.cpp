/*
 * Scores a particle by how much image gradients vary across its camera and frame projections. Each
 * projection yields one matrix row holding a y and an x derivative response from a 3x3
 * neighbourhood. Column means are then taken, and the variance about them is the fitness.
 */
#include "zv_particles/ff_gc.h"

#include "zv_core/exception_l.h"
#include "zv_particles/brightness_consistency_detail.h"
#include "zv_particles/gradient_sampling.h"

namespace zv {

ff_gc::ff_gc() { build_derivative_filters(y_derivative, x_derivative); }

// Delegates first so that the derivative filters are built before init runs.
ff_gc::ff_gc(configuration& cfg, int mode) : ff_gc() { ff_gc::init(cfg, mode); }

ff_gc::~ff_gc() {}

void ff_gc::init(configuration& cfg, int mode) { fitness_function_brightness_consistency::init(cfg, mode); }

int ff_gc::read_colours(matrix<double>& colours, std::vector<cv::Mat>* images, unsigned int camera, int frame) {
  const std::size_t r = bc_detail::row_of(*this, camera, frame);
  const std::pair<double, double>& p = bc_detail::projection_in(*this, images, r);
  const cv::Mat& img = (*images)[r];
  const unsigned int row = static_cast<unsigned int>(r);
  const double sx = x_scales.at(r), sy = y_scales.at(r);
  const double xs = p.first * sx, ys = p.second * sy;
  // Upper bounds are exclusive: at width 640, xs of 639.5 passes and 640 does not.
  if (ys < 0 || ys >= img.rows || xs < 0 || xs >= img.cols) {
    // The marker is tested only here, so an unsampled projection must scale to a point outside the
    // image to be skipped quietly.
    if (p.first != bc_detail::unsampled)
      ZV_RAISE("fitness_function_brightness_consistency::read_colours() : particle "
               << particle_index << " projected to " << p.first << "," << p.second << " which was scaled by " << sx
               << "," << sy << " to " << xs << "," << ys << " which was out of image bounds " << img.cols << ","
               << img.rows);
    colours.set(row, 0, bc_detail::unsampled);
    colours.set(row, 1, bc_detail::unsampled);
    return 0;
  }
  float grid[9];
  sample_neighbourhood(img, xs, ys, grid);
  colours.set(row, 0, bc_detail::off_marker(y_derivative.filter_grid_2d(grid)));
  colours.set(row, 1, bc_detail::off_marker(x_derivative.filter_grid_2d(grid)));
  return 2;
}

// The result refers to colour_scratch, which the next call overwrites; mean_scratch is filled as a
// side effect.
const matrix<double>& ff_gc::sample_gradients(void* inputs) {
  std::vector<cv::Mat>* images = nullptr;
  handle_inputs(inputs, images);
  const unsigned int rows = static_cast<unsigned int>(cameras.size()) * static_cast<unsigned int>(frames_per_cam);
  matrix<double>& colours = colour_scratch;
  bc_detail::preset(colours, rows, 2);
  int s[3];
  bc_detail::sample_slots(*this, colours, images, s);
  mean_scratch.resize(2);
  // Two values make one sampled row, so entries 6, 4 and 2 give 3 + 2 + 1 = 6.
  bc_detail::column_means(*this, colours, s[0] / 2 + s[1] / 2 + s[2] / 2, mean_scratch.data());
  return colours;
}

double ff_gc::estimate_fitness(void* inputs, std::vector<float>*, double) {
  // Must come first, since it also fills the means read below.
  const matrix<double>& colours = sample_gradients(inputs);
  return calc_variance(colours, mean_scratch.data());
}

}  // namespace zv
