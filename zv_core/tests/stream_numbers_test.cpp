/*
 * Compares extract_real with the stream's own operator>> on the same text, for double and for
 * float. Each text is run through both ways on a fresh stream, and the value, the state bits and
 * the unread characters have to agree. The texts cover signs, incomplete exponents, overflow,
 * underflow, long digit strings and input that is not a number.
 */
#include "zv_core/stream_numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

template <typename F>
struct Outcome {
  F value;
  std::ios_base::iostate state;
  std::string rest;
};

template <typename F>
Outcome<F> by_stream(const std::string& text, bool fast) {
  std::istringstream in(text);
  // A start value that none of the texts contains, so the comparison shows whether a failed read
  // overwrote it.
  F value = static_cast<F>(-123.0);
  if (fast)
    zv::stream_numbers::extract_real(in, value);
  else
    in >> value;
  Outcome<F> o{value, in.rdstate(), ""};
  // A failed stream gives out nothing, so the state is saved first and then cleared to collect the
  // leftover. The zero character as delimiter lets line breaks into it.
  in.clear();
  std::getline(in, o.rest, '\0');
  return o;
}

template <typename F>
void expect_same(const std::string& text) {
  const Outcome<F> fast = by_stream<F>(text, true), slow = by_stream<F>(text, false);
  // Comparing bytes tells -0 from 0, which == would not.
  EXPECT_EQ(std::memcmp(&fast.value, &slow.value, sizeof(F)), 0) << fast.value << " vs " << slow.value;
  EXPECT_EQ(fast.state, slow.state);
  EXPECT_EQ(fast.rest, slow.rest);
}

const char* const kTexts[] = {
    "1",       " 42 ",    "\t\n-2.5x", "+3",     "1e5",      "1E-3 ",   "1e",        "1e+",   "1e+ 2",
    ".5",      "5.",      ".",         "-",      "+",        "1.2.3",   "0x10",      "inf",   "nan",
    "1e999",   "-1e999",  "1e-400",    "12abc",  "-0",       "007.50",  "1e5.3",     "",      "   ",
    "3.4e38",  "3.5e38",  "1e-46",     ".e5",    "e5",       "--1",     "1e-5e",     "2,5",
    "0.1000000000000000055511151231257827021181583404541015625",
    "123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890",
};

}  // namespace

// The fast extraction must be indistinguishable from the stream's own: value,
// state bits and the characters left in the stream.
TEST(StreamNumbers, ExtractRealMatchesStreamExtraction) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    expect_same<double>(text);
    expect_same<float>(text);
  }
}

TEST(StreamNumbers, FailedStreamStaysFailedAndValueIsKept) {
  std::istringstream in("5");
  // With the stream failed beforehand, the readable "5" must not be taken.
  in.setstate(std::ios_base::failbit);
  double value = 7;
  zv::stream_numbers::extract_real(in, value);
  EXPECT_EQ(value, 7.0);
  EXPECT_TRUE(in.fail());
}
