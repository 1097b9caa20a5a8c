#include "zv_smoothing/gaussian_filter.h"

#include "zv_core/exception_l.h"

#include <math.h>

#include <sstream>

namespace zv {

namespace {

// Elements in index order, each widened to double and written in the stream's
// default format (six significant digits), joined by "|".
template <typename It>
std::string join_values(It begin, It end) {
  std::ostringstream text;
  for (It it = begin; it != end; ++it) {
    if (it != begin) text << '|';
    text << static_cast<double>(*it);
  }
  return text.str();
}

}  // namespace

Gaussian_filter::Gaussian_filter() : kernel_width(0) {}

Gaussian_filter::Gaussian_filter(configuration& cfg) : Gaussian_filter() { init(cfg); }

Gaussian_filter::~Gaussian_filter() {}

std::vector<std::string> Gaussian_filter::kernel_texts(int w) {
  // Every step in float, as the stored kernels were made.
  const float v = (static_cast<float>(w) / 6.0f) * (static_cast<float>(w) / 6.0f);
  const std::size_t n = static_cast<std::size_t>(w);
  std::vector<float> g(n);
  float s = 0.0f;
  for (int i = 0; i < w; ++i) {
    const float d = static_cast<float>(i - w / 2);
    g[static_cast<std::size_t>(i)] = expf(-(d * d) / (v + v)) / sqrtf(6.2831855f * v);
  }
  for (float value : g) s += value;
  for (float& value : g) value /= s;

  std::vector<float> g2(n * n);  // (i, j) at i * w + j
  float s2 = 0.0f;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) g2[i * n + j] = g[j] * g[i];
  for (float value : g2) s2 += value;
  for (float& value : g2) value /= s2;

  std::vector<float> g3(n * n * n);  // (i, j, k) at (i * w + j) * w + k
  float s3 = 0.0f;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t jk = 0; jk < n * n; ++jk) g3[i * n * n + jk] = g2[jk] * g[i];
  for (float value : g3) s3 += value;
  for (float& value : g3) value /= s3;

  return {join_values(g.begin(), g.end()), join_values(g2.begin(), g2.end()), join_values(g3.begin(), g3.end())};
}

void Gaussian_filter::init(configuration& cfg) {
  filter_1d = Kernel_filter();
  filter_2d = Kernel_filter();
  filter_3d = Kernel_filter();
  cfg.get_copy("kernel_width", kernel_width);
  const int w = kernel_width;
  if (w % 2 != 1)
    ZV_RAISE("Gaussian_filter::init() : gaussian_kernel_width loaded from config file was "
             << w << " it should be an odd number.");
  const std::vector<std::string> texts = kernel_texts(w);
  const std::string width_text = std::to_string(w);
  // One fresh configuration per kernel, all released when init ends (the 3-D
  // one first), also on a refusal.
  configuration config_1d, config_2d, config_3d;
  configuration* configs[3] = {&config_1d, &config_2d, &config_3d};
  Kernel_filter* filters[3] = {&filter_1d, &filter_2d, &filter_3d};
  for (int d = 0; d < 3; ++d) {
    configs[d]->set_param("kernel_width", width_text);
    configs[d]->set_param("kernel_vals", texts[static_cast<std::size_t>(d)]);
    filters[d]->init(*configs[d]);
  }
}

void Gaussian_filter::filter(cv::Mat&) { ZV_RAISE("Gaussian_filter::filter(cv::Mat) : not implemented"); }

const std::vector<float> Gaussian_filter::filter(const tensor<std::vector<float> >& t, const int& x) const {
  return filter_1d.filter(t, x);
}

const std::vector<float> Gaussian_filter::filter(const tensor<std::vector<float> >& t, const int& x,
                                                 const int& y) const {
  return filter_2d.filter(t, x, y);
}

const std::vector<float> Gaussian_filter::filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                                 const int& z) const {
  return filter_3d.filter(t, x, y, z);
}

int Gaussian_filter::width() { return kernel_width; }

}  // namespace zv
