#ifndef ZV_LEARNERS_SEQUENCE_WALK_H
#define ZV_LEARNERS_SEQUENCE_WALK_H

// What the two sequence wrappers share: the checks before a test, the
// accumulation of per-frame class scores along a sequence, and label reading.

#include "zv_core/matrix.h"
#include "zv_descriptors/feature_vector.h"

#include <string>
#include <vector>

namespace zv {
namespace sequence_walk {

// The checks before a test, raising in this order: no inner classifier; a label
// matrix without exactly one column; a row count other than num_viewpoints per
// sample (`count_message` gives that text); no sequence list.
void check_test(const char* wrapper, bool has_inner, const matrix<double>* labels, size_t samples, int num_viewpoints,
                const std::vector<int>* sequence_lengths, const std::string& count_message);

// Adds (averaging) or multiplies in `frame`, the second then normalised to sum 1.
void accumulate(std::vector<double>& running, const std::vector<double>& frame, bool averaging);

// A label truncated toward zero into `out`; false for values that are not finite
// or lie outside int.
bool to_class(double label, int& out);

}  // namespace sequence_walk
}  // namespace zv

#endif
