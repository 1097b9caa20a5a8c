#ifndef ZV_LEARNERS_COMPACT_FOREST_H
#define ZV_LEARNERS_COMPACT_FOREST_H

// The trees of an ALGLIB decision forest copied into one compact node table,
// evaluated several trees at a time (their walks are independent chains of
// loads, which the processor then follows side by side). The outputs are
// ALGLIB's evaluation's, bit for bit: the same comparisons at the same nodes,
// the leaves' votes or values added in tree order, and the sums scaled by
// 1 / trees.

#include <libalglib/dataanalysis.h>

#include <cstdint>
#include <vector>

namespace zv {

class compact_forest {
 public:
  // Copies `forest` when it is in ALGLIB's plain (uncompressed) form and
  // forest_fault finds no fault in it; otherwise the walk stays empty and the
  // caller evaluates through ALGLIB.
  void build(const alglib::decisionforest& forest);
  bool empty() const { return trees_ == 0; }
  // Whether the walk was built from `forest` as it is laid out now (the same
  // tree storage and shape). A forest edited in place is not noticed.
  bool fits(const alglib::decisionforest& forest) const;

  // y receives one output per class (the regression value for one class) for
  // the features at x.
  void evaluate(const double* x, double* y) const;

 private:
  // A leaf is a node that leads to itself whatever the features (its value is
  // NaN, which nothing is below), so a walk can take as many steps as the
  // deepest tree of its group without testing for leaves.
  struct node {
    double value;         // inner: the threshold; leaf: NaN
    std::int32_t var;     // the feature compared (0 at a leaf)
    std::int32_t target;  // the node taken when x[var] >= value (itself at a leaf)
  };

  // Appends the tree of `size` entries at `tree` (ALGLIB's layout); false when
  // it shares children (more nodes than a plain tree of `size` entries holds).
  bool copy_tree(const double* tree, std::int64_t size);

  std::vector<node> nodes_;      // each tree in preorder: below an inner node, its < branch comes next
  std::vector<double> payload_;  // per node: a leaf's class (as a double) or regression value
  std::vector<std::int32_t> roots_;
  std::vector<std::int32_t> group_steps_;  // per group of trees walked together: the depth of its deepest
  int trees_ = 0, classes_ = 0, vars_ = 0;
  const double* source_ = nullptr;  // the forest's tree storage when copied
  std::int64_t length_ = 0;         // and its length
};

}  // namespace zv

#endif
