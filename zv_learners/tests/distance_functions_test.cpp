/*
 * Pins down the numbers, error messages and construction of the distance functions. Values and
 * refusals are kept in tables: a value row holds a result computed while the table is built, a
 * refusal row holds a callable that is run later under expect_raises. Further tests cover the dims
 * limit, rounding in the Hellinger distance, and the factory that picks a function by its
 * configured name. Mahalanobis gets its own tests because it also needs a covariance matrix, which
 * may be absent or malformed.
 */
#include "zv_core/create_distance_function.h"

#include "learners_test_support.h"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace zv;
using zv_test::expect_raises;
using vec = std::vector<double>;

namespace {

const double inf = std::numeric_limits<double>::infinity();
// Common start of the source names expected in errors; the tests append the name of the unit that
// raises.
const char* const core = "zv_learners/../zv_core/";

// Fills the inverse directly, so no configuration or matrix inversion is involved and the expected
// values stay exact. The flat list carries no shape, so the size is set first and the list must
// hold n times n entries. The matrices used here are symmetric, so row or column order makes no
// difference.
Mahalanobis_distance_function<double> mahalanobis_with(int n, const vec& inverse) {
  Mahalanobis_distance_function<double> m;
  m.inverse_covariance.set_size(n, n);
  m.inverse_covariance = inverse;
  return m;
}

// Draws positive weights and divides them by their total. The divisions round, so the entries add
// up to 1 only approximately, which is what the Hellinger rounding test relies on. The generator
// is taken by reference and moves on, so successive calls give different histograms.
vec unit_sum_histogram(std::mt19937& rng, int bins) {
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  vec h(bins);
  double sum = 0;
  for (double& v : h) sum += (v = draw(rng));
  for (double& v : h) v /= sum;
  return h;
}

}  // namespace

TEST(DistanceFunctions, WorkedValues) {
  const Euclidean_distance_function<double> euclidean;
  const Bhattacharyya_distance_function<double> bhattacharyya;
  const Hellinger_distance_function<double> hellinger;
  const Levenshtein_distance_function<double> levenshtein;
  // With the identity as inverse the result is the plain sum of squared differences: (1,2) against
  // (0,0) gives 1 + 4 = 5, with no square root taken. Normalisers multiply the differences first,
  // so (3,1) turns (1,2) into (3,2) and gives 9 + 4 = 13.
  const Mahalanobis_distance_function<double> identity = mahalanobis_with(2, {1, 0, 0, 1});
  // The off-diagonal entries take part too. The difference between (1,2) and (0,1) is (1,1), so
  // the result is the sum of the four entries, 2 + 1 + 1 + 3 = 7.
  const Mahalanobis_distance_function<double> skew = mahalanobis_with(2, {2, 1, 1, 3});
  // The scalar overload needs a 1 by 1 matrix; the Refusals test shows it rejecting 2 by 2 and 0
  // by 0. Here |1 - 3.5| times 4 is 10, and a normaliser of 0.5 halves that to 5.
  const Mahalanobis_distance_function<double> single = mahalanobis_with(1, {4});
  struct row {
    const char* what;
    double got;
    double expected;
  };
  // Euclidean normalisers multiply the differences: (3,4) by (2,2) becomes (6,8), of length 10.
  // Bhattacharyya takes minus the log of a sum of square roots, with the normaliser inside the
  // root: sqrt(0.5 * 0.5 * 4) + 0 = 1 gives 0. Disjoint or empty inputs sum to 0, hence infinity.
  // For vectors Hellinger is the root of 1 minus that same sum, so those two cases give 1.
  // Levenshtein counts edits, and NaN compares unequal to itself, so it costs one.
  const row rows[] = {
      {"euclidean (0,0) (3,4)", euclidean.distance(vec{0, 0}, vec{3, 4}), 5},
      {"euclidean normalised by (2,2)", euclidean.distance(vec{0, 0}, vec{3, 4}, vec{2, 2}), 10},
      {"euclidean scalar", euclidean.distance(2.0, -1.5), 3.5},
      {"euclidean scalar ignores its normaliser", euclidean.distance(2.0, -1.5, 100.0), 3.5},
      {"bhattacharyya identical halves", bhattacharyya.distance(vec{0.5, 0.5}, vec{0.5, 0.5}), 0},
      {"bhattacharyya disjoint", bhattacharyya.distance(vec{1, 0}, vec{0, 1}), inf},
      {"bhattacharyya empty", bhattacharyya.distance(vec{}, vec{}), inf},
      {"bhattacharyya normalised", bhattacharyya.distance(vec{0.5, 0.5}, vec{0.5, 0.5}, vec{4, 0}), -std::log(1.0)},
      {"bhattacharyya scalar", bhattacharyya.distance(0.25, 0.25), -std::log(0.25)},
      {"bhattacharyya scalar normalised", bhattacharyya.distance(0.25, 1.0, 4.0), 0},
      {"hellinger identical halves", hellinger.distance(vec{0.5, 0.5}, vec{0.5, 0.5}), 0},
      {"hellinger disjoint", hellinger.distance(vec{1, 0}, vec{0, 1}), 1},
      {"hellinger empty", hellinger.distance(vec{}, vec{}), 1},
      {"hellinger normalised", hellinger.distance(vec{0.25, 0.75}, vec{0.25, 0.75}, vec{1, 0}), std::sqrt(0.75)},
      {"hellinger scalar", hellinger.distance(0.5, 0.5), std::sqrt(0.75)},
      {"hellinger scalar normalised", hellinger.distance(0.5, 0.5, 2.0), std::sqrt(0.5)},
      {"levenshtein (1,2,3) (1,3)", levenshtein.distance(vec{1, 2, 3}, vec{1, 3}), 1},
      {"levenshtein empty and (5,5)", levenshtein.distance(vec{}, vec{5, 5}), 2},
      {"levenshtein NaN differs from itself", levenshtein.distance(vec{NAN}, vec{NAN}), 1},
      {"levenshtein scalar equal", levenshtein.distance(2.0, 2.0), 0},
      {"levenshtein scalar different", levenshtein.distance(2.0, 3.0), 1},
      {"levenshtein scalar NaN", levenshtein.distance(double(NAN), double(NAN)), 1},
      {"mahalanobis identity (1,1)", identity.distance(vec{1, 1}, vec{0, 0}), 2},
      {"mahalanobis identity (1,2), no root", identity.distance(vec{1, 2}, vec{0, 0}), 5},
      {"mahalanobis symmetric inverse", skew.distance(vec{1, 2}, vec{0, 1}), 7},
      {"mahalanobis normalised", identity.distance(vec{1, 2}, vec{0, 0}, vec{3, 1}), 13},
      {"mahalanobis scalar: |a - b| C^-1(0,0)", single.distance(1.0, 3.5), 10},
      {"mahalanobis scalar normalised", single.distance(1.0, 3.5, 0.5), 5},
  };
  // The comparison allows a few units in the last place, accepts equal infinities and treats -0 as
  // 0, which matters because minus the log of 1 is -0. The distances were already computed while
  // the table was filled, so an exception there would end the test before any row is compared.
  for (const row& r : rows) EXPECT_DOUBLE_EQ(r.got, r.expected) << r.what;
}

TEST(DistanceFunctions, DimsComparesLeadingEntriesAndIsRefusedBeyondTheInputs) {
  Euclidean_distance_function<double> euclidean;
  Bhattacharyya_distance_function<double> bhattacharyya;
  Hellinger_distance_function<double> hellinger;
  // With dims at 1 the second entries are left out: (0,0) against (3,4) gives 3 where the full
  // vectors give 5. The other two see just 0.25 and 0.25, whose sum is sqrt(0.0625) = 0.25.
  euclidean.dims = bhattacharyya.dims = hellinger.dims = 1;
  EXPECT_DOUBLE_EQ(euclidean.distance(vec{0, 0}, vec{3, 4}), 3);
  EXPECT_DOUBLE_EQ(bhattacharyya.distance(vec{0.25, 0.75}, vec{0.25, 0}), -std::log(0.25));
  EXPECT_DOUBLE_EQ(hellinger.distance(vec{0.25, 0.75}, vec{0.25, 0}), std::sqrt(0.75));
  // A limit above the input length is an error and is not cut down to the two entries available,
  // so a wrong dims cannot pass unnoticed.
  euclidean.dims = bhattacharyya.dims = hellinger.dims = 3;
  // Hellinger takes its sum from the Bhattacharyya code, so its size errors carry the
  // Bhattacharyya name and source. The overload with normalisers is told apart by "vec, vec,vec"
  // in the message, where the uneven spacing is part of the text.
  const std::string bhat = std::string(core) + "Bhattacharyya_distance_function";
  expect_raises([&] { euclidean.distance(vec{0, 0}, vec{3, 4}); },
                "framework_utils::euclidean_dist() : 3 dimensions were requested, but vectors have sizes 2 and 2",
                std::string(core) + "framework_utils");
  expect_raises([&] { bhattacharyya.distance(vec{0, 0}, vec{3, 4}); },
                "Bhattacharyya_distance_function::distance(vec, vec) : 3 dimensions were requested, but inputs have "
                "size 2",
                bhat);
  expect_raises([&] { hellinger.distance(vec{0, 0}, vec{3, 4}); },
                "Bhattacharyya_distance_function::distance(vec, vec) : 3 dimensions were requested, but inputs have "
                "size 2",
                bhat);
  expect_raises([&] { hellinger.distance(vec{0, 0}, vec{3, 4}, vec{1, 1}); },
                "Bhattacharyya_distance_function::distance(vec, vec,vec) : 3 dimensions were requested, but inputs "
                "have size 2",
                bhat);
}

TEST(DistanceFunctions, Refusals) {
  const Euclidean_distance_function<double> euclidean;
  const Bhattacharyya_distance_function<double> bhattacharyya;
  const Hellinger_distance_function<double> hellinger;
  const Levenshtein_distance_function<double> levenshtein;
  const Mahalanobis_distance_function<double> identity = mahalanobis_with(2, {1, 0, 0, 1});
  // Default construction leaves the inverse at 0 by 0, so any use before a matrix is supplied ends
  // in a size error.
  const Mahalanobis_distance_function<double> empty;
  const std::string bhat = std::string(core) + "Bhattacharyya_distance_function";
  const std::string hell = std::string(core) + "Hellinger_distance_function";
  const std::string maha = std::string(core) + "Mahalanobis_distance_function";
  const std::string leven = std::string(core) + "Levenshtein_distance_function";
  const std::string utils = std::string(core) + "framework_utils";
  struct row {
    // Holds the call unevaluated, since building the table must not throw. The callables refer to
    // the distance objects above, which outlive the loop that runs them.
    std::function<void()> run;
    std::string message;
    std::string source;
  };
  // An empty pair is refused by the Euclidean distance but accepted by Bhattacharyya and
  // Hellinger, as the worked values show. Hellinger raises its own error once the coefficient is
  // above 1: (2,2) with itself gives 2 + 2 = 4, and halves normalised by 2 give twice sqrt(0.5),
  // about 1.41421. An excess of 1e-8 prints as plain 1 because the stream shows six significant
  // digits.
  const row rows[] = {
      {[&] { euclidean.distance(vec{1}, vec{1, 2}); }, "framework_utils::euclidean_dist() : size of vec1=1 but size of vec2=2",
       utils},
      {[&] { euclidean.distance(vec{}, vec{}); }, "framework_utils::euclidean_dist() : size of vec1=0 less than 1", utils},
      {[&] { euclidean.distance(vec{1, 2}, vec{1, 2}, vec{1}); },
       "framework_utils::euclidean_dist() : size of vec1=2 but size of normalisers=1", utils},
      {[&] { bhattacharyya.distance(vec{1}, vec{1, 2}); },
       "Bhattacharyya_distance_function::distance(vec, vec) : mismatched inputs passed of sizes 1 and 2", bhat},
      {[&] { hellinger.distance(vec{1, 2}, vec{1}); },
       "Bhattacharyya_distance_function::distance(vec, vec) : mismatched inputs passed of sizes 2 and 1", bhat},
      {[&] { bhattacharyya.distance(vec{1}, vec{1, 2}, vec{1, 1}); },
       "Bhattacharyya_distance_function::distance(vec, vec,vec) : mismatched inputs passed of sizes 1 and 2", bhat},
      {[&] { hellinger.distance(vec{1, 2}, vec{1, 2}, vec{1, 1, 1}); },
       "Bhattacharyya_distance_function::distance(vec, vec,vec) : normalisers had size 3 but inputs had size 2", bhat},
      {[&] { hellinger.distance(vec{2, 2}, vec{2, 2}); },
       "Hellinger_distance_function::distance(vec,vec) : the bhattacharrya coefficient was greater than 1 (4). This "
       "means the distance will be complex, which is not currently handled.",
       hell},
      {[&] { hellinger.distance(vec{0.5, 0.5}, vec{0.5, 0.5}, vec{2, 2}); },
       "Hellinger_distance_function::distance(vec,vec,vec) : the bhattacharrya coefficient was greater than 1 (1.41421). "
       "This means the distance will be complex, which is not currently handled.",
       hell},
      // 1e-8 above 1 is more than rounding and still refused.
      {[&] { hellinger.distance(vec{1 + 1e-8}, vec{1 + 1e-8}); },
       "Hellinger_distance_function::distance(vec,vec) : the bhattacharrya coefficient was greater than 1 (1). This "
       "means the distance will be complex, which is not currently handled.",
       hell},
      {[&] { identity.distance(vec{1, 2}, vec{1}); },
       "Mahalanobis_distance_function::distance(vector) : called with mismatched inputs of length 2 and 1", maha},
      {[&] { identity.distance(vec{1, 2}, vec{1}, vec{1, 1}); },
       "Mahalanobis_distance_function::distance(vector) : called with mismatched inputs of length 2 and 1", maha},
      {[&] { identity.distance(vec{1, 2}, vec{1, 2}, vec{1}); },
       "Mahalanobis_distance_function::distance(vector) : called with mismatched inputs vec1 length=2 and normaliser "
       "length=1",
       maha},
      {[&] { identity.distance(vec{1, 2, 3}, vec{0, 0, 0}); },
       "Mahalanobis_distance_function::distance(vector) : called with inputs of length 3 but covariance matrix has size "
       "2 by 2",
       maha},
      {[&] { empty.distance(vec{1, 2}, vec{0, 0}); },
       "Mahalanobis_distance_function::distance(vector) : called with inputs of length 2 but covariance matrix has size "
       "0 by 0",
       maha},
      {[&] { identity.distance(1.0, 2.0); },
       "Mahalanobis_distance_function::distance(scalar) : called but covariance matrix has size 2 by 2", maha},
      {[&] { empty.distance(1.0, 2.0, 3.0); },
       "Mahalanobis_distance_function::distance(scalar) : called but covariance matrix has size 0 by 0", maha},
      {[&] { levenshtein.distance(vec{1}, vec{1}, vec{1}); }, "Levenshtein distance with normalisers not currently implemented",
       leven},
      {[&] { levenshtein.distance(1.0, 1.0, 1.0); }, "Levenshtein distance with normalisers not currently implemented",
       leven},
  };
  for (const row& r : rows) expect_raises(r.run, r.message, r.source);
}

TEST(DistanceFunctions, HellingerOfIdenticalUnitSumHistogramsIsZero) {
  // Such sums land a few ulp either side of 1; above 1 they used to be refused.
  std::mt19937 rng(7);
  const Hellinger_distance_function<double> hellinger;
  // Counts how often the coefficient really lands above 1. Without this the test could pass on
  // histograms that all round downwards.
  int above = 0;
  for (int bins : {59, 256})
    for (int trial = 0; trial < 200; ++trial) {
      const vec h = unit_sum_histogram(rng, bins);
      // Against itself a histogram contributes about sqrt(h * h) = h per bin, so the coefficient
      // is the sum of the bins, give or take rounding.
      if (hellinger.bhat_coef(h, h) > 1) ++above;
      // The square root magnifies rounding: a coefficient short of 1 by 1e-14 already gives a
      // distance of 1e-7. The tolerance therefore has to be much wider than the error in the sum
      // itself.
      EXPECT_NEAR(hellinger.distance(h, h), 0.0, 1e-7) << bins << " bins, trial " << trial;
      // Normalisers of 1 leave the terms unchanged, which puts the overload with normalisers
      // through the same near-1 cases.
      EXPECT_NEAR(hellinger.distance(h, h, vec(bins, 1.0)), 0.0, 1e-7);
    }
  EXPECT_GT(above, 0) << "no sum above 1 drawn: the case is not exercised";
}

TEST(DistanceFunctions, FactoryRows) {
  configuration config;
  struct row {
    const char* name;
    // The table's lambdas capture nothing, so they convert to this plain function pointer.
    bool (*is)(Distance_function<double>*);
  };
  const row rows[] = {
      {"euclidean", [](Distance_function<double>* d) { return dynamic_cast<Euclidean_distance_function<double>*>(d) != nullptr; }},
      {"bhattacharyya",
       [](Distance_function<double>* d) {
         // The second cast rules out a Hellinger object, which shares the Bhattacharyya code and
         // could satisfy the first cast as well.
         return dynamic_cast<Bhattacharyya_distance_function<double>*>(d) != nullptr &&
                dynamic_cast<Hellinger_distance_function<double>*>(d) == nullptr;
       }},
      {"hellinger", [](Distance_function<double>* d) { return dynamic_cast<Hellinger_distance_function<double>*>(d) != nullptr; }},
      {"levenshtein",
       [](Distance_function<double>* d) { return dynamic_cast<Levenshtein_distance_function<double>*>(d) != nullptr; }},
  };
  for (const row& r : rows) {
    // poke overwrites an existing key and reports a failure if there is none, so distance_function
    // must already be present in a default configuration.
    zv_test::poke<std::string>(config, "distance_function", r.name);
    std::unique_ptr<Distance_function<double>> made(create_distance_function<double>(config));
    EXPECT_TRUE(r.is(made.get())) << r.name;
    EXPECT_EQ(made->dims, 0) << r.name;
  }
  zv_test::poke<std::string>(config, "distance_function", "");
  expect_raises([&] { create_distance_function<double>(config); },
                "create_distance_function() : config file specified unrecognised distance_function type \"\"",
                std::string(core) + "create_distance_function");
}

TEST(DistanceFunctions, MahalanobisFromTheRunConfigurationHasNoCovariance) {
  configuration config;
  config.set_param("distance_function", "mahalanobis");
  ::testing::internal::CaptureStderr();
  // The missing covariance is reported on stderr and does not stop construction, so the capture
  // has to surround the factory call. What comes back is a usable object with an empty matrix.
  std::unique_ptr<Distance_function<double>> made(create_distance_function<double>(config));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Couldn't get parameter mahalanobis_covariance\n");
  auto* m = dynamic_cast<Mahalanobis_distance_function<double>*>(made.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->inverse_covariance.rows(), 0u);
  // The refusal comes with the first distance and not when the object is made. Even inputs of
  // length 1 do not fit a 0 by 0 matrix.
  expect_raises([&] { made->distance(vec{1}, vec{2}); },
                "Mahalanobis_distance_function::distance(vector) : called with inputs of length 1 but covariance "
                "matrix has size 0 by 0");
}

TEST(DistanceFunctions, MahalanobisInitInvertsASquareListAndRefusesOthers) {
  configuration config;
  // A default configuration lacks this key, as the message in the test above shows, and poke
  // writes to existing keys alone. The key is therefore added with a null value first.
  config.add<std::vector<double>*>("mahalanobis_covariance", nullptr, -1);
  zv_test::poke<std::vector<double>*>(config, "mahalanobis_covariance", new vec{0.5, 0, 0, 0.25});
  Mahalanobis_distance_function<double> m;
  m.init(config);
  // Four values form a 2 by 2 matrix, the side being the square root of the list length.
  ASSERT_EQ(m.inverse_covariance.rows(), 2u);
  // The covariance has 0.5 and 0.25 on its diagonal, so the inverse has 2 and 4, and a difference
  // of (1,1) gives 2 + 4 = 6. The tolerance leaves room for rounding in the inversion.
  EXPECT_NEAR(m.distance(vec{1, 1}, vec{0, 0}), 6, 1e-12);

  configuration odd;
  odd.add<std::vector<double>*>("mahalanobis_covariance", nullptr, -1);
  zv_test::poke<std::vector<double>*>(odd, "mahalanobis_covariance", new vec{1, 2, 3});
  odd.set_param("distance_function", "mahalanobis");
  // Goes through the factory to show that an error from init reaches its caller. The delete frees
  // the object should the call return after all.
  expect_raises([&] { delete create_distance_function<double>(odd); },
                "Mahalanobis_distance_function::init() : flat covariance matrix has size 3 which is not a square "
                "number",
                std::string(core) + "Mahalanobis_distance_function");
}
