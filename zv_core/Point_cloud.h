#ifndef ZV_CORE_POINT_CLOUD_H
#define ZV_CORE_POINT_CLOUD_H

#include "zv_core/NPoint.h"

#include <vector>

namespace zv {

// A set of points sharing one space of `spatial_dims` positional coordinates.
// Only Point_cloud<double> is built (in zv_core), so its errors name
// zv_core/Point_cloud.
template <typename T>
class Point_cloud {
 public:
  Point_cloud();
  virtual ~Point_cloud();

  // A copy of point i; i outside the cloud is refused.
  NPoint<T> operator[](const int& i) const;
  unsigned int size() const { return static_cast<unsigned int>(points.size()); }

  int spatial_dims;
  std::vector<NPoint<T>> points;
};

extern template class Point_cloud<double>;

}  // namespace zv

#endif
