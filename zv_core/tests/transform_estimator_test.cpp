/*
 * Checks that estimate_transform finds the 4x4 matrix that takes the target points to the original
 * ones. Known matrices are applied to a fixed point set and must be recovered; the list, pointer
 * and matrix forms must then give identical results; last, a table of bad inputs must raise exact
 * messages. The shared point set and the homogeneous mapping below feed the first two tests.
 */
#include "zv_core/Transform_estimator.h"

#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using points = std::vector<std::vector<double>>;

// Seven points give 21 equations for the 15 free entries of H. They must not all lie in one plane:
// the first three fix z = 1 + x + 2y, which would put the fourth at z = 4, not 1.5.
const points general_points() {
  return {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 1.5}, {2, -1, 4}, {-1, 3, 2.5}, {0.5, 2, 5}};
}

// o = H t in homogeneous coordinates with H[3][3] = 1.
std::vector<double> apply(const double (&h)[4][4], const std::vector<double>& t) {
  double o[4];
  // With the projective matrix below, t = (0, 0, 1) gives o = (0.6, -1.05, 2.8, 1.03), so the
  // result is about (0.583, -1.019, 2.718). For the identity and the translation o[3] is 1 and the
  // division changes nothing.
  for (int r = 0; r < 4; ++r) o[r] = h[r][0] * t[0] + h[r][1] * t[1] + h[r][2] * t[2] + h[r][3];
  return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

TEST(TransformEstimator, RecoversKnownTransforms) {
  const double translation[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}};
  const double projective[4][4] = {
      {0.9, -0.2, 0.1, 0.5}, {0.15, 1.1, -0.05, -1}, {0.05, 0.1, 0.8, 2}, {0.01, -0.02, 0.03, 1}};
  const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const auto* h : {&identity, &translation, &projective}) {
    points target = general_points(), original;
    // The transform runs from target to original, though original is the first argument; swapping
    // them would estimate the inverse.
    for (const auto& t : target) original.push_back(apply(*h, t));
    zv::Transform_estimator estimator;
    const zv::matrix<double> estimate = estimator.estimate_transform(original, target);
    ASSERT_EQ(estimate.rows(), 4u);
    ASSERT_EQ(estimate.cols(), 4u);
    for (unsigned int r = 0; r < 4; ++r)
      for (unsigned int c = 0; c < 4; ++c) EXPECT_NEAR(estimate.get(r, c), (*h)[r][c], 1e-9);
    // H is only determined up to a scale, which is fixed by this entry, so it is compared exactly
    // while the others get a tolerance.
    EXPECT_EQ(estimate.get(3, 3), 1);
  }
}

TEST(TransformEstimator, PointerAndMatrixFormsAgree) {
  points target = general_points(), original;
  // The fourth coordinate goes on both sides because points of unequal length are refused. The
  // first three differ by the shift (1, 2, 3).
  for (const auto& t : target) original.push_back({t[0] + 1, t[1] + 2, t[2] + 3, 7});
  for (auto& t : target) t.push_back(7);  // extra coordinates are ignored
  zv::Transform_estimator estimator;
  const zv::matrix<double> flat = estimator.estimate_transform(original, target);

  // These hold addresses of the elements of original and target, so neither vector may grow while
  // they are in use.
  std::vector<std::vector<double>*> po, pt;
  for (size_t i = 0; i < original.size(); ++i) {
    po.push_back(&original[i]);
    pt.push_back(&target[i]);
  }
  const zv::matrix<double> pointed = estimator.estimate_transform(&po, &pt);
  zv::matrix<double> mo, mt;
  mo.set_size(static_cast<int>(original.size()), 4);
  mt.set_size(static_cast<int>(target.size()), 4);
  for (unsigned int i = 0; i < original.size(); ++i) {
    mo.set_row(i, original[i]);
    mt.set_row(i, target[i]);
  }
  const zv::matrix<double> rows = estimator.estimate_transform(mo, mt);
  for (unsigned int r = 0; r < 4; ++r)
    for (unsigned int c = 0; c < 4; ++c) {
      // All forms receive the same numbers in the same order, so equality is exact; a tolerance
      // would hide a form that computes differently.
      EXPECT_EQ(pointed.get(r, c), flat.get(r, c));
      EXPECT_EQ(rows.get(r, c), flat.get(r, c));
    }
  // Row 1, column 3 is the shift in y, which is 2. This also shows that the agreeing forms agree
  // on the right answer.
  EXPECT_NEAR(flat.get(1, 3), 2, 1e-9);
}

TEST(TransformEstimator, RefusesMismatchedAndTooFewPoints) {
  zv::Transform_estimator estimator;
  const std::string prefix = "Transform_estimator::estimate_transform() : ";
  const points all = general_points();
  // Most of these repeat one point, which no transform could be estimated from; that is enough
  // here, since each call is refused for its sizes or a null.
  points six(6, {1, 2, 3}), five(5, {1, 2, 3}), two(all.begin(), all.begin() + 2), none,
      flat(5, {1, 2});
  points original = all, longer_target = all;
  longer_target[2].push_back(1);
  // The points are tested before their number.
  points two_original{{1, 2, 3}, {4, 5, 6}}, two_target{{1, 2, 3, 1}, {4, 5, 6}};
  // Only the shapes matter: m3 and m4 differ in columns alone, m3 and m5 in rows alone, so each
  // pair meets one check.
  zv::matrix<double> m3, m4, m5;
  m3.set_size(6, 3);
  m4.set_size(6, 4);
  m5.set_size(5, 3);
  std::vector<std::vector<double>*> pointed_three{&six[0], &six[1], &six[2]},
      pointed_two{&six[0], &six[1]}, with_null{&six[0], nullptr, &six[2]};
  // The lambdas capture the inputs above by reference and run in the loop below. Point numbers in
  // the messages count from 0, so the null in the middle of three is point 1.
  const struct {
    const char* name;
    std::function<void()> call;
    std::string message;
  } rows[] = {
      {"point counts", [&] { estimator.estimate_transform(six, five); },
       "mismatch on number of points. original size=6 while target size=5"},
      {"point dimensions", [&] { estimator.estimate_transform(original, longer_target); },
       "mismatch on dimensionality of point 2. original dims=3 while target dims=4"},
      {"dimensions before count", [&] { estimator.estimate_transform(two_original, two_target); },
       "mismatch on dimensionality of point 0. original dims=3 while target dims=4"},
      {"two points", [&] { estimator.estimate_transform(two, two); },
       "at least 3 points are needed, but 2 were given"},
      {"no points", [&] { estimator.estimate_transform(none, none); },
       "at least 3 points are needed, but 0 were given"},
      {"two coordinates", [&] { estimator.estimate_transform(flat, flat); },
       "point 0 has 2 coordinates but at least 3 are needed"},
      {"matrix columns", [&] { estimator.estimate_transform(m3, m4); },
       "mismatch on dimension of point 0. original size=3 while target size=4"},
      {"matrix rows", [&] { estimator.estimate_transform(m3, m5); },
       "mismatch on number of points. original size=6 while target size=5"},
      {"null lists", [&] { estimator.estimate_transform(nullptr, nullptr); },
       "null point list given"},
      {"null target list", [&] { estimator.estimate_transform(&pointed_three, nullptr); },
       "null point list given"},
      {"pointed counts", [&] { estimator.estimate_transform(&pointed_three, &pointed_two); },
       "mismatch on number of points. original size=3 while target size=2"},
      {"null point", [&] { estimator.estimate_transform(&pointed_three, &with_null); },
       "null point 1 given"},
  };
  for (const auto& row : rows) {
    // Names the table row in a failure, as all rows share the same expectation line.
    SCOPED_TRACE(row.name);
    EXPECT_RAISES(row.call(), prefix + row.message);
  }
}

}  // namespace
