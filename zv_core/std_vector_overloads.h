#ifndef ZV_CORE_STD_VECTOR_OVERLOADS_H
#define ZV_CORE_STD_VECTOR_OVERLOADS_H

// Text form and element-wise arithmetic of standard vectors.
//
// Text form: " Size: " n " { " then every element in its own text form followed
// by one blank, then "} " (no line break). Nested vectors nest the form. The
// reader accepts any white space between the parts.

#include "zv_core/exception_l.h"
#include "zv_core/matrix.h"
#include "zv_core/stream_numbers.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv {

// One floating-point value as the text readers of the stored files take it: what
// `in >> value` reads, read the same (the same characters, value and stream
// states), and besides that the words the writers print for values that are not
// finite, "nan", "-nan", "inf", "-inf" (any case, and the longer "infinity" and
// "nan(...)" forms), parsed with strtod. Without them one all-zero descriptor,
// normalised to NaN, would make a whole cache file unreadable.
template <typename F>
void read_real(std::istream& in, F& value) {
  static_assert(std::is_floating_point<F>::value, "floating-point types only");
  if (!stream_numbers::plain_stream(in) || !in.good()) {
    in >> value;
    return;
  }
  std::streambuf* buffer = in.rdbuf();
  const int eof = std::char_traits<char>::eof();
  int c = buffer->sgetc();
  while (c == ' ' || (c >= '\t' && c <= '\r')) c = buffer->snextc();
  // A sign may only be given back to the buffer when it was taken from it, so
  // the sign and the letter after it are looked at before deciding.
  auto letter = [](int ch) { return ch == 'n' || ch == 'N' || ch == 'i' || ch == 'I'; };
  char sign = 0;
  if (c == '+' || c == '-') {
    sign = static_cast<char>(c);
    c = buffer->snextc();
    if (!letter(c)) {
      // A number (or a refusal) as the stream reads it, the sign included.
      if (buffer->sungetc() == eof) {
        in.setstate(std::ios_base::failbit);
        return;
      }
      stream_numbers::extract_real(in, value);
      return;
    }
  } else if (!letter(c)) {
    stream_numbers::extract_real(in, value);
    return;
  }
  char word[64];
  size_t n = 0;
  if (sign) word[n++] = sign;
  bool at_end = false;
  while (true) {
    const bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '(' || c == ')';
    if (!part || n == sizeof word - 1) break;
    word[n++] = static_cast<char>(c);
    c = buffer->snextc();
    if (c == eof) {
      at_end = true;
      break;
    }
  }
  word[n] = '\0';
  char* end = nullptr;
  const F read = stream_numbers::to_real(word, &end, static_cast<F*>(nullptr));
  std::ios_base::iostate state = at_end ? std::ios_base::eofbit : std::ios_base::goodbit;
  if (end == word || *end != '\0' || std::isfinite(read)) {
    value = 0;
    state |= std::ios_base::failbit;
  } else {
    value = read;
  }
  if (state != std::ios_base::goodbit) in.setstate(state);
}

template <typename T>
std::ostream& operator<<(std::ostream& out, const std::vector<T>& v) {
  out << " Size: " << v.size() << " { ";
  for (const auto& element : v) out << element << " ";
  out << "} ";
  return out;
}

// Reads the text form and appends the elements to what `v` already holds (with a
// warning when it is not empty). The count comes from the text, so elements are
// appended as they are read: a large count on a short input ends with the
// end-of-input refusal, holding what was read. A number that fails to convert
// leaves the stream failed and stops the reading; the closing test then reports
// the last token read ("{").
template <typename T>
std::istream& operator>>(std::istream& in, std::vector<T>& v) {
  std::string token;  // one buffer for every token of this vector
  in >> std::ws;
  if (in.eof()) ZV_RAISE("vector input operator : Stream is empty before reading has begun");
  in >> token >> std::ws;
  if (token != "Size:")
    ZV_RAISE("vector input operator : expected first value to be Size: but instead read \"" << token << "\"\n");
  in >> token >> std::ws;
  int n = 0;
  {
    std::istringstream count(token);
    if (!(count >> n))
      ZV_RAISE("vector input operator : Error when reading vector size, value read was \""
               << token << "\" which could not be input into an integer");
  }
  if (n < 0)
    ZV_RAISE("vector input operator : Error when reading vector size, value read was " << n << " which is negative");
  in >> token >> std::ws;
  if (token != "{")
    ZV_RAISE("vector input operator : Error after reading vector size, expected \"{\" but read \"" << token << "\"");
  const size_t old = v.size();
  if (old != 0)
    std::cerr << "Warning: the vecor stream operator preserves previous vector contents and concatenates new data."
              << " Currently reading onto a vector with " << old << " previous entries" << std::endl;
  v.reserve(old + std::min(n, 1024));
  for (int k = 0; k < n; ++k) {
    v.emplace_back();
    if constexpr (std::is_floating_point<T>::value) {
      read_real(in, v.back());
    } else {
      in >> v.back();  // integers, and nested vectors through this reader
    }
    if (in.fail()) v.pop_back();
    if (in.eof())
      ZV_RAISE("vector input operator : Error when reading vector contents. Eof was reached during value " << k << " of "
                                                                                                         << n);
    if (in.fail()) break;
  }
  in >> std::ws >> token >> std::ws;
  if (token != "}")
    ZV_RAISE("vector input operator : Error after reading vector contents, expected \"}\" but read \"" << token
                                                                                                      << "\"");
  return in;
}

// "[ " first " , " second " ]" and a line break (flushed).
template <typename A, typename B>
std::ostream& operator<<(std::ostream& out, const std::pair<A, B>& p) {
  out << "[ " << p.first << " , " << p.second << " ]" << std::endl;
  return out;
}

template <typename T>
std::vector<T>& operator+=(std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size())
    ZV_RAISE("std_vector_overloads::operator+=(vector) : vec1 had size " << a.size() << " but vec2 had size "
                                                                         << b.size());
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// Every element divided by s; elements that are vectors are divided element by
// element.
template <typename T, typename U, typename = std::enable_if_t<std::is_arithmetic<U>::value>>
std::vector<T>& operator/=(std::vector<T>& v, U s) {
  for (auto& element : v) element /= s;
  return v;
}

// Element i is v[i] * s in the usual arithmetic conversions (a float times a
// double is a double product), stored as T.
template <typename T, typename U, typename = std::enable_if_t<std::is_arithmetic<U>::value>>
const std::vector<T> operator*(const std::vector<T>& v, U s) {
  std::vector<T> result(v.size());
  for (size_t i = 0; i < v.size(); ++i) result[i] = static_cast<T>(v[i] * s);
  return result;
}

// Row vector times matrix: one entry per column, summed in the matrix's element
// type.
template <typename T, typename R>
const std::vector<R> operator*(const std::vector<R>& v, const matrix<T>& m) {
  if (m.rows() != v.size())
    ZV_RAISE("Error, cannot multiply a " << v.size() << " dimension vector with a " << m.rows() << " by " << m.cols()
                                         << " matrix.");
  std::vector<R> result(m.cols());
  for (unsigned int c = 0; c < m.cols(); ++c) {
    T sum = 0;
    for (unsigned int i = 0; i < v.size(); ++i) sum += v[i] * m.get(i, c);
    result[c] = static_cast<R>(sum);
  }
  return result;
}

// Element-wise product.
template <typename T>
std::vector<T> multiply_elements(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size())
    ZV_RAISE("std_vector_overloads::multiply_elements() : vec1 had length " << a.size() << " but vec2 had length "
                                                                            << b.size());
  std::vector<T> result(a.size());
  for (size_t i = 0; i < a.size(); ++i) result[i] = a[i] * b[i];
  return result;
}

// Sum of the element products, accumulated in T.
template <typename T>
T dot_product(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size())
    ZV_RAISE("Vector dot product requires 2 vectors of equal dimension. passed sizes were :" << a.size() << " and "
                                                                                             << b.size());
  T sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// a x b for two 3-vectors; other lengths are reported and give a copy of a.
template <typename T>
const std::vector<T> cross_product(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != 3 || b.size() != 3) {
    std::cerr << "Error cross product requires two vectors each with 3 dimensions, sizes used were: " << a.size()
              << " and " << b.size() << std::endl;
    return a;
  }
  return std::vector<T>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace zv

#endif
