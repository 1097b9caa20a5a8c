/*
 * Exercises the multi-scale model through its whole life: shaping, building, adding points or
 * image pairs, and saving and loading its values as text. Sizes, pose limits and scales are set
 * first; building then allocates one zeroed tensor per scale, and changing the shape makes the
 * model unbuilt again. Points are stored as weighted colour sums with the weight in the last
 * channel, at each scale. Several tests compute the expected weights by hand from the same
 * Gaussian rule. Messages on the output streams are captured, since some refusals only write text
 * while others throw.
 */
#include "zv_sceneflow/Multi_scale_model.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_sceneflow/tests/model_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using testing::HasSubstr;
using zv::Multi_scale_model;
using zv::Three_d_point;

namespace {

// Each test gets a temporary folder from the base class, through which path(), write() and read()
// work on model files.
class ModelTest : public zv_test::TempFolder {
 protected:
  // 4x4x4 cells of 0.01, 3 colours, one scale, pose bins 0..3 of step 1.
  static void small_shape(Multi_scale_model& m) {
    m.set_model_size({4, 0.01, 4, 0.01, 4, 0.01, 3, 1});
    // Limits of 0 to 3 in steps of 1 make three bins with indices 0, 1 and 2, just as 0 to 360 in
    // steps of 30 makes twelve.
    m.set_pose_limits({0, 3, 1});
  }
  // One point of extent one cell, splatted as its own cloud (it is its centre).
  static Three_d_point one_cell_point(double x, double y, double z) {
    Three_d_point p(x, y, z, 10, 20, 30);
    p.extent[0] = p.extent[1] = p.extent[2] = 0.01;
    return p;
  }
  // Adds up the colour channels as well as the weight channel. A point of colour 10, 20, 30 and
  // weight w therefore contributes 10w + 20w + 30w + w = 61w, the factor used in the checks below.
  static double total(const Multi_scale_model& m, int scale) {
    double sum = 0;
    for (int i = 0; i < m.element_count(scale); ++i) sum += m.get_element_value(i, scale);
    return sum;
  }
};

TEST_F(ModelTest, ShapesFollowTheScaledSizes) {
  struct row {
    std::vector<double> size, limits;
    int scale;
    std::vector<int> sizes;
  };
  // Expected sizes are x, y, z, channels, then one entry per pose dimension. Channels are the
  // colours plus one for the weight and do not shrink with the scale, while cells and pose bins
  // do. Halves go up: at scale 0.5 the third row turns 5, 3 and 7 cells into 3, 2 and 4, and its 2
  // and 5 pose bins into 1 and 3. Without pose limits the tensor has four dimensions.
  const row rows[] = {
      {{10, 0.01, 10, 0.01, 20, 0.01, 3, 1, 0.5}, {0, 360, 30}, 0, {10, 10, 20, 4, 12}},
      {{10, 0.01, 10, 0.01, 20, 0.01, 3, 1, 0.5}, {0, 360, 30}, 1, {5, 5, 10, 4, 6}},
      {{5, 0.01, 3, 0.01, 7, 0.01, 1, 0.5}, {0, 1, 0.5, 0, 5, 1}, 0, {3, 2, 4, 2, 1, 3}},
      {{8, 0.002, 8, 0.002, 8, 0.002, 3, 1}, {}, 0, {8, 8, 8, 4}},
  };
  for (const row& r : rows) {
    Multi_scale_model m;
    m.set_model_size(r.size);
    m.set_pose_limits(r.limits);
    testing::internal::CaptureStdout();
    m.build();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("Time taken to allocate and initialise model="));
    EXPECT_EQ(m.scale_tensor(r.scale).get_sizes(), r.sizes);
    EXPECT_EQ(total(m, r.scale), 0.0);
  }
  Multi_scale_model m;
  m.set_pose_limits({0, 360, 30});
  const std::vector<double> at_max = {360}, inside = {359.9};
  // The upper limit is not clamped: 360 / 30 gives 12, one past the last bin, while 359.9 gives
  // 11. The returned vector belongs to the caller, hence the unique_ptr. No build is needed for
  // this conversion.
  EXPECT_EQ(*std::unique_ptr<std::vector<int>>(m.orientation_to_index(&at_max)), std::vector<int>{12});
  EXPECT_EQ(*std::unique_ptr<std::vector<int>>(m.orientation_to_index(&inside)), std::vector<int>{11});
}

TEST_F(ModelTest, SetUpRefusalsChangeNothing) {
  Multi_scale_model m;
  small_shape(m);
  testing::internal::CaptureStderr();
  m.set_model_size({1, 2, 3});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Vector of model sizes passed to set_model_size had only 3 elements\n");
  EXPECT_EQ(m.cells_x, 4);
  EXPECT_EQ(m.scales.size(), 1u);
  // A step of 0 or below: refused before the old limits are touched.
  for (double step : {0.0, -1.0}) {
    // The first triple is valid and only the second has the bad step. The old maximum of 3 is
    // still there afterwards, so the list is checked as a whole before anything is stored.
    EXPECT_THROW(m.set_pose_limits({0, 1, 1, 0, 5, step}), zv::exception_l);
    EXPECT_EQ(m.pose_dims, 1);
    EXPECT_EQ(m.pose_max, std::vector<double>{3});
  }
  // A partial triple is taken, then refused.
  EXPECT_THROW(m.set_pose_limits({0, 2, 1, 5}), std::out_of_range);
  EXPECT_EQ(m.pose_dims, 1);
  EXPECT_EQ(m.pose_min, (std::vector<double>{0, 5}));
  // -1 keeps a value, except cells_x.
  m.set_model_size(-1, -1.0, -1, 0.5, 7, -1.0, -1);
  EXPECT_EQ(m.cells_x, -1);
  EXPECT_EQ(m.cells_y, 4);
  EXPECT_EQ(m.cell_width_y, 0.5);
  EXPECT_EQ(m.cells_z, 7);
  // The stored count includes the weight channel: 3 colours plus 1.
  EXPECT_EQ(m.channels, 4);
  EXPECT_THROW(m.remove_scale(1), std::out_of_range);
  EXPECT_THROW(m.get_element_value(0, 3), std::out_of_range);
}

TEST_F(ModelTest, OnePointSplatsIntoItsCellAndPoseNeighbours) {
  Multi_scale_model m;
  small_shape(m);
  testing::internal::CaptureStdout();
  // The cloud's centre is the point itself: grid cell (2, 2, 0), pose variance
  // = |centre| = sqrt(0.09 + 0.04 + 1).
  std::vector<Three_d_point> cloud = {one_cell_point(0.3, -0.2, 1.0)};
  // Bin 1 is where pose 1.0 falls, leaving one neighbour on either side, bins 0 and 2, each one
  // step away.
  std::vector<int> index = {1};
  m.add_points(cloud, &index, {1.0});
  testing::internal::GetCapturedStdout();
  // The index is passed by pointer and must come back with its original value, so a caller can
  // reuse it.
  EXPECT_EQ(index, std::vector<int>{1});
  // Extent one cell: sigma 1/2 and only the cell itself lies strictly inside.
  const double w = 1 / (0.125 * 15.74960994720459);
  const double v = std::sqrt(0.09 + 0.04 + 1.0);
  // A pose neighbour one step away gets exp(-1 / (2v)) of the weight. With v about 1.063 that is a
  // factor of about 0.625.
  const double neighbour = w * std::exp(-1 / (2 * v));
  EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 3, 0, {1}), w);
  EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 0, 0, {1}), 10 * w);
  EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 2, 0, {1}), 30 * w);
  EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 3, 0, {2}), neighbour);
  EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 3, 0, {0}), neighbour);
  EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 1, 0, {0}), 20 * neighbour);
  // Proves that nothing landed elsewhere: the own bin and two neighbours, each 61 times its
  // weight. The tolerance absorbs rounding of the float sums.
  EXPECT_NEAR(total(m, 0), 61 * (w + 2 * neighbour), 1e-3);

  // A wider point reaches the neighbouring cells with the Gaussian weight.
  Multi_scale_model wide;
  small_shape(wide);
  Three_d_point p = one_cell_point(0.3, -0.2, 1.0);
  p.extent[0] = 0.02;  // sx = 2: cells 1 and 3 along x lie inside
  testing::internal::CaptureStdout();
  std::vector<Three_d_point> wide_cloud = {p};
  wide.add_points(wide_cloud, &index, {1.0});
  testing::internal::GetCapturedStdout();
  // Along x the extent is 2 cells and sigma 1; y and z keep sigma 0.5. One cell away along x the
  // exponent is -1 / (2 * 1 * 1) = -0.5, the factor expected in cells 1 and 3.
  const double w2 = 1 / (1 * 0.5 * 0.5 * 15.74960994720459);
  EXPECT_FLOAT_EQ(wide.get_element_value(2, 2, 0, 3, 0, {1}), w2);
  EXPECT_FLOAT_EQ(wide.get_element_value(1, 2, 0, 3, 0, {1}), w2 * std::exp(-0.5));
  EXPECT_FLOAT_EQ(wide.get_element_value(3, 2, 0, 3, 0, {1}), w2 * std::exp(-0.5));
  // Cell 0 is 2 cells away, and 2 squared over 2 squared is exactly 1. The limit is strict, so the
  // rim gets nothing. The same holds for y cell 3, one cell away with an extent of 1.
  EXPECT_EQ(wide.get_element_value(0, 2, 0, 3, 0, {1}), 0.0f);
  EXPECT_EQ(wide.get_element_value(2, 3, 0, 3, 0, {1}), 0.0f);
}

// The splat visits only the cells within reach: it must add exactly what the
// pass over every cell of the grid adds.
TEST_F(ModelTest, SplatEqualsThePassOverTheWholeGrid) {
  const auto shape = [](Multi_scale_model& m) {
    // Unequal cell counts and widths make a mix-up of axes visible, and the second scale folds
    // neighbouring cells together.
    m.set_model_size({7, 0.01, 6, 0.02, 5, 0.015, 3, 1, 0.5});
    m.set_pose_limits({0, 4, 1, -2, 2, 0.5});
  };
  Multi_scale_model ours, plain;
  shape(ours);
  shape(plain);
  testing::internal::CaptureStdout();
  ours.build();
  plain.build();
  // The fixed seed gives the same 60 points on every run. Along x they spread up to about four
  // cells from the centre, past the edges of the seven-cell grid, so clipping at the border is
  // covered too.
  cv::RNG rng(11);
  std::vector<Three_d_point> cloud;
  for (int i = 0; i < 60; ++i) {
    Three_d_point p(rng.uniform(-0.04, 0.04), rng.uniform(-0.06, 0.06), rng.uniform(0.5, 0.56),
                    rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    // Extents start at 0, so some are smaller than one cell and exercise the lower bound of 1 used
    // below.
    p.extent[0] = rng.uniform(0.0, 0.04);
    p.extent[1] = rng.uniform(0.0, 0.05);
    p.extent[2] = rng.uniform(0.0, 0.03);
    cloud.push_back(p);
  }
  const std::vector<double> pose = {1.7, 0.3};
  // The bins belonging to the pose: (1.7 - 0) / 1 gives 1, and (0.3 + 2) / 0.5 = 4.6 gives 4.
  std::vector<int> index = {1, 4};
  // The copy keeps the original cloud untouched for the plain pass, whatever add_points does with
  // its argument.
  std::vector<Three_d_point> copy = cloud;
  ours.add_points(copy, &index, pose);
  const zv::Vector centre = plain.find_cloud_centre(cloud);
  // The distance of the cloud's centre from the origin serves as the pose variance, shared by the
  // whole cloud.
  const double v = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
  for (Three_d_point p : cloud) {
    // Extents in cells, at least 1: an x extent of 0.004 is 0.4 cells and counts as 1. The largest
    // of the three is the reach.
    const double sx = std::max(1.0, p.extent[0] / 0.01), sy = std::max(1.0, p.extent[1] / 0.02),
                 sz = std::max(1.0, p.extent[2] / 0.015), reach = std::max(sx, std::max(sy, sz));
    // The cloud's centre goes to cell 3 in x and y, which is 7 / 2 and 6 / 2 in whole numbers.
    // Depth has no such shift, so the centre lies at z cell 0 and points nearer than it fall at
    // negative z.
    const double gx = (p.x - centre[0]) / 0.01 + 3, gy = (p.y - centre[1]) / 0.02 + 3, gz = (p.z - centre[2]) / 0.015;
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 5; ++k) {
          const double dx = std::fabs(gx - i), dy = std::fabs(gy - j), dz = std::fabs(gz - k);
          // A quick box test; the ellipsoid test after it is the narrower one and decides which
          // cells receive weight.
          if (dx > reach || dy > reach || dz > reach) continue;
          if (!(dx * dx / (sx * sx) + dy * dy / (sy * sy) + dz * dz / (sz * sz) < 1)) continue;
          // A Gaussian with sigma half the extent on each axis, divided by its normalising factor.
          // For extents of one cell and zero distance it gives the 0.508 of the single-point test.
          const double w = std::exp(-(dx * dx / (2 * (sx / 2) * (sx / 2)) + dy * dy / (2 * (sy / 2) * (sy / 2)) +
                                      dz * dz / (2 * (sz / 2) * (sz / 2)))) /
                           ((sx / 2) * (sy / 2) * (sz / 2) * 15.74960994720459);
          // Keeps the point's colour but moves it to whole grid coordinates, the form in which a
          // weighted point is stored.
          Three_d_point cell = p;
          cell.x = i;
          cell.y = j;
          cell.z = k;
          plain.pose_spread_weighted_point(cell, index, pose, w, v);
        }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(index, (std::vector<int>{1, 4}));
  for (int s = 0; s < 2; ++s) {
    // Two empty models would also compare equal, so each scale must hold something first.
    EXPECT_GT(total(ours, s), 0);
    // Exact equality of floats also depends on the order of the additions. At scale 0.5 several
    // fine cells add into one coarse cell, so the splat has to visit cells in the same x, y, z
    // nesting as the plain loop.
    for (int i = 0; i < ours.element_count(s); ++i)
      ASSERT_EQ(ours.get_element_value(i, s), plain.get_element_value(i, s)) << "scale " << s << " element " << i;
  }
}

TEST_F(ModelTest, PoseWithoutSpreadStaysInItsOwnBin) {
  // Centre at the origin: pose variance 0, no neighbour weights, no NaN.
  for (double x : {0.0, 1e-300}) {
    Multi_scale_model m;
    small_shape(m);
    testing::internal::CaptureStdout();
    std::vector<Three_d_point> cloud = {one_cell_point(x, 0, 0)};
    std::vector<int> index = {1};
    // Pose 1.3 is off the start of its bin, yet bin 1 must receive the full weight w and the
    // neighbours nothing.
    m.add_points(cloud, &index, {1.3});
    testing::internal::GetCapturedStdout();
    const double w = 1 / (0.125 * 15.74960994720459);
    EXPECT_FLOAT_EQ(m.get_element_value(2, 2, 0, 3, 0, {1}), w) << x;
    EXPECT_FLOAT_EQ(total(m, 0), 61 * w) << x;
    EXPECT_EQ(index, std::vector<int>{1});
  }
}

TEST_F(ModelTest, PointsOutsideTheGridOrBinsAreRefused) {
  Multi_scale_model m;
  m.set_model_size({10, 0.01, 10, 0.01, 20, 0.01, 3, 1, 0.5});
  m.set_pose_limits({0, 360, 30});
  testing::internal::CaptureStdout();
  // Lies inside the grid: x 9.5 falls into cell 9, the last of ten. That leaves the pose index as
  // the only reason to refuse the next two calls.
  const Three_d_point p(9.5, 3, 19, 1, 2, 3);
  m.add_point(p, {12}, 1.0);  // pose 360
  m.add_point(p, {-1}, 1.0);
  m.add_point(Three_d_point(10, 3, 4, 1, 2, 3), {0}, 1.0);
  // Truncating -0.1 towards zero would give cell 0, so negative coordinates have to be refused
  // before the conversion to a cell.
  m.add_point(Three_d_point(-0.1, 3, 4, 1, 2, 3), {0}, 1.0);
  EXPECT_EQ(total(m, 0) + total(m, 1), 0.0);
  // The last valid bin. The model was never built explicitly; adding a point takes care of that.
  m.add_point(p, {11}, 2.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.get_element_value(9, 3, 19, 3, 0, {11}), 2.0f);
  EXPECT_EQ(m.get_element_value(9, 3, 19, 2, 0, {11}), 6.0f);
  // Coordinates and bin are halved, then cut to whole numbers: 9.5 to 4, 3 to 1, 19 to 9 and bin
  // 11 to 5.
  EXPECT_EQ(m.get_element_value(4, 1, 9, 3, 1, {5}), 2.0f);
  EXPECT_EQ(m.get_element_value(4, 1, 9, 0, 1, {5}), 2.0f);
  // Colours 1 + 2 + 3 at weight 2 make 12, and the weight itself adds 2.
  EXPECT_FLOAT_EQ(total(m, 1), 12.0f + 2.0f);
}

TEST_F(ModelTest, ANewScaleZeroesTheContent) {
  Multi_scale_model m;
  small_shape(m);
  testing::internal::CaptureStdout();
  m.set_element(5, 0, 3.0f);
  m.increment_element(5, 0, 1.5f);
  EXPECT_EQ(m.get_element_value(5, 0), 4.5f);
  // Changes the shape, so the model counts as unbuilt. The next add_point builds it anew, which is
  // why the 4.5 is gone afterwards.
  m.add_scale(0.5);
  EXPECT_FALSE(m.is_built());
  m.add_point(Three_d_point(1, 1, 1, 1, 1, 1), {0}, 1.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.get_element_value(5, 0), 0.0f);
  EXPECT_EQ(m.get_element_value(1, 1, 1, 3, 0, {0}), 1.0f);
  EXPECT_EQ(m.get_element_value(0, 0, 0, 3, 1, {0}), 1.0f);
  // A changed channel count also undoes the build. Both ways of reading then write a message, each
  // its own; the values they return are not checked.
  m.set_channels(1);
  testing::internal::CaptureStderr();
  m.get_element_value(0, 0);
  m.get_element_value(0, 0, 0, 0, 0, {0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Multi_scale_model::get_element_value2: Model not built before access.\n"
            "Multi_scale_model::get_element_value1: Model not built before access.\n");
}

class ImagePairs : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    cfg.set_param("bumblebee_params", zv_test::model_camera);
    cfg.set_param("model_size", "20|0.001|20|0.001|4|0.001|3|1");
    cfg.set_param("model_pose_limits", "0|1|1");
  }
  zv::configuration cfg;
  const std::vector<double> pose{0.2};
};

TEST_F(ImagePairs, OnlyDisparities1To253BecomePoints) {
  zv_test::Ipl app = zv_test::textured_appearance();
  // The largest disparity that still becomes a point; 254 and 255 are refused like 0.
  const int kept = 253;
  struct row {
    int value;
    bool adds;
  };
  for (const row& r : {row{0, false}, row{254, false}, row{255, false}, row{kept, true}, row{1, true}}) {
    // The image contributes nothing by itself, as the row with value 0 shows, so only the pixel at
    // column 10, row 10 can add weight.
    zv_test::Ipl disp = zv_test::disparity_square(0);
    reinterpret_cast<unsigned char*>(disp->imageData + 10 * disp->widthStep)[10] =
        static_cast<unsigned char>(r.value);
    Multi_scale_model m(cfg);
    testing::internal::CaptureStdout();
    m.add_image_pair(app.get(), disp.get(), &pose, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Time taken to convert image pair to point cloud="));
    EXPECT_THAT(out, HasSubstr("Time taken to add point cloud to model="));
    EXPECT_EQ(total(m, 0) > 0, r.adds) << r.value;
  }
}

TEST_F(ImagePairs, PixelsOutsideTheCameraImageAreSkipped) {
  zv_test::Ipl app = zv_test::textured_appearance();
  zv_test::Ipl disp = zv_test::disparity_square();
  Multi_scale_model inside(cfg), shifted(cfg), outside(cfg);
  testing::internal::CaptureStdout();
  inside.add_image_pair(app.get(), disp.get(), &pose, 0, 0);
  // Shifted so the square's right half leaves the 64-pixel camera image.
  shifted.add_image_pair(app.get(), disp.get(), &pose, 48, 0);
  // An offset equal to the camera width puts even the first column outside, so no pixel is left.
  outside.add_image_pair(app.get(), disp.get(), &pose, 64, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(total(inside, 0), 0);
  EXPECT_EQ(total(outside, 0), 0);
  // Half the square: half the weight (the same cloud shape, only narrower),
  // and nothing at the origin's depth pulled the centre forward.
  const double half = total(shifted, 0);
  // The bounds are loose around one half, since the narrower cloud also has another centre and
  // loses different amounts at the grid's edge.
  EXPECT_GT(half, 0.3 * total(inside, 0));
  EXPECT_LT(half, 0.7 * total(inside, 0));
}

TEST_F(ImagePairs, RefusedPairsChangeNothing) {
  zv_test::Ipl app = zv_test::textured_appearance();
  zv_test::Ipl disp = zv_test::disparity_square();
  zv_test::Ipl small(cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, 1));
  zv_test::Ipl grey(cvCreateImage(cvSize(32, 24), IPL_DEPTH_8U, 1));
  zv_test::Ipl colour_disp(cvCreateImage(cvSize(32, 24), IPL_DEPTH_8U, 3));
  cvZero(grey.get());
  const std::vector<double> two = {0.2, 0.3};
  Multi_scale_model m(cfg);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Each call breaks one rule: size, depth channels, appearance channels, number of pose values.
  // The refusals only write to the error stream, and their order there follows the calls.
  m.add_image_pair(app.get(), small.get(), &pose, 0, 0);
  m.add_image_pair(app.get(), colour_disp.get(), &pose, 0, 0);
  m.add_image_pair(grey.get(), disp.get(), &pose, 0, 0);
  m.add_image_pair(app.get(), disp.get(), &two, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The size of appearance and depth images to be add to multi-scale model must be the "
            "same. Passed app was 32x24 and dep was 8x8\n"
            "Depth inputs being added into the multi scale model must have 1 channel not: 3\n"
            "Multi-scale model has been set to 4 channels, but passed appearance image had 1 "
            "channels.\n"
            "Passed orientation vector when adding image pair to model did not have 1 elements, "
            "number of elements was: 2\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(total(m, 0), 0);
}

TEST_F(ModelTest, ModelFileText) {
  // One cell with one colour has two elements, the colour and the weight, which keeps the whole
  // file readable in the check.
  Multi_scale_model m(1, 1, 1, 1);
  m.add_scale(1);
  testing::internal::CaptureStdout();
  m.set_element(0, 0, 1.5f);
  m.set_element(1, 0, 0.1234567f);
  m.serialize(path("tiny.txt"));
  // Six significant digits turn 0.1234567 into 0.123457. A line break separates values and does
  // not follow the last one.
  EXPECT_EQ(read(path("tiny.txt")), "1.5\n0.123457");
  // Two scales: every value back to six significant digits, in scale order.
  Multi_scale_model two;
  two.set_model_size({4, 0.01, 4, 0.01, 4, 0.01, 3, 1, 0.5});
  two.set_pose_limits({0, 2, 1});
  two.build();
  // Fractions such as 1000 / 3 do not fit into six digits, and adding j makes the scales differ,
  // so swapped scales would be noticed.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < two.element_count(j); ++i) two.set_element(i, j, 1000.0f / (i + 3) + j);
  two.serialize(path("two.txt"));
  Multi_scale_model back;
  back.set_model_size({4, 0.01, 4, 0.01, 4, 0.01, 3, 1, 0.5});
  back.set_pose_limits({0, 2, 1});
  testing::internal::CaptureStderr();
  back.unserialize(path("two.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Time taken to unserialize model="));
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < two.element_count(j); ++i)
      EXPECT_NEAR(back.get_element_value(i, j), two.get_element_value(i, j),
                  1e-5 * std::fabs(two.get_element_value(i, j)));
  EXPECT_EQ(read(path("two.txt")).back() != '\n', true);
}

TEST_F(ModelTest, ModelFileLengths) {
  // 2 scales of 2 elements each.
  const auto model = [] {
    Multi_scale_model m(1, 1, 1, 1);
    m.add_scale(1);
    m.add_scale(1);
    return m;
  };
  const std::string file = path("m.txt");
  const std::string long_file = "Multi_scale_model::unserialize: after reading 4 values there was still a value left "
                                "in input file \"" + file + "\"; the model was not loaded";
  const auto short_file = [&](const std::string& where) {
    return "Multi_scale_model::unserialize : end of input file reached on " + where + " in the model file \"" + file +
           "\"; the model was not loaded";
  };
  struct row {
    const char* text;
    std::string refusal;  // empty: loaded
  };
  // Any white space separates values and may trail the last one. In the refusals scales count from
  // 1 and elements from 0: three values leave the fourth missing, which is scale 2, element 1.
  const row rows[] = {
      {"1\n2\n3\n4", ""},
      {"1\n2\n3\n4\n", ""},
      {"1 2\t3\n4\n\n", ""},
      {"1\n2\n3\n4\n5", long_file},
      {"1\n2\n3\n4\n5\n", long_file},
      {"1\n2\n3\n", short_file("scale 2 out of 2, element 1 of 2")},
      {"1\n", short_file("scale 1 out of 2, element 1 of 2")},
      {"", short_file("scale 1 out of 2, element 0 of 2")},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    Multi_scale_model m = model();
    testing::internal::CaptureStdout();
    m.set_element(1, 1, 9.0f);  // kept by a refused file, replaced by a loaded one
    testing::internal::CaptureStderr();
    std::string refusal;
    try {
      m.unserialize(write("m.txt", r.text));
    } catch (const zv::exception_l& e) {
      // Skips the nine characters of "Details: " to compare only the specific part of the message.
      refusal = e.message.substr(e.message.rfind("Details: ") + 9);
      refusal.pop_back();  // the text's final line break
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refusal, r.refusal);
    const std::vector<float> values = r.refusal.empty() ? std::vector<float>{1, 2, 3, 4} : std::vector<float>{0, 0, 0, 9};
    // Unfolds the four values in file order, scale by scale: i = 3 is element 1 of scale 1, where
    // the 9 was set.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.get_element_value(i % 2, i / 2), values[static_cast<size_t>(i)]);
  }
}

TEST_F(ModelTest, ModelFileFailuresNameThePath) {
  Multi_scale_model m(1, 1, 1, 1);
  m.add_scale(1);
  // Returns the error's text so that both type and wording can be checked; "no error" makes a call
  // that wrongly succeeds fail the match.
  const auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const zv::exception_l& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string file = path("model.txt");
  // Saving is refused before the first build; unlike adding a point, it does not build the model
  // itself.
  EXPECT_THAT(message([&] { m.serialize(file); }), HasSubstr("never built"));
  EXPECT_THAT(message([&] { m.serialize(file); }), HasSubstr(file));
  testing::internal::CaptureStdout();
  m.build();
  const std::string missing = path("no/such/folder/model.txt");
  EXPECT_THAT(message([&] { m.serialize(missing); }), HasSubstr("could not create the model file \"" + missing));
  EXPECT_THAT(message([&] { m.unserialize(missing); }), HasSubstr("could not open the model file \"" + missing));
  // A folder is named as one, not read as a file of no numbers.
  const std::string folder = path("models");
  std::filesystem::create_directories(folder);
  for (const std::string& text : {message([&] { m.unserialize(folder); }), message([&] { m.serialize(folder); })})
    EXPECT_THAT(text, HasSubstr("the model file \"" + folder + "\" is a folder; model_loc names files"));
  m.set_element(1, 0, 7.0f);
  // The first value is valid and the second is not. Element 0 staying 0 shows that values are
  // applied only after the whole file has been read.
  const std::string bad = write("bad.txt", "1\nx\n");
  EXPECT_THAT(message([&] { m.unserialize(bad); }), HasSubstr("\"" + bad + "\" holds a value that is not a number"));
  EXPECT_EQ(m.get_element_value(0, 0), 0.0f);  // the refused file changed nothing
  EXPECT_EQ(m.get_element_value(1, 0), 7.0f);
  testing::internal::GetCapturedStdout();
  // An empty path means the default file.
  m.default_file = file;
  testing::internal::CaptureStdout();
  m.set_element(0, 0, 1.0f);
  m.serialize("");
  // Overwrites the value in memory, so finding 1 again proves that it came back from the default
  // file.
  m.set_element(0, 0, 5.0f);
  m.unserialize("");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.get_element_value(0, 0), 1.0f);
}

TEST_F(ModelTest, InitReadsTheConfiguration) {
  zv::configuration cfg;
  cfg.set_param("bumblebee_params", zv_test::model_camera);
  {
    Multi_scale_model m(cfg);
    EXPECT_EQ(m.default_file, "");  // no model_loc
    // The model keeps a pointer to the caller's configuration, which must therefore outlive it.
    EXPECT_EQ(m.config, &cfg);
    EXPECT_EQ(m.camera.width, 64);
  }
  cfg.set_param("model_size", "10|0.01|10|0.01|20|0.01|3|1|0.5");
  cfg.set_param("model_pose_limits", "0|360|30");
  cfg.set_param("model_loc", "a.txt");
  cfg.set_param("model_loc", "b.txt");
  Multi_scale_model m(cfg);
  // Of several model_loc values the first becomes the default file.
  EXPECT_EQ(m.default_file, "a.txt");
  EXPECT_EQ(m.cells_z, 20);
  EXPECT_EQ(m.channels, 4);
  EXPECT_EQ(m.scales, (std::vector<double>{1, 0.5}));
  EXPECT_EQ(m.pose_dims, 1);
  m.reset();
  // A reset clears the cell counts and the scales but keeps the cell widths and pose limits.
  EXPECT_EQ(m.cells_x, 0);
  EXPECT_EQ(m.cell_width_x, 0.01);
  EXPECT_EQ(m.pose_max, std::vector<double>{360});
  EXPECT_TRUE(m.scales.empty());
}

}  // namespace
