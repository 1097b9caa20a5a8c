/*
 * Looks the configured `filter_type` up in a static table of names and constructing functions, and
 * returns the new filter through the common interface. A further filter needs only its own row.
 */
#include "zv_smoothing/create_filter.h"

#include "zv_core/exception_l.h"
#include "zv_smoothing/bilateral_filter.h"
#include "zv_smoothing/gaussian_filter.h"
#include "zv_smoothing/kernel_filter.h"

#include <string>

namespace zv {

namespace {

template <typename F>
Filter_interface* make(configuration& cfg) {
  return new F(cfg);  // a constructor that throws frees its storage
}

struct filter_row {
  const char* name;
  Filter_interface* (*construct)(configuration&);
};

const filter_row filter_table[] = {
    {"kernel", &make<Kernel_filter>},
    {"gaussian", &make<Gaussian_filter>},
    {"bilateral", &make<Bilateral_filter>},
};

}  // namespace

Filter_interface* create_filter(configuration& cfg) {
  std::string type;
  cfg.get_copy("filter_type", type);
  // Compares contents, because `type` is a std::string; two char pointers would compare addresses.
  for (const filter_row& row : filter_table)
    if (type == row.name) return row.construct(cfg);
  ZV_RAISE("create_filter() : filter type specified in config file was " << type
                                                                         << " which is not a recognised filter type.");
}

}  // namespace zv
