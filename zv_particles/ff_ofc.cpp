/*
 * Scores a particle by how far its motion between the previous and the scored frame breaks the
 * optical-flow constraint. An estimate unpacks the inputs, prepares one three-column row per
 * camera and frame slot in colour_scratch, has the slots sampled and folds the matrix into one
 * absolute sum. Rows of other slots and of unseen projections carry the marker, which the sum
 * skips.
 */
#include "zv_particles/ff_ofc.h"

#include "zv_core/exception_l.h"
#include "zv_particles/brightness_consistency_detail.h"
#include "zv_particles/gradient_sampling.h"

#include <cmath>

namespace zv {

ff_ofc::ff_ofc() { build_derivative_filters(y_derivative, x_derivative); }

// Delegating builds the two kernels before init runs.
ff_ofc::ff_ofc(configuration& cfg, int mode) : ff_ofc() { ff_ofc::init(cfg, mode); }

ff_ofc::~ff_ofc() {}

void ff_ofc::init(configuration& cfg, int mode) { fitness_function_brightness_consistency::init(cfg, mode); }

int ff_ofc::read_colours(matrix<double>& colours, std::vector<cv::Mat>* images, unsigned int camera, int frame) {
  const std::size_t r = bc_detail::row_of(*this, camera, frame);
  const std::pair<double, double>& p0 = bc_detail::projection_in(*this, images, r);
  const unsigned int row = static_cast<unsigned int>(r);
  auto unsampled_row = [&]() {
    colours.set(row, 0, bc_detail::unsampled);
    colours.set(row, 1, bc_detail::unsampled);
    return 0;
  };
  // The previous frame's image is read only through the slot-0 call.
  if (frame != 0) return unsampled_row();
  // The marker is tested first: rounded to the nearest pixel, x = -1 would
  // land on column 0 and be sampled as if visible.
  if (p0.first == bc_detail::unsampled) return unsampled_row();
  // frame is 0 here, so r is the camera's scored image and r + 1 its previous one.
  const cv::Mat& img = (*images)[r];
  const double x0s = p0.first * x_scales.at(r), y0s = p0.second * y_scales.at(r);
  // Adding 0.5 before truncation rounds to the nearest pixel: 4.6 becomes 5.1, then 5. These
  // integers serve the bounds test only; the terms below use the unrounded positions.
  const int ix = pix_detail::truncate_to_int(x0s + 0.5), iy = pix_detail::truncate_to_int(y0s + 0.5);
  if (iy < 0 || iy >= img.rows || ix < 0 || ix >= img.cols)
    ZV_RAISE("fitness_function_brightness_consistency::read_colours() : particle "
             << particle_index << " projected to " << p0.first << "," << p0.second << " which was scaled by "
             << x_scales[r] << "," << y_scales[r] << " to " << ix << "," << iy << " which was out of image bounds "
             << img.cols << "," << img.rows);
  const std::pair<double, double>& p1 = bc_detail::projection_in(*this, images, r + 1);
  if (p1.first == bc_detail::unsampled) return unsampled_row();
  const cv::Mat& previous = (*images)[r + 1];
  const double x1s = p1.first * x_scales.at(r + 1), y1s = p1.second * y_scales.at(r + 1);
  float grid[9];
  sample_neighbourhood(img, x1s, y1s, grid);
  const double gx = x_derivative.filter_grid_2d(grid);
  const double gy = y_derivative.filter_grid_2d(grid);
  const int channels = img.channels();
  double difference = 0.0;
  // Adds the scored image's channel mean, then the next loop takes off the previous image's, so a
  // pixel that keeps its brightness gives 0.
  for (int k = 0; k < channels; ++k) difference += static_cast<float>(interp_pix(img, x1s, y1s, k)) / channels;
  for (int k = 0; k < channels; ++k) difference -= static_cast<float>(interp_pix(previous, x1s, y1s, k)) / channels;
  // A term that happens to equal the marker is shifted off it, or calc_ofc would leave it out.
  colours.set(row, 0, bc_detail::off_marker(gy * (x0s - x1s)));
  colours.set(row, 1, bc_detail::off_marker(gx * (y0s - y1s)));
  colours.set(row, 2, bc_detail::off_marker(difference));
  return 3;
}

double ff_ofc::calc_ofc(const matrix<double>& colours, const double*) const {
  const unsigned int rows = colours.rows(), cols = colours.cols();
  double sum = 0.0;
  for (unsigned int r = 0; r < rows; ++r) {
    const double* row = colours[r];
    for (unsigned int c = 0; c < cols; ++c)
      if (row[c] != bc_detail::unsampled) sum += row[c];
  }
  // The sign is dropped only after summing: terms 0.3, -0.5 and 0.1 give 0.1, not 0.9.
  return std::fabs(sum);
}

double ff_ofc::estimate_fitness(void* inputs, std::vector<float>*, double) {
  std::vector<cv::Mat>* images = nullptr;
  handle_inputs(inputs, images);
  const unsigned int rows = static_cast<unsigned int>(cameras.size()) * static_cast<unsigned int>(frames_per_cam);
  bc_detail::preset(colour_scratch, rows, 3);
  int s[3];
  bc_detail::sample_slots(*this, colour_scratch, images, s);
  return calc_ofc(colour_scratch, nullptr);
}

}  // namespace zv
