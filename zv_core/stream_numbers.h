#ifndef ZV_CORE_STREAM_NUMBERS_H
#define ZV_CORE_STREAM_NUMBERS_H

// Fast formatted extraction of floating-point numbers for the text readers of
// large data files. extract_real(in, v) has the effect of `in >> v` on a stream
// with the classic locale (the same characters accepted, the same value, the same
// fail and end-of-input states, 0 on failure and the largest finite value on
// overflow), but reads the characters straight from the stream buffer instead of
// going through the locale's number parser, which dominates the reading time.

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <istream>
#include <limits>
#include <locale>
#include <string>
#include <system_error>
#include <type_traits>

namespace zv {
namespace stream_numbers {

// True when extract_real may stand in for `in >> value` on this stream.
inline bool plain_stream(std::istream& in) {
  return (in.flags() & std::ios_base::skipws) && in.getloc() == std::locale::classic();
}

inline double to_real(const char* text, char** end, double*) { return std::strtod(text, end); }
inline float to_real(const char* text, char** end, float*) { return std::strtof(text, end); }

template <typename F>
void extract_real(std::istream& in, F& value) {
  static_assert(std::is_floating_point<F>::value, "floating-point types only");
  // As the stream's own sentry: a stream that is not good fails; white space is
  // skipped (the classic locale's blanks), and reaching the end fails.
  if (!in.good()) {
    in.setstate(std::ios_base::failbit);
    return;
  }
  std::streambuf* buffer = in.rdbuf();
  int c = buffer->sgetc();
  while (c == ' ' || (c >= '\t' && c <= '\r')) c = buffer->snextc();
  if (c == std::char_traits<char>::eof()) {
    in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return;
  }
  // The characters a number may hold: sign, digits, one point, then an exponent
  // with its own sign once a mantissa digit has been seen (as the locale's parser).
  char small[64];
  std::string large;
  size_t n = 0;
  auto keep = [&](char c) {
    if (n < sizeof small - 1)
      small[n] = c;
    else {
      if (large.empty()) large.assign(small, n);
      large.push_back(c);
    }
    ++n;
  };
  bool at_end = false;
  auto advance = [&]() {
    c = buffer->snextc();
    if (c == std::char_traits<char>::eof()) at_end = true;
  };
  if (c == '+' || c == '-') {
    keep(static_cast<char>(c));
    advance();
  }
  bool mantissa = false, point = false, exponent = false;
  while (!at_end) {
    if (c >= '0' && c <= '9') {
      keep(static_cast<char>(c));
      mantissa = true;
    } else if (c == '.' && !point && !exponent) {
      keep('.');
      point = true;
    } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
      keep('e');
      exponent = true;
      advance();
      if (at_end) break;
      if (c == '+' || c == '-') keep(static_cast<char>(c));
      else continue;
    } else {
      break;
    }
    advance();
  }
  const char* text;
  if (n < sizeof small) {
    small[n] = '\0';
    text = small;
  } else {
    text = large.c_str();
  }
  std::ios_base::iostate state = std::ios_base::goodbit;
  // std::from_chars is correctly rounded like strtod and much faster; it takes
  // no '+' and reports underflow as out of range, which strtod settles.
  F read = 0;
  const char* first = text + (text[0] == '+' ? 1 : 0);
  const std::from_chars_result parsed = std::from_chars(first, text + n, read);
  bool whole = parsed.ec == std::errc() && parsed.ptr == text + n && n > 0;
  if (parsed.ec == std::errc::result_out_of_range || (parsed.ec == std::errc() && !whole)) {
    char* end = nullptr;
    read = to_real(text, &end, static_cast<F*>(nullptr));
    whole = end != text && *end == '\0';
  }
  if (!whole) {
    read = 0;
    state = std::ios_base::failbit;
  } else if (read == std::numeric_limits<F>::infinity()) {
    read = std::numeric_limits<F>::max();
    state = std::ios_base::failbit;
  } else if (read == -std::numeric_limits<F>::infinity()) {
    read = -std::numeric_limits<F>::max();
    state = std::ios_base::failbit;
  }
  if (at_end) state |= std::ios_base::eofbit;
  value = read;
  if (state != std::ios_base::goodbit) in.setstate(state);
}

}  // namespace stream_numbers
}  // namespace zv

#endif
