#include "zv_grouping/kmeans_cluster.h"

#include "zv_core/Euclidean_distance_function.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_grouping/range_workers.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <typeinfo>

namespace zv {
namespace {

// The distance function's normaliser form, through its virtual slot.
struct configured_distance {
  const Distance_function<double>* function;
  const std::vector<double>* normalisers;
  double operator()(const std::vector<double>& a, const std::vector<double>& b) const {
    return function->distance(a, b, *normalisers);
  }
};

// The Euclidean normaliser form, sqrt(sum of ((a[i] - b[i]) n[i])²) over the
// first M coordinates, computed as euclidean_dist does (the same operations in
// the same order) for inputs already known to be long enough, so the loops over
// samples and centres make no call and test no sizes. M = 0: m coordinates.
template <std::size_t M>
struct scaled_euclidean {
  const double* normalisers;
  std::size_t m;

  std::size_t count() const { return M == 0 ? m : M; }
  double squared(const double* x, const double* y) const {
    double sum = 0;
    for (std::size_t i = 0; i < count(); ++i) {
      const double d = (x[i] - y[i]) * normalisers[i];
      sum += d * d;
    }
    return sum;
  }
  double operator()(const std::vector<double>& a, const std::vector<double>& b) const {
    return std::sqrt(squared(a.data(), b.data()));
  }
};

// Nearest centre, or 0 when none comes within 1e6; ties keep the earlier centre.
template <typename Distance>
int nearest_centre(const std::vector<double>& sample, const sample_list& centres, const Distance& distance) {
  double best = 1e6;
  int label = 0;
  const std::size_t k = centres.size();
  for (std::size_t j = 0; j < k; ++j) {
    const double d = distance(sample, centres[j]);
    if (d < best) {
      best = d;
      label = static_cast<int>(j);
    }
  }
  return label;
}

// The iterations of one call, over one distance.
template <typename Distance>
class kmeans_run {
 public:
  kmeans_run(const Kmeans_cluster& owner, const sample_list& samples, sample_list& current, int dims,
             const Distance& distance)
      : owner_(owner),
        samples_(samples),
        current_(current),
        n_(samples.size()),
        D_(samples[0].size()),
        k_(current.size()),
        dims_(static_cast<std::size_t>(dims)),
        distance_(distance),
        labels_(n_, 0),
        counts_(k_, 0),
        first_(k_, std::vector<double>(D_, 0.0)),
        second_(k_, std::vector<double>(D_, 0.0)) {}

  void iterate(sample_list& result) {
    range_workers workers(owner_.assignment_workers);
    // Each share also counts its labels, so the first repair pass need not. The
    // tables are padded past a cache line so that shares never write one line.
    std::vector<std::vector<int>> share_counts(static_cast<std::size_t>(workers.size()),
                                               std::vector<int>(k_ + 32, 0));
    auto assign = [this, &workers, &share_counts](int t) {
      std::size_t begin, end;
      split_remainder_last(n_, workers.size(), t, begin, end);
      std::vector<int>& counts = share_counts[static_cast<std::size_t>(t)];
      std::fill(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(k_), 0);
      for (std::size_t s = begin; s < end; ++s) {
        const int label = nearest_centre(samples_[s], current_, distance_);
        labels_[s] = label;
        ++counts[static_cast<std::size_t>(label)];
      }
    };
    for (int i = 0;; ++i) {
      std::cout << "iteration " << i << " centres : " << std::endl;
      std::cout << current_ << std::endl;
      workers.run(assign);
      if (n_ < k_)
        ZV_RAISE("kmeans_cluster::internal_cluster() : There are " << n_ << " datapoints, and " << k_
                                                                   << " cluster centres were requested from "
                                                                      "kmeans_cluster. This is impossible.");
      // A pass that moved nothing and kept no cluster by the boundary test leaves
      // the labels, and so the next pass's counts, as they were.
      std::fill(counts_.begin(), counts_.end(), 0);
      for (const std::vector<int>& counts : share_counts)
        for (std::size_t c = 0; c < k_; ++c) counts_[c] += counts[c];
      bool recount = false;
      for (int pass = 0; pass < 3; ++pass) recount = repair_pass(recount);
      update_means();
      bool converged = true;
      double change = 0;
      for (std::size_t c = 0; c < k_; ++c) {
        for (std::size_t j = 0; j < dims_; ++j) {
          const double moved = std::fabs(current_[c][j] - first_[c][j]);
          if (moved > 1e-4) {
            converged = false;
            change += moved;
          }
        }
      }
      change /= static_cast<double>(k_);
      const bool stop = converged || owner_.min_change > change || i >= owner_.max_iters;
      std::cout << "Iteration " << i << " of " << owner_.max_iters << " average cluster change=" << change
                << " (min change is " << owner_.min_change << ")" << std::endl;
      if (stop) {
        for (std::size_t c = 0; c < k_; ++c) {
          std::vector<double> centre(current_[c].begin(), current_[c].begin() + static_cast<std::ptrdiff_t>(dims_));
          centre.insert(centre.end(), second_[c].begin() + static_cast<std::ptrdiff_t>(dims_), second_[c].end());
          result.push_back(std::move(centre));
        }
        std::cout << "Kmeans_cluster::cluster() : returning" << std::endl;
        return;
      }
      current_.swap(first_);  // the next centres are 0 from dims on
    }
  }

 private:
  // One pass over the empty clusters, in ascending order, each repair finished
  // before the next begins; the counts are taken from the labels first unless
  // `recount` is false (they are then the previous pass's, still true). Returns
  // whether the next pass must recount.
  bool repair_pass(bool recount) {
    if (recount) {
      std::fill(counts_.begin(), counts_.end(), 0);
      for (std::size_t s = 0; s < n_; ++s) ++counts_[static_cast<std::size_t>(labels_[s])];
    }
    bool changed = false;
    if (owner_.boundary_test_on()) {
      for (std::size_t u = 0; u < k_; ++u) {
        if (counts_[u] != 0) continue;
        std::cout << "cluster " << u << " is empty, checking if it is at boundary " << std::endl;
        if (owner_.at_boundary(current_[u])) {
          std::cout << "it was at boundary, so leaving it" << std::endl;
          counts_[u] = 1;
          changed = true;
        }
      }
    }
    int repairs = 0;
    for (std::size_t u = 0; u < k_; ++u) {
      if (counts_[u] != 0) continue;
      // The repairs were once handed to a team of twelve threads; the numbering
      // of the progress line is kept.
      std::cout << "spawning thread " << repairs % 12 << " to fill cluster " << u << std::endl;
      ++repairs;
      double best = 1e7;
      std::size_t donor = 0;
      for (std::size_t s = 0; s < n_; ++s) {
        if (counts_[static_cast<std::size_t>(labels_[s])] <= 1) continue;
        const double d = distance_(samples_[s], current_[u]);
        if (d < best) {
          best = d;
          donor = s;
        }
      }
      if (std::fabs(best - 1e7) <= 1e-4) continue;
      --counts_[static_cast<std::size_t>(labels_[donor])];
      labels_[donor] = static_cast<int>(u);
      changed = true;
    }
    return changed;
  }

  void update_means() {
    std::fill(counts_.begin(), counts_.end(), 0);
    for (std::size_t c = 0; c < k_; ++c) {
      std::fill(first_[c].begin(), first_[c].end(), 0.0);
      std::fill(second_[c].begin(), second_[c].end(), 0.0);
    }
    for (std::size_t s = 0; s < n_; ++s) {
      const std::size_t c = static_cast<std::size_t>(labels_[s]);
      ++counts_[c];
      const double* x = samples_[s].data();
      double* low = first_[c].data();
      double* high = second_[c].data();
      for (std::size_t j = 0; j < dims_; ++j) low[j] += x[j];
      for (std::size_t j = dims_; j < D_; ++j) high[j] += x[j];
    }
    for (std::size_t c = 0; c < k_; ++c) {
      if (counts_[c] != 0) {
        const double count = counts_[c];
        for (std::size_t j = 0; j < D_; ++j) {
          first_[c][j] /= count;
          second_[c][j] /= count;
        }
      } else {
        for (std::size_t j = 0; j < dims_; ++j) first_[c][j] = current_[c][j];
        for (std::size_t j = dims_; j < D_; ++j) second_[c][j] = current_[c][j];
      }
    }
  }

  const Kmeans_cluster& owner_;
  const sample_list& samples_;
  sample_list& current_;
  const std::size_t n_, D_, k_, dims_;
  const Distance distance_;
  std::vector<int> labels_;
  std::vector<int> counts_;
  sample_list first_;   // per cluster: the means of the coordinates below dims
  sample_list second_;  // per cluster: the means of the coordinates from dims on
};

template <typename Distance>
void run_with(const Distance& distance, const Kmeans_cluster& owner, const sample_list& samples,
              sample_list& current, int dims, sample_list& result) {
  kmeans_run<Distance>(owner, samples, current, dims, distance).iterate(result);
}

}  // namespace

Kmeans_cluster::Kmeans_cluster() : min_change(0), max_iters(10000), assignment_workers(12) {
  empty_clusters_at_boundary = false;
  normalisers.assign(6, 1.0);
}

Kmeans_cluster::Kmeans_cluster(configuration& cfg) : Kmeans_cluster() { init(cfg); }

void Kmeans_cluster::init(configuration& cfg) {
  try {
    Cluster_interface::init(cfg);
    cfg.get_copy("kmeans_min_change", min_change);
    cfg.get_copy("kmeans_max_iters", max_iters);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

void Kmeans_cluster::cluster(const sample_list& samples, sample_list& centres, int k, int dims) {
  internal_cluster(samples, centres, k, dims);
}

void Kmeans_cluster::cluster(const sample_list& samples, sample_list& centres, int k, int dims) const {
  internal_cluster(samples, centres, k, dims);
}

void Kmeans_cluster::internal_cluster(const sample_list& samples, sample_list& centres, int k, int dims) const {
  std::cout << "Kmeans_cluster::internal_cluster() : called" << std::endl;
  const std::size_t n = samples.size();
  if (n == 0) return;
  if (k > 0 && static_cast<std::size_t>(k) > n) {
    centres.clear();
    for (int j = 0; j < k; ++j) centres.push_back(samples[static_cast<std::size_t>(rand_frac() * n)]);
    return;
  }
  if (k < 1) {
    centres.clear();  // nothing to cluster around
    return;
  }
  const std::size_t D = samples[0].size();
  const char* caller = "Kmeans_cluster::internal_cluster()";
  dims = check_dims(dims, D, caller);
  if (distance_function == nullptr)
    ZV_RAISE("Kmeans_cluster::internal_cluster() distance function is NULL! May not have initialised clusterer.");
  check_samples(samples, caller);
  std::cout << "Kmeans_cluster::internal_cluster() : setting number of dims as " << dims << std::endl;
  distance_function->dims = dims;

  sample_list current;
  if (centres.size() == static_cast<std::size_t>(k)) {
    check_centres(centres, D, caller);
    current = centres;
  } else {
    current.resize(static_cast<std::size_t>(k));
    initialise_clusters(samples, current);
  }
  centres.clear();

  std::vector<double> scale = normalisers;
  if (scale.size() != D) {
    std::cerr << "Warning: Kmeans_cluster::internal_cluster() is padding dimension normalisers with 1s. Only "
              << scale.size() << " are specified, but data has " << D << " dims" << std::endl;
    scale.resize(D, 1.0);
  }

  if (typeid(*distance_function) == typeid(Euclidean_distance_function<double>) && D >= 1) {
    // Lengths, dims and normalisers are checked above, so euclidean_dist would
    // refuse nothing here.
    const std::size_t m = static_cast<std::size_t>(dims);
    switch (m) {
      case 3:
        run_with(scaled_euclidean<3>{scale.data(), m}, *this, samples, current, dims, centres);
        break;
      case 6:
        run_with(scaled_euclidean<6>{scale.data(), m}, *this, samples, current, dims, centres);
        break;
      default:
        run_with(scaled_euclidean<0>{scale.data(), m}, *this, samples, current, dims, centres);
    }
  } else {
    run_with(configured_distance{distance_function, &scale}, *this, samples, current, dims, centres);
  }
}

}  // namespace zv
