#ifndef ZV_LEARNERS_FOREST_WALK_H
#define ZV_LEARNERS_FOREST_WALK_H

// A check of a decision forest read from a file before anything evaluates it.
// ALGLIB's evaluation trusts every number of a tree: a split variable it uses as
// an index into the features, a leaf class as an index into the outputs and a
// child offset as the next node to visit. One damaged number in a stored forest
// thus reads or writes outside those arrays, or sends the walk back to a node it
// has passed, which never ends.

#include <libalglib/dataanalysis.h>

#include <string>

namespace zv {

// Walks every node of every tree once, in either of ALGLIB's layouts (as built,
// and compressed by dfbinarycompression). Empty when ALGLIB can evaluate the
// forest safely: each tree's length lies inside the forest, each node inside its
// tree, each split variable below the feature count, each threshold a number,
// each child after its parent and inside the tree (so a walk always moves
// forward and ends), each leaf class below the class count (a leaf value of a
// regression forest finite). Otherwise the first fault found, in words (trees,
// words and bytes counted from 0).
std::string forest_fault(const alglib::decisionforest& forest);

}  // namespace zv

#endif
