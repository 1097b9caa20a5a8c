#ifndef ZV_CORE_MATRIX_H
#define ZV_CORE_MATRIX_H

#include "zv_core/Vector.h"
#include "zv_core/exception_l.h"

#include <algorithm>
#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

namespace zv {

namespace matrix_detail {
// Pseudo-inverse by singular value decomposition of the row-major `rows` x `cols`
// array `in`, written row-major (cols x rows) to `out`.
void invert_svd(const double* in, int rows, int cols, double* out);
}  // namespace matrix_detail

// Dense two-dimensional array: either empty (0 x 0) or rows x cols elements,
// all zero when it is sized. Row and element access are bounds-tested (operator[]
// tests the row only); misuse raises exception_l. Copies are deep.
template <typename T>
class matrix {
 public:
  matrix() : rows_(0), cols_(0) {}
  matrix(const matrix& other) : matrix() { *this = other; }
  // Moves let containers of matrices grow without copying elements.
  matrix(matrix&& other) noexcept : rows_(other.rows_), cols_(other.cols_), data_(std::move(other.data_)) {
    other.rows_ = other.cols_ = 0;
  }
  virtual ~matrix() {}

  unsigned int rows() const { return rows_; }
  unsigned int cols() const { return cols_; }

  // Discards the contents (also when the sizes are refused), then makes a rows x
  // cols matrix of zeros; a zero count gives the empty matrix.
  void set_size(int rows, int cols) {
    clear();
    if (cols < 0 || rows < 0) ZV_RAISE("matrix::set_size() : tried to set size to " << rows << "," << cols);
    if (rows == 0 || cols == 0) return;
    data_.reset(new T[static_cast<size_t>(rows) * static_cast<size_t>(cols)]());
    rows_ = static_cast<unsigned int>(rows);
    cols_ = static_cast<unsigned int>(cols);
  }

  void clear() {
    data_.reset();
    rows_ = cols_ = 0;
  }

  // The first element of a row; the column is the caller's to keep below cols().
  T* operator[](unsigned int row) {
    if (row >= rows_)
      ZV_RAISE("matrix<T>::operator[nonconst] : Error tried to access row "
               << row << " with [] but matrix only has " << rows_ << " rows.");
    return data_.get() + static_cast<size_t>(row) * cols_;
  }
  const T* operator[](unsigned int row) const {
    if (row >= rows_)
      ZV_RAISE("matrix<T>::operator[const] : Error tried to access row "
               << row << " with [] but matrix only has " << rows_ << " rows.");
    return data_.get() + static_cast<size_t>(row) * cols_;
  }

  T& get(unsigned int row, unsigned int col) {
    if (row >= rows_ || col >= cols_)
      ZV_RAISE("matrix<T>::get(nonconst) : Tried to access element (" << row << "," << col
                                                                      << ") which is outside matrix of size ("
                                                                      << rows_ << "," << cols_ << ")");
    return at(row, col);
  }
  T get(unsigned int row, unsigned int col) const {
    if (row >= rows_ || col >= cols_)
      ZV_RAISE("matrix<T>::get(const) : Tried to access element (" << row << "," << col
                                                                   << ") which is outside matrix of size ("
                                                                   << rows_ << "," << cols_ << ")");
    return at(row, col);
  }
  void set(unsigned int row, unsigned int col, T value) {
    if (row >= rows_ || col >= cols_)
      ZV_RAISE("matrix<T>::set() : Tried to set element (" << row << "," << col
                                                           << "). But it is outside matrix of size ("
                                                           << rows_ << "," << cols_ << ")");
    at(row, col) = value;
  }

  const std::vector<T> get_row(const unsigned int& row) const {
    if (row >= rows_)
      ZV_RAISE("matrix<T>::get_row() : row " << row << " requested from a " << rows_ << " by " << cols_
                                             << " matrix");
    const T* first = data_.get() + static_cast<size_t>(row) * cols_;
    return std::vector<T>(first, first + cols_);
  }
  void set_row(const unsigned int& row, const std::vector<T>& values) {
    if (row >= rows_)
      ZV_RAISE("matrix<T>::set_row() : row " << row << " requested from a " << rows_ << " by " << cols_
                                             << " matrix");
    if (values.size() != cols_)
      ZV_RAISE("matrix<T>::set_row() : attempting to set a row of size " << cols_ << " from a Vector of length "
                                                                         << values.size());
    std::copy(values.begin(), values.end(), data_.get() + static_cast<size_t>(row) * cols_);
  }

  // Deep copy; assigning a matrix to itself is refused and changes nothing.
  matrix& operator=(const matrix& other) {
    if (&other == this) ZV_RAISE("matrix::operator= : Matrix self assignment detected");
    set_size(static_cast<int>(other.rows_), static_cast<int>(other.cols_));
    std::copy(other.data_.get(), other.data_.get() + other.count(), data_.get());
    return *this;
  }
  matrix& operator=(matrix&& other) noexcept {
    if (&other != this) {
      data_ = std::move(other.data_);
      rows_ = other.rows_;
      cols_ = other.cols_;
      other.rows_ = other.cols_ = 0;
    }
    return *this;
  }

  // Fills the already sized matrix row after row: (i, j) = values[i * cols + j].
  template <typename R>
  matrix& operator=(const std::vector<R>& values) {
    if (values.size() != count())
      ZV_RAISE("matrix::operator=(std::vector<> : Unable to unflatten a vector of "
               << values.size() << " elements into a " << rows_ << " by " << cols_ << " matrix.");
    for (size_t i = 0; i < values.size(); ++i) data_[i] = static_cast<T>(values[i]);
    return *this;
  }

  template <typename R>
  matrix& operator+=(const matrix<R>& other) {
    if (other.rows() != rows_ || other.cols() != cols_)
      ZV_RAISE("matrix::operator+= : Error, cannot add a " << rows_ << " by " << cols_ << " matrix to a "
                                                           << other.rows() << " by " << other.cols()
                                                           << " matrix.");
    for (unsigned int i = 0; i < rows_; ++i)
      for (unsigned int j = 0; j < cols_; ++j) at(i, j) += other.get(i, j);
    return *this;
  }

  template <typename R>
  matrix& operator-=(const matrix<R>& other) {
    if (other.rows() != rows_ || other.cols() != cols_)
      ZV_RAISE("matrix::operator-= : Error, cannot subtract a " << rows_ << " by " << cols_
                                                                << " matrix from a " << other.rows() << " by "
                                                                << other.cols() << " matrix.");
    for (unsigned int i = 0; i < rows_; ++i)
      for (unsigned int j = 0; j < cols_; ++j) at(i, j) -= other.get(i, j);
    return *this;
  }

  // this = this x other; the products are summed in double.
  template <typename R>
  matrix& operator*=(const matrix<R>& other) {
    if (other.rows() != cols_)
      ZV_RAISE("matrix::operator*=(matrix) : Error, cannot multiply a " << rows_ << " by " << cols_
                                                                        << " matrix with an " << other.rows()
                                                                        << " by " << other.cols() << " matrix.");
    const matrix<T> left(*this);
    // Multiplying by itself: the right operand must outlive the resize below.
    std::unique_ptr<matrix<R>> own_copy;
    const matrix<R>* right = &other;
    if (static_cast<const void*>(&other) == static_cast<const void*>(this)) {
      own_copy.reset(new matrix<R>(other));
      right = own_copy.get();
    }
    set_size(static_cast<int>(left.rows_), static_cast<int>(right->cols()));
    for (unsigned int i = 0; i < rows_; ++i)
      for (unsigned int j = 0; j < cols_; ++j) {
        double sum = 0.0;
        for (unsigned int k = 0; k < left.cols_; ++k) sum += left.at(i, k) * right->get(k, j);
        at(i, j) = static_cast<T>(sum);
      }
    return *this;
  }

  template <typename R>
  const matrix operator*(const matrix<R>& other) const {
    if (other.rows() != cols_)
      ZV_RAISE("matrix::operator*(mat) : Cannot call * operator with a pair of matrices of size "
               << rows_ << " by " << cols_ << " and " << other.rows() << " by " << other.cols());
    matrix result(*this);
    result *= other;
    return result;
  }

  template <typename R>
  matrix& operator*=(const R& s) {
    for (size_t i = 0; i < count(); ++i) data_[i] *= s;
    return *this;
  }

  // An int divisor divides as a double; a zero divisor is not tested.
  template <typename R>
  matrix& operator/=(const R& s) {
    for (size_t i = 0; i < count(); ++i) data_[i] = static_cast<T>(data_[i] / static_cast<double>(s));
    return *this;
  }

  // Matrix times column vector.
  const Vector operator*(const Vector& v) const {
    if (v.get_size() != cols_)
      ZV_RAISE("matrix::operator*(Vector) : Cannot do a matrix of size " << rows_ << " by " << cols_
                                                                         << " * a vector of length "
                                                                         << v.get_size());
    Vector result(static_cast<int>(rows_));
    for (unsigned int i = 0; i < rows_; ++i) {
      double sum = 0.0;
      for (unsigned int j = 0; j < cols_; ++j) sum += at(i, j) * v.get(j);
      result.set(i, sum);
    }
    return result;
  }

  // Adds 1 to every diagonal element of a square matrix.
  void increment_diagonals() {
    if (rows_ != cols_)
      ZV_RAISE("matrix:increment_diagonals() :  called on a " << rows_ << " by " << cols_ << " matrix.");
    for (unsigned int i = 0; i < rows_; ++i) at(i, i) += 1;
  }

  // The inverse of a square matrix, by singular value decomposition: a singular
  // matrix yields its pseudo-inverse, and so does a non-square one (cols x rows).
  matrix invert() const {
    matrix result;
    if (count() == 0) return result;
    std::vector<double> in(count()), out(count());
    for (size_t i = 0; i < count(); ++i) in[i] = static_cast<double>(data_[i]);
    matrix_detail::invert_svd(in.data(), static_cast<int>(rows_), static_cast<int>(cols_), out.data());
    result.set_size(static_cast<int>(cols_), static_cast<int>(rows_));
    for (size_t i = 0; i < count(); ++i) result.data_[i] = static_cast<T>(out[i]);
    return result;
  }

 private:
  size_t count() const { return static_cast<size_t>(rows_) * cols_; }
  T& at(unsigned int row, unsigned int col) { return data_[static_cast<size_t>(row) * cols_ + col]; }
  const T& at(unsigned int row, unsigned int col) const { return data_[static_cast<size_t>(row) * cols_ + col]; }

  unsigned int rows_;
  unsigned int cols_;
  std::unique_ptr<T[]> data_;  // rows_ x cols_, row after row; null when empty
};

// Text form: the row count, a tab, the column count and a line break, then one
// line per row with every element followed by a tab.
template <typename T>
std::ostream& operator<<(std::ostream& out, const matrix<T>& m) {
  out << m.rows() << "\t" << m.cols() << std::endl;
  for (unsigned int i = 0; i < m.rows(); ++i) {
    for (unsigned int j = 0; j < m.cols(); ++j) out << m.get(i, j) << "\t";
    out << "\n";
  }
  return out;
}

// Reads the text form. The counts come from the text, so the elements are
// collected as they are read and the matrix is sized only once all of them are
// there: a large count on a short input fails at the end of the input without
// allocating for the count. Negative counts are refused by set_size; after a
// failed element the matrix is left empty.
template <typename T>
std::istream& operator>>(std::istream& in, matrix<T>& m) {
  int rows = 0, cols = 0;
  in >> rows;
  if (!in.good()) ZV_RAISE("matrix operator>> : failed reading size 1");
  in >> cols;
  if (!in.good()) ZV_RAISE("matrix operator>> : failed reading size 2");
  if (rows <= 0 || cols <= 0) {
    m.set_size(rows, cols);  // refuses negative counts; a zero count gives the empty matrix
    return in;
  }
  m.clear();
  const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  std::vector<T> values;
  values.reserve(std::min<size_t>(total, 4096));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      T value{};
      in >> value;
      if (!in.good()) ZV_RAISE("matrix operator>> : failed, couldn't read element " << i << "," << j);
      values.push_back(value);
    }
  m.set_size(rows, cols);
  m = values;
  return in;
}

}  // namespace zv

#endif
