#include "zv_grouping/kmeans_cluster.h"

#include "zv_core/Euclidean_distance_function.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_grouping/range_workers.h"

#include <boost/align/aligned_allocator.hpp>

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
  // Nearest of the centres set, or 0 when none comes within 1e6; ties keep the
  // earlier centre.
  int nearest(const std::vector<double>& sample) const {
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

  // Copies the centres' first m coordinates in groups of two centres,
  // coordinate by coordinate, so that one sample's sums against two centres
  // are formed side by side. Missing centres of the last group are NaN, whose
  // sums are never the smallest.
  void set_centres(const sample_list& centres) {
    k_ = centres.size();
    const std::size_t groups = (k_ + lanes - 1) / lanes;
    packed_.resize(groups * m_);
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t i = 0; i < m_; ++i)
        for (std::size_t l = 0; l < lanes; ++l) {
          const std::size_t j = g * lanes + l;
          packed_[g * m_ + i][l] = j < k_ ? centres[j][i] : NAN;
        }
  }

  // As configured_distance::nearest. Each centre's sum is the one operator()
  // forms, and sqrt is increasing: in every block of centres only those whose
  // sum is the block's smallest, or within a few rounding steps of it, can have
  // the block's smallest distance, and the first of those that has it is the
  // one the plain scan takes from the block when it is below the best so far.
  int nearest(const std::vector<double>& sample) const {
    double best = 1e6;
    int label = 0;
    alignas(16) double s[block];
    const std::size_t groups = packed_.size() / (m_ == 0 ? 1 : m_);
    for (std::size_t first = 0; first < groups; first += block / lanes) {
      const std::size_t count = groups - first < block / lanes ? groups - first : block / lanes;
      twin smallest = {INFINITY, INFINITY};
      for (std::size_t g = 0; g < count; ++g) {
        const twin* c = &packed_[(first + g) * m_];
        twin sum = {0, 0};
        for (std::size_t i = 0; i < coordinates(); ++i) {
          const twin d = (sample[i] - c[i]) * normalisers_[i];
          sum += d * d;
        }
        smallest = sum < smallest ? sum : smallest;
        *reinterpret_cast<twin*>(s + g * lanes) = sum;
      }
      double least = smallest[0];
      for (std::size_t l = 1; l < lanes; ++l) least = smallest[l] < least ? smallest[l] : least;
      if (!(least < INFINITY)) continue;  // no finite distance here
      // The first sum whose root equals the least's: the least itself unless an
      // earlier sum rounds to the same root, which it can only do from within
      // least (1 + 2^-50) (above that, its root is at least one step higher).
      // Both searches run without branches on the data, which would be
      // mispredicted about once per sample.
      const std::size_t end = count * lanes;
      std::size_t pick = end;
      for (std::size_t j = end; j-- > 0;) pick = s[j] == least ? j : pick;
      const double near = least * (1 + 0x1p-50);
      bool other = false;
      for (std::size_t j = 0; j < pick; ++j) other |= s[j] <= near;
      if (first == 0 && !other && least < below_start) {
        // Every root of the first block is compared with the starting best
        // 1e6, which this least's root is certainly below: no root is needed
        // unless more blocks follow.
        label = static_cast<int>(pick);
        if (groups > count) best = std::sqrt(least);
        continue;
      }
      const double root = std::sqrt(least);
      if (other)
        for (std::size_t j = 0; j < pick; ++j)
          if (s[j] <= near && std::sqrt(s[j]) == root) {
            pick = j;
            break;
          }
      if (root < best) {
        best = root;
        label = static_cast<int>(first * lanes + pick);
      }
    }
    return label;
  }

 private:
  // Two doubles: the width every x86-64 processor computes at once.
  static const std::size_t lanes = 2;
  typedef double twin __attribute__((vector_size(16)));
  static const std::size_t block = 64;  // centres whose sums are formed together
  // Sums below this have roots below 1e6 (the root of 1e12 (1 - 2^-50) lies
  // four steps below it).
  static constexpr double below_start = 1e12 * (1 - 0x1p-50);

  std::size_t coordinates() const { return M == 0 ? m_ : M; }

  const double* normalisers_;
  std::size_t m_;
  std::size_t k_ = 0;
  // Coordinate i of the centres 2 g and 2 g + 1 at g * m + i.
  std::vector<twin, boost::alignment::aligned_allocator<twin, 16>> packed_;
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
    // which the mean updates then read in order, at a third of the memory
    // traffic of n vectors of their own.
    bool first_pass = true;
    auto assign = [this, shares, &share_counts, &first_pass](int t) {
      std::size_t begin, end;
      split_rounded_up(n_, shares, t, begin, end);
      std::vector<int>& counts = share_counts[static_cast<std::size_t>(t)];
      std::fill(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(k_), 0);
      for (std::size_t s = begin; s < end; ++s) {
        if (s + prefetch_ahead < end) __builtin_prefetch(samples_[s + prefetch_ahead].data());
        const int label = distance_.nearest(samples_[s]);
        labels_[s] = label;
        ++counts[static_cast<std::size_t>(label)];
        if (first_pass) std::copy(samples_[s].begin(), samples_[s].end(), rows_.get() + s * D_);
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
