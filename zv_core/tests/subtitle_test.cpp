/*
 * Covers time codes and the subtitle entries built from them: conversion to seconds and frames,
 * the written form, and reading back. An entry is an index line, a line with two time codes around
 * an arrow, and a line with the confidence in square brackets followed by the text. Subtitle
 * relies on the Timestamp operators for its second line, so their errors surface through it with
 * their own messages. The tests also fix what remains after a failure: a refused time code writes
 * nothing, while a refused entry leaves the part before it in the output.
 */
#include "zv_core/Subtitle.h"
#include "zv_core/Timestamp.h"

#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using zv::exception_l;
using zv::Subtitle;
using zv::Timestamp;

namespace {

// The fields are set directly without a range check, so tests can build time codes that the writer
// has to refuse.
Timestamp time_code(int h, int m, int s, int ms) {
  Timestamp t;
  t.hours = h;
  t.minutes = m;
  t.seconds = s;
  t.milliseconds = ms;
  return t;
}

// The "Details: " line of an error text (the message of the raising site).
std::string details_of(const exception_l& e) {
  const std::string text = e.what();
  const std::string::size_type start = text.find("Details: ");
  if (start == std::string::npos) return text;
  // The label is 9 characters long. Without a line break find() gives npos, and the length is then
  // large enough for substr to run to the end of the text.
  return text.substr(start + 9, text.find('\n', start) - start - 9);
}

template <typename Op>
std::string error_of(Op op) {
  try {
    op();
  } catch (const exception_l& e) {
    return details_of(e);
  }
  // A call that does not throw yields this text, so it shows up as a mismatch against the expected
  // message.
  return "no error";
}

std::string written(const Timestamp& t) {
  std::ostringstream out;
  out << t;
  return out.str();
}

Timestamp read_time(const std::string& text) {
  std::istringstream in(text);
  Timestamp t;
  in >> t;
  return t;
}

}  // namespace

TEST(Timestamp, SecondsAndFrames) {
  // 3600 + 120 + 3 + 0.004 = 3723.004.
  EXPECT_DOUBLE_EQ(time_code(1, 2, 3, 4).total_seconds(), 3723.004);
  // 1.039 * 25 = 25.975, and the frame number is cut down to 25, not rounded.
  EXPECT_EQ(time_code(0, 0, 1, 39).get_frame(25.0), 25);
  EXPECT_TRUE(time_code(0, 0, 59, 999) < time_code(0, 1, 0, 0));
  // Both are 60 seconds long, so neither comes first. The order follows the total time and not the
  // fields one by one.
  EXPECT_FALSE(time_code(0, 1, 0, 0) < time_code(0, 0, 60, 0));

  struct row {
    double seconds;
    int h, m, s, ms;
  };
  // The milliseconds are cut, so 0.9999 gives 999 and does not roll over into the next second.
  // 360000 / 3600 = 100 hours is accepted here, although the writer refuses three-digit hours.
  const row rows[] = {{3725.5, 1, 2, 5, 500}, {0.9999, 0, 0, 0, 999}, {59.25, 0, 0, 59, 250},
                      {360000.0, 100, 0, 0, 0}};
  for (const row& r : rows) {
    Timestamp t;
    t.input_seconds(r.seconds);
    EXPECT_EQ(t.hours, r.h) << r.seconds;
    EXPECT_EQ(t.minutes, r.m) << r.seconds;
    EXPECT_EQ(t.seconds, r.s) << r.seconds;
    EXPECT_EQ(t.milliseconds, r.ms) << r.seconds;
  }
}

TEST(Timestamp, WritesTwoDigitFieldsAndThreeDigitMilliseconds) {
  EXPECT_EQ(written(time_code(1, 2, 3, 4)), "01:02:03,004");
  // The writer limits the number of digits and not the clock range, so 99 minutes and 60 seconds
  // pass.
  EXPECT_EQ(written(time_code(99, 99, 60, 999)), "99:99:60,999");
  EXPECT_EQ(written(Timestamp()), "00:00:00,000");
}

TEST(Timestamp, RefusedWriteWritesNothing) {
  struct row {
    Timestamp t;
    std::string message;
  };
  // Most rows break several fields at once to fix which one is reported: hours come before
  // milliseconds, and milliseconds before the two-digit fields.
  const row rows[] = {
      {time_code(100, 0, 0, 1000),
       "Timestamp::operator<< : hours must be 2 digits long, the specified timestamp has 100 "
       "hours, which is too large."},
      {time_code(1, 100, 100, 1000),
       "framework_utils::int_to_str() : input number 1000 is too large to be represented by 3 as "
       "requested."},
      {time_code(1, 100, 100, 0),
       "framework_utils::int_to_str() : input number 100 is too large to be represented by 2 as "
       "requested."},
      {time_code(0, 0, -1, 0),
       "Timestamp::operator<< : negative fields cannot be written, the specified timestamp has 0 "
       "hours, 0 minutes, -1 seconds and 0 milliseconds."},
  };
  for (const row& r : rows) {
    std::ostringstream out;
    // The earlier character shows that the stream gained nothing, so the checks must all run
    // before the first field is written.
    out << "x";
    EXPECT_EQ(error_of([&] { out << r.t; }), r.message);
    EXPECT_EQ(out.str(), "x");
  }
  std::ostringstream bad;
  bad.setstate(std::ios::failbit);
  EXPECT_EQ(error_of([&] { bad << Timestamp(); }), "Timestamp << operator : passed stream was not good");
}

TEST(Timestamp, ReadsAnyDigitCountAndSkipsWhiteSpace) {
  std::istringstream in("  1:2:3,4 \n 10:20:30,400 next");
  Timestamp a, b;
  in >> a >> b;
  EXPECT_EQ(written(a), "01:02:03,004");  // the part after the comma counts milliseconds
  EXPECT_EQ(written(b), "10:20:30,400");
  std::string rest;
  // The blank that ends the second time code has been consumed with it, so the remainder starts at
  // the word itself.
  std::getline(in, rest);
  EXPECT_EQ(rest, "next");
  EXPECT_EQ(written(read_time(written(time_code(12, 34, 56, 789)))), "12:34:56,789");
  std::istringstream last("00:00:01,500");
  Timestamp t;
  last >> t;
  EXPECT_FALSE(last.fail());  // a token at the end of the input is a good read
}

TEST(Timestamp, ReadErrors) {
  struct row {
    std::string text;
    std::string message;
  };
  const row rows[] = {
      {"01-02-03,004", "Timestamp >> operator : first_colon not found in text block \"01-02-03,004\""},
      {"01:02.03,004", "Timestamp >> operator : second_colon not found in text block \"01:02.03,004\""},
      {"01:02:03.004", "Timestamp >> operator : comma not found in text block \"01:02:03.004\""},
      {"", "Timestamp >> operator : first_colon not found in text block \"\""},
      {"01:xx:03,004",
       "Timestamp::operator>> : an error occured reading substrings. Error message="},
  };
  for (const row& r : rows) {
    std::istringstream in(r.text);
    Timestamp t;
    // For an unreadable field just the beginning of the message is compared, because the text of
    // the inner error follows it.
    EXPECT_EQ(error_of([&] { in >> t; }).substr(0, r.message.size()), r.message) << r.text;
  }
  // Fields parsed before the failing one keep their new values.
  std::istringstream in("07:xx:03,004");
  Timestamp t = time_code(1, 1, 1, 1);
  try {
    in >> t;
    ADD_FAILURE() << "no error";
  } catch (const exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("i_helper(string) : reading in failed"), std::string::npos);
  }
  EXPECT_EQ(t.hours, 7);
  EXPECT_EQ(t.minutes, 1);

  std::istringstream failed("01:02:03,004");
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(error_of([&] { failed >> t; }), "Timestamp >> operator : passed stream was not good");
}

TEST(Subtitle, DefaultsAndFrames) {
  Subtitle s;
  EXPECT_EQ(s.index, 0);
  EXPECT_DOUBLE_EQ(s.frame_rate, 23.976);
  EXPECT_EQ(s.confidence, 0.0f);
  EXPECT_TRUE(s.text.empty());
  s.start = time_code(0, 0, 10, 0);
  s.end = time_code(0, 0, 20, 500);
  EXPECT_EQ(s.start_frame(), 239);  // 239.76
  EXPECT_EQ(s.end_frame(), 491);    // 491.508
  Subtitle pal(25.0);
  // 60.039 * 25 = 1500.975, cut to 1500.
  pal.end = time_code(0, 1, 0, 39);
  EXPECT_EQ(pal.end_frame(), 1500);
}

TEST(Subtitle, RoundTripAddsLeadingBlankToText) {
  Subtitle s;
  s.index = 12;
  s.start = time_code(0, 1, 2, 30);
  s.end = time_code(1, 0, 0, 5);
  // One decimal is written, so 0.87 becomes 0.9 in the text and 0.9 is what reading gives back.
  s.confidence = 0.87f;
  s.text = "hello there";
  std::stringstream io;
  io << s << s;
  EXPECT_EQ(io.str().substr(0, io.str().size() / 2), "12\n00:01:02,030 --> 01:00:00,005\n[0.9] hello there\n");
  // The writer leaves its number format set on the stream, so later floating-point output there
  // also shows one decimal.
  EXPECT_TRUE(io.flags() & std::ios::fixed);
  EXPECT_EQ(io.precision(), 1);

  Subtitle first, second;
  io >> first >> second;
  for (const Subtitle* back : {&first, &second}) {
    EXPECT_EQ(back->index, 12);
    EXPECT_EQ(written(back->start), "00:01:02,030");
    EXPECT_EQ(written(back->end), "01:00:00,005");
    EXPECT_FLOAT_EQ(back->confidence, 0.9f);
    // The text is everything after the closing bracket, including the blank the writer puts there.
    // Writing the entry again would add another one.
    EXPECT_EQ(back->text, " hello there");
  }
}

TEST(Subtitle, WriteStopsAtFailingTimeCode) {
  Subtitle s;
  s.index = 3;
  // The start time is valid and the end time is not, so the index, the start and the arrow are
  // already out when the error is raised.
  s.end = time_code(120, 0, 0, 0);
  std::ostringstream out;
  EXPECT_NE(error_of([&] { out << s; }).find("hours must be 2 digits long"), std::string::npos);
  EXPECT_EQ(out.str(), "3\n00:00:00,000 --> ");
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  EXPECT_EQ(error_of([&] { bad << s; }), "Subtitle << operator : stream passed was not good");
}

TEST(Subtitle, ReadErrors) {
  struct row {
    std::string text;
    std::string message;
  };
  // An error about the opening bracket gives the character code, 48 for "0" and -1 at the end of
  // input. The confidence runs up to the next white space and its last character must be the
  // closing bracket, so "[0.5 ]" is refused with "5" and "[ 0.5]" with "[".
  const row rows[] = {
      {"1\n00:00:01,000 -> 00:00:02,000\n[0.5] a\n",
       "Subtitle >> operator : failed to find arrow (-->)  between timestamps. Instead found \"->\""},
      {"1\n00:00:01,000 --> 00:00:02,000\n0.5] a\n",
       "Subtitle >> operator : expected \"[\" before confidence. instead found \"48\""},
      {"1\n00:00:01,000 --> 00:00:02,000\n",
       "Subtitle >> operator : expected \"[\" before confidence. instead found \"-1\""},
      {"1\n00:00:01,000 --> 00:00:02,000\n[0.5 ] a\n",
       "Subtitle >> operator : expected \"]\" after confidence. instead found \"5\""},
      {"1\n00:00:01,000 --> 00:00:02,000\n[ 0.5] a\n",
       "Subtitle >> operator : expected \"]\" after confidence. instead found \"[\""},
      {"1\n00:00:01,000 --> 00:00:02,000\n[] a\n",
       "Subtitle >> operator : confidence value read was \"\" which is not a float"},
      {"1\n00:00:01,000 --> 00:00:02,000\n[x] a\n",
       "Subtitle >> operator : confidence value read was \"x\" which is not a float"},
      {"one\n", "i_helper(stream) : reading in failed, when reading value of \"one\""},
      {"1\n00:00:01 --> 00:00:02,000\n[0.5] a\n",
       "Timestamp >> operator : comma not found in text block \"00:00:01\""},
  };
  for (const row& r : rows) {
    std::istringstream in(r.text);
    Subtitle s;
    EXPECT_EQ(error_of([&] { in >> s; }), r.message) << r.text;
  }
}

TEST(Subtitle, ConfidenceIgnoresTrailingCharacters) {
  // The number is read as far as it goes, so "0.25x" gives 0.25. The line ends right after the
  // bracket, which means an empty text, and the next line must stay unread.
  std::istringstream in("4\n00:00:01,000 --> 00:00:02,000\n[0.25x]\n5");
  Subtitle s;
  in >> s;
  EXPECT_FLOAT_EQ(s.confidence, 0.25f);
  EXPECT_EQ(s.text, "");
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "5");
}
