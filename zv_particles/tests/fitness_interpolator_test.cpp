/*
 * Checks multilinear interpolation of a score from a table of grid values, where the bounds in a
 * configuration say which hypothesis value falls on which grid point. The helper struct fills a
 * configuration, initialises the scorer from it and then writes the table, so a test only supplies
 * a hypothesis. The cases cover values between and on grid points, inputs that are refused, and an
 * unrecognised mode.
 */
#include "zv_particles/fitness_interpolator.h"

#include "particle_test_support.h"
#include "zv_core/tensor.h"
#include "zv_core/tests/test_support.h"

#include <stdexcept>

using zv::fitness_interpolator;
using zv::tensor;

namespace {

// The scorer keeps a pointer to the bound list inside cfg, so cfg is declared before f and
// outlives it on destruction.
struct landscape {
  landscape(const std::string& upper, const std::string& lower, int dims, std::vector<int> sizes,
            std::vector<double> values)
      : table(sizes) {
    cfg.set_param("value_hypothesis_dimensions", std::to_string(dims));
    cfg.set_param("value_particle_upper_bounds", upper);
    cfg.set_param("value_particle_lower_bounds", lower);
    f.init(cfg, 0);
    // Values go in by flat index with the last dimension varying fastest, so in a 2 by 2 table
    // entry 2 is grid point (1, 0).
    for (size_t i = 0; i < values.size(); ++i) table[static_cast<int>(i)] = values[i];
  }
  double at(std::vector<double> h) { return f.estimate_fitness(&table, &h, 0.0); }
  zv::configuration cfg;
  fitness_interpolator f;
  tensor<double> table;
};

}  // namespace

TEST(FitnessInterpolator, InterpolatesBetweenGridPoints) {
  landscape one("1", "0", 1, {2}, {0, 10});
  EXPECT_DOUBLE_EQ(one.at({0.25}), 2.5);
  EXPECT_DOUBLE_EQ(one.at({0.0}), 0.0);
  EXPECT_DOUBLE_EQ(one.at({1.0}), 10.0);  // both corners on the last grid point
  EXPECT_DOUBLE_EQ(one.at({-0.4}), 0.0);  // less than a step below: grid point 0

  landscape two("1|1", "0|0", 2, {2, 2}, {0, 1, 2, 3});  // [[0, 1], [2, 3]]
  // The centre weighs all four corners equally: (0 + 1 + 2 + 3) / 4 = 1.5.
  EXPECT_DOUBLE_EQ(two.at({0.5, 0.5}), 1.5);
  EXPECT_DOUBLE_EQ(two.at({1, 0}), 2.0);
  EXPECT_DOUBLE_EQ(two.at({0, 1}), 1.0);

  // Through the interface it scores nothing.
  zv::fitness_function& base = two.f;
  // A float hypothesis goes through the base signature, which gives 0 at the point where the
  // double overload gives 1.5.
  std::vector<float> h{0.5f, 0.5f};
  EXPECT_EQ(base.estimate_fitness(&two.table, &h, 0.0), 0.0);
  std::vector<double>* upper = nullptr;
  two.cfg.get_copy("value_particle_upper_bounds", upper);
  EXPECT_EQ(two.f.upper_bounds, upper);  // the configuration's own list
}

TEST(FitnessInterpolator, RefusesWhatHasNoGridPoint) {
  landscape one("1", "0", 1, {2}, {0, 10});
  EXPECT_THROW(one.at({1.5}), zv::exception_l);  // past the table
  landscape flat("1", "1", 1, {2}, {0, 10});
  EXPECT_RAISES(flat.at({1.0}),
                "fitness_interpolator::estimate_fitness() : hypothesis value 1 of dimension 0 has no grid position "
                "between the bounds 1 and 1");
  // The dimension mismatch is only a message on stderr; evaluation continues until the table
  // rejects the empty index.
  landscape none("1", "0", 0, {2}, {0, 10});
  testing::internal::CaptureStderr();
  EXPECT_RAISES(none.at({}), "tensor::operator[] : Index had 0 entries, tensor dimensions is 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Mismatch between hypothesis dimensions (0) and dimensions of measurement tensor(1)\n");

  fitness_interpolator unset;
  tensor<double> table({2});
  std::vector<double> h{0.5};
  EXPECT_RAISES(unset.estimate_fitness(&table, &h, 0.0),
                "fitness_interpolator::estimate_fitness() : the particle bounds are not set, the interpolation needs "
                "both the upper and the lower bound lists");
  EXPECT_THROW(one.f.estimate_fitness(nullptr, &h, 0.0), zv::exception_l);

  // A hypothesis longer than the bounds: the missing bound is a range error.
  testing::internal::CaptureStderr();
  EXPECT_THROW(one.at({0.5, 0.5}), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Mismatch between hypothesis input size (2) and specified number of hypothesis dimensions (1)\n");
}

TEST(FitnessInterpolator, UnknownModeReadsNothing) {
  zv::configuration cfg;
  testing::internal::CaptureStderr();
  // Mode 2 is reported without an exception, leaving null bounds and zero dimensions.
  fitness_interpolator f(cfg, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognised mode type when creating fitness_interpolator: 2\n");
  EXPECT_EQ(f.upper_bounds, nullptr);
  EXPECT_EQ(f.hypothesis_dimensions, 0);
}
