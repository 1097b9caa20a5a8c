/*
 * Arithmetic on a resizable row of doubles held in one std::vector, which is the whole state of an
 * object. The binary operators copy the left operand and leave the work to the compound forms,
 * normalise rests on magnitude, and != is the negation of ==. Operations on two vectors compare
 * the sizes before they touch an element, so a mismatch raises with both operands unchanged. homog
 * and unhomog change the length by one, in opposite directions. The stream operators write and
 * read a text form of the size and values.
 */
#include "zv_core/Vector.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

namespace zv {

Vector::Vector() {}

// A negative n is refused by std::vector (std::length_error).
Vector::Vector(int n) : values_(static_cast<size_t>(n), 0.0) {}

Vector::Vector(const Vector& other) : values_(other.values_) {}

Vector::~Vector() {
  values_.clear();
  values_.shrink_to_fit();
}

void Vector::clear() { values_.clear(); }

unsigned int Vector::get_size() const { return static_cast<unsigned int>(values_.size()); }

void Vector::set_size(unsigned int n) { values_.assign(n, 0.0); }

double& Vector::operator[](unsigned int i) {
  // The index is unsigned, so a negative int passed by a caller arrives as a very large number (-1
  // becomes 4294967295 with 32-bit unsigned) and fails this same test. The reference returned
  // below points into values_, so it must not be kept across a call that can change the size, such
  // as homog or set_size.
  if (i >= values_.size())
    ZV_RAISE("Vector::operator[] : Tried to access element " << i
                                                              << " which is outside Vector of size "
                                                              << get_size());
  return values_[i];
}

double Vector::operator[](unsigned int i) const {
  if (i >= values_.size())
    ZV_RAISE("Vector::operator[const] : Tried to access element "
             << i << " which is outside Vector of size " << get_size());
  return values_[i];
}

double Vector::get(unsigned int i) const {
  if (i >= values_.size())
    ZV_RAISE("Vector::get() : Tried to access element " << i << " which is outside Vector of size "
                                                         << get_size());
  return values_[i];
}

void Vector::set(unsigned int i, double value) {
  if (i >= values_.size())
    ZV_RAISE("Vector::set() : Tried to access element " << i << " which is outside Vector of size "
                                                         << get_size());
  values_[i] = value;
}

bool Vector::operator==(const Vector& other) const { return values_ == other.values_; }

bool Vector::operator!=(const Vector& other) const { return !(*this == other); }

Vector& Vector::operator*=(const double& s) {
  for (double& v : values_) v *= s;
  return *this;
}

Vector& Vector::operator/=(const double& s) {
  for (double& v : values_) v /= s;
  return *this;
}

Vector& Vector::operator+=(const Vector& other) {
  if (other.get_size() != get_size())
    ZV_RAISE("Vector::operator+= : Tried to add vector of size " << other.get_size()
                                                                  << " to vector of size "
                                                                  << get_size());
  // The sizes are known to be equal here, so one index serves both. Adding a vector to itself also
  // works, because each element is read and written once: [1, 2] becomes [2, 4].
  for (size_t i = 0; i < values_.size(); ++i) values_[i] += other.values_[i];
  return *this;
}

Vector& Vector::operator-=(const Vector& other) {
  if (other.get_size() != get_size())
    ZV_RAISE("Vector::operator-= : Tried to subtract vector of size " << other.get_size()
                                                                       << " to Vector of size "
                                                                       << get_size());
  for (size_t i = 0; i < values_.size(); ++i) values_[i] -= other.values_[i];
  return *this;
}

const Vector Vector::operator*(const double& s) const {
  Vector result(*this);
  result *= s;
  return result;
}

const Vector Vector::operator/(const double& s) const {
  Vector result(*this);
  result /= s;
  return result;
}

const Vector Vector::operator+(const Vector& other) const {
  // operator+= would refuse the mismatch as well. Testing here first makes the message name the
  // operator the caller used, and no copy is made for a sum that cannot be formed.
  if (other.get_size() != get_size())
    ZV_RAISE("Vector::operator+ : Tried to add vector of length " << other.get_size()
                                                                   << " to Vector of size "
                                                                   << get_size());
  Vector result(*this);
  result += other;
  return result;
}

const Vector Vector::operator-(const Vector& other) const {
  if (other.get_size() != get_size())
    ZV_RAISE("Vector::operator- : Tried to subtract vector of length " << other.get_size()
                                                                        << " from Vector of size "
                                                                        << get_size());
  Vector result(*this);
  result -= other;
  return result;
}

double Vector::dot_product(const Vector& other) {
  if (other.get_size() != get_size())
    ZV_RAISE("Vector::dot_product() : Dot product requires 2 vectors of same size, but lengths were "
             << other.get_size() << " and " << get_size());
  double sum = 0.0;
  // Two empty vectors pass the size test and give 0, since the loop never runs.
  for (size_t i = 0; i < values_.size(); ++i) sum += other.values_[i] * values_[i];
  return sum;
}

const Vector Vector::cross_product(const Vector& other) {
  if (other.get_size() != 3 || get_size() != 3)
    ZV_RAISE("Vector::cross_product() : Cross product requires both vectors have length 3, but "
             "lengths were "
             << other.get_size() << " and " << get_size());
  const std::vector<double>& a = values_;
  const std::vector<double>& b = other.values_;
  Vector result(3);
  // Each component uses the two other indices in cyclic order. For a = (1, 0, 0) and b = (0, 1, 0)
  // only the last line is non-zero, 1 * 1 - 0 * 0, giving (0, 0, 1). Exchanging a and b flips the
  // sign.
  result.values_[0] = a[1] * b[2] - b[1] * a[2];
  result.values_[1] = a[2] * b[0] - b[2] * a[0];
  result.values_[2] = a[0] * b[1] - b[0] * a[1];
  return result;
}

double Vector::magnitude() {
  double sum = 0.0;
  for (double v : values_) sum += v * v;
  return std::sqrt(sum);
}

void Vector::normalise() {
  // The length is taken once, before any element changes; recomputing it inside the loop would mix
  // scaled and unscaled values. For [3, 4] it is 5, and the result is [0.6, 0.8].
  const double m = magnitude();
  for (double& v : values_) v /= m;
}

void Vector::homog() { values_.push_back(1.0); }

void Vector::unhomog() {
  if (values_.empty()) ZV_RAISE("Vector::unhomog() : called on an empty vector");
  // Copied out because pop_back destroys the element. The loop stops before it, so [2, 4, 2]
  // becomes [1, 2], and a vector of one value becomes empty.
  const double last = values_.back();
  for (size_t i = 0; i + 1 < values_.size(); ++i) values_[i] /= last;
  values_.pop_back();
}

Vector& Vector::operator=(const Vector& other) {
  if (&other == this) {
    std::cerr << "Vector self assignment detected" << std::endl;
    return *this;
  }
  values_ = other.values_;
  return *this;
}

Vector& Vector::operator=(const std::vector<double>& values) {
  values_ = values;
  return *this;
}

Vector::operator std::vector<double>() const { return values_; }

std::ostream& operator<<(std::ostream& out, const Vector& v) {
  out << "Size: " << v.get_size() << " { ";
  // Values are written with the stream's current precision, six significant digits by default, so
  // a value such as 0.123456789 is printed as 0.123457 and reads back as that. Callers who need
  // the exact values must raise the precision first.
  for (unsigned int i = 0; i < v.get_size(); ++i) out << v.get(i) << " ";
  out << "}" << std::endl;
  return out;
}

// The form differs from the standard vectors' only in its blanks, which the
// reader skips: their reader reads it. The values are collected apart and replace
// the contents only once the whole vector is read, so a refused text leaves the
// Vector as it was.
std::istream& operator>>(std::istream& in, Vector& v) {
  std::vector<double> values;
  in >> values;
  // Swapping hands over the storage without copying the elements; the former contents are freed
  // when the local goes out of scope.
  v.values_.swap(values);
  return in;
}

}  // namespace zv
