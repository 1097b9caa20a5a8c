#ifndef ZV_LEARNERS_CREATE_CLASSIFIER_H
#define ZV_LEARNERS_CREATE_CLASSIFIER_H

#include "zv_core/configuration.h"
#include "zv_learners/classifier.h"

namespace zv {

// The classifier the configuration asks for, owned by the caller. The first
// matching row decides: several output parameters (multi-output classifier), the
// classification tracker, the accumulation wrapper, the spotting wrapper, then
// `classifier_type` "rdf" or "nn". A wrapper builds its inner classifier through
// this same factory with itself and the rows above it suppressed by the flags.
// An unknown type raises exception_l; a constructor's error reaches the caller
// with nothing left allocated.
classifier* create_classifier(configuration& config, bool no_multi = false, bool no_tracker = false,
                              bool no_accumulation = false, bool no_spotting = false);

// Whether the classifier create_classifier builds from `config` scores classes
// by distances rather than probabilities: the nearest neighbour, alone or inside
// a wrapper (which builds it from the same classifier_type). Its entry 1 of
// classify(sample, true) is then a distance to class 1, so callers that read it
// as the probability of class 1 refuse such a configuration.
bool classifier_scores_are_distances(configuration& config);

}  // namespace zv

#endif
