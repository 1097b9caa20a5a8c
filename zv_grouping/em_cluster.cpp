/*
 * Keeps "em" a recognised cluster_type that fails with its own message during construction, before
 * create_clusterer gets to init.
 */
#include "zv_grouping/em_cluster.h"

#include "zv_core/exception_l.h"

#include <iostream>

namespace zv {

Em_cluster::Em_cluster() { ZV_RAISE("Not updated to new opencv yet"); }

Em_cluster::Em_cluster(configuration&) { ZV_RAISE("Not updated to new opencv yet"); }

// Does not call Cluster_interface::init, so no setting is read and no distance function made.
void Em_cluster::init(configuration&) {}

void Em_cluster::cluster(const sample_list&, sample_list&, int, int) {
  std::cout << "Em_cluster::cluster(nonconst) : called" << std::endl;
}

void Em_cluster::cluster(const sample_list&, sample_list&, int, int) const {}

void Em_cluster::internal_cluster(const sample_list&, sample_list&, int, int) const {}

}  // namespace zv
