/*
 * Implements a float vector that owns a heap array of `dim` entries. The arithmetic operators are
 * thin wrappers: each passes a small lambda and, for vector operands, an error text to one of four
 * shared loops, which differ in whether they build a new vector or change the left one. Dimension
 * checks call error() before any entry is touched, and the loops rely on it not returning. The
 * stream operators write and read one text form.
 */
#include "zv_glview/hyperVector.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "zv_glview/vwr_error.h"

// `dim` is declared before `data` in the class, so it is already set, with a negative n turned
// into 0, when it sizes the array. A zero-length array is still a valid pointer to delete.
hyperVector::hyperVector(int n, const float* src) : dim(n < 0 ? 0 : n), data(new float[dim]) {
  for (int i = 0; i < dim; ++i) data[i] = src ? src[i] : 0.0f;
}

// The z value doubles as a marker: (1, 2) gives two entries, and so does an explicit z of exactly
// -9999.
hyperVector::hyperVector(float x, float y, float z) : dim(z == -9999.0f ? 2 : 3), data(new float[dim]) {
  data[0] = x;
  data[1] = y;
  if (dim == 3) data[2] = z;
}

hyperVector::hyperVector(const hyperVector& other) : dim(other.dim), data(new float[other.dim]) {
  for (int i = 0; i < dim; ++i) data[i] = other.data[i];
}

hyperVector& hyperVector::operator=(const hyperVector& other) {
  if (other.data == data) return *this;
  if (other.dim != dim) {
    // The new array is allocated before the old one is freed, so a failed allocation leaves this
    // vector intact. With equal dimensions the array is reused and pointers into it stay valid.
    float* fresh = new float[other.dim];
    delete[] data;
    data = fresh;
    dim = other.dim;
  }
  for (int i = 0; i < dim; ++i) data[i] = other.data[i];
  return *this;
}

hyperVector::~hyperVector() { delete[] data; }

float& hyperVector::operator[](int i) {
  if (i < 0 || i >= dim) error("hyperVector::operator[] access out of range");
  return data[i];
}

const float& hyperVector::operator[](int i) const {
  if (i < 0 || i >= dim) error("hyperVector::operator[] access out of range");
  return data[i];
}

void hyperVector::normalise() {
  // Taken once before the loop overwrites the entries: (3, 4) has length 5 and becomes (0.6, 0.8).
  // A zero vector stays zero instead of being divided by zero.
  float len = getLength();
  for (int i = 0; i < dim; ++i) data[i] = len == 0.0f ? 0.0f : data[i] / len;
}

float hyperVector::getLength() const { return std::sqrt(getEuclid()); }

// The squared length, 25 for (3, 4), which spares the square root when lengths are only compared.
float hyperVector::getEuclid() const {
  float sum = 0.0f;
  for (int i = 0; i < dim; ++i) sum += data[i] * data[i];
  return sum;
}

float hyperVector::total() const {
  float sum = 0.0f;
  for (int i = 0; i < dim; ++i) sum += data[i];
  return sum;
}

int hyperVector::max_val() const {
  int best = -1;
  float value = -10000000.0f;
  for (int i = 0; i < dim; ++i)
    if (data[i] > value) {
      value = data[i];
      best = i;
    }
  return best;
}

int hyperVector::min_val() const {
  int best = -1;
  float value = 10000000.0f;
  for (int i = 0; i < dim; ++i)
    if (data[i] < value) {
      value = data[i];
      best = i;
    }
  return best;
}

// Surplus entries of a longer operand are ignored: (1, 2) with (3, 4, 5) gives 3 + 8 = 11.
float hyperVector::dotProduct(const hyperVector& other) const {
  if (other.dim < dim) error("hyperVector::dotProduct: the other vector is shorter than this one");
  float sum = 0.0f;
  for (int i = 0; i < dim; ++i) sum += data[i] * other.data[i];
  return sum;
}

// Operand order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping them flips the
// sign.
hyperVector hyperVector::crossProduct(const hyperVector& o) const {
  if (dim != 3 || o.dim != 3) error("hyperVector::crossProduct: both vectors aren't of size 3");
  return hyperVector(data[1] * o.data[2] - data[2] * o.data[1], data[2] * o.data[0] - data[0] * o.data[2],
                     data[0] * o.data[1] - data[1] * o.data[0]);
}

namespace {

// Needs equal dimensions, unlike in_place(), which accepts a longer right operand: adding a
// 3-vector to a 2-vector is fatal with + but allowed with +=.
template <typename Op>
hyperVector elementwise(const hyperVector& a, const hyperVector& b, const char* msg, Op op) {
  if (a.dim != b.dim) error(msg);
  hyperVector out(a.dim);
  for (int i = 0; i < a.dim; ++i) out.data[i] = op(a.data[i], b.data[i]);
  return out;
}

// Each entry is read from both sides before it is written, so an operand may be the vector itself,
// as in v -= v.
template <typename Op>
hyperVector& in_place(hyperVector& a, const hyperVector& b, const char* msg, Op op) {
  if (b.dim < a.dim) error(msg);
  for (int i = 0; i < a.dim; ++i) a.data[i] = op(a.data[i], b.data[i]);
  return a;
}

template <typename Op>
hyperVector scalar(const hyperVector& a, float f, Op op) {
  hyperVector out(a.dim);
  for (int i = 0; i < a.dim; ++i) out.data[i] = op(a.data[i], f);
  return out;
}

// The scalar is passed by value, so dividing (2, 4) by its own first entry gives (1, 2) even
// though that entry changes first.
template <typename Op>
hyperVector& scalar_in_place(hyperVector& a, float f, Op op) {
  for (int i = 0; i < a.dim; ++i) a.data[i] = op(a.data[i], f);
  return a;
}

const auto add = [](float x, float y) { return x + y; };
const auto sub = [](float x, float y) { return x - y; };
const auto mul = [](float x, float y) { return x * y; };
// A zero divisor is not trapped: under IEEE arithmetic the entry becomes infinite, or NaN for 0 /
// 0.
const auto dvd = [](float x, float y) { return x / y; };

const char* const kAdd = "Incompatable hypervector addition";
const char* const kSub = "Incompatable hypervector subtraction";
const char* const kMul = "Incompatable hypervector multiplication";
const char* const kDiv = "error : Incompatable hypervector division";

}  // namespace

hyperVector hyperVector::operator+(const hyperVector& o) const { return elementwise(*this, o, kAdd, add); }
hyperVector hyperVector::operator-(const hyperVector& o) const { return elementwise(*this, o, kSub, sub); }
hyperVector hyperVector::operator*(const hyperVector& o) const { return elementwise(*this, o, kMul, mul); }
hyperVector hyperVector::operator/(const hyperVector& o) const { return elementwise(*this, o, kDiv, dvd); }
hyperVector hyperVector::operator+(float f) const { return scalar(*this, f, add); }
hyperVector hyperVector::operator-(float f) const { return scalar(*this, f, sub); }
hyperVector hyperVector::operator*(float f) const { return scalar(*this, f, mul); }
hyperVector hyperVector::operator/(float f) const { return scalar(*this, f, dvd); }
hyperVector& hyperVector::operator+=(const hyperVector& o) { return in_place(*this, o, kAdd, add); }
hyperVector& hyperVector::operator-=(const hyperVector& o) { return in_place(*this, o, kSub, sub); }
hyperVector& hyperVector::operator*=(const hyperVector& o) { return in_place(*this, o, kMul, mul); }
hyperVector& hyperVector::operator/=(const hyperVector& o) { return in_place(*this, o, kDiv, dvd); }
hyperVector& hyperVector::operator+=(float f) { return scalar_in_place(*this, f, add); }
hyperVector& hyperVector::operator-=(float f) { return scalar_in_place(*this, f, sub); }
hyperVector& hyperVector::operator*=(float f) { return scalar_in_place(*this, f, mul); }
hyperVector& hyperVector::operator/=(float f) { return scalar_in_place(*this, f, dvd); }

// Different dimensions compare unequal rather than being fatal. Entries must match exactly, and a
// vector holding NaN is not equal even to itself.
bool hyperVector::operator==(const hyperVector& o) const {
  if (dim != o.dim) return false;
  for (int i = 0; i < dim; ++i)
    if (!(data[i] == o.data[i])) return false;
  return true;
}

// (1, 2) is written as "HYPER_VEC_DIM= 2 | 1 2 ". The blanks around the count matter, because
// operator>> splits the text at whitespace.
std::ostream& operator<<(std::ostream& out, hyperVector& v) {
  out << "HYPER_VEC_DIM= " << v.dim << " | ";
  for (int i = 0; i < v.dim; ++i) out << v.data[i] << " ";
  return out << "\n";
}

std::istream& operator>>(std::istream& in, hyperVector& v) {
  std::string word;
  int n = 0;
  in >> word >> n >> word;
  if (!in || n < 0) {
    // A negative count parses without error, so the failure has to be set by hand.
    in.setstate(std::ios::failbit);
    return in;
  }
  // The count comes from the text: the values are collected as they arrive, so
  // a large count on a short input fails at its end without allocating for it.
  std::vector<float> values;
  // A count of 1000000 reserves room for just 4096 floats at first; the vector grows as values
  // really arrive.
  values.reserve(static_cast<size_t>(std::min(n, 4096)));
  // The size is tested before the read, so nothing after the last expected value is consumed.
  for (float value = 0; static_cast<int>(values.size()) < n && in >> value;) values.push_back(value);
  if (in) v = hyperVector(n, values.data());
  return in;
}
