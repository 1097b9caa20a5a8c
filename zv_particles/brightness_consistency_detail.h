#ifndef ZV_PARTICLES_BRIGHTNESS_CONSISTENCY_DETAIL_H
#define ZV_PARTICLES_BRIGHTNESS_CONSISTENCY_DETAIL_H

// The arithmetic that the brightness-consistency scorer and its inverse twin (and
// the classes derived from the first) share. The two classes are unrelated types
// with the same member names, so every helper is a template over the class F.
//
// No helper raises exception_l itself: a helper reports what went wrong as a
// code and the calling member raises, so that the text names the member's own
// source file, signature and class prefix. Standard out-of-range errors come
// straight from the range-checked reads. Nothing here allocates unless an
// error text is being built.

#include "zv_core/Camera.h"
#include "zv_core/IplImage_overloads.h"
#include "zv_core/Three_d_point.h"
#include "zv_core/configuration.h"
#include "zv_core/matrix.h"

#include <opencv2/core/mat.hpp>

#include <cmath>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv {

using projection_table = std::vector<std::vector<std::pair<double, double> > >;

// Published colours of the estimates, see fitness_function_brightness_consistency.h.
extern std::vector<std::vector<Three_d_point> > g_particle_colours;

// Hidden: each library that instantiates these keeps its own copies and calls
// them directly, so the per-pixel steps inline into the estimates instead of
// going through the symbol table.
namespace bc_detail __attribute__((visibility("hidden"))) {

// An element that was not sampled, and the x of a projection not visible.
constexpr double unsampled = -1.0;
// A computed value equal to the marker is stored as this, so it still counts.
constexpr double marker_stand_in = -1.001;

inline double off_marker(double v) { return v == unsampled ? marker_stand_in : v; }

// std::sqrt of a value known not to be negative, so that no error path (and no
// call) is needed for it; the same correctly rounded root.
__attribute__((always_inline)) inline double root_of(double v) { return v >= 0.0 ? __builtin_sqrt(v) : std::sqrt(v); }

// ---------------------------------------------------------------- init

// The first steps of init: the hypothesis dimension count (only warned about
// when not 6), the camera list and the decay. Returns the configuration's own
// camera list, null when bumblebee_params was never given (the caller raises).
template <class F>
std::vector<std::vector<double>*>* read_camera_keys(F& f, configuration& cfg, int mode, const char* cls) {
  if (mode == 0) cfg.get_copy("value_hypothesis_dimensions", f.hypothesis_dimensions);
  if (mode == 1) cfg.get_copy("object_hypothesis_dimensions", f.hypothesis_dimensions);
  if (f.hypothesis_dimensions != 6)
    std::cerr << cls << "::init() : number of hypothesis dimensions specified as " << f.hypothesis_dimensions
              << " but this fitness function was only designed for 6." << std::endl;
  std::vector<std::vector<double>*>* list = nullptr;
  cfg.get_copy("bumblebee_params", list);
  cfg.get_copy("brightness_constancy_likelihood_decay", f.likelihood_decay);
  return list;
}

// The rest of init: one camera per list entry (those of an earlier init are
// released first, so a second init does not double the list), the flags and the
// images per camera.
template <class F>
void build_cameras_and_flags(F& f, configuration& cfg, std::size_t entries, const char* cls) {
  for (auto* cam : f.cameras) delete cam;
  f.cameras.clear();
  for (std::size_t i = 0; i < entries; ++i) {
    f.cameras.push_back(new Camera());
    f.cameras[i]->init(cfg, static_cast<unsigned int>(i));
  }
  if (f.cameras.empty()) {
    std::ostringstream t;
    t << cls << "::init() : size of cams vector=" << f.cameras.size() << "\n";
    std::cerr << t.str();
    throw std::logic_error(t.str());
  }
  cfg.get_copy("sf_two_stage_pf", f.two_stage);
  cfg.get_copy("sf_exponential_cost", f.exponential_cost);
  cfg.get_copy("sf_interpolate_pixels", f.interpolate_pixels);
  cfg.get_copy("sf_favour_skin_colour", f.favour_skin_colour);
  cfg.get_copy("sf_forward_and_back", f.forward_and_back);
  cfg.get_copy("sf_forward_est", f.forward_est);
  if (f.forward_and_back || f.forward_est) f.frames_per_cam = 3;
}

// ---------------------------------------------------------------- inputs

enum class input_fault {
  none,
  null_stack,
  short_stack,
  no_cameras,
  null_images,
  image_count,
  null_index,
  null_projections,
  no_particles,
  first_count,
  x_scale,
  y_scale
};

struct input_status {
  input_fault fault = input_fault::none;
  std::size_t entries = 0;  // stack entries found (short_stack)
  std::size_t image = 0;    // image whose scale differs (x_scale, y_scale)
};

inline double scale_of(int pixels, int camera_pixels) { return (pixels - 1.0) / (camera_pixels - 1.0); }

// The sizes the scale factors were computed from: per image its columns and
// rows and its camera's width and height, in f.scale_sizes.
template <class F>
bool same_sizes(const F& f, const cv::Mat* img, std::size_t count) {
  const std::vector<int>& k = f.scale_sizes;
  if (k.size() != 4 * count || f.x_scales.size() != count || f.y_scales.size() != count) return false;
  const std::size_t fpc = static_cast<std::size_t>(f.frames_per_cam);
  // Camera by camera, so that no image index is divided.
  std::size_t i = 0;
  for (const Camera* cam : f.cameras)
    for (std::size_t slot = 0; slot < fpc && i < count; ++slot, ++i) {
      const int* e = &k[4 * i];
      if (e[0] != img[i].cols || e[1] != img[i].rows || e[2] != cam->width || e[3] != cam->height) return false;
    }
  return i == count;
}

template <class F>
void remember_sizes(F& f, const cv::Mat* img, std::size_t count) {
  const std::size_t fpc = static_cast<std::size_t>(f.frames_per_cam);
  f.scale_sizes.resize(4 * count);
  std::size_t i = 0;
  for (const Camera* cam : f.cameras)
    for (std::size_t slot = 0; slot < fpc && i < count; ++slot, ++i) {
      int* e = &f.scale_sizes[4 * i];
      e[0] = img[i].cols;
      e[1] = img[i].rows;
      e[2] = cam->width;
      e[3] = cam->height;
    }
}

// Pops images, particle index and projections from the back of the argument
// stack into f and computes the per-image scale factors. A stack of fewer than
// three entries is refused before anything is taken.
template <class F>
input_status pop_inputs(F& f, void* inputs, std::vector<cv::Mat>*& images) {
  input_status st;
  if (inputs == nullptr) {
    st.fault = input_fault::null_stack;
    return st;
  }
  std::vector<void*>& stack = *static_cast<std::vector<void*>*>(inputs);
  if (stack.size() < 3) {
    st.fault = input_fault::short_stack;
    st.entries = stack.size();
    return st;
  }
  if (f.cameras.empty()) {  // init has not run
    st.fault = input_fault::no_cameras;
    return st;
  }
  images = static_cast<std::vector<cv::Mat>*>(stack.back());
  stack.pop_back();
  if (images == nullptr) {
    st.fault = input_fault::null_images;
    return st;
  }
  const std::size_t count = images->size();
  if (count != static_cast<std::size_t>(f.frames_per_cam) * f.cameras.size()) {
    st.fault = input_fault::image_count;
    return st;
  }
  const int* index = static_cast<const int*>(stack.back());
  stack.pop_back();
  if (index == nullptr) {
    st.fault = input_fault::null_index;
    return st;
  }
  f.particle_index = *index;
  f.projections = static_cast<projection_table*>(stack.back());
  stack.pop_back();
  if (f.projections == nullptr) {
    st.fault = input_fault::null_projections;
    return st;
  }
  if (f.projections->empty()) {
    st.fault = input_fault::no_particles;
    return st;
  }
  if ((*f.projections)[0].size() != count) {
    st.fault = input_fault::first_count;
    return st;
  }
  const cv::Mat* img = images->data();
  // The factors depend only on the image and camera sizes: when every size is
  // the one of the last call that passed these checks, so are the factors.
  if (same_sizes(f, img, count)) return st;
  f.scale_sizes.clear();
  f.x_scales.resize(count, 0.0);
  f.y_scales.resize(count, 0.0);
  f.x_scales[0] = scale_of(img[0].cols, f.cameras[0]->width);
  f.y_scales[0] = scale_of(img[0].rows, f.cameras[0]->height);
  for (std::size_t i = 1; i < count; ++i) {
    const auto* cam = f.cameras[i / static_cast<std::size_t>(f.frames_per_cam)];
    f.x_scales[i] = scale_of(img[i].cols, cam->width);
    if (std::fabs(f.x_scales[i] - f.x_scales[0]) > 0.005) {
      st.fault = input_fault::x_scale;
      st.image = i;
      return st;
    }
    f.y_scales[i] = scale_of(img[i].rows, cam->height);
    if (std::fabs(f.y_scales[i] - f.y_scales[0]) > 0.005) {
      st.fault = input_fault::y_scale;
      st.image = i;
      return st;
    }
  }
  remember_sizes(f, img, count);
  return st;
}

// handle_inputs for the calls that pass every check with the sizes of the last
// call: the same entries taken, the same members set, the factors kept. False,
// with the stack untouched, for any other call, which handle_inputs then takes.
template <class F>
__attribute__((always_inline)) inline bool pop_known_inputs(F& f, void* inputs, std::vector<cv::Mat>*& images) {
  if (inputs == nullptr) return false;
  std::vector<void*>& stack = *static_cast<std::vector<void*>*>(inputs);
  const std::size_t size = stack.size();
  if (size < 3 || f.cameras.empty()) return false;
  auto* list = static_cast<std::vector<cv::Mat>*>(stack[size - 1]);
  const int* index = static_cast<const int*>(stack[size - 2]);
  auto* table = static_cast<projection_table*>(stack[size - 3]);
  if (list == nullptr || index == nullptr || table == nullptr || table->empty()) return false;
  const std::size_t count = list->size();
  if (count != static_cast<std::size_t>(f.frames_per_cam) * f.cameras.size() || (*table)[0].size() != count ||
      !same_sizes(f, list->data(), count))
    return false;
  images = list;
  f.particle_index = *index;
  f.projections = table;
  stack.resize(size - 3);
  return true;
}

// The message of a refused input; `cls` is the class name that prefixes it.
template <class F>
std::string input_text(const F& f, const char* cls, const input_status& st, const std::vector<cv::Mat>* images) {
  std::ostringstream t;
  t << cls << "::handle_inputs() : ";
  switch (st.fault) {
    case input_fault::null_stack: t << "Passed argument stack was null"; break;
    case input_fault::short_stack:
      t << "The argument stack holds " << st.entries
        << " entries, but the projections, the particle index and the images (3 entries) are needed";
      break;
    case input_fault::no_cameras: t << "There are no cameras: init has not been called"; break;
    case input_fault::null_images: t << "Passed image vector was null"; break;
    case input_fault::image_count:
      t << "There are " << f.cameras.size() << " cameras, with " << f.frames_per_cam
        << " images expected per cam. But images->size()=" << images->size() << " (should be twice cams)";
      break;
    case input_fault::null_index: t << "Passed particle index was null"; break;
    case input_fault::null_projections: t << "vector of particle projections is NULL."; break;
    case input_fault::no_particles: t << "vector of particle projections ihas 0 size (no particles on it)."; break;
    case input_fault::first_count:
      t << "The first particle on the vector of particle projections has " << (*f.projections)[0].size()
        << " entries, but there are " << images->size() << " images.";
      break;
    case input_fault::x_scale:
    case input_fault::y_scale: {
      const bool x = st.fault == input_fault::x_scale;
      const cv::Mat& first = (*images)[0];
      const cv::Mat& other = (*images)[st.image];
      const auto* cam0 = f.cameras[0];
      const auto* cam = f.cameras[st.image / static_cast<std::size_t>(f.frames_per_cam)];
      // Pixel counts are written as the doubles the factors were computed from.
      const double p0 = x ? first.cols : first.rows, c0 = x ? cam0->width : cam0->height;
      const double pi = x ? other.cols : other.rows, ci = x ? cam->width : cam->height;
      t << (x ? "x" : "y") << " scaling factor of base image=(" << p0 << "-1)/(" << c0
        << "-1)=" << (x ? f.x_scales[0] : f.y_scales[0]) << " but image " << st.image << " scale factor=(" << pi
        << "-1)/(" << ci << "-1)=" << (x ? f.x_scales[st.image] : f.y_scales[st.image]);
      break;
    }
    case input_fault::none: break;
  }
  return t.str();
}

// ---------------------------------------------------------------- samples

// Row of the colour matrix (and index of the image) of a camera's frame slot.
template <class F>
std::size_t row_of(const F& f, unsigned int cam, int frame) {
  return static_cast<std::size_t>(static_cast<long long>(frame) +
                                  static_cast<long long>(cam) * static_cast<long long>(f.frames_per_cam));
}

// The projection of the scored particle in image r, range-checked: an image
// beyond the list, a particle beyond the table or a particle with fewer
// projections than images raises std::out_of_range.
template <class F>
const std::pair<double, double>& projection_in(const F& f, const std::vector<cv::Mat>* images, std::size_t r) {
  if (images == nullptr || r >= images->size())
    throw std::out_of_range("read_colours() : image index beyond the image list");
  if (f.projections == nullptr) throw std::out_of_range("read_colours() : no particle projections were handed over");
  return f.projections->at(static_cast<std::size_t>(f.particle_index)).at(r);
}

// All channels of pixel (x, y), already known to be inside, read with the
// element type the depth names. Depths and channel counts that the typed reader
// refuses go through it, so they raise its errors.
inline void read_pixel(const cv::Mat& img, int x, int y, int n, double* out) {
  const int channels = img.channels();
  if (channels <= 4) {
    const uchar* p = img.data + static_cast<std::ptrdiff_t>(y) * img.step[0];
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * channels;
    switch (img.depth()) {
      case CV_8U:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const unsigned char*>(p)[at + c];
        return;
      case CV_8S:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const signed char*>(p)[at + c];
        return;
      case CV_16U:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const unsigned short*>(p)[at + c];
        return;
      case CV_16S:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const short*>(p)[at + c];
        return;
      case CV_32S:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const int*>(p)[at + c];
        return;
      case CV_32F:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const float*>(p)[at + c];
        return;
      case CV_64F:
        for (int c = 0; c < n; ++c) out[c] = reinterpret_cast<const double*>(p)[at + c];
        return;
      default: break;
    }
  }
  for (int c = 0; c < n; ++c) out[c] = get_pix(img, x, y, c);
}

enum class sample_fault { none, outside, channels };

struct sample_status {
  sample_fault fault = sample_fault::none;
  int count = 0;
  std::size_t row = 0;
};

// The colour rule of the brightness-consistency family, for image r at
// projection p into `row` (room for `cols` values): every channel at the
// particle's scaled projection. Inside means 0 <= x <= cols - 1 and 0 <= y <=
// rows - 1; outside with the not-visible marker leaves -1.0, any other outside
// position is a fault. An image with more channels than the matrix has columns
// is refused before anything is written.
template <class F>
sample_status sample_at(const F& f, const std::pair<double, double>& p, const cv::Mat& img, double* row,
                        unsigned int cols, std::size_t r) {
  sample_status st;
  st.row = r;
  const int n = img.channels();
  if (static_cast<unsigned int>(n) > cols) {
    st.fault = sample_fault::channels;
    return st;
  }
  const double x = p.first * f.x_scales.at(r);
  const double y = p.second * f.y_scales.at(r);
  if (y >= 0 && y <= img.rows - 1 && x >= 0 && x <= img.cols - 1) {
    if (f.interpolate_pixels) {
      for (int c = 0; c < n; ++c) row[c] = interp_pix(img, x, y, c);
    } else {
      // x, y >= 0: truncation rounds half up.
      read_pixel(img, static_cast<int>(x + 0.5), static_cast<int>(y + 0.5), n, row);
    }
    st.count = n;
    return st;
  }
  if (p.first == unsampled) {
    for (int c = 0; c < n; ++c) row[c] = unsampled;
    return st;
  }
  st.fault = sample_fault::outside;
  return st;
}

// The colour rule for a camera's frame slot into its row of `colours`.
template <class F>
sample_status sample_row(const F& f, matrix<double>& colours, const std::vector<cv::Mat>* images, unsigned int cam,
                         int frame) {
  const std::size_t r = row_of(f, cam, frame);
  const std::pair<double, double>& p = projection_in(f, images, r);
  double* row = colours[static_cast<unsigned int>(r)];
  return sample_at(f, p, (*images)[r], row, colours.cols(), r);
}

template <class F>
std::string sample_text(const F& f, const char* cls, const sample_status& st, const std::vector<cv::Mat>* images,
                        const matrix<double>& colours) {
  std::ostringstream t;
  const cv::Mat& img = (*images)[st.row];
  t << cls << "::read_colours() : ";
  if (st.fault == sample_fault::channels) {
    t << "image " << st.row << " has " << img.channels() << " channels, but the colour matrix holds "
      << colours.cols() << " (the channel count of image 0)";
    return t.str();
  }
  const std::pair<double, double>& p = (*f.projections)[static_cast<std::size_t>(f.particle_index)][st.row];
  const double sx = f.x_scales[st.row], sy = f.y_scales[st.row];
  t << "particle " << f.particle_index << " projected to " << p.first << "," << p.second << " which was scaled by "
    << sx << "," << sy << " to " << p.first * sx << "," << p.second * sy << " which was out of image bounds "
    << img.cols << "," << img.rows;
  return t.str();
}

// Sizes the scratch matrix to rows x cols (allocating only on a change of
// shape) and presets every element to the not-sampled marker.
inline void preset(matrix<double>& m, unsigned int rows, unsigned int cols) {
  if (m.rows() != rows || m.cols() != cols) m.set_size(static_cast<int>(rows), static_cast<int>(cols));
  if (rows == 0 || cols == 0) return;
  double* first = m[0];
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  for (std::size_t i = 0; i < n; ++i) first[i] = unsampled;
}

// The frame slots an estimate reads: slot 0 of every camera; when stage is not
// 0, slot 1 unless forward_est, and slot 2 with either forward flag. Each slot
// is read by read(cam, frame). counts[l] sums what slot l returned.
template <class F, class Read>
void sample_slots_with(const F& f, int counts[3], Read read) {
  counts[0] = counts[1] = counts[2] = 0;
  const bool third = f.forward_and_back || f.forward_est;
  const unsigned int k_count = static_cast<unsigned int>(f.cameras.size());
  for (unsigned int k = 0; k < k_count; ++k) {
    counts[0] += read(k, 0);
    if (f.stage != 0) {
      if (!f.forward_est) counts[1] += read(k, 1);
      if (third) counts[2] += read(k, 2);
    }
  }
}

// The slots read through F's own read_colours.
template <class F>
void sample_slots(F& f, matrix<double>& colours, std::vector<cv::Mat>* images, int counts[3]) {
  sample_slots_with(f, counts, [&](unsigned int k, int frame) { return f.read_colours(colours, images, k, frame); });
}

// The slots of a scorer whose read_colours is the colour rule itself (sample_row
// plus its error), read here directly so the pixel reads inline into the
// estimate. `colours` is sized to cameras x frames_per_cam rows. A fault is left
// to F's read_colours, which meets it again and raises it with its own text.
template <class F>
void sample_slots_direct(F& f, matrix<double>& colours, std::vector<cv::Mat>* images, int counts[3]) {
  double* first = colours[0];
  const unsigned int cols = colours.cols();
  const std::vector<std::pair<double, double> >* seen_at =
      f.projections != nullptr ? &f.projections->at(static_cast<std::size_t>(f.particle_index)) : nullptr;
  sample_slots_with(f, counts, [&](unsigned int k, int frame) {
    const std::size_t r = row_of(f, k, frame);
    if (__builtin_expect(seen_at == nullptr || r >= images->size(), 0))
      return f.read_colours(colours, images, k, frame);
    const sample_status st = sample_at(f, seen_at->at(r), (*images)[r], first + r * cols, cols, r);
    if (__builtin_expect(st.fault != sample_fault::none, 0)) return f.read_colours(colours, images, k, frame);
    return st.count;
  });
}

// Column means over the valid elements, divided by `views` (0 views: 0.0). With
// an averages table the means are taken again over the normalised samples,
// occlusion-weighted (no weight at all: 0.0). Samples are normalised by entry
// [row], component [column] of the table everywhere.
template <class F>
void column_means(const F& f, const matrix<double>& colours, int views, double* means) {
  const unsigned int rows = colours.rows(), cols = colours.cols();
  if (rows == 0 || cols == 0) return;
  const double* m = colours[0];  // rows x cols, row after row
  for (unsigned int c = 0; c < cols; ++c) {
    double sum = 0.0;
    for (unsigned int r = 0; r < rows; ++r) {
      const double v = m[r * cols + c];
      if (v != unsampled) sum += v;
    }
    means[c] = views != 0 ? sum / views : 0.0;
  }
  if (f.averages == nullptr) return;
  for (unsigned int c = 0; c < cols; ++c) {
    double sum = 0.0, weights = 0.0;
    for (unsigned int r = 0; r < rows; ++r) {
      const double v = m[r * cols + c];
      if (v == unsampled) continue;
      double t = f.normalise_val(v, static_cast<int>(r), static_cast<int>(c));
      weights += f.apply_occlusions(t, static_cast<int>(c), static_cast<int>(r));
      sum += t;
    }
    means[c] = weights != 0.0 ? sum / weights : 0.0;
  }
}

// Occlusion-weighted root-mean-square spread about the means: S / W, divided
// once more by the sum of squared weights when a table is stored. No weight (no
// valid element, or every weight 0) gives 0.0.
template <class F>
double rms_spread(const F& f, const matrix<double>& colours, const double* means) {
  const unsigned int rows = colours.rows(), cols = colours.cols();
  double s = 0.0, w_sum = 0.0, q = 0.0;
  const double* m = rows != 0 && cols != 0 ? colours[0] : nullptr;
  if (f.averages == nullptr && f.occlusions == nullptr) {
    // Every weight 1, nothing to normalise: the same sums without the lookups.
    for (unsigned int r = 0; r < rows; ++r) {
      const double* row = m + static_cast<std::size_t>(r) * cols;
      for (unsigned int c = 0; c < cols; ++c) {
        if (row[c] == unsampled) continue;
        s += (row[c] - means[c]) * (row[c] - means[c]);
        w_sum += 1.0;
      }
    }
    return w_sum == 0.0 ? 0.0 : std::sqrt(s / w_sum);
  }
  for (unsigned int r = 0; r < rows; ++r) {
    const double* row = m + static_cast<std::size_t>(r) * cols;
    for (unsigned int c = 0; c < cols; ++c) {
      if (row[c] == unsampled) continue;
      const double t = f.normalise_val(row[c], static_cast<int>(r), static_cast<int>(c));
      double d = (t - means[c]) * (t - means[c]);
      const double w = f.apply_occlusions(d, static_cast<int>(c), static_cast<int>(r));
      s += d;
      w_sum += w;
      q += w * w;
    }
  }
  if (w_sum == 0.0) return 0.0;
  double v = s / w_sum;
  if (f.occlusions != nullptr) {
    if (q == 0.0) return 0.0;
    v /= q;
  }
  return std::sqrt(v);
}

// Occlusion-weighted mean absolute deviation about the means; no weight gives 0.0.
template <class F>
double mean_abs_spread(const F& f, const matrix<double>& colours, const double* means) {
  const unsigned int rows = colours.rows(), cols = colours.cols();
  double s = 0.0, w_sum = 0.0;
  const double* m = rows != 0 && cols != 0 ? colours[0] : nullptr;
  for (unsigned int r = 0; r < rows; ++r) {
    const double* row = m + static_cast<std::size_t>(r) * cols;
    for (unsigned int c = 0; c < cols; ++c) {
      if (row[c] == unsampled) continue;
      const double t = f.normalise_val(row[c], static_cast<int>(r), static_cast<int>(c));
      double d = std::fabs(t - means[c]);
      w_sum += f.apply_occlusions(d, static_cast<int>(c), static_cast<int>(r));
      s += d;
    }
  }
  return w_sum != 0.0 ? s / w_sum : 0.0;
}

// Writes rows 0 .. rows-1 of the colour matrix (or zeros when `colours` is
// null) into the scored particle's entry of g_particle_colours. What the caller
// did not size (no entry for the particle, fewer points than rows) is skipped.
template <class F>
void publish_colours(const F& f, const matrix<double>* colours, unsigned int rows) {
  if (f.particle_index < 0 || static_cast<std::size_t>(f.particle_index) >= g_particle_colours.size()) return;
  std::vector<Three_d_point>& points = g_particle_colours[static_cast<std::size_t>(f.particle_index)];
  const std::size_t n = points.size() < rows ? points.size() : rows;
  for (std::size_t r = 0; r < n; ++r) {
    Three_d_point& p = points[r];
    const double* row = colours ? (*colours)[static_cast<unsigned int>(r)] : nullptr;
    p.x = row ? row[0] : 0.0;
    p.y = row ? row[1] : 0.0;
    p.z = row ? row[2] : 0.0;
  }
}

// The two spreads of the colour scorers.
enum class spread_kind { rms, mean_abs };

// The type every image of the list shares, -1 when they differ.
inline int shared_type(const std::vector<cv::Mat>& images) {
  const int type = images[0].type();
  for (const cv::Mat& m : images)
    if (m.type() != type) return -1;
  return type;
}

// The most image rows the one-pass estimate keeps on the stack.
constexpr std::size_t plain_rows = 12;

// The estimate of the colour scorers in one pass over locals, for the inputs
// most calls have: every image N channels of 8 bits, nearest-pixel sampling, no
// occlusion or averages table, nothing to publish, at most plain_rows images.
// Samples, counts, visibility, means and spread are those of the general path
// below, summed in its order (a row is sampled in all channels or in none, and
// an 8-bit value is never the marker, so skipping unread rows skips exactly the
// marked elements). Returns false, having decided nothing, when a table or a
// projection is out of range or a position is outside its image without the
// marker: the general path then meets the same case and raises its error.
template <int N, spread_kind kind, class F>
bool plain_estimate(const F& f, const std::vector<cv::Mat>& images, bool test_visibility, double& result,
                    bool& seen) {
  const std::size_t fpc = static_cast<std::size_t>(f.frames_per_cam);
  const std::size_t k_count = f.cameras.size();
  const std::size_t rows = k_count * fpc;
  if (rows > plain_rows || f.projections == nullptr ||
      static_cast<std::size_t>(f.particle_index) >= f.projections->size())
    return false;
  const std::vector<std::pair<double, double> >& at = (*f.projections)[static_cast<std::size_t>(f.particle_index)];
  if (at.size() < rows || f.x_scales.size() < rows || f.y_scales.size() < rows) return false;
  const double* xs = f.x_scales.data();
  const double* ys = f.y_scales.data();
  const cv::Mat* img = images.data();
  double v[plain_rows * N];
  std::size_t read_rows[plain_rows];
  std::size_t read_count = 0;
  // 1: read, 0: not visible, -1: left to the general path.
  auto read = [&](std::size_t r) -> int {
    const double x = at[r].first * xs[r], y = at[r].second * ys[r];
    const cv::Mat& im = img[r];
    if (y >= 0 && y <= im.rows - 1 && x >= 0 && x <= im.cols - 1) {
      const unsigned char* px = im.data + static_cast<std::ptrdiff_t>(static_cast<int>(y + 0.5)) * im.step[0] +
                                static_cast<std::ptrdiff_t>(static_cast<int>(x + 0.5)) * N;
      double* out = v + r * N;
      for (int c = 0; c < N; ++c) out[c] = px[c];
      return 1;
    }
    return at[r].first == unsampled ? 0 : -1;
  };
  bool row_read[plain_rows] = {};
  int seen_in[3] = {0, 0, 0};
  const bool third = f.forward_and_back || f.forward_est;
  for (std::size_t k = 0; k < k_count; ++k) {
    const std::size_t r = k * fpc;
    for (int slot = 0; slot < 3; ++slot) {
      if (slot > 0 && (f.stage == 0 || (slot == 1 && f.forward_est) || (slot == 2 && !third))) continue;
      const int got = read(r + static_cast<std::size_t>(slot));
      if (got < 0) return false;
      seen_in[slot] += got;
      row_read[r + static_cast<std::size_t>(slot)] = got != 0;
    }
  }
  for (std::size_t r = 0; r < rows; ++r)
    if (row_read[r]) read_rows[read_count++] = r;
  seen = true;
  if (test_visibility) {
    const int k = static_cast<int>(k_count);
    if (seen_in[0] < k || (f.stage != 0 && ((seen_in[1] < k && !f.forward_est) || (seen_in[2] < k && third)))) {
      seen = false;
      result = 0.0;
      return true;
    }
  }
  const int views = seen_in[0] + seen_in[1] + seen_in[2];
  double means[N];
  for (int c = 0; c < N; ++c) {
    double sum = 0.0;
    for (std::size_t i = 0; i < read_count; ++i) sum += v[read_rows[i] * N + c];
    means[c] = views != 0 ? sum / views : 0.0;
  }
  double sum = 0.0, weights = 0.0;
  for (std::size_t i = 0; i < read_count; ++i) {
    const double* row = v + read_rows[i] * N;
    for (int c = 0; c < N; ++c) {
      const double d = row[c] - means[c];
      sum += kind == spread_kind::rms ? d * d : std::fabs(d);
      weights += 1.0;
    }
  }
  if (kind == spread_kind::rms)
    result = weights == 0.0 ? 0.0 : root_of(sum / weights);
  else
    result = weights != 0.0 ? sum / weights : 0.0;
  return true;
}

// The commonest call in straight-line code: two cameras of two frames with the
// motion slots read, N-channel 8-bit images of the sizes of the last call,
// nearest sampling, no tables, nothing to publish, and the particle inside every
// image. The stack is only read until all of that is known; then its three
// entries are taken as handle_inputs takes them, and the result is that of
// plain_estimate. False, with nothing taken or changed, for any other call.
template <int N, spread_kind kind, class F>
__attribute__((always_inline)) inline bool four_views(F& f, std::vector<void*>& stack, double& result) {
  const std::size_t size = stack.size();
  auto* list = static_cast<std::vector<cv::Mat>*>(stack[size - 1]);
  const int* index = static_cast<const int*>(stack[size - 2]);
  auto* table = static_cast<projection_table*>(stack[size - 3]);
  if (list == nullptr || index == nullptr || table == nullptr || list->size() != 4 || table->empty() ||
      (*table)[0].size() != 4 || static_cast<std::size_t>(*index) >= table->size())
    return false;
  const std::vector<std::pair<double, double> >& at = (*table)[static_cast<std::size_t>(*index)];
  const cv::Mat* img = list->data();
  if (at.size() < 4 || !same_sizes(f, img, 4)) return false;
  const double* xs = f.x_scales.data();
  const double* ys = f.y_scales.data();
  const unsigned char* px[4];
  for (int r = 0; r < 4; ++r) {
    const cv::Mat& im = img[r];
    const double x = at[r].first * xs[r], y = at[r].second * ys[r];
    if (im.type() != CV_MAKETYPE(CV_8U, N) || !(y >= 0 && y <= im.rows - 1 && x >= 0 && x <= im.cols - 1))
      return false;
    px[r] = im.data + static_cast<std::ptrdiff_t>(static_cast<int>(y + 0.5)) * im.step[0] +
            static_cast<std::ptrdiff_t>(static_cast<int>(x + 0.5)) * N;
  }
  double v[4 * N];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < N; ++c) v[r * N + c] = px[r][c];
  double means[N];
  for (int c = 0; c < N; ++c) {
    double sum = 0.0;
    for (int r = 0; r < 4; ++r) sum += v[r * N + c];
    means[c] = sum / 4;
  }
  double sum = 0.0, weights = 0.0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < N; ++c) {
      const double d = v[r * N + c] - means[c];
      sum += kind == spread_kind::rms ? d * d : std::fabs(d);
      weights += 1.0;
    }
  result = kind == spread_kind::rms ? root_of(sum / weights) : sum / weights;
  f.particle_index = *index;
  f.projections = table;
  stack.resize(size - 3);
  return true;
}

// The estimate of the colour scorers. Samples the slots, tests visibility when
// asked (a required slot seen by fewer than every camera: `seen` false, result
// 0.0), publishes the colours when asked and the scorer favours skin colour on
// three channels, and returns the spread of the kind asked about the means.
// F's read_colours must be the colour rule (sample_slots_direct).
template <spread_kind kind, class F>
__attribute__((noinline)) double colour_spread_general(F& f, void* inputs, bool test_visibility, bool publish,
                                                       bool& seen) {
  std::vector<cv::Mat>* images = nullptr;
  if (!pop_known_inputs(f, inputs, images)) f.handle_inputs(inputs, images);
  const int n = (*images)[0].channels();
  const bool skin = publish && f.favour_skin_colour && n == 3;
  if (!skin && !f.interpolate_pixels && f.averages == nullptr && f.occlusions == nullptr) {
    const int type = shared_type(*images);
    double result = 0.0;
    if (type == CV_8UC3 && plain_estimate<3, kind>(f, *images, test_visibility, result, seen)) return result;
    if (type == CV_8UC1 && plain_estimate<1, kind>(f, *images, test_visibility, result, seen)) return result;
  }
  const unsigned int k_count = static_cast<unsigned int>(f.cameras.size());
  const unsigned int rows = k_count * static_cast<unsigned int>(f.frames_per_cam);
  matrix<double>& colours = f.colour_scratch;
  preset(colours, rows, static_cast<unsigned int>(n));
  int s[3];
  sample_slots_direct(f, colours, images, s);
  const int m0 = s[0] / n, m1 = s[1] / n, m2 = s[2] / n;
  seen = true;
  if (test_visibility) {
    const int k = static_cast<int>(k_count);
    const bool third = f.forward_and_back || f.forward_est;
    if (m0 < k || (f.stage != 0 && ((m1 < k && !f.forward_est) || (m2 < k && third)))) {
      seen = false;
      if (skin) publish_colours(f, nullptr, rows);
      return 0.0;
    }
  }
  if (skin) publish_colours(f, &colours, rows);
  f.mean_scratch.resize(static_cast<std::size_t>(n));
  double* means = f.mean_scratch.data();
  column_means(f, colours, m0 + m1 + m2, means);
  return kind == spread_kind::rms ? rms_spread(f, colours, means) : mean_abs_spread(f, colours, means);
}

// colour_spread_general behind the straight-line path of four_views, which
// stays in the estimate while the general path keeps out of its way.
template <spread_kind kind, class F>
__attribute__((always_inline)) inline double colour_spread(F& f, void* inputs, bool test_visibility, bool publish,
                                                           bool& seen) {
  if (inputs != nullptr && !f.interpolate_pixels && f.averages == nullptr && f.occlusions == nullptr &&
      !(publish && f.favour_skin_colour) && f.cameras.size() == 2 && f.frames_per_cam == 2 && f.stage != 0 &&
      !f.forward_est && !f.forward_and_back) {
    std::vector<void*>& stack = *static_cast<std::vector<void*>*>(inputs);
    double result = 0.0;
    seen = true;
    if (stack.size() >= 3 && (four_views<3, kind>(f, stack, result) || four_views<1, kind>(f, stack, result)))
      return result;
  }
  return colour_spread_general<kind>(f, inputs, test_visibility, publish, seen);
}

}  // namespace bc_detail
}  // namespace zv

#endif
