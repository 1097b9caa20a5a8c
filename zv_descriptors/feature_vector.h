#ifndef ZV_DESCRIPTORS_FEATURE_VECTOR_H
#define ZV_DESCRIPTORS_FEATURE_VECTOR_H

// The dense histogram of doubles that every descriptor hands to the learners.
//
// Bounds: `read`, `write` and `increment` raise std::out_of_range, `operator[]`
// raises exception_l; neither changes anything. A size mismatch in `add` and
// `subtract` is reported on standard error and leaves the vector unchanged (no
// exception). Copies are deep. Sizes are ints; a size beyond int (from `concat`
// or `expand`) is refused with exception_l.

#include <iosfwd>
#include <vector>

namespace zv {

class feature_vector {
 public:
  feature_vector();
  explicit feature_vector(int n);  // n zeros
  feature_vector(const feature_vector& other);
  virtual ~feature_vector();

  // Discards the bins, then holds n zeros (n = 0: empty, no storage). A negative n
  // or a failed allocation raises exception_l "Error allocating memory." and
  // leaves the vector empty.
  void set_size(int n);
  void set_bins(int n);
  int get_bins() const;

  double read(int i) const;
  void write(int i, double v);
  void increment(int i, double v);
  const double* read() const;  // first bin, null without storage

  double& operator[](unsigned int i);
  double operator[](unsigned int i) const;

  feature_vector& operator=(const feature_vector& other);
  feature_vector& operator=(const std::vector<double>& v);

  void add(const feature_vector* other);
  void add(const feature_vector& other);
  void subtract(const feature_vector* other);
  void subtract(const feature_vector& other);
  feature_vector& operator+=(const feature_vector& other);
  feature_vector& operator-=(const feature_vector& other);
  feature_vector operator+(const feature_vector& other) const;
  feature_vector operator-(const feature_vector& other) const;

  // Appends other's bins (a vector concatenated to itself doubles).
  void concat(const feature_vector* other);
  void concat(const feature_vector& other);

  // Divides every bin by d, or with d == -1 exactly by the sum of the bins
  // (no zero test: zeros become NaN); returns the divisor. Empty: returns d.
  double normalise(double d);

  // Appends b[m]/b[l] for m from n-1 down to 1, l from m-1 down to 0: n bins
  // become n(n+1)/2.
  void expand();

  // Same bin count and every bin within 1e-4; NaN is unequal.
  bool operator==(const feature_vector& other) const;
  bool operator!=(const feature_vector& other) const;

  // The bin array (array new, owned) and its length; public because the
  // extractors fill and read the array directly.
  double* values;
  int bins;

 private:
  void release();
  // Takes `grown` (n doubles, array new) as the new bin array.
  void replace(double* grown, int n);
};

// Counted form: " Size: n { v0 v1 ... } " and std::endl.
std::ostream& operator<<(std::ostream& s, const feature_vector& v);
// Table form (non-const vectors): indices, each followed by a tab, "\n"; values,
// each followed by a tab, std::endl.
std::ostream& operator<<(std::ostream& s, feature_vector& v);
// Reads the counted form, replacing the contents; the bins grow as values are
// read, so a large count on a short input allocates nothing large, and after a
// refusal the vector holds the values read. Non-finite values ("nan", "-inf")
// are read back. Raises exception_l on malformed text.
std::istream& operator>>(std::istream& s, feature_vector& v);

}  // namespace zv

#endif
