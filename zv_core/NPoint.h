#ifndef ZV_CORE_NPOINT_H
#define ZV_CORE_NPOINT_H

namespace zv {

// A point with `spatial_dims` positional and `value_dims` value coordinates.
// The point owns both arrays; copies are deep. Only NPoint<double> is built (in
// zv_core), so its errors name zv_core/NPoint whichever library raises them.
template <typename T>
class NPoint {
 public:
  NPoint();
  NPoint(const NPoint& other);
  NPoint& operator=(const NPoint& other);  // deep; assigning a point to itself changes nothing
  virtual ~NPoint();                       // releases both arrays, both counts 0

  // Release the array and hold n zero coordinates; a negative n is refused and
  // leaves the point unchanged.
  void set_spatial_dims(const int& n);
  void set_value_dims(const int& n);

  // Coordinate k, tested against its count.
  T pos(const int& k) const;
  T val(const int& k) const;

  int spatial_dims;
  int value_dims;
  T* positions;  // spatial_dims entries (null when 0), owned
  T* values;     // value_dims entries (null when 0), owned
};

extern template class NPoint<double>;

}  // namespace zv

#endif
