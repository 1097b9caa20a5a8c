/*
 * Turns the cluster_type setting into a ready clusterer by scanning a table of names and factory
 * functions, then building and initialising the match.
 */
#include "zv_grouping/create_clusterer.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_grouping/em_cluster.h"
#include "zv_grouping/kmeans_cluster.h"
#include "zv_grouping/kmeans_cluster_hierarchical.h"

#include <memory>
#include <string>

namespace zv {
namespace {

// Gives every class a plain function of one signature for the table to store, since a constructor
// has no address to take.
template <typename T>
Cluster_interface* make() {
  return new T();
}

struct clusterer_row {
  const char* name;
  Cluster_interface* (*make)();
};

// Values of cluster_type, compared exactly, and their classes.
const clusterer_row clusterer_table[] = {
    {"kmeans", make<Kmeans_cluster>},
    {"kmeans_hierarchical", make<Kmeans_cluster_hierarchical>},
    {"em", make<Em_cluster>},
};

}  // namespace

Cluster_interface* create_clusterer(configuration& cfg) {
  std::string type;
  cfg.get_copy("cluster_type", type);
  for (const clusterer_row& row : clusterer_table) {
    if (type != row.name) continue;
    // Owned here so that a throwing init deletes the object through the base's virtual destructor.
    std::unique_ptr<Cluster_interface> made(row.make());
    made->init(cfg);
    return made.release();
  }
  ZV_RAISE("Unrecognised cluster_type type: " << type);
}

}  // namespace zv
