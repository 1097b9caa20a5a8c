/*
 * Covers the text form of nested vectors, the arithmetic on vectors and the text form of tensors
 * of matrices. The text tests mostly write a value, read it back and compare, then feed damaged
 * input and compare the exact message together with what had been read up to that point. Readers
 * append element by element as data arrives, so a failed vector read leaves the leading elements
 * in place, and a huge count in the text costs no memory by itself. The arithmetic tests pair a
 * small worked result with the refusal of operands whose sizes do not match. Temporary files and
 * message checks come from the shared test support.
 */
#include "zv_core/std_vector_overloads.h"
#include "zv_core/tensor.h"

#include "test_support.h"
#include "vector_text_cases.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>

namespace zv {
namespace {

using VD = std::vector<double>;
using VVD = std::vector<VD>;

template <typename T>
std::string text_of(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The value starts empty, so reading a vector here does not trigger the warning about previous
// contents.
template <typename T>
T read_back(const std::string& text) {
  std::istringstream in(text);
  T value;
  in >> value;
  return value;
}

TEST(VectorText, WriterBlanksAndNesting) {
  EXPECT_EQ(text_of(VD{1, 2.5}), " Size: 2 { 1 2.5 } ");
  EXPECT_EQ(text_of(VD{}), " Size: 0 { } ");
  // Each vector writes a blank at both ends, so nested ones show doubled blanks. The comparison is
  // exact, blanks included.
  EXPECT_EQ(text_of(VVD{{1}, {2, 3}}), " Size: 2 {  Size: 1 { 1 }   Size: 2 { 2 3 }  } ");
  EXPECT_EQ(text_of(std::vector<std::string>{"a", "b"}), " Size: 2 { a b } ");
  EXPECT_EQ(text_of(std::make_pair(1.5f, 2.0f)), "[ 1.5 , 2 ]\n");
}

TEST(VectorText, RoundTrips) {
  const VD doubles{1, -2.5, 1e-7, 3};
  EXPECT_EQ(read_back<VD>(text_of(doubles)), doubles);
  const std::vector<int> ints{4, -1, 0};
  EXPECT_EQ(read_back<std::vector<int>>(text_of(ints)), ints);
  const VVD nested{{1, 2}, {}, {3}};
  EXPECT_EQ(read_back<VVD>(text_of(nested)), nested);
  const std::vector<VVD> deep{{{1}, {2, 3}}, {}};
  EXPECT_EQ(read_back<std::vector<VVD>>(text_of(deep)), deep);
  // Any white space separates the parts, line breaks included.
  EXPECT_EQ(read_back<std::vector<float>>("Size:\n2\n{\n0.5\n1\n}"), (std::vector<float>{0.5f, 1}));
  // Characters stuck to the count are ignored, so "3x" counts as 3.
  EXPECT_EQ(read_back<VD>("Size: 3x { 1 2 3 }"), (VD{1, 2, 3}));
  EXPECT_TRUE(read_back<VD>(" Size: 0 { } ").empty());
}

TEST(VectorText, ReaderAppendsWithAWarning) {
  VD v{7, 8, 9};
  std::istringstream in(" Size: 2 { 1 2 } ");
  testing::internal::CaptureStderr();
  in >> v;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: the vecor stream operator preserves previous vector contents and concatenates new data. "
            "Currently reading onto a vector with 3 previous entries\n");
  EXPECT_EQ(v, (VD{7, 8, 9, 1, 2}));
}

TEST(VectorText, ReaderRefusals) {
  // The shared table pairs each damaged text with the message it must raise.
  for (const VectorTextCase& c : kVectorTextRefusals) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    VD v;
    EXPECT_RAISES(in >> v, c.message);
  }
  // The contents are complete here, and it is the closing character that is wrong.
  std::istringstream closing("Size: 1 { 1 ) ");
  VD v;
  EXPECT_RAISES(closing >> v,
                "vector input operator : Error after reading vector contents, expected \"}\" but read \")\"");
}

// The writers print values that are not finite as words (an all-zero histogram
// normalised by its sum is NaN); the reader takes them back, nested too, while a
// number that overflows or a word that is not one of them is refused as before.
TEST(VectorText, NonFiniteWordsReadBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const VVD written{{1, std::nan(""), -std::nan("")}, {inf, -inf, 0.5}};
  const VVD read = read_back<VVD>(text_of(written));
  ASSERT_EQ(read.size(), 2u);
  ASSERT_EQ(read[0].size(), 3u);
  EXPECT_EQ(read[0][0], 1);
  // NaN is unequal even to itself, so the row that holds it is checked element by element and the
  // other row as a whole.
  EXPECT_TRUE(std::isnan(read[0][1]) && std::isnan(read[0][2]));
  EXPECT_EQ(read[1], (VD{inf, -inf, 0.5}));
  // Upper and lower case, a leading sign and the form with brackets are all accepted, and a plus
  // sign before an ordinary number still works.
  const VD words = read_back<VD>("Size: 5 { NAN -Inf +infinity nan(1) +1.5 }");
  EXPECT_TRUE(std::isnan(words[0]) && std::isnan(words[3]));
  EXPECT_EQ(words[1], -inf);
  EXPECT_EQ(words[2], inf);
  EXPECT_EQ(words[4], 1.5);
  EXPECT_EQ(read_back<std::vector<float>>("Size: 2 { -inf 2 }"), (std::vector<float>{-INFINITY, 2}));
  // A word with a wrong tail, a cut-off word, an overflowing number and a sign without a number.
  // The message quotes the opening bracket and not the refused word, and the 1 read before it
  // stays in the vector.
  const char* const refused[] = {"Size: 2 { 1 nanx }", "Size: 2 { 1 in }", "Size: 2 { 1 1e999 }",
                                 "Size: 2 { 1 -x }"};
  for (const char* text : refused) {
    std::istringstream in(text);
    VD v;
    EXPECT_RAISES(in >> v,
                  "vector input operator : Error after reading vector contents, expected \"}\" but read \"{\"");
    EXPECT_EQ(v, (VD{1})) << text;
  }
  // The input ends right after the word. The value must still be appended before the end of input
  // is reported.
  std::istringstream last("Size: 2 { 1 -inf");
  VD v;
  EXPECT_RAISES(last >> v,
                "vector input operator : Error when reading vector contents. Eof was reached during value 1 of 2");
  EXPECT_EQ(v, (VD{1, -inf}));
}

// A count read from a file allocates nothing ahead of the data: the vector grows
// with what is actually read, so a huge count on a short input fails at the end
// of the input after a few elements.
TEST(VectorText, HugeCountOnShortInputGrowsOnlyWithTheData) {
  std::istringstream in(" Size: 2000000000 { 1 2 3 ");
  VD v;
  EXPECT_RAISES(in >> v,
                "vector input operator : Error when reading vector contents. Eof was reached during value 3 of 2000000000");
  EXPECT_EQ(v, (VD{1, 2, 3}));
  // Reserving the announced count would take 16 GB of doubles. The bound is loose so that it holds
  // for different growth strategies of std::vector.
  EXPECT_LT(v.capacity(), 4096u);
  // The outer vector has to follow the same rule when its elements are vectors themselves.
  std::istringstream nested(" Size: 2000000000 {  Size: 1 { 5 } ");
  VVD vv;
  EXPECT_THROW(nested >> vv, exception_l);
  EXPECT_LT(vv.capacity(), 4096u);
}

// The same from a file whose header promises far more than it holds.
TEST(VectorText, ShortFileWithHugeCountFailsAtItsEnd) {
  const std::string folder = zv_test::make_temp_folder("zv_vector");
  ASSERT_NE(folder, "");
  const std::string path = folder + "/huge_count_vector.txt";
  {
    // The inner block closes the file, so that all the text is on disk before it is opened for
    // reading.
    std::ofstream out(path);
    out << " Size: 2000000000 { ";
    for (int i = 0; i < 1000; ++i) out << i << " ";
  }
  std::ifstream in(path);
  VD v;
  EXPECT_RAISES(in >> v,
                "vector input operator : Error when reading vector contents. Eof was reached during value 1000 of "
                "2000000000");
  EXPECT_EQ(v.size(), 1000u);
  // Growth by doubling gives 1024 places for 1000 elements, well under this bound.
  EXPECT_LE(v.capacity(), 2048u);  // proportional to what was read
  std::filesystem::remove_all(folder);
}

TEST(VectorArithmetic, SumsScalesAndProducts) {
  std::vector<float> a{1, 2}, b{0.5f, 0.25f};
  a += b;
  EXPECT_EQ(a, (std::vector<float>{1.5f, 2.25f}));
  EXPECT_RAISES(a += std::vector<float>{1},
                "std_vector_overloads::operator+=(vector) : vec1 had size 2 but vec2 had size 1");
  // The rows differ in length, so the division has to go through each row by its own size.
  std::vector<std::vector<float>> grid{{2, 4}, {8}};
  grid /= 2.0f;
  EXPECT_EQ(grid, (std::vector<std::vector<float>>{{1, 2}, {4}}));
  EXPECT_EQ(std::vector<float>({1, 2}) * 0.5, (std::vector<float>{0.5f, 1}));
  matrix<double> m;
  m.set_size(2, 3);
  // The values fill the matrix row by row, giving 1 2 3 over 4 5 6. The vector {1, 2} is then
  // multiplied from the left as a row: 1 * 1 + 2 * 4 = 9, 1 * 2 + 2 * 5 = 12 and 1 * 3 + 2 * 6 =
  // 15.
  m = VD{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(VD({1, 2}) * m, (VD{9, 12, 15}));
  EXPECT_EQ(std::vector<float>({1, 2}) * m, (std::vector<float>{9, 12, 15}));
  EXPECT_RAISES(VD({1, 2, 3}) * m, "Error, cannot multiply a 3 dimension vector with a 2 by 3 matrix.");
  EXPECT_EQ(multiply_elements(VD{1, 2}, VD{3, 4}), (VD{3, 8}));
  EXPECT_RAISES(multiply_elements(VD{1}, VD{3, 4}),
                "std_vector_overloads::multiply_elements() : vec1 had length 1 but vec2 had length 2");
}

TEST(VectorArithmetic, DotAndCross) {
  // 1 * 4 + 2 * 5 + 3 * 6 = 32.
  EXPECT_EQ(dot_product(std::vector<float>{1, 2, 3}, std::vector<float>{4, 5, 6}), 32.0f);
  EXPECT_RAISES(dot_product(VD{1}, VD{1, 2}),
                "Vector dot product requires 2 vectors of equal dimension. passed sizes were :1 and 2");
  EXPECT_EQ(cross_product(VD{1, 0, 0}, VD{0, 1, 0}), (VD{0, 0, 1}));
  testing::internal::CaptureStderr();
  // Unlike the dot product, a wrong size raises nothing here: an error line goes to stderr and the
  // first vector comes back unchanged.
  EXPECT_EQ(cross_product(VD{1, 2}, VD{0, 1, 0}), (VD{1, 2}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error cross product requires two vectors each with 3 dimensions, sizes used were: 2 and 3\n");
}

TEST(TensorText, ReadsMatricesInFlatOrder) {
  // After the sizes, each matrix gives its rows, its columns and then its elements: "1 1 5" is a 1
  // by 1 matrix and "1 2 6 7" a 1 by 2 one. Reading ends at the closing bracket, so the next word
  // is left for the caller.
  std::istringstream in("Tensor Size: 2 { 1 2 } [ 1 1 5\n 1 2 6 7\n ] rest");
  tensor<matrix<double>> t;
  in >> t;
  EXPECT_EQ(t.get_sizes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(t[std::vector<int>({0, 0})].get(0, 0), 5.0);
  EXPECT_EQ(t[1].get(0, 1), 7.0);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "rest");
}

TEST(TensorText, WriterOutputReadsBack) {
  tensor<matrix<double>> t({2, 1});
  t[0].set_size(2, 3);
  t[0].set(1, 2, -0.125);
  t[1].set_size(1, 1);
  t[1].set(0, 0, 255);
  std::ostringstream out;
  out << t << t;  // the ground-truth file holds its tensors one after the other
  // Both tensors are the same, so half of the output is exactly one of them. The expected text
  // also fixes the tab after each element.
  EXPECT_EQ(out.str().substr(0, out.str().size() / 2),
            "Tensor Size: 2 { 2 1 } \n[\n2\t3\n0\t0\t0\t\n0\t0\t-0.125\t\n1\t1\n255\t\n]\n");
  std::istringstream in(out.str());
  tensor<matrix<double>> a, b;
  in >> a >> b;
  for (const tensor<matrix<double>>* r : {&a, &b}) {
    EXPECT_EQ(r->get_sizes(), (std::vector<int>{2, 1}));
    EXPECT_EQ((*r)[0].get(1, 2), -0.125);
    EXPECT_EQ((*r)[1].get(0, 0), 255.0);
  }
}

TEST(TensorText, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"tensor Size: 1 { 1 } [ 0 0 ]", "tensor::operator>> : expected first element to be \"Tensor\" instead read \"tensor\""},
      {"Tensor Size: 1 { 1 } { 0 0 ]", "tensor::operator>> : expected \"[\" after sizes, instead read \"{\""},
      {"Tensor Size: 1 { 3 } [ 0 0 0 0 ",
       "tensor::operator>> : Reached end of stream after 2 elements, but tensor should hold 3 elements"},
      {"Tensor Size: 1 { 2 } [ 0 0 0 0 ", "tensor::operator>> : expected last element to be \"]\" instead read \"[\""},
      // Sizes from the file reserve nothing: the short body ends the read.
      {"Tensor Size: 2 { 40000 50000 } [ 0 0 ",
       "tensor::operator>> : Reached end of stream after 1 elements, but tensor should hold 2000000000 elements"},
      {"Tensor Size: 2 { 2 -1 } [ ]", "tensor::set_size() : the size of dimension 1 was -1, sizes must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    // The tensor already has four elements, so each text is read over old contents and not into an
    // empty tensor.
    tensor<matrix<double>> t({4});
    EXPECT_RAISES(in >> t, c.message);
  }
  // The matrix announces one element that is not a number. The matrix reader's own message must
  // come through, and the tensor must be left without dimensions.
  std::istringstream broken("Tensor Size: 1 { 1 } [ 1 1 x ]");
  tensor<matrix<double>> t;
  EXPECT_RAISES(broken >> t, "matrix operator>> : failed, couldn't read element 0,0");
  EXPECT_EQ(t.get_dimensions(), 0);
}

}  // namespace
}  // namespace zv
