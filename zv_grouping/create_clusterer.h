#ifndef ZV_GROUPING_CREATE_CLUSTERER_H
#define ZV_GROUPING_CREATE_CLUSTERER_H

#include "zv_grouping/Cluster_interface.h"

namespace zv {

class configuration;

// The clusterer named by cluster_type ("kmeans", "kmeans_hierarchical", "em"),
// built by its default constructor and then init(cfg); the caller owns it. Any
// other name (the empty default included) raises exception_l; so does "em",
// whose constructor always throws, and init's errors pass through (the object
// is released first).
Cluster_interface* create_clusterer(configuration& cfg);

}  // namespace zv

#endif
