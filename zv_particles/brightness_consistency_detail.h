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

namespace bc_detail {

// An element that was not sampled, and the x of a projection not visible.
constexpr double unsampled = -1.0;
// A computed value equal to the marker is stored as this, so it still counts.
constexpr double marker_stand_in = -1.001;

inline double off_marker(double v) { return v == unsampled ? marker_stand_in : v; }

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
  f.x_scales.resize(count, 0.0);
  f.y_scales.resize(count, 0.0);
  const cv::Mat* img = images->data();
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
  return st;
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

// The colour rule of the brightness-consistency family: every channel of image
// r at the particle's scaled projection into row r. Inside means 0 <= x <=
// cols - 1 and 0 <= y <= rows - 1; outside with the not-visible marker leaves
// -1.0, any other outside position is a fault. An image with more channels than
// the matrix has columns is refused before anything is written.
template <class F>
sample_status sample_row(const F& f, matrix<double>& colours, const std::vector<cv::Mat>* images, unsigned int cam,
                         int frame) {
  sample_status st;
  const std::size_t r = row_of(f, cam, frame);
  st.row = r;
  const std::pair<double, double>& p = projection_in(f, images, r);
  const cv::Mat& img = (*images)[r];
  const int n = img.channels();
  double* row = colours[static_cast<unsigned int>(r)];
  if (static_cast<unsigned int>(n) > colours.cols()) {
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
// is read through F's own read_colours. counts[l] sums what slot l returned.
template <class F>
void sample_slots(F& f, matrix<double>& colours, std::vector<cv::Mat>* images, int counts[3]) {
  counts[0] = counts[1] = counts[2] = 0;
  const bool third = f.forward_and_back || f.forward_est;
  const unsigned int k_count = static_cast<unsigned int>(f.cameras.size());
  for (unsigned int k = 0; k < k_count; ++k) {
    counts[0] += f.read_colours(colours, images, k, 0);
    if (f.stage != 0) {
      if (!f.forward_est) counts[1] += f.read_colours(colours, images, k, 1);
      if (third) counts[2] += f.read_colours(colours, images, k, 2);
    }
  }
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

// The estimate of the colour scorers. Samples the slots, tests visibility when
// asked (a required slot seen by fewer than every camera: `seen` false, result
// 0.0), publishes the colours when asked and the scorer favours skin colour on
// three channels, and returns the spread that `spread` computes about the means.
template <class F, class Spread>
double colour_spread(F& f, void* inputs, bool test_visibility, bool publish, Spread spread, bool& seen) {
  std::vector<cv::Mat>* images = nullptr;
  f.handle_inputs(inputs, images);
  const int n = (*images)[0].channels();
  const unsigned int k_count = static_cast<unsigned int>(f.cameras.size());
  const unsigned int rows = k_count * static_cast<unsigned int>(f.frames_per_cam);
  matrix<double>& colours = f.colour_scratch;
  preset(colours, rows, static_cast<unsigned int>(n));
  int s[3];
  sample_slots(f, colours, images, s);
  const int m0 = s[0] / n, m1 = s[1] / n, m2 = s[2] / n;
  const bool skin = publish && f.favour_skin_colour && n == 3;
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
  return spread(colours, means);
}

}  // namespace bc_detail
}  // namespace zv

#endif
