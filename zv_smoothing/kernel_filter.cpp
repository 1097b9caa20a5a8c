#include "zv_smoothing/kernel_filter.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

#include <math.h>

#include <climits>
#include <cmath>
#include <utility>

namespace zv {

namespace {

// x + d without overflow: a position beyond the int range is refused by the
// tensor anyway, so it saturates there instead of wrapping.
inline int offset(int x, int d) {
  int shifted;
  if (__builtin_add_overflow(x, d, &shifted)) return d > 0 ? INT_MAX : INT_MIN;
  return shifted;
}

inline int clamp_into(int c, int size) {
  // Raised first, then lowered: a dimension of size 0 gives -1, which the
  // tensor refuses.
  if (c < 0) c = 0;
  if (c > size - 1) c = size - 1;
  return c;
}

// The kernel-weighted sum of a window, neighbour by neighbour in the filter's
// order: element e gains float(double(v[e]) * k) in float. The result takes the
// first neighbour's length; a neighbour of another length raises the vector
// sum's length error. One-float vectors (the common case) are summed in a
// register rather than through the result's memory.
class window_sum {
 public:
  __attribute__((always_inline)) void start(const std::vector<float>& first) {
    result_.assign(first.size(), 0.0f);
    one_ = first.size() == 1;
  }
  __attribute__((always_inline)) void add(const std::vector<float>& v, double k) {
    if (__builtin_expect(one_, 1)) {
      if (__builtin_expect(v.size() != 1, 0)) result_ += v * k;  // raises the length error
      scalar_ += static_cast<float>(static_cast<double>(v[0]) * k);
      return;
    }
    if (__builtin_expect(v.size() != result_.size(), 0)) {
      result_ += v * k;  // raises the length error
      return;
    }
    float* r = result_.data();
    const float* s = v.data();
    const std::size_t n = result_.size();
    for (std::size_t e = 0; e < n; ++e) r[e] += static_cast<float>(static_cast<double>(s[e]) * k);
  }
  std::vector<float> finish() {
    if (one_) result_[0] = scalar_;
    return std::move(result_);
  }

 private:
  std::vector<float> result_;
  float scalar_ = 0.0f;
  bool one_ = false;
};

// Whether [c - h, c + h] lies inside [0, size).
inline bool window_inside(int c, int h, int size) { return c >= h && c < size - h; }

template <int N>
inline float grid_sum(const float* grid, const double* k) {
  float sum = 0.0f;
  for (int p = 0; p < N; ++p) sum += static_cast<float>(static_cast<double>(grid[p]) * k[p]);
  return sum;
}

}  // namespace

int estimate_kernel_dimensions(std::size_t n, int w) {
  const float q = log10f(static_cast<float>(n)) / log10f(static_cast<float>(w)) + 0.5f;
  if (!std::isfinite(q)) return 0;
  if (q >= 1e9f) return 1000000000;  // far beyond any accepted count; keeps the conversion defined
  if (q <= -1e9f) return -1000000000;
  return static_cast<int>(q);
}

Kernel_filter::Kernel_filter() : kernel_width(0) {}

Kernel_filter::Kernel_filter(configuration& cfg) : Kernel_filter() { init(cfg); }

Kernel_filter::~Kernel_filter() {}

void Kernel_filter::init(configuration& cfg) {
  kernel_sizes.clear();
  kernel.set_size(std::vector<int>());
  cfg.get_copy("kernel_width", kernel_width);
  const int w = kernel_width;
  // The remainder keeps the dividend's sign, so negative widths fail as well.
  if (w % 2 != 1)
    ZV_RAISE("Kernel_filter::init() : gaussian_kernel_width loaded from config file was "
             << w << " it should be an odd number.");
  std::vector<float>* values = nullptr;  // the configuration's own list; null while unset
  cfg.get_copy("kernel_vals", values);
  const std::size_t n = values == nullptr ? 0 : values->size();
  const int d = estimate_kernel_dimensions(n, w);
  if (d < 1 || d > 10000)
    ZV_RAISE("Kernel_filter::init() : kernel_vals in config file had "
             << n << " elements. kernel_width was specified as " << w << " leading to an estimated " << d
             << " dimensions.");
  const std::vector<int> sizes(static_cast<std::size_t>(d), w);
  tensor<double> built(sizes);
  const long long total = static_cast<long long>(built.get_max_index()) + 1;
  if (total != static_cast<long long>(n))
    ZV_RAISE("Kernel_filter::init() : kernel_vals in config file had "
             << n << " elements. kernel_width was specified as " << w << " leading to an estimated " << d
             << " dimensions, which gave a total of " << total << " kernel elements");
  for (std::size_t p = 0; p < n; ++p) built[static_cast<int>(p)] = static_cast<double>((*values)[p]);
  kernel = built;
  kernel_sizes = sizes;
}

void Kernel_filter::filter(cv::Mat&) { ZV_RAISE("Kernel_filter::filter(cv::Mat) : not implemented"); }

const std::vector<float> Kernel_filter::filter(const tensor<std::vector<float> >& t, const int& x) const {
  if (kernel_sizes.size() != 1)
    ZV_RAISE("Kernel_filter::filter(1d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  const int w = kernel_width, h = w / 2;
  const double* k = &kernel.at(0);
  window_sum sum;
  if (t.get_dimensions() == 1 && window_inside(x, h, t.get_size(0))) {
    const std::vector<float>* v = &t.at(x - h);  // the window is one run of the buffer
    sum.start(v[0]);
    for (int i = 0; i < w; ++i) sum.add(v[i], k[i]);
    return sum.finish();
  }
  // Near a border: every neighbour read is tested, so the first one outside
  // raises the tensor's error.
  for (int i = 0; i < w; ++i) {
    const std::vector<float>& v = t.at(offset(x, i - h));
    if (i == 0) sum.start(v);
    sum.add(v, k[i]);
  }
  return sum.finish();
}

const std::vector<float> Kernel_filter::filter(const tensor<std::vector<float> >& t, const int& x, const int& y) const {
  if (kernel_sizes.size() != 2)
    ZV_RAISE("Kernel_filter::filter(2d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  const int w = kernel_width, h = w / 2;
  const double* k = &kernel.at(0, 0);
  window_sum sum;
  if (t.get_dimensions() == 2 && window_inside(x, h, t.get_size(0)) && window_inside(y, h, t.get_size(1))) {
    const std::vector<float>* corner = &t.at(x - h, y - h);
    const std::size_t stride = static_cast<std::size_t>(t.get_size(1));
    sum.start(corner[0]);
    for (int i = 0; i < w; ++i) {
      const std::vector<float>* row = corner + static_cast<std::size_t>(i) * stride;
      for (int j = 0; j < w; ++j) sum.add(row[j], k[i * w + j]);
    }
    return sum.finish();
  }
  for (int i = 0; i < w; ++i) {
    const int xi = offset(x, i - h);
    for (int j = 0; j < w; ++j) {
      const std::vector<float>& v = t.at(xi, offset(y, j - h));
      if (i == 0 && j == 0) sum.start(v);
      sum.add(v, k[i * w + j]);
    }
  }
  return sum.finish();
}

const std::vector<float> Kernel_filter::filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                               const int& z) const {
  if (kernel_sizes.size() != 3)
    ZV_RAISE("Kernel_filter::filter(3d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  // A tensor of another dimension count gets the tensor's own index-length refusal.
  if (t.get_dimensions() != 3) (void)t.at(x, y, z);
  const int s0 = t.get_size(0), s1 = t.get_size(1), s2 = t.get_size(2);
  const int w = kernel_width, h = w / 2;
  const double* k = &kernel.at(0, 0, 0);
  window_sum sum;
  if (window_inside(x, h, s0) && window_inside(y, h, s1) && window_inside(z, h, s2)) {
    // Inside, clamping changes nothing.
    const std::vector<float>* corner = &t.at(x - h, y - h, z - h);
    const std::size_t plane = static_cast<std::size_t>(s1) * static_cast<std::size_t>(s2);
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < w; ++j) {
        const std::vector<float>* run = corner + static_cast<std::size_t>(i) * plane + static_cast<std::size_t>(j) * s2;
        if (i == 0 && j == 0) sum.start(run[0]);
        for (int l = 0; l < w; ++l) sum.add(run[l], k[(i * w + j) * w + l]);
      }
    return sum.finish();
  }
  for (int i = 0; i < w; ++i) {
    const int xi = clamp_into(offset(x, i - h), s0);
    for (int j = 0; j < w; ++j) {
      const int yj = clamp_into(offset(y, j - h), s1);
      for (int l = 0; l < w; ++l) {
        const std::vector<float>& v = t.at(xi, yj, clamp_into(offset(z, l - h), s2));
        if (i == 0 && j == 0 && l == 0) sum.start(v);
        sum.add(v, k[(i * w + j) * w + l]);
      }
    }
  }
  return sum.finish();
}

int Kernel_filter::width() { return kernel_width; }

float Kernel_filter::filter_grid_2d(const float* grid) const {
  if (kernel_sizes.size() != 2)
    ZV_RAISE("Kernel_filter::filter(2d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  const int n = kernel_sizes[0] * kernel_sizes[1];
  const double* k = &kernel.at(0, 0);
  if (n == 9) return grid_sum<9>(grid, k);  // the derivative kernels of the fitness functions
  float sum = 0.0f;
  for (int p = 0; p < n; ++p) sum += static_cast<float>(static_cast<double>(grid[p]) * k[p]);
  return sum;
}

}  // namespace zv
