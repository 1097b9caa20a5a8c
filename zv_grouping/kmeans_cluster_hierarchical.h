#ifndef ZV_GROUPING_KMEANS_CLUSTER_HIERARCHICAL_H
#define ZV_GROUPING_KMEANS_CLUSTER_HIERARCHICAL_H

#include "zv_grouping/kmeans_cluster.h"

#include <vector>

namespace zv {

// K-means on random subsamples of growing size: level l keeps each sample with
// probability kmeans_hierarchy_ratios[l] and runs the inner k-means on what it
// kept, starting from the previous level's centres. This object's own base
// members are read by init but take no part in clustering.
class Kmeans_cluster_hierarchical : public Cluster_interface {
 public:
  Kmeans_cluster_hierarchical();
  explicit Kmeans_cluster_hierarchical(configuration& cfg);  // then init(cfg)

  // Cluster_interface::init on this object, Kmeans_cluster::init on the inner
  // k-means, then the ratios (the configuration's list; null when not given).
  void init(configuration& cfg) override;
  void init_extremes(bool on) override;  // the inner k-means' flag

  // No samples: `centres` unchanged. Fewer samples than k: k random samples.
  // Without ratios raises exception_l.
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) override;
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) const override;

  Kmeans_cluster kmeans;  // clusters every level
  std::vector<float>* hierarchy_ratios;  // the configuration's; not owned

 protected:
  void internal_cluster(const sample_list& samples, sample_list& centres, int k, int dims) const;
};

}  // namespace zv

#endif
