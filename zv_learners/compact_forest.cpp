#include "zv_learners/compact_forest.h"

#include "zv_learners/forest_walk.h"

#include <cmath>
#include <limits>
#include <utility>

namespace zv {

namespace {

// Trees walked side by side.
const int group = 8;

// ALGLIB's rounding of the integers it stores as doubles (half up); only read
// from a forest that forest_fault found sound, so always finite and in range.
std::int64_t stored_integer(double v) { return static_cast<std::int64_t>(std::floor(v + 0.5)); }

}  // namespace

bool compact_forest::copy_tree(const double* tree, std::int64_t size) {
  const std::int32_t first = static_cast<std::int32_t>(nodes_.size());
  // Each node takes two or three entries of the tree: a tree reached in more
  // nodes than that shares children, which a plain tree never does.
  const std::int64_t most = size / 2;
  std::vector<std::pair<std::int64_t, std::int64_t>> pending;  // (entry in the tree, node to point at it or -1)
  std::vector<std::int32_t> depth;                             // per node of this tree
  pending.push_back({1, -1});
  std::int32_t deepest = 0;
  while (!pending.empty()) {
    const std::int64_t k = pending.back().first, parent = pending.back().second;
    pending.pop_back();
    if (static_cast<std::int64_t>(nodes_.size()) - first >= most) return false;
    const std::int32_t index = static_cast<std::int32_t>(nodes_.size());
    const std::int32_t level = parent < 0 ? (index == first ? 1 : depth[static_cast<std::size_t>(index - 1 - first)] + 1)
                                          : depth[static_cast<std::size_t>(parent - first)] + 1;
    if (parent >= 0) nodes_[static_cast<std::size_t>(parent)].target = index;
    depth.push_back(level);
    if (level > deepest) deepest = level;
    if (tree[k] == -1) {
      const double payload = classes_ > 1 ? static_cast<double>(stored_integer(tree[k + 1])) : tree[k + 1];
      nodes_.push_back({std::numeric_limits<double>::quiet_NaN(), 0, index});
      payload_.push_back(payload);
      continue;
    }
    nodes_.push_back({tree[k + 1], static_cast<std::int32_t>(stored_integer(tree[k])), 0});
    payload_.push_back(0.0);
    pending.push_back({stored_integer(tree[k + 2]), index});
    pending.push_back({k + 3, -1});  // taken next: the < branch follows its parent
  }
  roots_.push_back(first);
  const std::size_t g = static_cast<std::size_t>(roots_.size() - 1) / group;
  if (group_steps_.size() <= g) group_steps_.push_back(0);
  // A walk of `deepest` nodes takes deepest - 1 steps.
  if (deepest - 1 > group_steps_[g]) group_steps_[g] = deepest - 1;
  return true;
}

void compact_forest::build(const alglib::decisionforest& forest) {
  *this = compact_forest();
  const alglib_impl::decisionforest& f = *forest.c_ptr();
  // The load-time check of every tree (nodes, variables, classes and children
  // in range, children after their parents) holds for the copy too.
  if (f.forestformat != 0 || f.ntrees > 1000000 || !forest_fault(forest).empty()) return;
  classes_ = static_cast<int>(f.nclasses);
  vars_ = static_cast<int>(f.nvars);
  const double* trees = f.trees.ptr.p_double;
  const std::int64_t length = f.trees.cnt;
  std::int64_t offset = 0;
  for (std::int64_t t = 0; t < f.ntrees; ++t) {
    const std::int64_t size = stored_integer(trees[offset]);
    if (nodes_.size() + static_cast<std::size_t>(size) > 0x7fffffff || !copy_tree(trees + offset, size)) {
      *this = compact_forest();
      return;
    }
    offset += size;
  }
  trees_ = static_cast<int>(f.ntrees);
  source_ = trees;
  length_ = length;
}

bool compact_forest::fits(const alglib::decisionforest& forest) const {
  const alglib_impl::decisionforest& f = *forest.c_ptr();
  return trees_ > 0 && f.trees.ptr.p_double == source_ && f.trees.cnt == length_ && f.ntrees == trees_ &&
         f.nclasses == classes_ && f.nvars == vars_ && f.forestformat == 0;
}

// The "< value" test and the right-hand target are ALGLIB's; so are the order
// in which the leaves' values are added and the final product with 1 / trees.
void compact_forest::evaluate(const double* x, double* y) const {
  for (int c = 0; c < classes_; ++c) y[c] = 0;
  const node* nodes = nodes_.data();
  for (int first = 0; first < trees_; first += group) {
    const int m = trees_ - first < group ? trees_ - first : group;
    std::int32_t at[group];
    for (int g = 0; g < m; ++g) at[g] = roots_[static_cast<std::size_t>(first + g)];
    const std::int32_t steps = group_steps_[static_cast<std::size_t>(first / group)];
    for (std::int32_t s = 0; s < steps; ++s)
      for (int g = 0; g < m; ++g) {
        const node& n = nodes[at[g]];
        at[g] = x[n.var] < n.value ? at[g] + 1 : n.target;
      }
    for (int g = 0; g < m; ++g) {
      const double payload = payload_[static_cast<std::size_t>(at[g])];
      if (classes_ == 1)
        y[0] += payload;
      else
        y[static_cast<int>(payload)] += 1;
    }
  }
  const double share = static_cast<double>(1) / static_cast<double>(trees_);
  for (int c = 0; c < classes_; ++c) y[c] *= share;
}

}  // namespace zv
