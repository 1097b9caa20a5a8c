/*
 * Tests the feature vector as a resizable array of doubles: sizing, bounds-tested access,
 * arithmetic, concatenation, normalisation, expansion, comparison and its text forms. Failures
 * show in two ways that callers must tell apart: bad indices, sizes and input raise exceptions,
 * while arithmetic on vectors of different sizes only prints a report and changes nothing. Writing
 * a const vector gives the counted record that the input operator reads back, and writing a
 * non-const one gives a table for people. Most cases also look at what the vector holds after a
 * refusal.
 */
#include "zv_descriptors/feature_vector.h"

#include "zv_core/tests/test_support.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {
namespace {

// Builds a vector through assignment from std::vector, which sets the size as well as the values.
feature_vector fv(const std::vector<double>& v) {
  feature_vector f;
  f = v;
  return f;
}

// Also works for a vector without bins: read() is then null, and a range from null to null is
// empty.
std::vector<double> values_of(const feature_vector& f) { return std::vector<double>(f.read(), f.read() + f.bins); }

TEST(FeatureVector, SizingAndStorage) {
  feature_vector empty(0);
  EXPECT_EQ(empty.get_bins(), 0);
  EXPECT_EQ(empty.read(), nullptr);
  feature_vector f(3);
  EXPECT_EQ(values_of(f), (std::vector<double>{0, 0, 0}));
  // The 5 is there to show that resizing keeps no old values: after going through size 0 the two
  // new bins are both zero.
  f.write(1, 5);
  f.set_size(0);
  EXPECT_EQ(f.read(), nullptr);
  f.set_bins(2);
  EXPECT_EQ(values_of(f), (std::vector<double>{0, 0}));
  EXPECT_RAISES(f.set_size(-1), "Error allocating memory.");
  // A refused size leaves the vector empty, not with its former two bins.
  EXPECT_EQ(f.get_bins(), 0);
  EXPECT_EQ(f.read(), nullptr);
}

TEST(FeatureVector, BoundsTestedAccess) {
  // One access outside the vector. The indices cover an empty vector, one below the start, one
  // well past the end and the first position past the end.
  struct Case {
    int bins, index;
    int op;  // 0 read, 1 write, 2 increment
    const char* message;
  };
  const Case cases[] = {
      {0, 0, 0, "Tried to read from bin 0that was outside feature vector of size 0"},
      {10, -1, 0, "Tried to read from bin -1that was outside feature vector of size 10"},
      {10, 12, 1, "Tried to write to bin 12that was outside feature vector of size 10"},
      {10, 10, 2, "Tried to increment bin 10that was outside feature vector of size 10"},
  };
  for (const Case& c : cases) {
    feature_vector f(c.bins);
    try {
      if (c.op == 0) f.read(c.index);
      if (c.op == 1) f.write(c.index, 1);
      if (c.op == 2) f.increment(c.index, 1);
      ADD_FAILURE() << c.message;
    } catch (const std::out_of_range& e) {
      // Caught as the standard exception type, so code that knows only std::out_of_range can
      // handle these refusals too.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The refused write and increment must not have touched any bin.
    EXPECT_EQ(values_of(f), std::vector<double>(static_cast<size_t>(c.bins), 0.0));
  }
  feature_vector f(10);
  const feature_vector& cf = f;
  // The subscript operators have a const and a non-const form with messages of their own, so the
  // test has to go through both f and cf.
  EXPECT_RAISES(f[10], "Tried to read (nonconst) from bin 10that was outside feature vector of size 10");
  EXPECT_RAISES(cf[10], "Tried to read (const) from bin 10that was outside feature vector of size 10");
  f[9] = 2;
  f.increment(9, 0.5);
  EXPECT_EQ(cf[9], 2.5);
  EXPECT_EQ(f.read(9), 2.5);
}

TEST(FeatureVector, ArithmeticAndMismatchReport) {
  feature_vector a = fv({1, 2, 3});
  a += fv({1, 1, 1});
  EXPECT_EQ(values_of(a), (std::vector<double>{2, 3, 4}));
  a -= fv({2, 2, 2});
  EXPECT_EQ(values_of(a), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(values_of(a + a), (std::vector<double>{0, 2, 4}));
  EXPECT_EQ(values_of(a - a), (std::vector<double>{0, 0, 0}));

  const feature_vector four(4);
  // The six forms share two messages, so an operator is reported under the name of the method, add
  // or subtract.
  const struct {
    const char* first;
    void (*run)(feature_vector&, const feature_vector&);
  } mismatches[] = {
      {"add", [](feature_vector& x, const feature_vector& y) { x.add(&y); }},
      {"add", [](feature_vector& x, const feature_vector& y) { x += y; }},
      {"add", [](feature_vector& x, const feature_vector& y) { x = x + y; }},
      {"subtract", [](feature_vector& x, const feature_vector& y) { x.subtract(&y); }},
      {"subtract", [](feature_vector& x, const feature_vector& y) { x -= y; }},
      {"subtract", [](feature_vector& x, const feature_vector& y) { x = x - y; }},
  };
  for (const auto& m : mismatches) {
    feature_vector three = fv({1, 2, 3});
    testing::internal::CaptureStderr();
    m.run(three, four);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(m.first) + " feature_vector size mismatch\nbins=3 other_hist->bins=4\n");
    // For the last form of each group this also means that x + y returned the left operand
    // unchanged, since its result was assigned back to x.
    EXPECT_EQ(values_of(three), (std::vector<double>{1, 2, 3}));
  }
}

TEST(FeatureVector, CopyConcatNormaliseExpand) {
  feature_vector a = fv({1, 3});
  feature_vector copy(a);
  copy.write(0, 9);
  EXPECT_EQ(a.read(0), 1);
  a = a;
  EXPECT_EQ(values_of(a), (std::vector<double>{1, 3}));
  // Appending a vector to itself reads the source while the target grows, so the old bins must
  // still be readable until both halves are copied.
  a.concat(a);
  EXPECT_EQ(values_of(a), (std::vector<double>{1, 3, 1, 3}));
  feature_vector empty;
  empty.concat(&empty);
  EXPECT_EQ(empty.read(), nullptr);
  empty.concat(fv({4}));
  EXPECT_EQ(values_of(empty), (std::vector<double>{4}));

  feature_vector n = fv({1, 3});
  // An argument of -1 divides by the sum of the bins, here 4, and the divisor used is returned.
  EXPECT_EQ(n.normalise(-1), 4);
  EXPECT_EQ(values_of(n), (std::vector<double>{0.25, 0.75}));
  n = fv({1, 3});
  // With any other argument shown here that number is the divisor: 1 / 2 and 3 / 2.
  EXPECT_EQ(n.normalise(2), 2);
  EXPECT_EQ(values_of(n), (std::vector<double>{0.5, 1.5}));
  n = fv({0, 0});
  EXPECT_EQ(n.normalise(-1), 0);
  EXPECT_TRUE(std::isnan(n.read(0)) && std::isnan(n.read(1)));
  n = fv({-1, 3});
  // The sum is taken with signs, -1 + 3 = 2; with absolute values it would be 4.
  EXPECT_EQ(n.normalise(-1), 2);
  EXPECT_EQ(values_of(n), (std::vector<double>{-0.5, 1.5}));
  // Without bins there is nothing to sum, so the argument comes back as it was, even the -1.
  EXPECT_EQ(feature_vector().normalise(-1), -1);
  EXPECT_EQ(feature_vector().normalise(5), 5);

  feature_vector e = fv({1, 2, 4});
  e.expand();
  // The original bins stay in front, followed by the ratio of each later bin to each earlier one:
  // 2/1, 4/1, then 4/2. Three bins thus become 3 * 4 / 2 = 6.
  EXPECT_EQ(values_of(e), (std::vector<double>{1, 2, 4, 2, 4, 2}));
  e = fv({1, 2, 4, 8});
  e.expand();
  EXPECT_EQ(values_of(e), (std::vector<double>{1, 2, 4, 8, 2, 4, 8, 2, 4, 2}));
  e = fv({7});
  e.expand();
  // A single bin has no partner, so expanding changes nothing.
  EXPECT_EQ(values_of(e), (std::vector<double>{7}));
}

TEST(FeatureVector, SizesBeyondIntAreRefused) {
  // n(n+1)/2 first passes int at n = 65536; nothing is allocated for the refusal.
  feature_vector e(65536);
  // 65536 * 65537 / 2 = 2147516416, which the message can print only if the size is worked out in
  // a type wider than int.
  EXPECT_RAISES(e.expand(),
                "feature_vector::expand() : the result would hold 2147516416 bins, more than a feature vector can "
                "hold (2147483647)");
  EXPECT_EQ(e.get_bins(), 65536);
  // A vector claiming INT_MAX bins stands in for one that large: the refusal
  // comes before any bin is read.
  feature_vector big(1);
  big.bins = std::numeric_limits<int>::max();
  // INT_MAX plus 2 is 2147483649; a sum formed in int would overflow before it could be compared
  // with the limit.
  EXPECT_RAISES(big.concat(fv({1, 2})),
                "feature_vector::concat() : the result would hold 2147483649 bins, more than a feature vector can "
                "hold (2147483647)");
  EXPECT_EQ(big.get_bins(), std::numeric_limits<int>::max());
  // Puts the count back to what was really allocated, so that the vector is consistent again
  // before it is destroyed.
  big.bins = 1;
}

TEST(FeatureVector, EqualityTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases bracket the allowed difference per bin: 0.0001 still counts as equal and 0.0002 does
  // not. Different lengths are unequal even if the extra bin is 0, and a NaN makes a vector
  // unequal to one with the same contents.
  const struct {
    std::vector<double> a, b;
    bool equal;
  } cases[] = {
      {{1, 2}, {1.0001, 2}, true}, {{1, 2}, {1.0002, 2}, false}, {{1, 2}, {1, 2, 0}, false},
      {{}, {}, true},             {{nan}, {nan}, false},        {{1, 2}, {1, 1.9999}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fv(c.a) == fv(c.b), c.equal);
    EXPECT_EQ(fv(c.a) != fv(c.b), !c.equal);
  }
}

TEST(FeatureVector, TextForms) {
  std::ostringstream counted;
  // The const matters: it picks the record form, while the non-const t below gets the table of bin
  // numbers over values.
  const feature_vector c = fv({0.5, 0.25, 0.25});
  counted << c;
  EXPECT_EQ(counted.str(), " Size: 3 { 0.5 0.25 0.25 } \n");
  std::ostringstream table;
  feature_vector t = fv({0.5, 0.25});
  table << t;
  EXPECT_EQ(table.str(), "0\t1\t\n0.5\t0.25\t\n");
  std::ostringstream empty_table;
  feature_vector e;
  empty_table << e;
  EXPECT_EQ(empty_table.str(), "\n\n");

  // Records read one after the other; non-finite values come back.
  const double inf = std::numeric_limits<double>::infinity();
  std::stringstream io;
  // Three records in a row, the last without bins, show that each read stops after its closing
  // brace and leaves the next record in the stream.
  io << c << static_cast<const feature_vector&>(fv({0, -inf, inf, std::nan("")})) << " Size: 0 { } ";
  feature_vector r;
  io >> r;
  EXPECT_EQ(r, c);
  io >> r;
  ASSERT_EQ(r.get_bins(), 4);
  EXPECT_EQ(r.read(1), -inf);
  EXPECT_EQ(r.read(2), inf);
  EXPECT_TRUE(std::isnan(r.read(3)));
  // The vector held four bins before, so a record of size 0 has to empty it.
  io >> r;
  EXPECT_EQ(r.get_bins(), 0);
  // The spellings of NaN and infinity are accepted in either case and with a sign.
  std::istringstream words("Size: 4 { -nan NaN INF -infinity }");
  words >> r;
  EXPECT_TRUE(std::isnan(r.read(0)) && std::isnan(r.read(1)));
  EXPECT_EQ(r.read(2), inf);
  EXPECT_EQ(r.read(3), -inf);
}

TEST(FeatureVector, ReaderRefusals) {
  const std::string pre = "feature_vector input operator : ";
  // Refusals up to the opening brace leave the old contents alone; after it the old contents are
  // gone and the vector holds the values read so far. The row claiming 2000000000 values ends with
  // just the two that were there, so the stated count does not decide how many bins remain.
  const struct {
    const char* text;
    std::string message;
    std::vector<double> held;  // what the vector holds after the refusal
  } cases[] = {
      {"", pre + "Stream is empty before reading has begun", {9}},
      {"  \n ", pre + "Stream is empty before reading has begun", {9}},
      {"size: 2 { 1 2 }", pre + "expected first value to be Size: but instead read \"size:\"\n", {9}},
      {"Size: x2 { }", pre + "Error when reading vector size, value read was \"x2\" which could not be input into an "
                             "integer", {9}},
      {"Size: -1 {", pre + "Error when reading vector size, value read was -1 which is negative", {9}},
      {"Size: 1 [ 1 }", pre + "Error after reading vector size, expected \"{\" but read \"[\"", {9}},
      {"Size: 1 { 1 ]", pre + "Error after reading vector contents, expected \"}\" but read \"]\"", {1}},
      {"Size: 2 { 1", pre + "Error when reading vector contents. Eof was reached during value 0 of 2", {1}},
      {"Size: 2 {", pre + "Error when reading vector contents. Eof was reached during value 0 of 2", {}},
      {"Size: 3 { 1 x 2 }", pre + "Error after reading vector contents, expected \"}\" but read \"{\"", {1}},
      {"Size: 2 { 1 nanx }", pre + "Error after reading vector contents, expected \"}\" but read \"{\"", {1}},
      {"Size: 2000000000 { 1 2", pre + "Error when reading vector contents. Eof was reached during value 1 of "
                                       "2000000000", {1, 2}},
  };
  for (const auto& c : cases) {
    // The 9 occurs in none of the texts, so finding it afterwards means the old contents survived.
    feature_vector v = fv({9});
    std::istringstream in(c.text);
    EXPECT_RAISES(in >> v, c.message);
    EXPECT_EQ(values_of(v), c.held) << c.text;
  }
  feature_vector v;
  // A count may have trailing characters, so 2x is read as 2 while x2 is refused above. Line
  // breaks separate words as well as blanks do.
  std::istringstream lenient("Size: 2x\n{\n1e-7\n-3 }");
  lenient >> v;
  EXPECT_EQ(values_of(v), (std::vector<double>{1e-7, -3}));
}

}  // namespace
}  // namespace zv
