#include "zv_smoothing/kernel_filter.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

#include <math.h>

#include <climits>
#include <cmath>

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

// result += v * k, element e being float(double(v[e]) * k) added in float.
inline void add_weighted(std::vector<float>& result, const std::vector<float>& v, double k) {
  if (__builtin_expect(v.size() != result.size(), 0)) {
    result += v * k;  // raises the vector sum's length error
    return;
  }
  float* r = result.data();
  const float* s = v.data();
  const std::size_t n = result.size();
  for (std::size_t e = 0; e < n; ++e) r[e] += static_cast<float>(static_cast<double>(s[e]) * k);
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
  const int h = kernel_width / 2;
  const int n0 = kernel_sizes[0];
  const double* k = &kernel.at(0);
  std::vector<float> result;
  for (int i = 0; i < n0; ++i) {
    const std::vector<float>& v = t.at(offset(x, i - h));
    if (i == 0) result.assign(v.size(), 0.0f);
    add_weighted(result, v, k[i]);
  }
  return result;
}

const std::vector<float> Kernel_filter::filter(const tensor<std::vector<float> >& t, const int& x,
                                               const int& y) const {
  if (kernel_sizes.size() != 2)
    ZV_RAISE("Kernel_filter::filter(2d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  const int h = kernel_width / 2;
  const int n0 = kernel_sizes[0], n1 = kernel_sizes[1];
  const double* k = &kernel.at(0, 0);
  std::vector<float> result;
  for (int i = 0; i < n0; ++i) {
    const int xi = offset(x, i - h);
    for (int j = 0; j < n1; ++j) {
      const std::vector<float>& v = t.at(xi, offset(y, j - h));
      if (i == 0 && j == 0) result.assign(v.size(), 0.0f);
      add_weighted(result, v, k[i * n1 + j]);
    }
  }
  return result;
}

const std::vector<float> Kernel_filter::filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                               const int& z) const {
  if (kernel_sizes.size() != 3)
    ZV_RAISE("Kernel_filter::filter(3d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  // A tensor of another dimension count gets the tensor's own index-length refusal.
  if (t.get_dimensions() != 3) (void)t.at(x, y, z);
  const int s0 = t.get_size(0), s1 = t.get_size(1), s2 = t.get_size(2);
  const int h = kernel_width / 2;
  const int n0 = kernel_sizes[0], n1 = kernel_sizes[1], n2 = kernel_sizes[2];
  const double* k = &kernel.at(0, 0, 0);
  std::vector<float> result;
  for (int i = 0; i < n0; ++i) {
    const int xi = clamp_into(offset(x, i - h), s0);
    for (int j = 0; j < n1; ++j) {
      const int yj = clamp_into(offset(y, j - h), s1);
      for (int l = 0; l < n2; ++l) {
        const std::vector<float>& v = t.at(xi, yj, clamp_into(offset(z, l - h), s2));
        if (i == 0 && j == 0 && l == 0) result.assign(v.size(), 0.0f);
        add_weighted(result, v, k[(i * n1 + j) * n2 + l]);
      }
    }
  }
  return result;
}

int Kernel_filter::width() { return kernel_width; }

float Kernel_filter::filter_grid_2d(const float* grid) const {
  if (kernel_sizes.size() != 2)
    ZV_RAISE("Kernel_filter::filter(2d) : called with a " << kernel_sizes.size() << " dimensional kernel.");
  const int n = kernel_sizes[0] * kernel_sizes[1];
  const double* k = &kernel.at(0, 0);
  float sum = 0.0f;
  for (int p = 0; p < n; ++p) sum += static_cast<float>(static_cast<double>(grid[p]) * k[p]);
  return sum;
}

}  // namespace zv
