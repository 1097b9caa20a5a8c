/*
 * Implements an owning, resizable array of doubles with element access, arithmetic, normalisation,
 * pairwise ratios and text input and output. Storage changes in two ways: set_size discards the
 * contents and starts from zeros, while concat and expand fill a larger array first and pass it to
 * replace. Throughout, values is null exactly when bins is 0, so loops over an empty vector never
 * touch the pointer. Size mismatches in add and subtract are only reported on standard error,
 * whereas bad indices and failed allocations raise.
 */
#include "zv_descriptors/feature_vector.h"

#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zv {

namespace {

// Only builds the exception; the accessors throw it themselves.
std::out_of_range outside(const char* prefix, int i, int bins) {
  return std::out_of_range(std::string(prefix) + std::to_string(i) + "that was outside feature vector of size " +
                           std::to_string(bins));
}

// A new array for a length computed in 64 bits; a length beyond int is refused
// before anything is allocated.
double* allocate_grown(long long n, const char* operation) {
  if (n > INT_MAX)
    ZV_RAISE("feature_vector::" << operation << " : the result would hold " << n
                                << " bins, more than a feature vector can hold (" << INT_MAX << ")");
  // The non-throwing form turns an allocation failure into the project's own exception instead of
  // std::bad_alloc.
  double* grown = new (std::nothrow) double[static_cast<size_t>(n)];
  if (grown == nullptr) ZV_RAISE("Error allocating memory.");
  return grown;
}

}  // namespace

feature_vector::feature_vector() : values(nullptr), bins(0) {}

feature_vector::feature_vector(int n) : values(nullptr), bins(0) { set_size(n); }

// The members must be null and zero before the assignment, because it begins by releasing whatever
// they hold.
feature_vector::feature_vector(const feature_vector& other) : values(nullptr), bins(0) { *this = other; }

feature_vector::~feature_vector() { release(); }

void feature_vector::release() {
  delete[] values;
  values = nullptr;
  bins = 0;
}

// Takes ownership of grown, which must come from new[] and hold n values. Callers finish reading
// the old array first, since it is deleted here.
void feature_vector::replace(double* grown, int n) {
  delete[] values;
  values = grown;
  bins = n;
}

void feature_vector::set_size(int n) {
  // The old contents go before n is checked or memory requested, so a failed call leaves an empty
  // vector rather than the previous one.
  release();
  if (n == 0) return;
  if (n < 0) ZV_RAISE("Error allocating memory.");
  double* fresh = new (std::nothrow) double[static_cast<size_t>(n)];
  if (fresh == nullptr) ZV_RAISE("Error allocating memory.");
  for (int i = 0; i < n; ++i) fresh[i] = 0.0;
  values = fresh;
  bins = n;
}

void feature_vector::set_bins(int n) { set_size(n); }

int feature_vector::get_bins() const { return bins; }

double feature_vector::read(int i) const {
  if (i < 0 || i >= bins) throw outside("Tried to read from bin ", i, bins);
  return values[i];
}

void feature_vector::write(int i, double v) {
  if (i < 0 || i >= bins) throw outside("Tried to write to bin ", i, bins);
  values[i] = v;
}

void feature_vector::increment(int i, double v) {
  if (i < 0 || i >= bins) throw outside("Tried to increment bin ", i, bins);
  values[i] += v;
}

const double* feature_vector::read() const { return values; }

double& feature_vector::operator[](unsigned int i) {
  // A negative int passed as the index converts to a huge unsigned value, so this single
  // comparison rejects it too: -1 becomes 4294967295 with 32-bit ints.
  if (i >= static_cast<unsigned int>(bins))
    ZV_RAISE("Tried to read (nonconst) from bin " << i << "that was outside feature vector of size " << bins);
  return values[i];
}

double feature_vector::operator[](unsigned int i) const {
  if (i >= static_cast<unsigned int>(bins))
    ZV_RAISE("Tried to read (const) from bin " << i << "that was outside feature vector of size " << bins);
  return values[i];
}

feature_vector& feature_vector::operator=(const feature_vector& other) {
  // Without this test, self-assignment would release the very values it is about to copy.
  if (&other == this) return *this;
  set_size(other.bins);
  for (int i = 0; i < bins; ++i) values[i] = other.values[i];
  return *this;
}

feature_vector& feature_vector::operator=(const std::vector<double>& v) {
  if (v.size() > static_cast<size_t>(INT_MAX))
    ZV_RAISE("feature_vector::operator= : " << v.size() << " values are more than a feature vector can hold");
  set_size(static_cast<int>(v.size()));
  for (int i = 0; i < bins; ++i) values[i] = v[static_cast<size_t>(i)];
  return *this;
}

void feature_vector::add(const feature_vector* other) { add(*other); }

void feature_vector::add(const feature_vector& other) {
  // On a mismatch the target keeps its values and the caller gets no error result, only the
  // message.
  if (other.bins != bins) {
    std::cerr << "add feature_vector size mismatch" << std::endl;
    std::cerr << "bins=" << bins << " other_hist->bins=" << other.bins << std::endl;
    return;
  }
  for (int i = 0; i < bins; ++i) values[i] += other.values[i];
}

void feature_vector::subtract(const feature_vector* other) { subtract(*other); }

void feature_vector::subtract(const feature_vector& other) {
  if (other.bins != bins) {
    std::cerr << "subtract feature_vector size mismatch" << std::endl;
    std::cerr << "bins=" << bins << " other_hist->bins=" << other.bins << std::endl;
    return;
  }
  for (int i = 0; i < bins; ++i) values[i] -= other.values[i];
}

feature_vector& feature_vector::operator+=(const feature_vector& other) {
  add(other);
  return *this;
}

feature_vector& feature_vector::operator-=(const feature_vector& other) {
  subtract(other);
  return *this;
}

feature_vector feature_vector::operator+(const feature_vector& other) const {
  // The sum starts as a copy of the left operand, so with mismatched sizes that unchanged copy is
  // what is returned.
  feature_vector sum(*this);
  sum.add(other);
  return sum;
}

feature_vector feature_vector::operator-(const feature_vector& other) const {
  feature_vector difference(*this);
  difference.subtract(other);
  return difference;
}

void feature_vector::concat(const feature_vector* other) { concat(*other); }

void feature_vector::concat(const feature_vector& other) {
  // Widening before the addition keeps two large int counts from overflowing, so allocate_grown
  // can compare the true total with the limit.
  const long long n = static_cast<long long>(bins) + other.bins;
  if (n == 0) return;
  double* grown = allocate_grown(n, "concat()");
  // Both parts are copied before the old array goes, so other may be this.
  for (int i = 0; i < bins; ++i) grown[i] = values[i];
  // bins still holds the old count here, so appending {1, 2} to itself gives {1, 2, 1, 2}.
  for (int i = 0; i < other.bins; ++i) grown[bins + i] = other.values[i];
  replace(grown, static_cast<int>(n));
}

double feature_vector::normalise(double d) {
  if (bins == 0) return d;
  double divisor = d;
  // Exactly -1 asks for division by the vector's own sum: {1, 3} becomes {0.25, 0.75} and 4 is
  // returned. Values are summed with their signs, so {3, -1} is divided by 2. Any other argument
  // is used as the divisor itself.
  if (d == -1.0) {
    divisor = 0.0;
    for (int i = 0; i < bins; ++i) divisor += values[i];
  }
  for (int i = 0; i < bins; ++i) values[i] /= divisor;
  return divisor;
}

void feature_vector::expand() {
  if (bins < 2) return;
  const long long n = bins;
  // The n originals plus n(n-1)/2 pairs make n(n+1)/2 values. The product is formed in 64 bits,
  // and 65535 bins is the largest input whose result still fits the int limit.
  double* grown = allocate_grown(n * (n + 1) / 2, "expand()");
  long long k = 0;
  for (; k < n; ++k) grown[k] = values[k];
  // Ratios run from the highest index down, each value over every earlier one: {1, 2, 4} becomes
  // {1, 2, 4, 4/2, 4/1, 2/1}. Consumers depend on this order to know which pair a bin stands for.
  for (int m = bins - 1; m >= 1; --m)
    for (int l = m - 1; l >= 0; --l) grown[k++] = values[m] / values[l];
  replace(grown, static_cast<int>(k));
}

bool feature_vector::operator==(const feature_vector& other) const {
  if (bins != other.bins) return false;
  // The tolerance is absolute, whatever the magnitude of the values. Writing the test as a negated
  // <= makes a NaN on either side count as unequal. Equality is not transitive: 0 equals 0.00008
  // and that equals 0.00016, but 0 does not equal 0.00016.
  for (int i = 0; i < bins; ++i)
    if (!(std::fabs(values[i] - other.values[i]) <= 1e-4)) return false;
  return true;
}

bool feature_vector::operator!=(const feature_vector& other) const { return !(*this == other); }

// Writes the record form that operator>> parses. Digits follow the stream's precision, six
// significant ones by default, so raise it when values must survive a round trip closely.
std::ostream& operator<<(std::ostream& s, const feature_vector& v) {
  s << " Size: " << v.bins << " { ";
  for (int i = 0; i < v.bins; ++i) s << v.values[i] << " ";
  s << "} " << std::endl;
  return s;
}

// Overload resolution picks this index-and-value table for a non-const vector. To write a readable
// record from one, pass it through a const reference.
std::ostream& operator<<(std::ostream& s, feature_vector& v) {
  for (int i = 0; i < v.bins; ++i) s << i << "\t";
  s << "\n";
  for (int i = 0; i < v.bins; ++i) s << v.values[i] << "\t";
  s << std::endl;
  return s;
}

// The header is checked token by token, so the marks must be separated by white space. An error
// before the values begin leaves v as it was; a later one replaces v with the values read so far.
std::istream& operator>>(std::istream& s, feature_vector& v) {
  std::string token;  // one buffer for every token of the record
  s >> std::ws;
  if (s.eof()) ZV_RAISE("feature_vector input operator : Stream is empty before reading has begun");
  s >> token >> std::ws;
  if (token != "Size:")
    ZV_RAISE("feature_vector input operator : expected first value to be Size: but instead read \"" << token
                                                                                                  << "\"\n");
  s >> token >> std::ws;
  int n = 0;
  {
    std::istringstream count(token);
    if (!(count >> n))
      ZV_RAISE("feature_vector input operator : Error when reading vector size, value read was \""
               << token << "\" which could not be input into an integer");
  }
  if (n < 0)
    ZV_RAISE("feature_vector input operator : Error when reading vector size, value read was " << n
                                                                                               << " which is negative");
  s >> token >> std::ws;
  if (token != "{")
    ZV_RAISE("feature_vector input operator : Error after reading vector size, expected \"{\" but read \"" << token
                                                                                                           << "\"");
  // The count comes from the text: grow as values arrive instead of trusting it,
  // and hand over what was read whether or not the record completes.
  std::vector<double> read;
  // Caps the advance reservation at 1024 values, so a huge count in the text cannot demand memory
  // by itself.
  read.reserve(static_cast<size_t>(std::min(n, 1024)));
  try {
    for (int k = 0; k < n; ++k) {
      double value = 0.0;
      read_real(s, value);
      if (!s.fail()) read.push_back(value);
      // Reaching the end straight after a value is an error even if that value parsed, because a
      // complete record still has its closing brace to come.
      if (s.eof())
        ZV_RAISE("feature_vector input operator : Error when reading vector contents. Eof was reached during value "
                 << k << " of " << n);
      if (s.fail()) break;  // a value that is not a number: the closing test reports it
    }
    // After a failed value this extraction does nothing and token still holds the opening brace,
    // so the test below raises. Surplus values are caught as well: "Size: 1 { 5 6 }" finds 6 where
    // the brace should be.
    s >> std::ws >> token >> std::ws;
    if (token != "}")
      ZV_RAISE("feature_vector input operator : Error after reading vector contents, expected \"}\" but read \""
               << token << "\"");
  } catch (...) {
    v = read;
    throw;
  }
  v = read;
  return s;
}

}  // namespace zv
