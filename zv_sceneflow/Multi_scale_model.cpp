/*
 * Accumulates coloured 3-D points in dense float tensors, one per scale, and stores those tensors
 * as text. An image pair is back-projected into a cloud, each point is spread over nearby cells
 * and then over pose bins, and add_point finally writes colour sums and weights at every scale.
 * The setters only record the shape and clear built; build then derives bins, strides and tensor
 * sizes and zeroes the contents. The shape must therefore be settled before data is added or a
 * file is loaded, since a later change discards the contents at the next build.
 */
#include "zv_sceneflow/Multi_scale_model.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <opencv2/core/utility.hpp>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace zv {
namespace {

// Every scaled size: truncation after adding 0.99999999, so a size that scales
// to a whole number stays that number.
int ceil_s(int n, double s) { return static_cast<int>(n * s + 0.99999999); }

// The tick frequency is in ticks per second, so a thousandth of it is the number of ticks in one
// millisecond.
double elapsed_ms(int64_t start) {
  return static_cast<double>(cv::getTickCount() - start) / (cv::getTickFrequency() / 1000.0);
}

}  // namespace

Multi_scale_model::Multi_scale_model()
    : cells_x(0),
      cells_y(0),
      cells_z(0),
      cell_width_x(0),
      cell_width_y(0),
      cell_width_z(0),
      channels(0),
      pose_dims(0),
      built(false),
      config(nullptr),
      gui(nullptr) {}

// The cell widths stay 0 here. Until set_model_size supplies them, grid positions divide to
// infinity or NaN and spatial_spread_point drops the points.
Multi_scale_model::Multi_scale_model(int x, int y, int z, int c) : Multi_scale_model() {
  cells_x = x;
  cells_y = y;
  cells_z = z;
  channels = c + 1;
}

Multi_scale_model::Multi_scale_model(configuration& cfg) : Multi_scale_model() { init(cfg); }

Multi_scale_model::~Multi_scale_model() {}

void Multi_scale_model::init(configuration& cfg) {
  // The pointers start as null and are tested after each lookup, so an absent key leaves the
  // present setting alone.
  std::vector<double>* size = nullptr;
  cfg.get_copy("model_size", size);
  if (size != nullptr) set_model_size(*size);
  std::vector<double>* limits = nullptr;
  cfg.get_copy("model_pose_limits", limits);
  if (limits != nullptr) set_pose_limits(*limits);
  std::vector<std::string>* locations = nullptr;
  cfg.get_copy("model_loc", locations);
  if (locations != nullptr) default_file = locations->at(0);
  camera.init(cfg, 0);
  // Only the address is kept, so the configuration must outlive every later use of config.
  config = &cfg;
}

void Multi_scale_model::set_model_size(const std::vector<double>& v) {
  if (v.size() < 7) {
    std::cerr << "Vector of model sizes passed to set_model_size had only " << v.size()
              << " elements" << std::endl;
    return;
  }
  set_model_size(int(v[0]), v[1], int(v[2]), v[3], int(v[4]), v[5], int(v[6]));
  // Scales are appended to those already held: configuring the same model twice without reset in
  // between lists each of them twice.
  for (size_t i = 7; i < v.size(); ++i) add_scale(v[i]);
}

void Multi_scale_model::set_model_size(int cx, double wx, int cy, double wy, int cz, double wz,
                                       int c) {
  // Cleared even when every value passed keeps the present one, so any call makes the next build
  // blank the tensors.
  built = false;
  cells_x = cx;
  if (wx != -1.0) cell_width_x = wx;
  if (cy != -1) cells_y = cy;
  if (wy != -1.0) cell_width_y = wy;
  if (cz != -1) cells_z = cz;
  if (wz != -1.0) cell_width_z = wz;
  if (c != -1) channels = c + 1;
}

void Multi_scale_model::set_pose_limits(const std::vector<double>& limits) {
  // A step of 0 or less gives no bins or an infinite count: refused while the
  // model still holds its old limits.
  for (size_t i = 2; i < limits.size(); i += 3)
    if (!(limits[i] > 0))
      ZV_RAISE("Multi_scale_model::set_pose_limits() : the step of pose dimension "
               << i / 3 << " was " << limits[i] << ", steps must be greater than 0");
  built = false;
  pose_min.clear();
  pose_max.clear();
  pose_step.clear();
  // The division drops an incomplete triple. Seven values give 2 dimensions; the loop then stores
  // a third minimum, finds no step for it and throws, with the first two triples already in place.
  pose_dims = static_cast<int>(limits.size() / 3);
  for (size_t i = 0; i < limits.size(); i += 3) {
    pose_min.push_back(limits[i]);
    if (i + 1 < limits.size()) pose_max.push_back(limits[i + 1]);
    if (i + 2 >= limits.size())
      throw std::out_of_range("Multi_scale_model::set_pose_limits() : " +
                              std::to_string(limits.size()) +
                              " pose limits given, which is not a whole number of "
                              "(minimum, maximum, step) triples");
    pose_step.push_back(limits[i + 2]);
  }
}

// Leaves the limits alone. build refuses a count above the number of stored triples, while a
// smaller count uses the first ones.
void Multi_scale_model::set_pose_dimensions(int n) {
  built = false;
  pose_dims = n;
}

void Multi_scale_model::set_channels(int c) {
  built = false;
  channels = c + 1;
}

void Multi_scale_model::add_scale(double s) {
  built = false;
  scales.push_back(s);
}

void Multi_scale_model::remove_scale(int i) {
  if (i < 0 || i >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::remove_scale() : no scale " + std::to_string(i));
  // Until the next build the tensors keep their old number and order, so they no longer correspond
  // to the scales; that build also blanks the scales that remain.
  built = false;
  scales.erase(scales.begin() + i);
}

// Since the pose limits survive, set_pose_dimensions alone can bring the pose bins back, while
// scales have to be added again.
void Multi_scale_model::reset() {
  cells_x = cells_y = cells_z = 0;
  channels = 0;
  tensors.clear();
  layouts.clear();
  built = false;
  pose_dims = 0;
  scales.clear();
}

void Multi_scale_model::build() {
  // Makes repeated calls free of effect, so each writing method can call build first without
  // losing what is stored.
  if (built) return;
  const int64_t start = cv::getTickCount();
  if (pose_dims < 0 || pose_min.size() < static_cast<size_t>(pose_dims) ||
      pose_max.size() < static_cast<size_t>(pose_dims) ||
      pose_step.size() < static_cast<size_t>(pose_dims))
    ZV_RAISE("Multi_scale_model::build() : the model has " << pose_dims << " pose dimensions but "
                                                           << pose_step.size()
                                                           << " pose limit triples");
  pose_sizes.clear();
  // Truncation drops a partial last bin. Limits 0 to 100 in steps of 30 give 3 bins; a pose of 95
  // then falls into bin 3 and is refused by add_point.
  for (int k = 0; k < pose_dims; ++k)
    pose_sizes.push_back(static_cast<int>((pose_max[k] - pose_min[k]) / pose_step[k]));
  if (tensors.size() != scales.size()) {
    tensors.clear();
    tensors.resize(scales.size());
  }
  // Fresh layouts are needed because the scaled pose sizes are appended below; leftovers from an
  // earlier build would shift every offset.
  layouts.assign(scales.size(), scale_layout());
  for (size_t j = 0; j < scales.size(); ++j) {
    const double s = scales[j];
    scale_layout& l = layouts[j];
    // Rounding up keeps room for the truncated index of the last cell: 5 cells at scale 0.5 become
    // 3, and cell 4 maps to index 2.
    l.sx = ceil_s(cells_x, s);
    l.sy = ceil_s(cells_y, s);
    l.sz = ceil_s(cells_z, s);
    std::vector<int> sizes = {l.sx, l.sy, l.sz, channels};
    int pose_block = 1;
    for (int k = 0; k < pose_dims; ++k) {
      l.pose_sizes.push_back(ceil_s(pose_sizes[k], s));
      sizes.push_back(l.pose_sizes.back());
      pose_block *= l.pose_sizes.back();
    }
    // Strides grow from the innermost dimension outward and must match the order of sizes. For 10
    // x 10 x 10 cells, 4 channels and 8 pose bins at scale 0.5, the bins shrink to 4 and the cells
    // to 5 per axis, so the strides are 4 for the channel, 16 for z, 80 for y and 400 for x, 2000
    // elements in total. Without pose dimensions the block is 1 and channels lie next to each
    // other.
    l.stride_c = pose_block;
    l.stride_z = l.stride_c * channels;
    l.stride_y = l.stride_z * l.sz;
    l.stride_x = l.stride_y * l.sy;
    tensors[j].set_size(sizes);
  }
  built = true;
  blank_model();
  std::cout << "Time taken to allocate and initialise model=" << elapsed_ms(start) << "ms."
            << std::endl;
}

void Multi_scale_model::blank_model() {
  for (size_t j = 0; j < tensors.size(); ++j) {
    tensor<float>& t = tensors[j];
    // get_max_index is the last valid index, not the count, hence the inclusive bound here and the
    // added 1 in element_count.
    for (int i = 0; i <= t.get_max_index(); ++i) t[i] = 0.0f;
  }
}

int Multi_scale_model::element_count(int scale) const {
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model : no scale " + std::to_string(scale));
  return tensors.at(scale).get_max_index() + 1;
}

float Multi_scale_model::get_element_value(int flat, int scale) const {
  if (!built)
    std::cerr << "Multi_scale_model::get_element_value2: Model not built before access."
              << std::endl;
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::get_element_value() : no scale " +
                            std::to_string(scale));
  return tensors.at(scale)[flat];
}

namespace {
// The order must be the one build passes to set_size: x, y, z, channel, then the pose bins. These
// bins are already those of the chosen scale; nothing is scaled here.
std::vector<int> element_index(int x, int y, int z, int channel, const std::vector<int>& pose) {
  std::vector<int> index = {x, y, z, channel};
  index.insert(index.end(), pose.begin(), pose.end());
  return index;
}
}  // namespace

float Multi_scale_model::get_element_value(int x, int y, int z, int channel, int scale,
                                           const std::vector<int>& pose) const {
  if (!built)
    std::cerr << "Multi_scale_model::get_element_value1: Model not built before access."
              << std::endl;
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::get_element_value() : no scale " +
                            std::to_string(scale));
  const tensor<float>& t = tensors.at(scale);
  return t[element_index(x, y, z, channel, pose)];
}

void Multi_scale_model::set_element(int flat, int scale, float value) {
  // Building has to come before the write, because it zeroes every tensor and would wipe a value
  // stored earlier.
  build();
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::set_element() : no scale " + std::to_string(scale));
  tensors[scale][flat] = value;
}

void Multi_scale_model::set_element(int x, int y, int z, int channel, int scale,
                                    const std::vector<int>& pose, float value) {
  build();
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::set_element() : no scale " + std::to_string(scale));
  tensors[scale][element_index(x, y, z, channel, pose)] = value;
}

void Multi_scale_model::increment_element(int flat, int scale, float value) {
  build();
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::increment_element() : no scale " +
                            std::to_string(scale));
  tensors[scale][flat] += value;
}

void Multi_scale_model::increment_element(int x, int y, int z, int channel, int scale,
                                          const std::vector<int>& pose, float value) {
  build();
  if (scale < 0 || scale >= static_cast<int>(scales.size()))
    throw std::out_of_range("Multi_scale_model::increment_element() : no scale " +
                            std::to_string(scale));
  tensors[scale][element_index(x, y, z, channel, pose)] += value;
}

std::vector<int>* Multi_scale_model::orientation_to_index(const std::vector<double>* pose) const {
  if (pose == nullptr) ZV_RAISE("Multi_scale_model::orientation_to_index() : no pose given");
  if (pose->size() > pose_min.size() || pose->size() > pose_step.size())
    ZV_RAISE("Multi_scale_model::orientation_to_index() : a pose of "
             << pose->size() << " values for a model with " << pose_step.size()
             << " pose limit triples");
  std::unique_ptr<std::vector<int>> index(new std::vector<int>(pose->size()));
  // With minimum 0 and step 45, a pose of 100 gives bin 2, and -10 gives bin 0 because the cast
  // drops the fraction. The upper end is not checked here; add_point refuses bins outside the
  // range.
  for (size_t k = 0; k < pose->size(); ++k)
    (*index)[k] = static_cast<int>(((*pose)[k] - pose_min[k]) / pose_step[k]);
  return index.release();
}

Vector Multi_scale_model::find_cloud_centre(const std::vector<Three_d_point>& cloud) const {
  Vector centre(3);
  // Returns before the means are taken, which would otherwise divide by a count of 0.
  if (cloud.empty()) return centre;
  double sum_x = 0, sum_y = 0;
  // Depth takes the nearest z instead of a mean. Subtracting it puts the closest point at grid
  // depth 0 and the others behind it, where the cells start.
  double nearest = cloud[0].z;
  for (const Three_d_point& p : cloud) {
    sum_x += p.x;
    sum_y += p.y;
    if (p.z < nearest) nearest = p.z;
  }
  centre[0] = sum_x / static_cast<double>(cloud.size());
  centre[1] = sum_y / static_cast<double>(cloud.size());
  centre[2] = nearest;
  return centre;
}

void Multi_scale_model::add_image_pair(const IplImage* appearance, const IplImage* disparity,
                                       const std::vector<double>* pose, int x_offset,
                                       int y_offset) {
  // Runs before the inputs are checked, so a refused pair still leaves the model built.
  build();
  if (appearance == nullptr || disparity == nullptr || pose == nullptr)
    ZV_RAISE("Multi_scale_model::add_image_pair() : null image or pose given");
  if (appearance->width != disparity->width || appearance->height != disparity->height) {
    std::cerr << "The size of appearance and depth images to be add to multi-scale model must be "
                 "the same. Passed app was "
              << appearance->width << "x" << appearance->height << " and dep was "
              << disparity->width << "x" << disparity->height << std::endl;
    return;
  }
  if (disparity->nChannels != 1) {
    std::cerr << "Depth inputs being added into the multi scale model must have 1 channel not: "
              << disparity->nChannels << std::endl;
    return;
  }
  // The model's last channel holds weights and has no counterpart in the image, so 4 model
  // channels go with a 3-channel image.
  if (appearance->nChannels != channels - 1) {
    std::cerr << "Multi-scale model has been set to " << channels
              << " channels, but passed appearance image had " << appearance->nChannels
              << " channels." << std::endl;
    return;
  }
  if (pose->size() != static_cast<size_t>(pose_dims)) {
    std::cerr << "Passed orientation vector when adding image pair to model did not have "
              << pose_dims << " elements, number of elements was: " << pose->size() << std::endl;
    return;
  }
  if (appearance->depth != IPL_DEPTH_8U || disparity->depth != IPL_DEPTH_8U)
    ZV_RAISE("Multi_scale_model::add_image_pair() : both images must have 8-bit elements");

  int64_t start = cv::getTickCount();
  const int width = camera.width;
  const int height = camera.height;
  const int app_channels = appearance->nChannels;
  // At most three colour values are taken from a pixel, while the step from pixel to pixel still
  // uses the image's full channel count.
  const int colours = app_channels < 3 ? app_channels : 3;
  std::vector<Three_d_point> cloud;
  cloud.reserve(static_cast<size_t>(disparity->width) * static_cast<size_t>(disparity->height));
  for (int r = 0; r < disparity->height; ++r) {
    // Rows are located by widthStep, which can include padding beyond the pixels; width times
    // channels could land in the wrong row.
    const unsigned char* disp_row =
        reinterpret_cast<const unsigned char*>(disparity->imageData + r * disparity->widthStep);
    const unsigned char* app_row =
        reinterpret_cast<const unsigned char*>(appearance->imageData + r * appearance->widthStep);
    const int v = r + y_offset;
    if (v < 0 || v >= height) continue;  // back-projects to no point of this camera
    for (int c = 0; c < disparity->width; ++c) {
      const int d = disp_row[c];
      // With 253 as the highest accepted value, the d + 1 used for the extent below is at most 254
      // and still an 8-bit disparity.
      if (d < 1 || d > 253) continue;
      const int u = c + x_offset;
      if (u < 0 || u >= width) continue;
      Three_d_point p;
      camera.unproject(u, v, d, p.x, p.y, p.z);
      for (int k = 0; k < colours; ++k) p.colour[k] = app_row[c * app_channels + k];
      // The extent is measured toward the next pixel and disparity step; at the
      // camera image's last column or row the previous pixel stands in, since the
      // next one lies outside and would back-project to the origin.
      const int nu = u + 1 < width ? u + 1 : (u > 0 ? u - 1 : u);
      const int nv = v + 1 < height ? v + 1 : (v > 0 ? v - 1 : v);
      double nx, ny, nz;
      camera.unproject(nu, nv, d + 1, nx, ny, nz);
      // Absolute differences, because the neighbour may be the previous pixel and lie on the other
      // side; only the size of the step matters.
      p.extent[0] = std::fabs(p.x - nx);
      p.extent[1] = std::fabs(p.y - ny);
      p.extent[2] = std::fabs(p.z - nz);
      cloud.push_back(p);
    }
  }
  // Takes over the vector that orientation_to_index hands out, so it is freed even when add_points
  // raises.
  std::unique_ptr<std::vector<int>> index(orientation_to_index(pose));
  std::cout << "Time taken to convert image pair to point cloud=" << elapsed_ms(start) << "ms."
            << std::endl;
  start = cv::getTickCount();
  add_points(cloud, index.get(), *pose);
  std::cout << "Time taken to add point cloud to model=" << elapsed_ms(start) << "ms."
            << std::endl;
}

void Multi_scale_model::add_points(std::vector<Three_d_point>& cloud,
                                   std::vector<int>* pose_index,
                                   const std::vector<double>& pose) {
  if (cloud.empty()) return;
  // Needed before the centre is used, as the points go into a grid whose bins and strides exist
  // only after build. An empty cloud has already returned and builds nothing.
  build();
  if (pose_index == nullptr || pose_index->size() != static_cast<size_t>(pose_dims) ||
      pose.size() != static_cast<size_t>(pose_dims))
    ZV_RAISE("Multi_scale_model::add_points() : the model has "
             << pose_dims << " pose dimensions but the pose index has "
             << (pose_index == nullptr ? 0 : pose_index->size()) << " entries and the pose "
             << pose.size());
  const Vector centre = find_cloud_centre(cloud);
  // The distance of the cloud's centre from the origin serves as the variance of the pose
  // Gaussian: a centre at (0, 3, 4) gives 5. A more distant cloud thus gets a flatter Gaussian
  // over the pose bins.
  const double variance =
      std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
  // One pose_index is shared by all points, which works only because pose_spread_weighted_point
  // puts back each step it makes.
  for (Three_d_point& p : cloud) spatial_spread_point(p, centre, *pose_index, pose, variance);
}

void Multi_scale_model::spatial_spread_point(Three_d_point& point, const Vector& centre,
                                             std::vector<int>& pose_index,
                                             const std::vector<double>& pose,
                                             double pose_variance) {
  // Semi-axes of the ellipsoid in cells, never below 1. An extent of 30 with cells 10 wide gives
  // 3, an extent of 4 gives 1. The floor of 1 means that a point within the grid always reaches
  // its nearest cell: at most half a cell away on each axis, it sums to 0.75, below the limit of
  // 1.
  const double sx = std::max(1.0, point.extent[0] / cell_width_x);
  const double sy = std::max(1.0, point.extent[1] / cell_width_y);
  const double sz = std::max(1.0, point.extent[2] / cell_width_z);
  const double reach = std::max(sx, std::max(sy, sz));
  // Turns the caller's point into grid coordinates in place. x and y are shifted to the middle
  // cell by integer division: with 11 cells of width 10, a point 25 beyond the centre lands at 2.5
  // + 5 = 7.5. z gets no shift, since the centre's z is already the nearest one.
  point.x = (point.x - centre[0]) / cell_width_x + cells_x / 2;
  point.y = (point.y - centre[1]) / cell_width_y + cells_y / 2;
  point.z = (point.z - centre[2]) / cell_width_z;
  const double gx = point.x, gy = point.y, gz = point.z;
  // Tested before the bounds are cast to int, since converting NaN or infinity to int is
  // undefined.
  if (!(std::isfinite(gx) && std::isfinite(gy) && std::isfinite(gz) && std::isfinite(reach)))
    return;  // reaches no cell

  // Each sigma is half a semi-axis, so the ellipsoid is cut off at two sigma, where the
  // exponential has fallen to exp(-2), about 0.135. The norm grows with the sigmas, so a point of
  // larger extent is spread more thinly: with every semi-axis at 1 it is 0.125 * 15.7496 = 1.969,
  // and a cell exactly at the point gets 1 / 1.969 = 0.508.
  const double sigma_x = sx / 2, sigma_y = sy / 2, sigma_z = sz / 2;
  const double norm = sigma_x * sigma_y * sigma_z * 15.74960994720459;
  // Only the cells within reach of the point receive anything; visiting them in
  // the grid's own order (x outermost, z innermost) adds exactly what a pass over
  // the whole grid adds, in the same order.
  const auto first = [](double g, double r) {
    const double lo = std::floor(g - r);
    return lo < 0 ? 0 : static_cast<int>(lo);
  };
  const auto last = [](double g, double r, int cells) {
    const double hi = std::ceil(g + r);
    return hi > cells - 1 ? cells - 1 : static_cast<int>(hi);
  };
  const int i0 = first(gx, reach), i1 = last(gx, reach, cells_x);
  const int j0 = first(gy, reach), j1 = last(gy, reach, cells_y);
  const int k0 = first(gz, reach), k1 = last(gz, reach, cells_z);
  // A copy carries the colour while its position is replaced by whole cell numbers, so the point
  // keeps its fractional position.
  Three_d_point cell = point;
  for (int i = i0; i <= i1; ++i) {
    const double dx = std::fabs(gx - i);
    if (dx > reach) continue;
    for (int j = j0; j <= j1; ++j) {
      const double dy = std::fabs(gy - j);
      if (dy > reach) continue;
      for (int k = k0; k <= k1; ++k) {
        const double dz = std::fabs(gz - k);
        if (dz > reach) continue;
        // Written as the model's definition words them, so that a cell on the
        // ellipsoid's border is decided the same way.
        if (!(dx * dx / (sx * sx) + dy * dy / (sy * sy) + dz * dz / (sz * sz) < 1)) continue;
        const double w = std::exp(-(dx * dx / (2 * sigma_x * sigma_x) + dy * dy / (2 * sigma_y * sigma_y) +
                                    dz * dz / (2 * sigma_z * sigma_z))) /
                         norm;
        cell.x = i;
        cell.y = j;
        cell.z = k;
        pose_spread_weighted_point(cell, pose_index, pose, w, pose_variance);
      }
    }
  }
}

void Multi_scale_model::pose_spread_weighted_point(Three_d_point& point,
                                                   std::vector<int>& pose_index,
                                                   const std::vector<double>& pose, double weight,
                                                   double pose_variance) {
  // Makes one add_point call for the starting bin and, when spreading, two more per dimension: 3
  // pose dimensions cost 7 calls. With no pose dimensions the factor is exp(0) = 1 and the single
  // call adds the plain weight.
  const int dims = pose_dims;
  double sum = 0;
  for (int i = 0; i < dims; ++i) {
    const int rounded = static_cast<int>(pose[i] + 0.5);
    // When the pose rounds up, the truncated index moves to the next bin. This has to be done for
    // all dimensions before the first add_point, which uses the whole index.
    if (rounded > pose[i]) ++pose_index[i];
    const double delta = std::fabs(pose[i] - rounded);
    sum += delta * delta;
  }
  const double v2 = 2 * pose_variance;
  // The test avoids dividing by 0 when the variance is 0; the factor of 0 then also switches the
  // spread off below.
  const double centre = v2 > 0 ? std::exp(-sum / v2) : 0;
  add_point(point, pose_index, weight);
  // Without a spread in pose (centre at the origin) or with one so narrow that
  // the own bin's factor underflows, the neighbours' weights are undefined: the
  // point stays in its own bin.
  const bool spread = std::isfinite(v2) && v2 > 0 && centre >= DBL_MIN;
  for (int i = 0; i < dims; ++i) {
    const int rounded = static_cast<int>(pose[i] + 0.5);
    const bool up = rounded > pose[i];
    if (spread) {
      const double delta = std::fabs(pose[i] - rounded);
      const double rest = sum - delta * delta;
      const double below = rest + (1 - delta) * (1 - delta);
      const double above = rest + (1 + delta) * (1 + delta);
      const double a = std::exp(-(up ? below : above) / v2);
      const double b = std::exp(-(up ? above : below) / v2);
      // Visits the bins on both sides and returns. An index of 3 goes to 4, then 2, then back to
      // 3.
      ++pose_index[i];
      // Dividing by the centre factor expresses the share relative to the full weight already
      // added. For a whole-numbered pose and v2 = 10, it is exp(-0.1), about 0.905, on either
      // side. The shares need not sum to 1, as colour and weight are scaled alike and their
      // quotient stays a mean.
      add_point(point, pose_index, a / centre * weight);
      pose_index[i] -= 2;
      add_point(point, pose_index, b / centre * weight);
      ++pose_index[i];
    }
    // Repeats the rounding test of the first loop to undo its step, so the caller gets back the
    // index it passed in.
    if (up) --pose_index[i];
  }
}

int Multi_scale_model::scaled_pose_offset(int j, const std::vector<int>& index, double s) const {
  const scale_layout& l = layouts[j];
  int offset = 0;
  for (int k = 0; k < pose_dims; ++k)
    offset = offset * l.pose_sizes[k] + static_cast<int>(index[k] * s);
  return offset;
}

void Multi_scale_model::add_point(const Three_d_point& point, const std::vector<int>& pose_index,
                                  double weight) {
  build();
  // Written as a negated conjunction so that a NaN coordinate, for which every comparison is
  // false, is refused as well.
  if (!(point.x >= 0 && point.x < cells_x && point.y >= 0 && point.y < cells_y && point.z >= 0 &&
        point.z < cells_z))
    return;
  if (pose_index.size() < static_cast<size_t>(pose_dims))
    ZV_RAISE("Multi_scale_model::add_point() : a pose index of "
             << pose_index.size() << " entries for a model with " << pose_dims
             << " pose dimensions");
  // Tested against the unscaled bin counts. Neighbours stepped to beyond either end are dropped
  // here, not wrapped round: with 8 bins, the one above bin 7 is refused and does not become bin
  // 0.
  for (int k = 0; k < pose_dims; ++k)
    if (pose_index[k] < 0 || pose_index[k] >= pose_sizes[k]) return;
  const int weight_channel = channels - 1;
  for (size_t j = 0; j < scales.size(); ++j) {
    const double s = scales[j];
    const scale_layout& l = layouts[j];
    tensor<float>& t = tensors[j];
    // Offset of channel 0. With the strides 400, 80 and 16 of a 10-cell grid at scale 0.5, point
    // (7, 3, 2) in pose bin 5 truncates to (3, 1, 1) and bin 2: 1200 + 80 + 16 + 2 = 1298. Several
    // full-size cells thus share one element at a smaller scale.
    const int cell = static_cast<int>(point.x * s) * l.stride_x +
                     static_cast<int>(point.y * s) * l.stride_y +
                     static_cast<int>(point.z * s) * l.stride_z +
                     scaled_pose_offset(static_cast<int>(j), pose_index, s);
    t[cell] += static_cast<float>(weight * point.colour[0]);
    if (channels > 2) {
      t[cell + l.stride_c] += static_cast<float>(weight * point.colour[1]);
      t[cell + 2 * l.stride_c] += static_cast<float>(weight * point.colour[2]);
    }
    // The divisor for the colour sums. Colours 100 and 200 added with weights 0.5 and 0.25 leave a
    // sum of 100 and a weight of 0.75, a mean of about 133.3.
    t[cell + weight_channel * l.stride_c] += static_cast<float>(weight);
  }
}

void Multi_scale_model::serialize(std::string path) const {
  if (path.empty()) path = default_file;
  if (!built)
    ZV_RAISE("Multi_scale_model::serialize() : the model was never built, so there is nothing "
             "to write to \""
             << path << "\"");
  if (std::filesystem::is_directory(path))
    ZV_RAISE("Multi_scale_model::serialize() : the model file \"" << path << "\" is a folder; model_loc names files");
  std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
  if (!out.is_open())
    ZV_RAISE("Multi_scale_model::serialize() : could not create the model file \"" << path << "\"");
  bool first = true;
  // Values go out in flat order, scale after scale, with no sizes or header. Whoever reads the
  // file must already have a model with the same cells, channels, bins and scales.
  for (const tensor<float>& t : tensors) {
    for (int i = 0; i <= t.get_max_index(); ++i) {
      if (!first) out << '\n';
      out << static_cast<double>(t[i]);
      first = false;
    }
  }
  // Closing flushes the buffer, so a write error may show up only now; testing the stream earlier
  // could miss it.
  out.close();
  if (out.fail())
    ZV_RAISE("Multi_scale_model::serialize() : writing the model file \"" << path << "\" failed");
}

void Multi_scale_model::unserialize(std::string path) {
  const int64_t start = cv::getTickCount();
  if (path.empty()) path = default_file;
  // A folder opens as a stream too, and would then read as a file of no numbers.
  if (std::filesystem::is_directory(path))
    ZV_RAISE("Multi_scale_model::unserialize() : the model file \"" << path << "\" is a folder; model_loc names files");
  std::ifstream in(path.c_str());
  if (!in.is_open())
    ZV_RAISE("Multi_scale_model::unserialize() : could not open the model file \"" << path << "\"");
  // Placed after the file is open, so a bad path does not trigger a build. The shape must already
  // be configured, as it decides how many values are expected.
  build();
  // Read into tensors of the model's shape and taken only once the file has
  // given exactly one value per element: a cut, long or malformed file leaves
  // the model as it was.
  std::vector<tensor<float>> loaded(tensors.size());
  long long total = 0;
  for (size_t j = 0; j < tensors.size(); ++j) {
    const int count = tensors[j].get_max_index() + 1;
    total += count;
    tensor<float>& t = loaded[j];
    t.set_size(tensors[j].get_sizes());
    if (count == 0) continue;
    int stored = 0;
    // The count is tested before the extraction, so the first value of the next scale is not
    // consumed by this one.
    for (float value = 0; stored < count && in >> value; ++stored) t[stored] = value;
    if (stored == count) continue;
    // Separates a malformed number from a file that ended early. The message counts values across
    // scales: with 2000 and 500 elements, a failure after 20 of the second reports 2500 - 500 + 20
    // = 2020.
    if (!in.eof())
      ZV_RAISE("Multi_scale_model::unserialize() : the model file \""
               << path << "\" holds a value that is not a number after " << total - count + stored << " values");
    ZV_RAISE("Multi_scale_model::unserialize : end of input file reached on scale "
             << j + 1 << " out of " << tensors.size() << ", element " << stored << " of " << count
             << " in the model file \"" << path << "\"; the model was not loaded");
  }
  // Trailing white space is skipped first, so a final line break is accepted while anything else
  // left over is refused.
  if (!(in >> std::ws).eof())
    ZV_RAISE("Multi_scale_model::unserialize: after reading " << total
                                                              << " values there was still a value left in input file \""
                                                              << path << "\"; the model was not loaded");
  // The only step that changes the stored values, reached after every check has passed; the
  // previous tensors are freed with the local vector.
  tensors.swap(loaded);
  std::cout << "Time taken to unserialize model=" << elapsed_ms(start) << "ms." << std::endl;
}

}  // namespace zv
