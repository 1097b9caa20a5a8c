/*
 * Fixes how tensor stores and checks its elements: one flat buffer, with the last index varying
 * fastest. Elements can be reached by flat index, by an index vector or by the coordinates given
 * to at(), and the last two have to refuse the same indices with the same messages. Sizes are
 * validated before elements exist, and a refused resize leaves a tensor without dimensions on
 * which every access is refused. Copying, elements of class type and comparison within a tolerance
 * follow.
 */
#include "zv_core/tensor.h"

#include "zv_core/matrix.h"

#include "test_support.h"

#include <list>

using zv::tensor;

namespace {
// Each element holds its own flat index, so the value that is read tells which element was
// reached.
tensor<double> counting(const std::vector<int>& sizes) {
  tensor<double> t(sizes);
  for (int i = 0; i <= t.get_max_index(); ++i) t[i] = i;
  return t;
}
}  // namespace

TEST(Tensor, LastIndexVariesFastest) {
  tensor<double> t = counting({2, 3});
  EXPECT_EQ(t.get_sizes(), (std::vector<int>{2, 3}));
  EXPECT_EQ(t.get_dimensions(), 2);
  EXPECT_EQ(t.get_max_index(), 5);
  // 1 * 3 + 2 = 5.
  EXPECT_EQ(t.convert_to_flat_index({1, 2}), 5);
  EXPECT_EQ(t.convert_to_flat_index({0, 1}), 1);
  EXPECT_EQ(t[std::vector<int>({1, 0})], 3.0);
  const tensor<double>& c = t;
  EXPECT_EQ(c[std::vector<int>({1, 1})], 4.0);
  tensor<int> cube({2, 3, 4});
  // (1 * 3 + 2) * 4 + 3 = 23, the last of the 24 elements.
  EXPECT_EQ(cube.convert_to_flat_index({1, 2, 3}), 23);
  EXPECT_EQ(cube[std::vector<int>({1, 2, 3})], 0);  // arithmetic elements start at zero
}

TEST(Tensor, IndexRefusals) {
  tensor<double> t = counting({2, 3});
  const tensor<double>& c = t;
  // An index equal to the size and one beyond it are refused at different places with different
  // texts, as {2, 0} and {3, 0} show. Code that matches on messages has to expect both.
  struct Case {
    std::vector<int> index;
    const char* message;
  } cases[] = {
      {{2, 0},
       "tensor::convert_to_flat_index() : Tried to access element 2 along dimension 0 in convert_to_flat_index, but "
       "the tensors size in this dimension is only 2"},
      {{3, 0},
       "tensor::operator[] : Error the 0th value in the lookup index was 3, greater than the tensors size (2) in that "
       "dimension"},
      {{0, 4},
       "tensor::operator[] : Error the 1th value in the lookup index was 4, greater than the tensors size (3) in that "
       "dimension"},
      {{0, -1}, "tensor::operator[] : Error a value in the lookup index was less than 0, value was at position 1 and was -1"},
      {{1},
       "tensor::operator[] : Index did not have an entry for each dimension. Number of tensor dimensions is 2 and index "
       "was length 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    EXPECT_RAISES(t[k.index], k.message);
    EXPECT_RAISES(c[k.index], k.message);
  }
  EXPECT_RAISES(t[std::vector<int>()], "tensor::operator[] : Index had 0 entries, tensor dimensions is 2");
  // For an empty index the const read reports the missing entries with another message than the
  // writable one above.
  EXPECT_RAISES(c[std::vector<int>()],
                "tensor::operator[] : Index did not have an entry for each dimension. Number of tensor dimensions is 2 "
                "and index was length 0");
  EXPECT_RAISES(t[6], "tensor::operator[] : Tried to look up a flat index of 6 in tensor which is greater than max index 5");
  EXPECT_RAISES(c[-1], "tensor::operator[] : Tried to look up a flat index of -1 in tensor which is less than 0");
  EXPECT_RAISES(t.convert_to_flat_index({1, 1, 1}),
                "tensor::convert_to_flat_index() : Tried to look up flat index with 3 dimensions, but tensor has 2 dimensions");
}

// The coordinate reads return the element itself and refuse exactly what the
// index-vector read refuses, with its messages.
TEST(Tensor, CoordinateReadsMatchIndexVectorReads) {
  const tensor<double> t2 = counting({2, 3});
  const tensor<double> t1 = counting({4});
  const tensor<double> t3 = counting({2, 3, 4});
  // Comparing addresses shows that at() returns a reference into the buffer and not a copy: (1, 2)
  // lies 5 places after (0, 0).
  EXPECT_EQ(&t2.at(1, 2), &t2.at(0, 0) + 5);
  EXPECT_EQ(t1.at(3), 3.0);
  EXPECT_EQ(t3.at(1, 2, 3), 23.0);
  EXPECT_EQ(t3.get_size(2), 4);
  EXPECT_RAISES(t3.get_size(3), "tensor::get_size() : asked for the size of dimension 3 of a tensor with 3 dimensions");
  EXPECT_RAISES(t3.get_size(-1), "tensor::get_size() : asked for the size of dimension -1 of a tensor with 3 dimensions");
  // Returning a text for an accepted read lets the two ways be compared for valid indices too.
  auto message_of = [](auto&& read) {
    try {
      read();
    } catch (const zv::exception_l& e) {
      return zv_test::details_of(e);
    }
    return std::string("no refusal");
  };
  // Each index is tried on tensors of one, two and three dimensions, so most lengths are wrong for
  // two of them. {-5, 9} breaks two rules at once and checks that both ways report the same one.
  const std::vector<std::vector<int>> indices = {{2, 0}, {3, 0}, {0, 4}, {0, 3}, {0, -1}, {-5, 9}, {1}, {0, 0, 0}, {4}, {-1}, {2, 3, 4}, {1, -2, 0}};
  const tensor<double>* tensors[] = {&t1, &t2, &t3};
  for (const tensor<double>* t : tensors) {
    for (const std::vector<int>& index : indices) {
      SCOPED_TRACE(testing::Message() << t->get_dimensions() << " dimensions, index length " << index.size() << " starting "
                                      << index[0]);
      const std::string expected = message_of([&] { (*t)[index]; });
      switch (index.size()) {
        case 1: EXPECT_EQ(message_of([&] { t->at(index[0]); }), expected); break;
        case 2: EXPECT_EQ(message_of([&] { t->at(index[0], index[1]); }), expected); break;
        default: EXPECT_EQ(message_of([&] { t->at(index[0], index[1], index[2]); }), expected); break;
      }
    }
  }
  // The first coordinate is within its size of 4, but no index fits the second dimension of size
  // 0.
  const tensor<double> hollow({4, 0});
  EXPECT_RAISES(hollow.at(0, 0),
                "tensor::convert_to_flat_index() : Tried to access element 0 along dimension 1 in convert_to_flat_index, "
                "but the tensors size in this dimension is only 0");
  const tensor<double> none;
  EXPECT_RAISES(none.at(0),
                "tensor::operator[] : Index did not have an entry for each dimension. Number of tensor dimensions is 0 "
                "and index was length 1");
}

TEST(Tensor, WithoutElementsEveryAccessIsRefused) {
  tensor<double> none;
  // An empty list of sizes means no elements. It must not count as an empty product of 1, hence
  // the maximum index of -1.
  none.set_size({});
  EXPECT_EQ(none.get_max_index(), -1);
  EXPECT_RAISES(none[0], "tensor::operator[] : Tried to look up a flat index of 0 in tensor which is greater than max index -1");
  EXPECT_RAISES(none[std::vector<int>()], "tensor::operator[] : Index had 0 entries, tensor dimensions is 0");
  const tensor<double>& c = none;
  EXPECT_RAISES(c[std::vector<int>()], "tensor::operator[] : Index had 0 entries, tensor dimensions is 0");
  tensor<double> flat_zero({4, 0});
  EXPECT_EQ(flat_zero.get_max_index(), -1);
  EXPECT_THROW(flat_zero[std::vector<int>({0, 0})], zv::exception_l);
  EXPECT_THROW(flat_zero[0], zv::exception_l);
}

// The element count is computed in 64 bits: negative sizes and counts that no
// int flat index can address are refused, and the tensor is left without
// elements (no index can reach a buffer that was never allocated).
TEST(Tensor, RefusedSizesLeaveNoDimensions) {
  tensor<double> t = counting({2, 2});
  EXPECT_RAISES(t.set_size({2, -3}), "tensor::set_size() : the size of dimension 1 was -3, sizes must not be negative");
  // The old 2 by 2 contents are given up as well: after a refused resize the tensor is empty, not
  // unchanged.
  EXPECT_EQ(t.get_dimensions(), 0);
  EXPECT_TRUE(t.get_sizes().empty());
  // Assignment brings the emptied tensor back into use for the next refusal, where 100000 * 100000
  // is 10000000000 elements.
  t = counting({2, 2});
  EXPECT_RAISES(t.set_size({100000, 100000}),
                "tensor::set_size() : the sizes give more than 2147483647 data elements, which a flat index cannot address");
  EXPECT_EQ(t.get_max_index(), -1);
  EXPECT_THROW(t[std::vector<int>({0, 0})], zv::exception_l);
  // 65536 * 65536 is already beyond an int, but the size of 0 brings the count down to 0, so this
  // is accepted.
  EXPECT_EQ(tensor<char>::element_count({65536, 65536, 0}), 0);
}

TEST(Tensor, ClassElementsStartEmpty) {
  tensor<std::vector<float>> field({2, 2});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(field[i].empty());
  field[std::vector<int>({1, 1})].push_back(1.5f);
  // With sizes 2 and 2, the index (1, 1) is the flat index 1 * 2 + 1 = 3.
  EXPECT_EQ(field[3].size(), 1u);
  tensor<std::list<int>> rays({3});
  rays[std::vector<int>{2}].push_back(7);
  EXPECT_EQ(rays.get_sizes(), std::vector<int>{3});
  EXPECT_EQ(rays[2].front(), 7);
  tensor<zv::matrix<double>> truth({2});
  EXPECT_EQ(truth[1].rows(), 0u);
}

TEST(Tensor, AssignmentCopiesDeeply) {
  tensor<double> source = counting({2, 3});
  tensor<double> copy;
  copy = source;
  EXPECT_EQ(copy.get_sizes(), source.get_sizes());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(copy[i], i);
  copy[0] = 42;
  EXPECT_EQ(source[0], 0.0);
  tensor<double>& same = copy;
  // Source and target share one buffer here, so it must not be released before its contents are
  // copied.
  copy = same;
  EXPECT_EQ(copy[0], 42.0);
  tensor<float> a({2}), b(a);
  b[0] = 1;
  EXPECT_EQ(a[0], 0.0f);
}

TEST(Tensor, EqualityWithinTolerance) {
  tensor<double> a({2}), b({2});
  a[0] = 1.0;
  a[1] = 2.0;
  // A difference of 0.00005 still counts as equal and one of 0.001 does not, so the tolerance lies
  // between them.
  b[0] = 1.00005;
  b[1] = 2.0;
  EXPECT_TRUE(a == b);
  b[0] = 1.001;
  EXPECT_FALSE(a == b);
  // A comparison with NaN is false, so the test has to ask for a small difference. Asking for a
  // large one would let NaN pass as equal.
  b[0] = std::nan("");
  EXPECT_FALSE(a == b);
  // Both hold six zeros, so it is the sizes that make them differ.
  EXPECT_FALSE(tensor<double>({2, 3}) == tensor<double>({3, 2}));
  EXPECT_TRUE(tensor<double>() == tensor<double>());
}
