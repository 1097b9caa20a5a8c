/*
 * Gives index-checked read access to a list of points, handing out copies, so changing a result
 * does not change the cloud.
 */
#include "zv_core/Point_cloud.h"

#include "zv_core/exception_l.h"

namespace zv {

template <typename T>
Point_cloud<T>::Point_cloud() : spatial_dims(0) {}

template <typename T>
Point_cloud<T>::~Point_cloud() {}

template <typename T>
NPoint<T> Point_cloud<T>::operator[](const int& i) const {
  // The negative test comes first, so the cast to size_t never sees a negative index.
  if (i < 0 || static_cast<size_t>(i) >= points.size())
    ZV_RAISE("Point_cloud::operator[const] : tried to access point " << i << " but cloud only contains "
                                                                     << points.size() << " points");
  return points[static_cast<size_t>(i)];
}

template class Point_cloud<double>;

}  // namespace zv
