#ifndef ZV_GROUPING_KMEANS_CLUSTER_H
#define ZV_GROUPING_KMEANS_CLUSTER_H

#include "zv_grouping/Cluster_interface.h"

#include <memory>
#include <mutex>

namespace zv {

class range_workers;

// Threaded k-means: each iteration labels every sample with its nearest centre
// (the distance function's normaliser form, split over `assignment_workers`
// threads), refills empty clusters in three passes on the calling thread, moves
// the centres to their clusters' means and stops once no coordinate below `dims`
// moved by more than 1e-4, once the average change falls below `min_change`, or
// after iteration `max_iters` (counted from 0, so max_iters + 1 iterations).
class Kmeans_cluster : public Cluster_interface {
 public:
  // Boundary flag off, six normalisers of 1.0, min_change 0, max_iters 10000.
  Kmeans_cluster();
  explicit Kmeans_cluster(configuration& cfg);  // then init(cfg)
  ~Kmeans_cluster() override;                    // stops and joins the kept workers

  // Cluster_interface::init, then kmeans_min_change and kmeans_max_iters. Errors
  // leave with this call's context added.
  void init(configuration& cfg) override;

  // On entry `centres` may hold exactly k starting centres (each D long), else
  // the start comes from initialise_clusters. On return it holds k centres of D
  // coordinates: the first `dims` those of the last assignment, the rest the means
  // of that assignment's clusters. No samples: `centres` unchanged. k > n: k
  // random samples. k < 1: no centres. The distance function keeps `dims` as
  // its number of compared entries afterwards.
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) override;
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) const override;

  double min_change;
  int max_iters;
  // Threads of the assignment step (the system runs 12). They take the samples
  // in shares of equal size, up to 8 per thread (of 512 samples at the least),
  // handed out in order to whichever thread is free; the results are the same
  // on any number of threads. The threads are started by the first call and
  // kept, asleep between calls, for the next (a call made while another runs
  // on the same object starts its own).
  int assignment_workers;

 protected:
  void internal_cluster(const sample_list& samples, sample_list& centres, int k, int dims) const;

 private:
  mutable std::mutex team_lock_;                 // held by the call using team_
  mutable std::unique_ptr<range_workers> team_;  // assignment_workers threads, or null
};

}  // namespace zv

#endif
