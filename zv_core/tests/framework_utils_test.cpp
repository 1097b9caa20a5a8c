/*
 * Checks small free helpers for random numbers, rectangles, arithmetic, index vectors, strings,
 * streams and distances, mostly against results that can be worked out by hand. Failures take
 * different forms, and the tests fix which helper uses which: some raise with an exact message,
 * some throw std::out_of_range, and some only print to standard error and leave their argument
 * alone. The random tests share the C library generator, so they fix its seed before drawing.
 */
#include "zv_core/framework_utils.h"
#include "zv_core/socket_helpers.h"
#include "zv_core/string_overloads.h"

#include "test_support.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace zv;

// The helpers seed the C library generator from the time once; the statistical
// tests seed it again afterwards, so that each run draws the same numbers and a
// failure names the seed that shows it.
constexpr unsigned int test_seed = 20261226;

// The order matters: if srand came first, a first call of rand_frac would seed from the time and
// overwrite the fixed seed.
void reseed() {
  rand_frac();  // the helpers' own seeding, from the time, happens first
  std::srand(test_seed);
}

TEST(Random, FracStaysStrictlyInsideTheUnitInterval) {
  rand_frac();
  EXPECT_TRUE(g_rand_seeded);
  reseed();
  SCOPED_TRACE("seed " + std::to_string(test_seed));
  for (int i = 0; i < 10000; ++i) {
    const double r = rand_frac();
    ASSERT_GT(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

// The middle of 2 and 8 is 5. With the bounds three sigmas away, sigma is 1 and the mean of 20000
// draws has a standard error of about 0.007, so a tolerance of 0.05 leaves wide room.
TEST(Random, GaussOverARangeHasItsMeanInTheMiddleAndIsClamped) {
  reseed();
  SCOPED_TRACE("seed " + std::to_string(test_seed));
  double sum = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double v = rand_val_gauss(2, 8);
    ASSERT_GE(v, 2.0);
    ASSERT_LE(v, 8.0);
    sum += v;
  }
  EXPECT_NEAR(sum / n, 5.0, 0.05);
  // Reversed bounds: the lower argument, unless the draw is at or below -3 sigma.
  int at_first = 0;
  for (int i = 0; i < 1000; ++i) at_first += rand_val_gauss(8, 2) == 8.0;
  // A normal draw falls at or below -3 sigma about 1.35 times in 1000, so more than 990 hits is a
  // loose limit.
  EXPECT_GT(at_first, 990);
}

TEST(Rects, OverlapUsesTheFirstArea) {
  // big has area 100 and shares 50 with half, a fraction of 0.5: above 0.4, but not above 0.5, so
  // the comparison is strict. With half first, the same 50 is divided by 50 and gives 1.
  CvRect big = cvRect(0, 0, 10, 10), half = cvRect(0, 0, 5, 10), far = cvRect(50, 50, 5, 5);
  EXPECT_TRUE(check_rect_overlap(&big, &half, 0.4));
  EXPECT_FALSE(check_rect_overlap(&big, &half, 0.5));
  EXPECT_TRUE(check_rect_overlap(&half, &big, 0.99));
  EXPECT_FALSE(check_rect_overlap(&big, &far, 0.0));
  // Half the size is rounded down: 5 - 3/2 gives 4, and below 10 - 5/2 gives 8.
  EXPECT_EQ(centred_rect(cv::Point(5, 5), cv::Size(3, 3)), cv::Rect(4, 4, 3, 3));
  EXPECT_EQ(centred_rect(10, 10, 5, 4), cv::Rect(8, 8, 5, 4));
  std::pair<int, double> a(0, 1.0), b(1, 2.0);
  EXPECT_TRUE(pair_comparison(&a, &b));
  EXPECT_FALSE(pair_comparison(&b, &a));
  // Equal elements must compare false, as std::sort requires of a comparator.
  EXPECT_FALSE(pair_comparison(&a, &a));
}

TEST(Numbers, IpowAndIntToStr) {
  // Negative exponents give the integer part of the fraction, so 2 to the -1 is 0, while 1 and -1
  // keep a whole result. Overflow wraps to 32 bits: 3 to the 21 is 10460353203, and less twice
  // 4294967296 that is 1870418611.
  struct {
    int base, exponent, expected;
  } powers[] = {{2, 10, 1024}, {10, 0, 1}, {2, -1, 0}, {1, -3, 1}, {-1, -3, -1}, {-2, 3, -8}, {2, 32, 0}, {3, 21, 1870418611}};
  for (auto p : powers) EXPECT_EQ(ipow(p.base, p.exponent), p.expected) << p.base << "^" << p.exponent;
  EXPECT_RAISES(ipow(0, -1), "ipow() : 0 cannot be raised to the negative power -1");
  // The width counts digits only, so the minus sign of -7 comes on top of it.
  EXPECT_EQ(int_to_str(7, 3), "007");
  EXPECT_EQ(int_to_str(123, 3), "123");
  EXPECT_EQ(int_to_str(0, 0), "");
  EXPECT_EQ(int_to_str(2147483647, 10), "2147483647");
  EXPECT_EQ(int_to_str(-7, 3), "-007");
  EXPECT_RAISES(int_to_str(1000, 3),
                "framework_utils::int_to_str() : input number 1000 is too large to be represented by 3 as requested.");
}

TEST(Numbers, VarianceAndInterpolation) {
  // With 0 the squares are taken from the mean 2, (1+0+1)/3; the next line takes them from 1,
  // (0+1+4)/3.
  EXPECT_DOUBLE_EQ(var({1, 2, 3}, 0), 2.0 / 3);
  EXPECT_DOUBLE_EQ(var({1, 2, 3}, 1), 5.0 / 3);
  EXPECT_TRUE(std::isnan(var({}, 0)));
  std::vector<double> pairs{0, 10, 2, 4};
  // The caller owns the returned vector. Each pair is interpolated by itself: 0 + 0.25 * 10 and 2
  // + 0.25 * 2 are both 2.5.
  std::unique_ptr<std::vector<double>> r(linear_interpolate(&pairs, 0.25));
  EXPECT_EQ(*r, (std::vector<double>{2.5, 2.5}));
  std::vector<double> odd{0, 10, 2};
  testing::internal::CaptureStderr();
  EXPECT_THROW(linear_interpolate(&odd, 0.5), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vector passed for interpolation had a size of 3, it must be even.\n");
  std::vector<double> none;
  std::unique_ptr<std::vector<double>> empty(linear_interpolate(&none, 0.5));
  EXPECT_TRUE(empty->empty());
}

TEST(Numbers, AddReportsMismatchAndKeepsTheVector) {
  std::vector<double> a{1, 2};
  add(a, {1, 1});
  EXPECT_EQ(a, (std::vector<double>{2, 3}));
  testing::internal::CaptureStderr();
  // Unlike most size checks here, this one only prints; the vector must come out unchanged.
  add(a, {1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error attempted to add elements of 2 vectors of different sizes: 2 and 1\n");
  EXPECT_EQ(a, (std::vector<double>{2, 3}));
  EXPECT_GT(pid(), 0);
}

TEST(Indexing, IncrementIndexVectorIsAnOdometer) {
  // Position 0 moves fastest and limits are inclusive. Here 2 is already at its limit, so it
  // returns to 0 and carries into position 1; when every position wraps, the result is false.
  std::vector<int> index{2, 0}, limits{2, 1};
  EXPECT_TRUE(increment_index_vector(index, limits, 0));
  EXPECT_EQ(index, (std::vector<int>{0, 1}));
  index = {2, 1};
  EXPECT_FALSE(increment_index_vector(index, limits, 0));
  EXPECT_EQ(index, (std::vector<int>{0, 0}));
  std::vector<int> short_limits{5};
  testing::internal::CaptureStderr();
  index = {5, 0};
  // The message appears twice because position 0 is at its limit and carries: the step for
  // position 1 reports the sizes again before it runs past the short limits.
  EXPECT_THROW(increment_index_vector(index, short_limits, 0), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: size of index vector=2 and size of limit vectors=1 in incremenet index vector.\n"
            "Error: size of index vector=2 and size of limit vectors=1 in incremenet index vector.\n");
}

TEST(Indexing, ExtractValueFromNestedVectors) {
  std::vector<double> inner0{1, 2}, inner1{3, 4};
  // The outer level stores untyped pointers, so the index length must match the real nesting
  // depth.
  std::vector<void*> outer{&inner0, &inner1};
  std::vector<int> index{1, 1};
  EXPECT_EQ(extract_value(&outer, &index, -1), 4.0);
  // Position 1 picks inner1 and position 0 then picks its first element, 3. The argument -1 above
  // starts at the last position.
  index = {0, 1};
  EXPECT_EQ(extract_value(&outer, &index, 1), 3.0);
  index = {0, 2};
  EXPECT_THROW(extract_value(&outer, &index, 1), std::out_of_range);
  std::vector<int> empty;
  EXPECT_THROW(extract_value(&outer, &empty, -1), std::out_of_range);
  EXPECT_THROW(extract_value(&outer, &index, -2), std::out_of_range);
}

TEST(Strings, Levenshtein) {
  EXPECT_EQ(levenshtein(std::string("kitten"), std::string("sitting")), 3);
  EXPECT_EQ(levenshtein(std::string(""), std::string("abc")), 3);
  EXPECT_EQ(levenshtein(std::string("abc"), std::string("")), 3);
  // Also works on numbers: removing the 2 is one edit.
  EXPECT_EQ(levenshtein(std::vector<double>{1, 2, 3}, std::vector<double>{1, 3}), 1);
}

TEST(Strings, FindAndReplace) {
  std::string text = "a\\b\\c";
  EXPECT_EQ(find_and_replace_all(text, "\\", "/"), 2);
  EXPECT_EQ(text, "a/b/c");
  std::string path = "C:\\data\\x.png";
  correct_path(path);
  EXPECT_EQ(path, "C:/data/x.png");
  // Replacement repeats until no match is left, so a replacement that contains the search text
  // would never finish and is refused.
  EXPECT_RAISES(find_and_replace_all(text, "a", "aa"),
                "string_overloads::find_and_replace_all() : the replacement string \"aa\" contains the search string "
                "\"a\" which will lead to an infinite loop if we try to recursively replace.");
  std::string t = "abc";
  // An empty search text matches at the start here and at the end in the rfind version. Both
  // return the position of the match, or -1, and not a count.
  EXPECT_EQ(find_and_replace(t, "", "X"), 0);
  EXPECT_EQ(t, "Xabc");
  EXPECT_EQ(rfind_and_replace(t, "", "Y"), 4);
  EXPECT_EQ(t, "XabcY");
  EXPECT_EQ(find_and_replace(t, "q", "r"), -1);
  std::string twice = "abab";
  EXPECT_EQ(rfind_and_replace(twice, "ab", "-"), 2);
  EXPECT_EQ(twice, "ab-");
  std::string lines = "a\r\nb\n";
  strip_nl(lines);
  EXPECT_EQ(lines, "ab");
  EXPECT_EQ(to_lower("MiXeD 1"), "mixed 1");
}

TEST(Strings, Tokenise) {
  using V = std::vector<std::string>;
  // Blank input yields one empty token and not an empty list, while runs of spaces between words
  // add none.
  EXPECT_EQ(tokenise(""), V{""});
  EXPECT_EQ(tokenise("   "), V{""});
  EXPECT_EQ(tokenise(" a  b "), (V{"a", "b"}));
  EXPECT_EQ(tokenise("x\ty\nz"), (V{"x", "y", "z"}));
}

TEST(Parsing, IHelper) {
  int v = -5;
  i_helper(" 42", v);
  EXPECT_EQ(v, 42);
  i_helper<int>("4x", v);
  EXPECT_EQ(v, 4);
  EXPECT_RAISES(i_helper("", v), "i_helper(string) : reading in failed, when reading value of \"\"");
  EXPECT_RAISES(i_helper("x", v), "i_helper(string) : reading in failed, when reading value of \"x\"");
  EXPECT_RAISES(i_helper("99999999999", v), "i_helper(string) : reading in failed, when reading value of \"99999999999\"");
  // A failed stream extraction itself overwrites its target with 0 or a limit, so an unchanged 4
  // matters to callers.
  EXPECT_EQ(v, 4);  // unchanged by a refusal
  std::istringstream in("  17 one");
  i_helper(in, v);
  EXPECT_EQ(v, 17);
  EXPECT_RAISES(i_helper(in, v), "i_helper(stream) : reading in failed, when reading value of \"one\"");
  // The word "one" was consumed by the failed call before, so this one finds the end of the
  // stream.
  EXPECT_RAISES(i_helper(in, v), "i_helper(stream) : reading in failed, when reading value of \"\"");
}

TEST(Streams, DumpNullsAndRowStream) {
  // The length is passed because the literal would otherwise end at its first null character. The
  // space between the nulls is skipped too.
  std::istringstream in(std::string("\0 \0x", 4));
  dump_nulls(in);
  EXPECT_EQ(in.get(), 'x');
  std::istringstream text("first line\nsecond");
  std::stringstream row;
  get_row_stream(text, row);
  std::string word;
  row >> word;
  EXPECT_EQ(word, "first");
  // The row stream is reused, and its old text must be replaced, not extended.
  get_row_stream(text, row);
  EXPECT_EQ(row.str(), "second");
  sample s{"videos/a.avi", 3, 1, 2, 4, 5};
  std::ostringstream out;
  out << s;
  EXPECT_EQ(out.str(), "sample=videos/a.avi|3|1|2|4|5");
}

TEST(Sockets, OnlyReportThatThereIsNoTransport) {
  std::ifstream none;
  testing::internal::CaptureStderr();
  write_file_to_socket(none, "localhost", 1);
  write_string_to_socket("text", "localhost", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "socket class not implemented outside windows yet\nsocket class not implemented outside windows yet\n");
}

TEST(Distances, EuclideanDist) {
  const std::vector<double> o{0, 0}, p{3, 4};
  // The last argument is the number of leading dimensions to use, with 0 for all: 3 and 4 give 5,
  // the first alone gives 3. Normalisers scale each difference, so 6 and 8 give 10.
  EXPECT_EQ(euclidean_dist(o, p, 0), 5.0);
  EXPECT_EQ(euclidean_dist(o, p, 1), 3.0);
  EXPECT_EQ(euclidean_dist(o, p, std::vector<double>{2, 2}, 0), 10.0);
  EXPECT_RAISES(euclidean_dist(o, p, 3),
                "framework_utils::euclidean_dist() : 3 dimensions were requested, but vectors have sizes 2 and 2");
  EXPECT_RAISES(euclidean_dist(o, std::vector<double>{1}, 0),
                "framework_utils::euclidean_dist() : size of vec1=2 but size of vec2=1");
  EXPECT_RAISES(euclidean_dist(std::vector<double>{}, std::vector<double>{}, 0),
                "framework_utils::euclidean_dist() : size of vec1=0 less than 1");
  // Normalisers of the wrong length are refused instead of being read past their end.
  EXPECT_RAISES(euclidean_dist(o, p, std::vector<double>{2}, 0),
                "framework_utils::euclidean_dist() : size of vec1=2 but size of normalisers=1");
  EXPECT_RAISES(euclidean_dist(o, p, std::vector<double>{2}, 2),
                "framework_utils::euclidean_dist() : size of vec1=2 but size of normalisers=1");
  // The normalisers fit the first vector here, so it is the short second vector that must be
  // caught.
  EXPECT_RAISES(euclidean_dist(o, std::vector<double>{1}, std::vector<double>{1, 1}, 2),
                "framework_utils::euclidean_dist() : 2 dimensions were requested, but vectors have sizes 2 and 1");
}
