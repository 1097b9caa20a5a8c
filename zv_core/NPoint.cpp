/*
 * Owns the two coordinate arrays of a point and keeps each count in step with its array. Copying,
 * resizing and destruction follow one rule: new storage is obtained before old storage is
 * released, and counts change last. The readers test an index against the count before they touch
 * the array.
 */
#include "zv_core/NPoint.h"

#include "zv_core/exception_l.h"

#include <algorithm>

namespace zv {

template <typename T>
NPoint<T>::NPoint() : spatial_dims(0), value_dims(0), positions(nullptr), values(nullptr) {}

// Delegating to the default constructor first gives null pointers, so the assignment below has
// something valid to delete.
template <typename T>
NPoint<T>::NPoint(const NPoint& other) : NPoint() {
  *this = other;
}

template <typename T>
NPoint<T>& NPoint<T>::operator=(const NPoint& other) {
  if (&other == this) return *this;
  // Both copies are made before anything is released, so a failed allocation
  // leaves this point as it was.
  T* new_positions = other.spatial_dims > 0 ? new T[static_cast<size_t>(other.spatial_dims)] : nullptr;
  T* new_values = nullptr;
  // The first array is held by a plain pointer, so it would leak if the second allocation threw.
  try {
    new_values = other.value_dims > 0 ? new T[static_cast<size_t>(other.value_dims)] : nullptr;
  } catch (...) {
    delete[] new_positions;
    throw;
  }
  if (new_positions) std::copy(other.positions, other.positions + other.spatial_dims, new_positions);
  if (new_values) std::copy(other.values, other.values + other.value_dims, new_values);
  delete[] positions;
  delete[] values;
  positions = new_positions;
  values = new_values;
  spatial_dims = other.spatial_dims;
  value_dims = other.value_dims;
  return *this;
}

template <typename T>
NPoint<T>::~NPoint() {
  delete[] positions;
  delete[] values;
  positions = values = nullptr;
  spatial_dims = value_dims = 0;
}

// The trailing () on new fills the array with zeros; old coordinates are not carried over, even
// when n equals the present count.
template <typename T>
void NPoint<T>::set_spatial_dims(const int& n) {
  if (n < 0)
    ZV_RAISE("NPoint::set_spatial_dims() : number of spatial dims requested was " << n << " which is less than 0");
  T* fresh = n > 0 ? new T[static_cast<size_t>(n)]() : nullptr;
  delete[] positions;
  positions = fresh;
  spatial_dims = n;
}

template <typename T>
void NPoint<T>::set_value_dims(const int& n) {
  if (n < 0)
    ZV_RAISE("NPoint::set_value_dims() : number of value dims requested was " << n << " which is less than 0");
  T* fresh = n > 0 ? new T[static_cast<size_t>(n)]() : nullptr;
  delete[] values;
  values = fresh;
  value_dims = n;
}

template <typename T>
T NPoint<T>::pos(const int& k) const {
  // With 3 dimensions k may be 0 to 2; a point without dimensions refuses every k.
  if (k < 0 || k >= spatial_dims)
    ZV_RAISE("NPoint::pos(const) : failed to get the position at dimension "
             << k << " as the NPoint exists in a " << spatial_dims << " dimensional space.");
  return positions[k];
}

template <typename T>
T NPoint<T>::val(const int& k) const {
  if (k < 0 || k >= value_dims)
    ZV_RAISE("NPoint::val(const) : failed to get the position at dimension "
             << k << " as the NPoint exists in a " << value_dims << " dimensional space.");
  return values[k];
}

template class NPoint<double>;

}  // namespace zv
