#ifndef ZV_GROUPING_MEAN_SHIFT_H
#define ZV_GROUPING_MEAN_SHIFT_H

#include "zv_grouping/Cluster_interface.h"

namespace zv {

// Mean shift over k windows of a fixed radius, sqrt(dims x 0.05²), in
// coordinates divided by the normalisers (the particle value ranges once init
// has read both bounds). A window's members are the samples strictly inside it
// (a sample may belong to several windows or to none); the window moves to
// their mean weighted by exp(-E²), E the member's normalised distance from the
// window. Empty windows are refilled by correct_empty_clusters. Stops when no
// window coordinate below `dims` moves by more than 1e-4, or after
// `max_iterations` iterations (reported on standard error).
class Mean_shift : public Cluster_interface {
 public:
  // Boundary flag off, six normalisers of 1.0.
  Mean_shift();
  explicit Mean_shift(configuration& cfg);  // then init(cfg)

  // Cluster_interface::init; the distance function it makes is not used here.
  void init(configuration& cfg) override;

  // On entry `centres` may hold exactly k starting windows (each D long), else
  // the start comes from initialise_clusters. On return it holds the k window
  // centres: the first `dims` coordinates those of the last iteration's windows,
  // the rest the weighted means of their members (0 for a window without). A
  // window without members, or whose weights sum to 0, keeps its centre. No
  // samples: `centres` unchanged; k < 1: no centres.
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) override;
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) const override;

  int max_iterations;  // 10000

 protected:
  void internal_cluster(const sample_list& samples, sample_list& centres, int k, int dims) const;
};

}  // namespace zv

#endif
