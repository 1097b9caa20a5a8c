#ifndef ZV_CORE_VECTOR_H
#define ZV_CORE_VECTOR_H

#include <iosfwd>
#include <vector>

namespace zv {

// Dense vector of doubles for geometry (translations, points, homogeneous
// coordinates). Every element access is bounds-tested and raises exception_l.
class Vector {
 public:
  Vector();
  explicit Vector(int n);  // n zeros
  Vector(const Vector& other);
  virtual ~Vector();

  void clear();
  unsigned int get_size() const;
  void set_size(unsigned int n);  // discards the values, then holds n zeros

  double& operator[](unsigned int i);
  double operator[](unsigned int i) const;
  double get(unsigned int i) const;
  void set(unsigned int i, double value);

  bool operator==(const Vector& other) const;  // exact comparison; NaN is unequal
  bool operator!=(const Vector& other) const;

  Vector& operator*=(const double& s);
  Vector& operator/=(const double& s);
  Vector& operator+=(const Vector& other);
  Vector& operator-=(const Vector& other);
  const Vector operator*(const double& s) const;
  const Vector operator/(const double& s) const;
  const Vector operator+(const Vector& other) const;
  const Vector operator-(const Vector& other) const;

  double dot_product(const Vector& other);
  const Vector cross_product(const Vector& other);  // both of length 3
  double magnitude();
  void normalise();  // a zero vector becomes NaNs
  void homog();      // appends 1
  void unhomog();    // divides by the last value and drops it

  // Self-assignment is not an error here: it warns on standard error and keeps
  // the values.
  Vector& operator=(const Vector& other);
  Vector& operator=(const std::vector<double>& values);
  operator std::vector<double>() const;

  friend std::istream& operator>>(std::istream& in, Vector& v);

 private:
  std::vector<double> values_;
};

// "Size: n { v0 v1 ... }" and a line break; flushes the stream.
std::ostream& operator<<(std::ostream& out, const Vector& v);
// Reads the form above, replacing the contents; the stream is left at the next
// non-blank character. Raises exception_l on malformed text.
std::istream& operator>>(std::istream& in, Vector& v);

}  // namespace zv

#endif
