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

}  // namespace zv

#endif
