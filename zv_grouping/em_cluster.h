#ifndef ZV_GROUPING_EM_CLUSTER_H
#define ZV_GROUPING_EM_CLUSTER_H

#include "zv_grouping/Cluster_interface.h"

namespace zv {

// Expectation-maximisation clustering is not available: both constructors
// build the base and then raise exception_l, so no Em_cluster is ever complete.
// The operations exist only to complete the interface.
class Em_cluster : public Cluster_interface {
 public:
  Em_cluster();
  explicit Em_cluster(configuration& cfg);

  void init(configuration& cfg) override;  // does nothing
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) override;  // prints only
  void cluster(const sample_list& samples, sample_list& centres, int k, int dims) const override;  // nothing

 protected:
  void internal_cluster(const sample_list& samples, sample_list& centres, int k, int dims) const;
};

}  // namespace zv

#endif
