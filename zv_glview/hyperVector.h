#ifndef ZV_GLVIEW_HYPERVECTOR_H
#define ZV_GLVIEW_HYPERVECTOR_H

#include <iosfwd>

// A float vector whose dimension is chosen at run time (transforms and mesh
// normals). Copies are deep. Misuse (index out of range, mismatched dimensions)
// is the display's fatal error: the process ends with status 1.
class hyperVector {
 public:
  // n entries copied from src, or zeros when src is null.
  explicit hyperVector(int n = 0, const float* src = nullptr);
  // (x, y, z); two-dimensional (x, y) when z is left at -9999.0.
  hyperVector(float x, float y, float z = -9999.0f);
  hyperVector(const hyperVector& other);
  hyperVector& operator=(const hyperVector& other);
  ~hyperVector();

  float& operator[](int i);
  const float& operator[](int i) const;

  void normalise();
  float getLength() const;
  float getEuclid() const;
  float total() const;
  // Index of the first largest / smallest entry; -1 when empty or when every
  // entry is at most -1e7 (max) / at least 1e7 (min).
  int max_val() const;
  int min_val() const;
  // Walks this vector's entries: the other one must be at least as long.
  float dotProduct(const hyperVector& other) const;
  hyperVector crossProduct(const hyperVector& other) const;

  hyperVector operator+(const hyperVector& o) const;
  hyperVector operator-(const hyperVector& o) const;
  hyperVector operator*(const hyperVector& o) const;
  hyperVector operator/(const hyperVector& o) const;
  hyperVector operator+(float f) const;
  hyperVector operator-(float f) const;
  hyperVector operator*(float f) const;
  hyperVector operator/(float f) const;
  // In place, over this vector's entries; a shorter operand is fatal.
  hyperVector& operator+=(const hyperVector& o);
  hyperVector& operator-=(const hyperVector& o);
  hyperVector& operator*=(const hyperVector& o);
  hyperVector& operator/=(const hyperVector& o);
  hyperVector& operator+=(float f);
  hyperVector& operator-=(float f);
  hyperVector& operator*=(float f);
  hyperVector& operator/=(float f);
  bool operator==(const hyperVector& o) const;

  int dim;
  float* data;
};

// "HYPER_VEC_DIM= " dim " | " then every entry followed by a blank, then a line break.
std::ostream& operator<<(std::ostream& out, hyperVector& v);
// A word, the dimension, a word and that many floats; replaces v. A negative
// dimension or fewer floats than it gives fail the stream and leave v as it
// was; nothing is allocated for values the text does not hold.
std::istream& operator>>(std::istream& in, hyperVector& v);

#endif
