#ifndef ZV_CORE_CREATE_DISTANCE_FUNCTION_H
#define ZV_CORE_CREATE_DISTANCE_FUNCTION_H

#include "zv_core/Bhattacharyya_distance_function.h"
#include "zv_core/Distance_function.h"
#include "zv_core/Euclidean_distance_function.h"
#include "zv_core/Hellinger_distance_function.h"
#include "zv_core/Levenshtein_distance_function.h"
#include "zv_core/Mahalanobis_distance_function.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <memory>
#include <string>

namespace zv {

namespace distance_detail {

template <typename D, typename T>
Distance_function<T>* make_plain(configuration&) {
  return new D();
}

template <typename T>
Distance_function<T>* make_mahalanobis(configuration& config) {
  // Released if init throws; the error reaches the caller.
  std::unique_ptr<Mahalanobis_distance_function<T>> made(new Mahalanobis_distance_function<T>());
  made->init(config);
  return made.release();
}

template <typename T>
struct distance_row {
  const char* name;
  Distance_function<T>* (*make)(configuration&);
};

}  // namespace distance_detail

// The distance named by `distance_function`, dims 0; the caller owns it.
// "levenshtein" is known here although the configuration refuses it, for callers
// that set the key past the store's check. Any other name (the empty default
// included) raises.
template <typename T>
Distance_function<T>* create_distance_function(configuration& config) {
  using namespace distance_detail;
  static const distance_row<T> rows[] = {
      {"euclidean", &make_plain<Euclidean_distance_function<T>, T>},
      {"mahalanobis", &make_mahalanobis<T>},
      {"bhattacharyya", &make_plain<Bhattacharyya_distance_function<T>, T>},
      {"hellinger", &make_plain<Hellinger_distance_function<T>, T>},
      {"levenshtein", &make_plain<Levenshtein_distance_function<T>, T>},
  };
  std::string type;
  config.get_copy("distance_function", type);
  for (const distance_row<T>& row : rows)
    if (type == row.name) return row.make(config);
  ZV_RAISE("create_distance_function() : config file specified unrecognised distance_function type \"" << type
                                                                                                       << "\"");
}

}  // namespace zv

#endif
