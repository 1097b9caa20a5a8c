#include "zv_grouping/Mean_shift.h"

#include "zv_core/configuration.h"
#include "zv_core/std_vector_overloads.h"

#include <cmath>
#include <iostream>

namespace zv {
namespace {

// sqrt(sum over c < dims of ((x[c] - m[c]) / range[c])²). A coordinate equal in
// both adds 0 even where its range is 0 (0/0 would make the sample belong
// nowhere); unequal values over a zero range are infinitely far apart.
double normalised_distance(const double* x, const double* m, const double* range, std::size_t dims) {
  double sum = 0;
  for (std::size_t c = 0; c < dims; ++c) {
    const double diff = x[c] - m[c];
    if (diff == 0) continue;
    const double scaled = diff / range[c];
    sum += scaled * scaled;
  }
  return std::sqrt(sum);
}

// The smallest t with sqrt(t) >= radius. Since sqrt is monotonic, a squared
// normalised distance s lies inside the window (sqrt(s) < radius) exactly when
// s < t, and a partial sum of the squares that reaches t already rules the
// sample out: the remaining coordinates can only add to it.
double squared_limit(double radius) {
  double t = radius * radius;
  while (t > 0 && std::sqrt(std::nextafter(t, 0.0)) >= radius) t = std::nextafter(t, 0.0);
  while (std::sqrt(t) < radius) t = std::nextafter(t, INFINITY);
  return t;
}

// Whether the sample lies strictly inside the window: normalised_distance(...)
// < radius, decided without the root and mostly without every coordinate.
bool inside_window(const double* x, const double* m, const double* range, std::size_t dims, double limit) {
  double sum = 0;
  for (std::size_t c = 0; c < dims; ++c) {
    const double diff = x[c] - m[c];
    if (diff == 0) continue;
    const double scaled = diff / range[c];
    sum += scaled * scaled;
    if (sum >= limit) return false;
  }
  return sum < limit;
}

}  // namespace

Mean_shift::Mean_shift() : max_iterations(10000) {
  empty_clusters_at_boundary = false;
  normalisers.assign(6, 1.0);
}

Mean_shift::Mean_shift(configuration& cfg) : Mean_shift() { init(cfg); }

void Mean_shift::init(configuration& cfg) { Cluster_interface::init(cfg); }

void Mean_shift::cluster(const sample_list& samples, sample_list& centres, int k, int dims) {
  internal_cluster(samples, centres, k, dims);
}

void Mean_shift::cluster(const sample_list& samples, sample_list& centres, int k, int dims) const {
  internal_cluster(samples, centres, k, dims);
}

void Mean_shift::internal_cluster(const sample_list& samples, sample_list& centres, int k, int dims_asked) const {
  const std::size_t n = samples.size();
  if (n == 0) return;
  const std::size_t D = samples[0].size();
  const char* caller = "Mean_shift::internal_cluster()";
  const std::size_t dims = static_cast<std::size_t>(check_dims(dims_asked, D, caller));
  check_samples(samples, caller);
  const std::size_t windows_count = k > 0 ? static_cast<std::size_t>(k) : 0;

  sample_list windows;
  if (centres.size() == windows_count) {
    check_centres(centres, D, caller);
    windows = centres;
  } else {
    windows.resize(windows_count);
    initialise_clusters(samples, windows);
  }
  centres.clear();

  std::vector<double> range = normalisers;
  if (range.size() != D) {
    std::cerr << "Warning: Mean_shift::internal_cluster() is padding dimension normalisers with 1s. Only "
              << range.size() << " are specified, but data has " << D << " dims" << std::endl;
    range.resize(D, 1.0);
  }
  const double radius = std::sqrt(static_cast<double>(dims) * (0.05 * 0.05));
  const double limit = squared_limit(radius);

  std::vector<std::vector<int>> members(windows_count);
  std::vector<std::vector<double>> weights(windows_count);
  sample_list first(windows_count, std::vector<double>(D, 0.0));   // coordinates below dims
  sample_list second(windows_count, std::vector<double>(D, 0.0));  // coordinates from dims on
  for (int i = 0;; ++i) {
    std::cout << "iteration " << i << " centres : " << std::endl;
    std::cout << windows << std::endl;

    for (std::vector<int>& list : members) list.clear();
    for (std::size_t s = 0; s < n; ++s) {
      const double* x = samples[s].data();
      for (std::size_t w = 0; w < windows_count; ++w)
        if (inside_window(x, windows[w].data(), range.data(), dims, limit))
          members[w].push_back(static_cast<int>(s));
    }
    correct_empty_clusters(samples, windows, members, static_cast<int>(dims));

    for (std::size_t w = 0; w < windows_count; ++w) {
      weights[w].resize(members[w].size());
      for (std::size_t m = 0; m < members[w].size(); ++m) {
        const double e = normalised_distance(samples[static_cast<std::size_t>(members[w][m])].data(),
                                             windows[w].data(), range.data(), dims);
        weights[w][m] = std::exp(-e * e);
      }
    }

    for (std::size_t w = 0; w < windows_count; ++w) {
      std::cout << "cluster " << w << " has " << members[w].size() << " elements." << std::endl;
      std::fill(first[w].begin(), first[w].end(), 0.0);
      std::fill(second[w].begin(), second[w].end(), 0.0);
      double total = 0;
      for (double weight : weights[w]) total += weight;
      // No members, or members all so far away that their weights vanish: the
      // mean is undefined, so the window stays where it is.
      if (members[w].empty() || !(total > 0)) {
        first[w] = windows[w];
        continue;
      }
      for (std::size_t c = 0; c < D; ++c) {
        double sum = 0;
        for (std::size_t m = 0; m < members[w].size(); ++m)
          sum += samples[static_cast<std::size_t>(members[w][m])][c] * weights[w][m];
        std::cout << "dim " << c << ". sum=" << sum << std::endl;
        (c < dims ? first : second)[w][c] = sum / total;
      }
    }

    bool converged = true;
    for (std::size_t w = 0; w < windows_count && converged; ++w)
      for (std::size_t c = 0; c < dims && converged; ++c)
        converged = std::fabs(windows[w][c] - first[w][c]) <= 1e-4;
    const bool capped = !converged && i + 1 >= max_iterations;
    if (capped)
      std::cerr << "Warning: Mean_shift::internal_cluster() : the windows still moved after " << i + 1
                << " iterations; returning them as they are" << std::endl;
    if (converged || capped) {
      for (std::size_t w = 0; w < windows_count; ++w) {
        std::vector<double> centre(windows[w].begin(), windows[w].begin() + static_cast<std::ptrdiff_t>(dims));
        centre.insert(centre.end(), second[w].begin() + static_cast<std::ptrdiff_t>(dims), second[w].end());
        centres.push_back(std::move(centre));
      }
      return;
    }
    windows.swap(first);
  }
}

}  // namespace zv
