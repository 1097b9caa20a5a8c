/*
 * Clusters by running the inner k-means repeatedly over random subsamples of one sample set, with
 * `centres` carrying the result of each run into the next. Both cluster overloads forward to
 * internal_cluster, which settles empty and too small sets before it looks at the ratios. init has
 * to come first, and the configuration must outlive the clustering calls, because the ratios are
 * read through a pointer to its list.
 */
#include "zv_grouping/kmeans_cluster_hierarchical.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <iostream>

namespace zv {

Kmeans_cluster_hierarchical::Kmeans_cluster_hierarchical() : hierarchy_ratios(nullptr) {}

Kmeans_cluster_hierarchical::Kmeans_cluster_hierarchical(configuration& cfg) : Kmeans_cluster_hierarchical() {
  init(cfg);
}

void Kmeans_cluster_hierarchical::init(configuration& cfg) {
  Cluster_interface::init(cfg);
  kmeans.init(cfg);
  cfg.get_copy("kmeans_hierarchy_ratios", hierarchy_ratios);
}

void Kmeans_cluster_hierarchical::init_extremes(bool on) { kmeans.init_extremes(on); }

void Kmeans_cluster_hierarchical::cluster(const sample_list& samples, sample_list& centres, int k, int dims) {
  internal_cluster(samples, centres, k, dims);
}

void Kmeans_cluster_hierarchical::cluster(const sample_list& samples, sample_list& centres, int k,
                                          int dims) const {
  internal_cluster(samples, centres, k, dims);
}

void Kmeans_cluster_hierarchical::internal_cluster(const sample_list& samples, sample_list& centres, int k,
                                                   int dims) const {
  std::cout << "Kmeans_cluster_hierarchical::internal_cluster() : called" << std::endl;
  const std::size_t n = samples.size();
  if (n == 0) {
    std::cout << "no data" << std::endl;
    return;
  }
  // k is tested for being positive first, since a negative k would turn into a huge unsigned
  // number in the cast.
  if (k > 0 && n < static_cast<std::size_t>(k)) {
    centres.clear();
    std::cout << "not enough data" << std::endl;
    // Drawn with replacement, so centres may repeat: with n = 3 a draw of 0.5 gives 1.5, cut to
    // index 1.
    for (int j = 0; j < k; ++j) centres.push_back(samples[static_cast<std::size_t>(rand_frac() * n)]);
    return;
  }
  if (hierarchy_ratios == nullptr)
    ZV_RAISE("Kmeans_cluster_hierarchical::internal_cluster() : Hierarchy ratios are NULL! May not have initialised "
             "clusterer.");
  const Kmeans_cluster& inner = kmeans;
  sample_list subsample;
  for (std::size_t level = 0; level < hierarchy_ratios->size(); ++level) {
    const float ratio = (*hierarchy_ratios)[level];
    std::cout << "Hierarchical kmeans iteration " << level << ", using " << ratio << " of the data" << std::endl;
    subsample.clear();
    // Each level draws afresh from the full set, so a sample may be in one level and absent from a
    // larger one.
    for (const std::vector<double>& s : samples)
      if (rand_frac() < ratio) subsample.push_back(s);
    std::cout << subsample.size() << " samples chosen ("
              << static_cast<float>(subsample.size()) / static_cast<float>(n) << ")" << std::endl;
    // An empty subsample leaves `centres` as they were; one smaller than k replaces them with
    // random samples from it.
    inner.cluster(subsample, centres, k, dims);
  }
  std::cout << "Kmeans_cluster_hierarchical::cluster() : returning" << std::endl;
}

}  // namespace zv
