#ifndef ZV_CORE_DISTANCE_FUNCTION_H
#define ZV_CORE_DISTANCE_FUNCTION_H

// The distance interface of the nearest-neighbour classifier and of clustering.
// A header template: each library that measures distances compiles its own
// instance, so error texts name this folder as seen from that library.

#include <vector>

namespace zv {

template <typename T>
class Distance_function {
 public:
  Distance_function() : dims(0) {}
  virtual ~Distance_function() {}

  // Every form is const: the objects hold no mutable state, so one object may
  // serve several threads at once (the detector's workers share one classifier).
  virtual T distance(const std::vector<T>& a, const std::vector<T>& b) const = 0;
  virtual T distance(const T& a, const T& b) const = 0;
  virtual T distance(const std::vector<T>& a, const std::vector<T>& b,
                     const std::vector<T>& normalisers) const = 0;
  virtual T distance(const T& a, const T& b, const T& normaliser) const = 0;

  // Leading entries the vector forms compare; below 1, all entries. The factory
  // sets 0. Read by the Euclidean, Bhattacharyya and Hellinger forms only.
  int dims;
};

}  // namespace zv

#endif
