#ifndef ZV_CORE_THREE_D_POINT_H
#define ZV_CORE_THREE_D_POINT_H

#include "zv_core/Vector.h"

#include <ostream>

namespace zv {

// A 3-D point with its colour and its extent along each axis. Camera operations
// also carry image positions in it (u, v, disparity in x, y, z).
class Three_d_point {
 public:
  Three_d_point();
  // Position and colour (components 0, 1, 2 in the given order); extents 0.
  Three_d_point(double x, double y, double z, int c0, int c1, int c2);
  virtual ~Three_d_point();

  // 0 x, 1 y, 2 z, 3 to 5 colour 0 to 2; other indices raise exception_l.
  double& operator[](int i);
  double operator[](int i) const;

  // x v0 + y v1 + z v2 for a 3-element v; any other size is reported on
  // standard error and gives -1.
  double dot_product(Vector v) const;
  // Adds v to the position; a v not of 3 elements is reported on standard
  // error and changes nothing.
  Three_d_point& operator+=(const Vector& v);
  // Component i = v[i] for i below v's size: more than 6 elements write six
  // components and then raise the index refusal for 6.
  Three_d_point& operator=(const Vector& v);

  double x, y, z;
  double colour[3];
  double extent[3];  // set and read by the 3-D model builder only
};

// "x,y,z", followed by ",c2,c1,c0" when any colour component is not 0.
std::ostream& operator<<(std::ostream& os, const Three_d_point& p);

}  // namespace zv

#endif
