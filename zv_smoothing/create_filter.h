#ifndef ZV_SMOOTHING_CREATE_FILTER_H
#define ZV_SMOOTHING_CREATE_FILTER_H

#include "zv_core/configuration.h"
#include "zv_smoothing/filter_interface.h"

namespace zv {

// The filter named by `filter_type`: "kernel", "gaussian" or "bilateral" (exact,
// case-sensitive), built from `cfg`. The caller owns the result. Any other name
// raises exception_l; an error of the filter's own init passes through and
// nothing is left allocated.
Filter_interface* create_filter(configuration& cfg);

}  // namespace zv

#endif
