/*
 * Holds a position with a colour and lets both be addressed as six numbered components, or
 * combined with a Vector. Indexed access, const or not, goes through one lookup, and assignment
 * from a Vector uses that access too. The dot product and addition work on the position alone and
 * check the vector's size before using it.
 */
#include "zv_core/Three_d_point.h"

#include "zv_core/exception_l.h"

#include <iostream>
#include <sstream>
#include <string>

namespace zv {

Three_d_point::Three_d_point()
    : x(0), y(0), z(0), colour{0, 0, 0}, extent{0, 0, 0} {}

Three_d_point::Three_d_point(double x, double y, double z, int c0, int c1, int c2)
    : x(x), y(y), z(z), colour{double(c0), double(c1), double(c2)}, extent{0, 0, 0} {}

Three_d_point::~Three_d_point() {}

namespace {

// Component i of p, or null for an index outside 0-5.
template <typename Point>
auto* component(Point& p, int i) {
  // Colour indices are shifted by 3, so i = 4 gives colour[1].
  switch (i) {
    case 0: return &p.x;
    case 1: return &p.y;
    case 2: return &p.z;
    case 3:
    case 4:
    case 5: return &p.colour[i - 3];
  }
  // With an auto return type each return must have the same type; the cast makes this null a
  // double pointer, const when the point is const.
  return static_cast<decltype(&p.x)>(nullptr);
}

// Raised from the operators themselves, so that the error names them.
std::string index_refusal(int i) {
  std::ostringstream text;
  text << "Three_d_point::operator[] : passed index of " << i
       << " but only values 0-5 are valid.";
  return text.str();
}

}  // namespace

double& Three_d_point::operator[](int i) {
  if (double* c = component(*this, i)) return *c;
  ZV_RAISE(index_refusal(i));
}

double Three_d_point::operator[](int i) const {
  if (const double* c = component(*this, i)) return *c;
  ZV_RAISE(index_refusal(i));
}

double Three_d_point::dot_product(Vector v) const {
  if (v.get_size() != 3) {
    std::cerr << "Can't do a dot product of a 3d point with a vector of size :" << v.get_size()
              << std::endl;
    return -1;
  }
  return x * v[0] + y * v[1] + z * v[2];
}

Three_d_point& Three_d_point::operator+=(const Vector& v) {
  if (v.get_size() != 3) {
    std::cerr << "Can't call += on a 3d point a Vector not of 3 dimensions, attempted Vector "
                 "had size "
              << v.get_size() << std::endl;
    return *this;
  }
  x += v[0];
  y += v[1];
  z += v[2];
  return *this;
}

Three_d_point& Three_d_point::operator=(const Vector& v) {
  // A shorter vector leaves the later components as they were: 3 elements replace the position and
  // keep the colour.
  for (unsigned int i = 0; i < v.get_size(); ++i) (*this)[static_cast<int>(i)] = v[i];
  return *this;
}

// The colour is written in reverse: position 1, 2, 3 with colour {10, 20, 30} gives
// "1,2,3,30,20,10".
std::ostream& operator<<(std::ostream& os, const Three_d_point& p) {
  os << p.x << "," << p.y << "," << p.z;
  // A NaN counts as not 0.
  if (!(p.colour[0] == 0 && p.colour[1] == 0 && p.colour[2] == 0))
    os << "," << p.colour[2] << "," << p.colour[1] << "," << p.colour[0];
  return os;
}

}  // namespace zv
