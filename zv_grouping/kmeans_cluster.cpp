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
#include <memory>
#include <typeinfo>

namespace zv {
namespace {

// The distance function's normaliser form, through its virtual slot.
struct configured_distance {
  const Distance_function<double>* function;
  const std::vector<double>* normalisers;
  const sample_list* centres = nullptr;

  double operator()(const std::vector<double>& a, const std::vector<double>& b) const {
    return function->distance(a, b, *normalisers);
  }
  void set_centres(const sample_list& c) { centres = &c; }
  // Nearest of the centres set to `sample` (whose coordinates `row` also
  // holds), or 0 when none comes within 1e6; ties keep the earlier centre.
  int nearest(const std::vector<double>& sample, const double* /*row*/) const {
    double best = 1e6;
    int label = 0;
    for (std::size_t j = 0; j < centres->size(); ++j) {
      const double d = (*this)(sample, (*centres)[j]);
      if (d < best) {
        best = d;
        label = static_cast<int>(j);
      }
    }
    return label;
  }
};

// The Euclidean normaliser form, sqrt(sum of ((a[i] - b[i]) n[i])^2) over the
// first m coordinates, computed as euclidean_dist does (the same operations in
// the same order) for inputs already known to be long enough, so the loops over
// samples and centres make no call and test no sizes.
template <std::size_t M>
class scaled_euclidean {
 public:
  // M = 0: m coordinates; else M (and m = M).
  scaled_euclidean(const double* normalisers, std::size_t m) : normalisers_(normalisers), m_(M == 0 ? m : M) {}

  double operator()(const std::vector<double>& a, const std::vector<double>& b) const {
    double sum = 0;
    for (std::size_t i = 0; i < m_; ++i) {
      const double d = (a[i] - b[i]) * normalisers_[i];
      sum += d * d;
    }
    return std::sqrt(sum);
  }

  void set_centres(const sample_list& centres) { centres_ = &centres; }

  // As configured_distance::nearest. Among a few centres, which is nearest
  // is as good as random, so the choice is made without a branch (which would
  // be mispredicted about once per sample). Among many, a nearer centre is
  // rare, and only sums below the best one's get their root taken: sqrt is
  // increasing, so a sum that is not below cannot have a smaller root.
  int nearest(const std::vector<double>& /*sample*/, const double* sample) const {
    double best = 1e6;
    int label = 0;
    const std::size_t k = centres_->size();
    if (k <= few_centres) {
      for (std::size_t j = 0; j < k; ++j) {
        const double root = std::sqrt(sum_to(j, sample));
        const bool nearer = root < best;
        best = nearer ? root : best;
        label = nearer ? static_cast<int>(j) : label;
      }
      return label;
    }
    double best_sum = INFINITY;
    for (std::size_t j = 0; j < k; ++j) {
      const double sum = sum_to(j, sample);
      if (!(sum < best_sum)) continue;
      const double root = std::sqrt(sum);
      if (root < best) {
        best = root;
        best_sum = sum;
        label = static_cast<int>(j);
      }
    }
    return label;
  }

 private:
  static const std::size_t few_centres = 32;

  std::size_t coordinates() const { return M == 0 ? m_ : M; }
  // The sum of operator() for centre j.
  double sum_to(std::size_t j, const double* sample) const {
    const double* c = (*centres_)[j].data();
    double sum = 0;
    for (std::size_t i = 0; i < coordinates(); ++i) {
      const double d = (sample[i] - c[i]) * normalisers_[i];
      sum += d * d;
    }
    return sum;
  }

  const double* normalisers_;
  std::size_t m_;
  const sample_list* centres_ = nullptr;
};

// Samples per share of the assignment at the least, and shares per worker at
// the most: shares small enough that a worker started late or slowed by other
// load holds up the others by little, large enough that handing them out costs
// nothing measurable.
const std::size_t min_share_samples = 512;
// Samples ahead whose coordinates are fetched while one is being worked on.
const std::size_t prefetch_ahead = 8;
const int shares_per_worker = 8;

// The iterations of one call, over one distance.
template <typename Distance>
class kmeans_run {
 public:
  kmeans_run(const Kmeans_cluster& owner, range_workers& workers, const sample_list& samples, sample_list& current,
             int dims, Distance distance)
      : owner_(owner),
        workers_(workers),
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
        second_(k_, std::vector<double>(D_, 0.0)),
        rows_(new double[n_ * D_]) {}  // left unset: the first assignment fills it

  void iterate(sample_list& result) {
    range_workers& workers = workers_;
    // Every sample's label depends on nothing but the sample and the centres,
    // so how the samples are cut into shares, and which thread takes which,
    // changes no result: the shares are many more than the workers and handed
    // out in order.
    const std::size_t by_size = n_ / min_share_samples;
    const std::size_t most = static_cast<std::size_t>(workers.size()) * shares_per_worker;
    const int shares = static_cast<int>(by_size < 1 ? 1 : by_size > most ? most : by_size);
    // Each share also counts its labels, so the first repair pass need not. The
    // tables are padded past a cache line so that shares never write one line.
    std::vector<std::vector<int>> share_counts(static_cast<std::size_t>(shares), std::vector<int>(k_ + 32, 0));
    // The first assignment also copies each share's samples into one block,
    // which the later assignments and the mean updates then read in order, at
    // a third of the memory traffic of n vectors of their own.
    bool first_pass = true;
    auto assign = [this, shares, &share_counts, &first_pass](int t) {
      std::size_t begin, end;
      split_rounded_up(n_, shares, t, begin, end);
      std::vector<int>& counts = share_counts[static_cast<std::size_t>(t)];
      std::fill(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(k_), 0);
      for (std::size_t s = begin; s < end; ++s) {
        const double* row = rows_.get() + s * D_;
        if (first_pass) {
          if (s + prefetch_ahead < end) __builtin_prefetch(samples_[s + prefetch_ahead].data());
          std::copy(samples_[s].begin(), samples_[s].end(), rows_.get() + s * D_);
        }
        const int label = distance_.nearest(samples_[s], row);
        labels_[s] = label;
        ++counts[static_cast<std::size_t>(label)];
      }
    };
    for (int i = 0;; ++i) {
      std::cout << "iteration " << i << " centres : " << std::endl;
      std::cout << current_ << std::endl;
      distance_.set_centres(current_);
      workers.run(assign, shares);
      first_pass = false;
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
      const double* x = rows_.get() + s * D_;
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
  range_workers& workers_;
  const sample_list& samples_;
  sample_list& current_;
  const std::size_t n_, D_, k_, dims_;
  Distance distance_;  // with the centres of the current assignment
  std::vector<int> labels_;
  std::vector<int> counts_;
  sample_list first_;   // per cluster: the means of the coordinates below dims
  sample_list second_;  // per cluster: the means of the coordinates from dims on
  std::unique_ptr<double[]> rows_;  // the samples' coordinates, sample after sample
};

template <typename Distance>
void run_with(Distance distance, const Kmeans_cluster& owner, range_workers& workers, const sample_list& samples,
              sample_list& current, int dims, sample_list& result) {
  kmeans_run<Distance>(owner, workers, samples, current, dims, distance).iterate(result);
}

}  // namespace

Kmeans_cluster::Kmeans_cluster() : min_change(0), max_iters(10000), assignment_workers(12) {
  empty_clusters_at_boundary = false;
  normalisers.assign(6, 1.0);
}

Kmeans_cluster::Kmeans_cluster(configuration& cfg) : Kmeans_cluster() { init(cfg); }

Kmeans_cluster::~Kmeans_cluster() {}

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

  // The kept team, unless another call is using it.
  std::unique_lock<std::mutex> hold(team_lock_, std::try_to_lock);
  std::unique_ptr<range_workers> own;
  range_workers* workers;
  if (hold.owns_lock()) {
    if (team_ == nullptr || team_->size() != std::max(assignment_workers, 1)) {
      team_.reset();
      team_.reset(new range_workers(assignment_workers));
    }
    workers = team_.get();
  } else {
    own.reset(new range_workers(assignment_workers));
    workers = own.get();
  }

  if (typeid(*distance_function) == typeid(Euclidean_distance_function<double>) && D >= 1) {
    // Lengths, dims and normalisers are checked above, so euclidean_dist would
    // refuse nothing here.
    const std::size_t m = static_cast<std::size_t>(dims);
    switch (m) {
      case 3:
        run_with(scaled_euclidean<3>(scale.data(), m), *this, *workers, samples, current, dims, centres);
        break;
      case 6:
        run_with(scaled_euclidean<6>(scale.data(), m), *this, *workers, samples, current, dims, centres);
        break;
      default:
        run_with(scaled_euclidean<0>(scale.data(), m), *this, *workers, samples, current, dims, centres);
    }
  } else {
    run_with(configured_distance{distance_function, &scale, nullptr}, *this, *workers, samples, current, dims, centres);
  }
}

}  // namespace zv
