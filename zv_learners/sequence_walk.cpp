/*
 * Helpers for scoring sequences of frames that keep no state of their own: the running scores
 * belong to the caller, who passes them in again for each frame.
 */
#include "zv_learners/sequence_walk.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

namespace zv {
namespace sequence_walk {

void check_test(const char* wrapper, bool has_inner, const matrix<double>* labels, size_t samples, int num_viewpoints,
                const std::vector<int>* sequence_lengths, const std::string& count_message) {
  if (!has_inner) ZV_RAISE(wrapper << "::test() : called without a base classifier being created");
  // The null test has to come first, because this check and the next one read the matrix.
  if (labels == nullptr || labels->cols() != 1)
    ZV_RAISE(wrapper << "::test() : Not currently implemented for more than 1 output variable (although it should be "
                        "easy to do)");
  if (static_cast<size_t>(labels->rows()) != static_cast<size_t>(num_viewpoints) * samples) ZV_RAISE(count_message);
  // Without a list there is no sequence to score: an empty report would pass for
  // a result.
  if (sequence_lengths == nullptr)
    ZV_RAISE(wrapper << "::test() : no sequence_lengths were given in the config file, so there are no sequences to "
                        "test");
}

void accumulate(std::vector<double>& running, const std::vector<double>& frame, bool averaging) {
  if (averaging) {
    running += frame;
    return;
  }
  running = multiply_elements(running, frame);
  // Rescaling at every frame keeps a long product from shrinking toward zero. Running scores 0.6,
  // 0.4 times a frame 0.5, 0.25 give 0.3, 0.1, which become 0.75, 0.25.
  double sum = 0.0;
  for (double v : running) sum += v;
  for (double& v : running) v /= sum;
}

bool to_class(double label, int& out) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; out is
  // then left untouched.
  if (!(label > -2147483649.0 && label < 2147483648.0)) return false;
  out = static_cast<int>(label);
  return true;
}

}  // namespace sequence_walk
}  // namespace zv
