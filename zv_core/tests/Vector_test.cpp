/*
 * Checks sizing, element access, arithmetic, homogeneous coordinates, equality and the text form
 * of the vector type. Expected values are mostly built by a local helper and compared with
 * operator==, so a fault in either shows up across many tests. Error cases state the message along
 * with the failing call, so rewording a message means changing the test too. The writer's output
 * is fed back through the reader, which ties the two formats together.
 */
#include "zv_core/Vector.h"

#include "test_support.h"
#include "vector_text_cases.h"

#include <cmath>
#include <limits>
#include <sstream>

using zv::Vector;

namespace {
// The list goes in through assignment from std::vector<double>, so the assignment has to give v
// the size of the list: of({1, 2}) has size 2.
Vector of(std::initializer_list<double> values) {
  Vector v;
  v = std::vector<double>(values);
  return v;
}
}  // namespace

TEST(Vector, SizingHoldsZerosAndDiscardsOldValues) {
  Vector v(3);
  EXPECT_EQ(v.get_size(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(v[i], 0.0);
  // The 5 gives set_size() something to discard: after shrinking to 2 the result must be {0, 0},
  // not {0, 5}.
  v[1] = 5;
  v.set_size(2);
  EXPECT_EQ(v, of({0, 0}));
  v.clear();
  EXPECT_EQ(v.get_size(), 0u);
}

TEST(Vector, AccessIsBoundsTestedWithEachFormsMessage) {
  Vector v(3);
  // The const reference selects the const overload of operator[], which has a message of its own.
  const Vector& c = v;
  EXPECT_RAISES(v.get(3), "Vector::get() : Tried to access element 3 which is outside Vector of size 3");
  EXPECT_RAISES(v[3], "Vector::operator[] : Tried to access element 3 which is outside Vector of size 3");
  EXPECT_RAISES(c[4], "Vector::operator[const] : Tried to access element 4 which is outside Vector of size 3");
  EXPECT_RAISES(v.set(7, 1.0), "Vector::set() : Tried to access element 7 which is outside Vector of size 3");
}

TEST(Vector, SizeMismatchMessagesAreWordedPerOperator) {
  // The sizes differ so that the order in the messages can be told: b's 2 comes first, then a's 3.
  Vector a = of({1, 2, 3}), b = of({1, 2});
  EXPECT_RAISES(a += b, "Vector::operator+= : Tried to add vector of size 2 to vector of size 3");
  EXPECT_RAISES(a -= b, "Vector::operator-= : Tried to subtract vector of size 2 to Vector of size 3");
  EXPECT_RAISES(a + b, "Vector::operator+ : Tried to add vector of length 2 to Vector of size 3");
  EXPECT_RAISES(a - b, "Vector::operator- : Tried to subtract vector of length 2 from Vector of size 3");
  EXPECT_RAISES(a.dot_product(b),
                "Vector::dot_product() : Dot product requires 2 vectors of same size, but lengths were 2 and 3");
  EXPECT_RAISES(a.cross_product(b),
                "Vector::cross_product() : Cross product requires both vectors have length 3, but lengths were 2 and 3");
  EXPECT_EQ(a, of({1, 2, 3}));  // refusals change nothing
}

TEST(Vector, ArithmeticAndProducts) {
  Vector a = of({1, 2, 3}), b = of({4, 5, 6});
  // Worked by hand: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3.
  EXPECT_EQ(a.cross_product(b), of({-3, 6, -3}));
  EXPECT_EQ(a.dot_product(b), 32.0);
  EXPECT_EQ(a + b, of({5, 7, 9}));
  EXPECT_EQ(b - a, of({3, 3, 3}));
  EXPECT_EQ(a * 2.0, of({2, 4, 6}));
  EXPECT_EQ(a / 2.0, of({0.5, 1, 1.5}));
  Vector m = of({3, 4});
  EXPECT_EQ(m.magnitude(), 5.0);
  m.normalise();
  EXPECT_DOUBLE_EQ(m[0], 0.6);
  EXPECT_DOUBLE_EQ(m[1], 0.8);
  std::vector<double> plain = a;
  EXPECT_EQ(plain, (std::vector<double>{1, 2, 3}));
}

TEST(Vector, HomogeneousCoordinates) {
  Vector v = of({2, 4});
  v.homog();
  EXPECT_EQ(v, of({2, 4, 1}));
  // The last element is the scale: the others are divided by it and it is dropped, so {2, 4, 2}
  // becomes {2/2, 4/2}.
  Vector h = of({2, 4, 2});
  h.unhomog();
  EXPECT_EQ(h, of({1, 2}));
  // A lone scale element leaves nothing behind, and the second call then has no scale to divide by
  // and is refused.
  Vector one = of({5});
  one.unhomog();
  EXPECT_EQ(one.get_size(), 0u);
  EXPECT_RAISES(one.unhomog(), "Vector::unhomog() : called on an empty vector");
}

TEST(Vector, EqualityIsExactAndNaNIsUnequal) {
  EXPECT_TRUE(of({1, 2}) == of({1, 2}));
  EXPECT_TRUE(of({1, 2}) != of({1, 2, 0}));
  Vector n = of({std::numeric_limits<double>::quiet_NaN()});
  // Both sides are the same object, so an equality that returned early on equal addresses would
  // fail here.
  EXPECT_FALSE(n == n);
}

TEST(Vector, SelfAssignmentWarnsAndKeepsValues) {
  Vector v = of({1, 2});
  Vector& same = v;
  testing::internal::CaptureStderr();
  v = same;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vector self assignment detected\n");
  EXPECT_EQ(v, of({1, 2}));
}

TEST(Vector, TextFormRoundTripsAndReplacesContents) {
  std::ostringstream out;
  out << of({1, 2.5, -3});
  EXPECT_EQ(out.str(), "Size: 3 { 1 2.5 -3 }\n");
  // The first text ends in a newline and the second follows directly, so the reader must stop
  // after the closing brace for the next read to find its own size.
  std::istringstream in(out.str() + "Size: 2 { 1 2 }");
  Vector v(5);
  in >> v;
  EXPECT_EQ(v, of({1, 2.5, -3}));
  in >> v;
  EXPECT_EQ(v, of({1, 2}));
  // A stream reports eof only after a read has run into the end, so the second read goes on past
  // the last brace.
  EXPECT_TRUE(in.eof());
}

TEST(Vector, ReaderRefusals) {
  for (const VectorTextCase& c : kVectorTextRefusals) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Vector v;
    EXPECT_RAISES(in >> v, c.message);
  }
}

TEST(Vector, ReaderCountWithTrailingLetterAndLargeSizeOnShortInput) {
  std::istringstream in("Size: 3x { 1 2 3 }");
  Vector v;
  in >> v;
  EXPECT_EQ(v, of({1, 2, 3}));
  // The values are collected as they are read: a huge size on a short text ends
  // at the end of the input without allocating for the size, and a refused text
  // leaves the vector as it was.
  std::istringstream huge("Size: 2000000000 { 7 8 9 10 ");
  // Values are numbered from 0 in this message: 7, 8, 9 and 10 are values 0 to 3, and the input
  // ends while value 4 is wanted.
  EXPECT_RAISES(huge >> v,
                "vector input operator : Error when reading vector contents. Eof was reached during value 4 of 2000000000");
  EXPECT_EQ(v, of({1, 2, 3}));
}
