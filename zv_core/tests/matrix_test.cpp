#include "zv_core/matrix.h"

#include "test_support.h"

#include <sstream>
#include <utility>

using zv::matrix;

namespace {
matrix<double> filled(int rows, int cols, std::vector<double> values) {
  matrix<double> m;
  m.set_size(rows, cols);
  m = values;
  return m;
}
void expect_rows(const matrix<double>& m, const std::vector<std::vector<double>>& rows) {
  ASSERT_EQ(m.rows(), rows.size());
  for (unsigned i = 0; i < rows.size(); ++i) EXPECT_EQ(m.get_row(i), rows[i]) << "row " << i;
}
}  // namespace

TEST(Matrix, SizingGivesZerosOrTheEmptyMatrix) {
  matrix<double> m;
  m.set_size(2, 3);
  expect_rows(m, {{0, 0, 0}, {0, 0, 0}});
  for (auto rc : {std::make_pair(3, 0), std::make_pair(0, 5)}) {
    m.set_size(rc.first, rc.second);
    EXPECT_EQ(m.rows(), 0u);
    EXPECT_EQ(m.cols(), 0u);
  }
  matrix<float> hist;
  hist.set_size(2, 2);
  hist.set(1, 0, 2.5f);
  EXPECT_EQ(static_cast<const matrix<float>&>(hist)[1][0], 2.5f);
  EXPECT_EQ(hist.get_row(1), (std::vector<float>{2.5f, 0.0f}));
  hist /= 2;
  EXPECT_EQ(hist.get(1, 0), 1.25f);
  hist.clear();
  EXPECT_EQ(hist.rows(), 0u);
  matrix<std::pair<double, double>> flow;
  flow.set_size(1, 2);
  EXPECT_EQ(flow[0][1], std::make_pair(0.0, 0.0));
}

TEST(Matrix, RefusedSetSizeLeavesTheMatrixEmpty) {
  matrix<double> m = filled(2, 2, {1, 2, 3, 4});
  EXPECT_RAISES(m.set_size(-1, 2), "matrix::set_size() : tried to set size to -1,2");
  EXPECT_EQ(m.rows(), 0u);
  EXPECT_EQ(m.cols(), 0u);
}

TEST(Matrix, AccessRefusals) {
  matrix<int> m;
  m.set_size(2, 2);
  const matrix<int>& c = m;
  EXPECT_RAISES(m.get(2, 0),
                "matrix<T>::get(nonconst) : Tried to access element (2,0) which is outside matrix of size (2,2)");
  EXPECT_RAISES(c.get(0, 2), "matrix<T>::get(const) : Tried to access element (0,2) which is outside matrix of size (2,2)");
  EXPECT_RAISES(m.set(0, 5, 1), "matrix<T>::set() : Tried to set element (0,5). But it is outside matrix of size (2,2)");
  EXPECT_RAISES(m[2], "matrix<T>::operator[nonconst] : Error tried to access row 2 with [] but matrix only has 2 rows.");
  EXPECT_RAISES(c[2], "matrix<T>::operator[const] : Error tried to access row 2 with [] but matrix only has 2 rows.");
  int* row = nullptr;
  EXPECT_NO_THROW(row = m[1]);
  m.set(1, 1, 41);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[1], 41);
  EXPECT_RAISES(m.get_row(2), "matrix<T>::get_row() : row 2 requested from a 2 by 2 matrix");
  EXPECT_RAISES(m.set_row(2, {1, 2}), "matrix<T>::set_row() : row 2 requested from a 2 by 2 matrix");
  EXPECT_RAISES(m.set_row(0, {1}), "matrix<T>::set_row() : attempting to set a row of size 2 from a Vector of length 1");
  m.set_row(1, {7, 8});
  EXPECT_EQ(m[1][1], 8);
}

TEST(Matrix, AssignmentFromVectorAndItself) {
  matrix<double> m = filled(2, 3, {1, 2, 3, 4, 5, 6});
  expect_rows(m, {{1, 2, 3}, {4, 5, 6}});
  EXPECT_RAISES(m = std::vector<double>(5, 1.0),
                "matrix::operator=(std::vector<> : Unable to unflatten a vector of 5 elements into a 2 by 3 matrix.");
  matrix<double> empty;
  EXPECT_NO_THROW(empty = std::vector<double>());
  EXPECT_EQ(empty.rows(), 0u);
  EXPECT_EQ(empty.cols(), 0u);
  matrix<double>& same = m;
  EXPECT_RAISES(m = same, "matrix::operator= : Matrix self assignment detected");
  expect_rows(m, {{1, 2, 3}, {4, 5, 6}});
  matrix<double> copy(m);
  copy.set(0, 0, 9);
  EXPECT_EQ(m.get(0, 0), 1);  // deep copy
}

TEST(Matrix, ElementwiseArithmetic) {
  matrix<double> m = filled(2, 2, {1, 2, 3, 4});
  m += m;
  expect_rows(m, {{2, 4}, {6, 8}});
  m /= 2;
  expect_rows(m, {{1, 2}, {3, 4}});
  m *= 3.0;
  expect_rows(m, {{3, 6}, {9, 12}});
  m -= m;
  expect_rows(m, {{0, 0}, {0, 0}});
  m.increment_diagonals();
  expect_rows(m, {{1, 0}, {0, 1}});
  matrix<double> wide = filled(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_RAISES(m += wide, "matrix::operator+= : Error, cannot add a 2 by 2 matrix to a 2 by 3 matrix.");
  EXPECT_RAISES(m -= wide, "matrix::operator-= : Error, cannot subtract a 2 by 2 matrix from a 2 by 3 matrix.");
  EXPECT_RAISES(wide.increment_diagonals(), "matrix:increment_diagonals() :  called on a 2 by 3 matrix.");
}

TEST(Matrix, Products) {
  matrix<double> a = filled(2, 3, {1, 2, 3, 4, 5, 6});
  matrix<double> b = filled(3, 2, {1, 0, 0, 1, 1, 1});
  expect_rows(a * b, {{4, 5}, {10, 11}});
  EXPECT_RAISES(a * a, "matrix::operator*(mat) : Cannot call * operator with a pair of matrices of size 2 by 3 and 2 by 3");
  EXPECT_RAISES(a *= a, "matrix::operator*=(matrix) : Error, cannot multiply a 2 by 3 matrix with an 2 by 3 matrix.");
  matrix<double> sq = filled(2, 2, {1, 2, 3, 4});
  sq *= sq;  // in place by itself
  expect_rows(sq, {{7, 10}, {15, 22}});
  zv::Vector v(3);
  v[0] = 1;
  v[2] = 1;
  zv::Vector r = a * v;
  EXPECT_EQ(static_cast<std::vector<double>>(r), (std::vector<double>{4, 10}));
  matrix<double> three = filled(3, 3, std::vector<double>(9, 1.0));
  EXPECT_RAISES(three * zv::Vector(2), "matrix::operator*(Vector) : Cannot do a matrix of size 3 by 3 * a vector of length 2");
}

TEST(Matrix, InvertIsTheSvdPseudoInverse) {
  expect_rows(filled(2, 2, {2, 0, 0, 4}).invert(), {{0.5, 0}, {0, 0.25}});
  expect_rows(filled(2, 2, {1, 0, 0, 0}).invert(), {{1, 0}, {0, 0}});
  matrix<double> column = filled(2, 1, {2, 0});
  matrix<double> pinv = column.invert();
  ASSERT_EQ(pinv.rows(), 1u);
  EXPECT_NEAR(pinv.get(0, 0), 0.5, 1e-12);
  EXPECT_NEAR(pinv.get(0, 1), 0.0, 1e-12);
  EXPECT_EQ(matrix<double>().invert().rows(), 0u);
}

TEST(MatrixText, WriterHasATabAfterEveryElement) {
  std::ostringstream out;
  out << filled(2, 2, {1, 2, 3, 4.5});
  EXPECT_EQ(out.str(), "2\t2\n1\t2\t\n3\t4.5\t\n");
  std::ostringstream empty;
  empty << matrix<double>();
  EXPECT_EQ(empty.str(), "0\t0\n");
}

TEST(MatrixText, ReaderRoundTripsAndRefuses) {
  std::istringstream in("2\t2\n1\t2\t\n3\t4.5\t\n 0 0\n");
  matrix<double> m;
  in >> m;
  expect_rows(m, {{1, 2}, {3, 4.5}});
  in >> m;
  EXPECT_EQ(m.rows(), 0u);
  // A refusal of the counts leaves the matrix as it was; once the counts are
  // read its old contents are gone, so any later refusal leaves it empty.
  struct Case {
    const char* text;
    const char* message;
    unsigned rows_after;
  } cases[] = {
      {"x 2", "matrix operator>> : failed reading size 1", 1},
      {"2 y", "matrix operator>> : failed reading size 2", 1},
      {"1 2 3 4", "matrix operator>> : failed, couldn't read element 0,1", 0},  // the end of input counts as failure
      {"2 2 1 2 q 4 ", "matrix operator>> : failed, couldn't read element 1,0", 0},
      {"-1 2 ", "matrix::set_size() : tried to set size to -1,2", 0},
      // The counts come from the text: nothing is allocated for them up front.
      {"2000000000 2000000000 1 2 3", "matrix operator>> : failed, couldn't read element 0,2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream bad(c.text);
    matrix<double> target = filled(1, 1, {5});
    EXPECT_RAISES(bad >> target, c.message);
    EXPECT_EQ(target.rows(), c.rows_after);
  }
}
