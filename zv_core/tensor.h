#ifndef ZV_CORE_TENSOR_H
#define ZV_CORE_TENSOR_H

#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"
#include "zv_core/std_vector_overloads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <memory>
#include <vector>

namespace zv {

// The index tests, written out in each accessor so that a refusal names the
// accessor itself.
#define ZV_TENSOR_TEST_FLAT(flat)                                                              \
  if (__builtin_expect(static_cast<unsigned>(flat) >= static_cast<unsigned>(max_index_ + 1), 0)) { \
    /* max_index_ is -1 for a tensor without elements: every index is refused then. */        \
    if ((flat) < 0)                                                                            \
      ZV_RAISE("tensor::operator[] : Tried to look up a flat index of "                        \
               << (flat) << " in tensor which is less than 0");                                \
    ZV_RAISE("tensor::operator[] : Tried to look up a flat index of "                          \
             << (flat) << " in tensor which is greater than max index " << max_index_);        \
  }

#define ZV_TENSOR_TEST_ENTRIES(index)                                                          \
  if ((index).size() != sizes_.size())                                                         \
    ZV_RAISE("tensor::operator[] : Index did not have an entry for each dimension. Number of " \
             "tensor dimensions is "                                                           \
             << dims_ << " and index was length " << (index).size());                          \
  for (size_t i = 0; i < (index).size(); ++i) {                                                \
    if ((index)[i] < 0)                                                                        \
      ZV_RAISE("tensor::operator[] : Error a value in the lookup index was less than 0, value " \
               "was at position "                                                              \
               << i << " and was " << (index)[i]);                                             \
    if ((index)[i] > sizes_[i])                                                                \
      ZV_RAISE("tensor::operator[] : Error the " << i << "th value in the lookup index was "   \
                                                 << (index)[i]                                 \
                                                 << ", greater than the tensors size ("        \
                                                 << sizes_[i] << ") in that dimension");       \
  }

// n-dimensional array in one flat buffer, the last index varying fastest: with
// sizes (s0, ..., s(d-1)) the element (i0, ..., i(d-1)) is at flat index
// i(d-1) + s(d-1) * (i(d-2) + s(d-2) * (... + s1 * i0)). Addressed by a flat index
// or by an index vector, every index tested (exception_l). Elements start
// default-constructed (class types) or zero (arithmetic types). Copies are deep.
template <typename T>
class tensor {
 public:
  tensor() : dims_(0), max_index_(-1) {}
  explicit tensor(const std::vector<int>& sizes) : tensor() { set_size(sizes); }
  tensor(const tensor& other) : tensor() { *this = other; }
  virtual ~tensor() {}

  // Discards every element, then holds the product of `sizes` new elements.
  // Negative sizes and element counts beyond the int flat index are refused; after
  // any refusal or allocation failure the tensor has no dimensions.
  void set_size(const std::vector<int>& sizes) {
    buffer_.reset();
    sizes_.clear();
    dims_ = 0;
    max_index_ = -1;
    const int count = element_count(sizes);
    try {
      if (count > 0) buffer_.reset(new T[static_cast<size_t>(count)]());
    } catch (const std::exception& e) {
      ZV_RAISE("tensor::set_size() : exception occured while allocating block of "
               << count << " data elements. message=" << e.what());
    }
    sizes_ = sizes;
    dims_ = static_cast<int>(sizes.size());
    max_index_ = count - 1;
  }

  // The element count of a tensor of these sizes, computed in 64 bits: negative
  // sizes and counts past the largest int flat index are refused.
  static int element_count(const std::vector<int>& sizes) {
    if (sizes.empty()) return 0;
    for (size_t k = 0; k < sizes.size(); ++k)
      if (sizes[k] < 0)
        ZV_RAISE("tensor::set_size() : the size of dimension " << k << " was " << sizes[k]
                                                               << ", sizes must not be negative");
    if (std::find(sizes.begin(), sizes.end(), 0) != sizes.end()) return 0;
    long long count = 1;
    for (size_t k = 0; k < sizes.size(); ++k) {
      count *= sizes[k];  // both factors below 2^31: no overflow in 64 bits
      if (count > INT_MAX)
        ZV_RAISE("tensor::set_size() : the sizes give more than " << INT_MAX
                                                                  << " data elements, which a flat index cannot address");
    }
    return static_cast<int>(count);
  }

  std::vector<int> get_sizes() const { return sizes_; }
  int get_dimensions() const { return dims_; }
  int get_max_index() const { return max_index_; }  // element count - 1

  __attribute__((always_inline)) T& operator[](int flat) {
    ZV_TENSOR_TEST_FLAT(flat)
    return buffer_[static_cast<size_t>(flat)];
  }
  __attribute__((always_inline)) T operator[](int flat) const {
    ZV_TENSOR_TEST_FLAT(flat)
    return buffer_[static_cast<size_t>(flat)];
  }

  __attribute__((always_inline)) T& operator[](const std::vector<int>& index) {
    if (index.empty())
      ZV_RAISE("tensor::operator[] : Index had 0 entries, tensor dimensions is " << dims_);
    const unsigned long long flat = checked_flat_index(index);
    if (__builtin_expect(flat == kRefused, 0)) {
      // Repeat the tests in their documented order for the message.
      ZV_TENSOR_TEST_ENTRIES(index)
      return (*this)[convert_to_flat_index(index)];
    }
    return buffer_[flat];
  }
  // The const form has no empty-index test of its own: an empty index is refused
  // by the length test, or, on a tensor without dimensions, after it.
  __attribute__((always_inline)) T operator[](const std::vector<int>& index) const {
    const unsigned long long flat = checked_flat_index(index);
    if (__builtin_expect(flat == kRefused, 0)) {
      ZV_TENSOR_TEST_ENTRIES(index)
      if (index.empty())
        ZV_RAISE("tensor::operator[] : Index had 0 entries, tensor dimensions is " << dims_);
      return (*this)[convert_to_flat_index(index)];
    }
    return buffer_[flat];
  }

  // Const-reference reads by coordinates, for per-element loops: no index vector
  // is built and no element copied. The tests and their messages are those of the
  // index-vector read (coordinate count, then each coordinate from the first, an
  // entry equal to its size refused by the flat-index conversion); only a refused
  // read builds an index vector, for the message.
  __attribute__((always_inline)) const T& at(int i0) const {
    if (__builtin_expect(dims_ != 1 || static_cast<unsigned>(i0) >= static_cast<unsigned>(sizes_[0]), 0)) {
      const std::vector<int> index{i0};
      ZV_TENSOR_TEST_ENTRIES(index)
      return buffer_[static_cast<size_t>(convert_to_flat_index(index))];
    }
    return buffer_[static_cast<size_t>(i0)];
  }
  __attribute__((always_inline)) const T& at(int i0, int i1) const {
    if (__builtin_expect(dims_ != 2 || ((static_cast<unsigned>(i0) >= static_cast<unsigned>(sizes_[0])) |
                                        (static_cast<unsigned>(i1) >= static_cast<unsigned>(sizes_[1]))),
                         0)) {
      const std::vector<int> index{i0, i1};
      ZV_TENSOR_TEST_ENTRIES(index)
      return buffer_[static_cast<size_t>(convert_to_flat_index(index))];
    }
    return buffer_[static_cast<size_t>(i0) * static_cast<unsigned>(sizes_[1]) + static_cast<unsigned>(i1)];
  }
  __attribute__((always_inline)) const T& at(int i0, int i1, int i2) const {
    if (__builtin_expect(dims_ != 3 || ((static_cast<unsigned>(i0) >= static_cast<unsigned>(sizes_[0])) |
                                        (static_cast<unsigned>(i1) >= static_cast<unsigned>(sizes_[1])) |
                                        (static_cast<unsigned>(i2) >= static_cast<unsigned>(sizes_[2]))),
                         0)) {
      const std::vector<int> index{i0, i1, i2};
      ZV_TENSOR_TEST_ENTRIES(index)
      return buffer_[static_cast<size_t>(convert_to_flat_index(index))];
    }
    return buffer_[(static_cast<size_t>(i0) * static_cast<unsigned>(sizes_[1]) + static_cast<unsigned>(i1)) *
                       static_cast<unsigned>(sizes_[2]) +
                   static_cast<unsigned>(i2)];
  }

  // The size of dimension k (0 <= k < get_dimensions()), without copying the size
  // list; any other k is refused.
  int get_size(int k) const {
    if (static_cast<unsigned>(k) >= static_cast<unsigned>(dims_))
      ZV_RAISE("tensor::get_size() : asked for the size of dimension " << k << " of a tensor with " << dims_
                                                                       << " dimensions");
    return sizes_[static_cast<size_t>(k)];
  }

  // Negative entries are not tested here (the element accessors test them).
  int convert_to_flat_index(const std::vector<int>& index) const {
    if (static_cast<int>(index.size()) != dims_)
      ZV_RAISE("tensor::convert_to_flat_index() : Tried to look up flat index with "
               << index.size() << " dimensions, but tensor has " << dims_ << " dimensions");
    if (dims_ == 0) return 0;
    long long flat = index[dims_ - 1];
    long long multiplier = 1;
    for (int k = dims_ - 1; k >= 0; --k) {
      if (index[k] >= sizes_[k])
        ZV_RAISE("tensor::convert_to_flat_index() : Tried to access element "
                 << index[k] << " along dimension " << k
                 << " in convert_to_flat_index, but the tensors size in this dimension is only " << sizes_[k]);
      if (k < dims_ - 1) {
        multiplier *= sizes_[k + 1];
        flat += multiplier * index[k];
      }
    }
    return static_cast<int>(flat);
  }

  // Takes the other's sizes and copies every element; a tensor assigned to
  // itself stays unchanged.
  tensor& operator=(const tensor& other) {
    if (&other == this) return *this;
    set_size(other.sizes_);
    std::copy(other.buffer_.get(), other.buffer_.get() + (max_index_ + 1), buffer_.get());
    return *this;
  }

  // Equal sizes and every element within 0.0001 (NaN is unequal).
  bool operator==(const tensor& other) const {
    bool equal = other.sizes_ == sizes_;
    if (!equal) return false;
    for (int i = 0; i <= max_index_; ++i)
      if (!(std::fabs(buffer_[i] - other.buffer_[i]) <= 0.0001)) equal = false;
    return equal;
  }

 private:
  static constexpr unsigned long long kRefused = ~0ull;

  // The flat index of an index vector with one entry per dimension, each inside
  // its dimension, or kRefused (the accessors then find the reason). One pass,
  // first dimension outermost; unsigned arithmetic, so a refused entry cannot
  // overflow.
  __attribute__((always_inline)) unsigned long long checked_flat_index(const std::vector<int>& index) const {
    if (index.size() != sizes_.size() || index.empty()) return kRefused;
    const int* entry = index.data();
    const int* size = sizes_.data();
    if (index.size() == 3) {  // the common volume case, unrolled
      const bool out3 = (static_cast<unsigned>(entry[0]) >= static_cast<unsigned>(size[0])) |
                        (static_cast<unsigned>(entry[1]) >= static_cast<unsigned>(size[1])) |
                        (static_cast<unsigned>(entry[2]) >= static_cast<unsigned>(size[2]));
      const unsigned long long flat3 =
          (static_cast<unsigned long long>(static_cast<unsigned>(entry[0])) * static_cast<unsigned>(size[1]) +
           static_cast<unsigned>(entry[1])) *
              static_cast<unsigned>(size[2]) +
          static_cast<unsigned>(entry[2]);
      return out3 ? kRefused : flat3;
    }
    bool outside = false;
    unsigned long long flat = 0;
    for (size_t k = 0; k < index.size(); ++k) {
      outside |= static_cast<unsigned>(entry[k]) >= static_cast<unsigned>(size[k]);
      flat = flat * static_cast<unsigned long long>(size[k]) + static_cast<unsigned>(entry[k]);
    }
    return outside ? kRefused : flat;
  }

  int dims_;
  std::vector<int> sizes_;
  int max_index_;              // element count - 1; -1 when there is no element
  std::unique_ptr<T[]> buffer_;  // max_index_ + 1 elements
};

#undef ZV_TENSOR_TEST_FLAT
#undef ZV_TENSOR_TEST_ENTRIES

// Ground-truth tensor text: "Tensor", the sizes as a vector text of ints, "[",
// one matrix text per element in flat order, "]"; any white space between them.
// The matrices are collected as they are read and moved into the tensor once all
// are there, so sizes from the text allocate nothing before their data: an input
// that ends early fails at its end. Any refusal after the sizes leaves the tensor
// without dimensions (its old contents are discarded when the sizes are read).
inline std::istream& operator>>(std::istream& in, tensor<matrix<double>>& t) {
  std::string token;
  in >> std::ws >> token >> std::ws;
  if (token != "Tensor")
    ZV_RAISE("tensor::operator>> : expected first element to be \"Tensor\" instead read \"" << token << "\"");
  std::vector<int> sizes;
  in >> std::ws >> sizes >> std::ws;
  t.set_size(std::vector<int>());
  const int count = tensor<matrix<double>>::element_count(sizes);
  in >> std::ws >> token >> std::ws;
  if (token != "[")
    ZV_RAISE("tensor::operator>> : expected \"[\" after sizes, instead read \"" << token << "\"");
  std::vector<matrix<double>> elements;
  elements.reserve(static_cast<size_t>(std::min(count, 1024)));
  for (int j = 0; j < count; ++j) {
    if (in.eof())
      ZV_RAISE("tensor::operator>> : Reached end of stream after " << j << " elements, but tensor should hold "
                                                                   << count << " elements");
    elements.emplace_back();
    in >> std::ws >> elements.back() >> std::ws;
  }
  in >> std::ws >> token >> std::ws;
  if (token != "]")
    ZV_RAISE("tensor::operator>> : expected last element to be \"]\" instead read \"" << token << "\"");
  t.set_size(sizes);
  for (int j = 0; j < count; ++j) t[j] = std::move(elements[static_cast<size_t>(j)]);
  return in;
}

// Writes the text form the reader above takes back: "Tensor", the sizes, "[",
// one matrix text per element in flat order, "]", each on its own line. Numbers
// use the stream's own precision, which the caller sets for what it stores.
inline std::ostream& operator<<(std::ostream& out, const tensor<matrix<double>>& t) {
  out << "Tensor" << t.get_sizes() << "\n[\n";
  for (int j = 0; j <= t.get_max_index(); ++j) out << t[j];
  out << "]\n";
  return out;
}

}  // namespace zv

#endif
