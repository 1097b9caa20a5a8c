/*
 * Tests the camera in its two forms, pinhole intrinsics and projection matrices, along with the
 * rotation builders and loading from a configuration store. Small factories build cameras with
 * known numbers, and a wrapper returns pixel and disparity as one value for comparison. A point
 * the camera cannot see comes back as zeros and not as an exception, so a zero third value is the
 * sign of an unseen point throughout. Worked values fix the absolute results, while round trips
 * check projection, back-projection and pose changes against one another. The configuration tests
 * build a store first, with its notices swallowed, and only then capture what the camera itself
 * prints.
 */
#include "zv_core/Camera.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/rotation.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A 512 x 256 camera with the principal point at the image origin: positions
// u = 512 x / z and v = 256 y / z are exact in binary for the values below.
zv::Camera corner_camera() {
  zv::Camera camera;
  // The arguments are cx, cy, fx, fy and disp_to_dist. Centre and focal lengths are fractions of
  // the image size, so with fx = 1 and width 512 a point at x / z = 1 lies 512 pixels from the
  // centre.
  camera.set_camera_params(0, 0, 1, 1, 0.25);
  camera.set_resolution(512, 256);
  return camera;
}

// The principal point is at (0.5 * 640, 0.45 * 480) = (320, 216), and both focal lengths come to
// 576 pixels: 0.9 * 640 and 1.2 * 480. The fractional sizes are cut to 640 and 480, and the worked
// values below rely on that.
zv::Camera centred_camera() {
  zv::Camera camera;
  camera.set_camera_params(0.5, 0.45, 0.9, 1.2, 0.12);
  camera.set_resolution(640.7, 480.2);
  return camera;
}

// Pixel position u, v with a third value d: the disparity for a pinhole camera, but just a
// visibility flag of 1 for a projection matrix camera. In both cases 0 means unseen.
struct Projected {
  double u, v, d;
};

// The outputs start at -1 so that a 0 in the result must have been written by the camera and not
// left over.
Projected project(const zv::Camera& camera, double x, double y, double z) {
  Projected p{-1, -1, -1};
  camera.project(x, y, z, p.u, p.v, p.d);
  return p;
}

TEST(Camera, DefaultAndSettersKeepTruncatedResolution) {
  const zv::Camera empty;
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.fx, 0);
  EXPECT_FALSE(empty.uses_proj_mats);
  EXPECT_EQ(empty.translation.get_size(), 0u);
  const zv::Camera camera = centred_camera();
  EXPECT_EQ(camera.width, 640);
  EXPECT_EQ(camera.height, 480);
}

TEST(Camera, ProjectsWorkedValues) {
  const zv::Camera camera = centred_camera();
  // u = (0.9 * 0.2 / 2 + 0.5) * 640, v = (1.2 * -0.1 / 2 + 0.45) * 480,
  // d = 0.12 * 0.9 * 640 / 2.
  const Projected p = project(camera, 0.2, -0.1, 2.0);
  EXPECT_NEAR(p.u, 377.6, 1e-12);
  EXPECT_NEAR(p.v, 187.2, 1e-12);
  EXPECT_NEAR(p.d, 34.56, 1e-12);
  // Depth and disparity by the same formula, both ways.
  EXPECT_NEAR(camera.switch_disp_to_z(34.56), 2.0, 1e-12);
  // Depth times disparity is the constant 0.12 * 0.9 * 640 = 69.12, so one function converts in
  // both directions: 69.12 / 34.56 = 2 and 69.12 / 2 = 34.56.
  EXPECT_NEAR(camera.switch_disp_to_z(2.0), 34.56, 1e-12);
}

// Roll 10, pitch -15, yaw 25 degrees, camera at (0.3, -0.2, -1.5): a world
// point p is seen at R^T (p - t) with R = Ry(25) Rx(-15) Rz(10) (pi in single
// precision). The pixels were worked out apart from this code; the world to
// camera rotation taken the wrong way round puts the first two far outside the
// image.
TEST(Camera, ProjectsWorkedValuesThroughAPose) {
  zv::Camera camera = centred_camera();
  camera.set_extrinsics({10, -15, 25, 0.3, -0.2, -1.5});
  const struct {
    double x, y, z;
    Projected expected;
  } rows[] = {
      // camera coordinates (-0.859458, -0.320419, 2.121005)
      {0.5, -0.1, 0.8, {86.597666704500, 128.984108526477, 32.588317251379}},
      {1.2, 0.0, 1.0, {248.745810216054, 118.284717126358, 26.505860843768}},
      // camera coordinates (-1.761328, 0.235623, 2.207307): left of the image
      {-0.4, 0.3, 1.2, {0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y) + "," + std::to_string(row.z));
    const Projected p = project(camera, row.x, row.y, row.z);
    EXPECT_NEAR(p.u, row.expected.u, 1e-9);
    EXPECT_NEAR(p.v, row.expected.v, 1e-9);
    EXPECT_NEAR(p.d, row.expected.d, 1e-9);
    // An unseen row has disparity 0, which cannot be turned back into a depth by the division
    // below.
    if (row.expected.d == 0) continue;
    // apply_extrinsic() overwrites its arguments, so it works on copies of the row.
    double x = row.x, y = row.y, z = row.z;
    camera.apply_extrinsic(x, y, z);
    // Disparity follows the depth after the pose, not the world z. In the first row 69.12 / 32.588
    // gives 2.121, although the row's z is 0.8.
    EXPECT_NEAR(z, 0.12 * 0.9 * 640 / row.expected.d, 1e-12);  // depth in the camera
  }
  double x = 0.5, y = -0.1, z = 0.8;
  camera.apply_extrinsic(x, y, z);
  EXPECT_NEAR(x, -0.8594576939769611, 1e-12);
  EXPECT_NEAR(y, -0.3204187223377068, 1e-12);
  EXPECT_NEAR(z, 2.1210054961360365, 1e-12);
  // Starts from the camera coordinates that apply_extrinsic() left in x, y, z, so the original
  // world point must come back.
  camera.undo_extrinsic(x, y, z);
  EXPECT_NEAR(x, 0.5, 1e-12);
  EXPECT_NEAR(y, -0.1, 1e-12);
  EXPECT_NEAR(z, 0.8, 1e-12);
}

// Pixel centres lie on whole numbers, so the image reaches from -0.5, included, to size - 0.5,
// excluded. Here that is u from -0.5 to below 511.5 and v from -0.5 to below 255.5.
TEST(Camera, InsideTestAtHalfPixelEdges) {
  const zv::Camera camera = corner_camera();
  struct Row {
    double x, y;
    bool inside;
  } rows[] = {
      {-0.5 / 512, 0, true},             // u = -0.5
      {-0.5000001 / 512, 0, false},      // just left of it
      {511.4999 / 512, 0, true},         // just below width - 0.5
      {511.5 / 512, 0, false},           // u = width - 0.5
      {0, -0.5 / 256, true},             // v = -0.5
      {0, 255.5 / 256, false},           // v = height - 0.5
      {100.0 / 512, 255.25 / 256, true},
  };
  for (const Row& row : rows) {
    const Projected p = project(camera, row.x, row.y, 1.0);
    if (row.inside) {
      EXPECT_DOUBLE_EQ(p.u, row.x * 512) << row.x << "," << row.y;
      EXPECT_GT(p.d, 0) << row.x << "," << row.y;
    } else {
      // Pixel (0, 0) is also a valid position, as the rows with v = 0 show, so callers can
      // recognise an unseen point only by d.
      EXPECT_EQ(p.u, 0) << row.x << "," << row.y;
      EXPECT_EQ(p.v, 0);
      EXPECT_EQ(p.d, 0);
    }
  }
}

TEST(Camera, DepthAtOrBelowLimitProjectsToZero) {
  const zv::Camera camera = corner_camera();
  // x = y = 0 lands on pixel (0, 0), inside the image, so depth alone decides. The limit itself,
  // 0.0001, is still refused, while 0.00011 below is accepted.
  for (double z : {0.0001, 0.0, -1.0, -0.00005}) {
    const Projected p = project(camera, 0, 0, z);
    EXPECT_EQ(p.u, 0) << z;
    EXPECT_EQ(p.d, 0) << z;
  }
  const Projected near = project(camera, 0, 0, 0.00011);
  EXPECT_GT(near.d, 0);
  // Far off the image: no integer conversion of huge values.
  const Projected far = project(camera, 1e300, 0, 0.001);
  EXPECT_EQ(far.d, 0);
}

TEST(Camera, IntegerProjectionRoundsHalfDown) {
  const zv::Camera camera = corner_camera();
  int u = -1, v = -1;
  double d = 0;
  // u is exactly 2.5 and goes down to 2, where std::round would give 3; v is 2.6 and goes to 3.
  camera.project(2.5 / 512, 2.6 / 256, 1.0, u, v, d);
  EXPECT_EQ(u, 2);
  EXPECT_EQ(v, 3);
  // u and v still hold 2 and 3 from the call above, so the zeros show that an unseen point
  // overwrites the outputs.
  camera.project(0, 0, -1, u, v, d);
  EXPECT_EQ(u, 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(d, 0);
}

TEST(Camera, BackProjectionHasNoHalfPixelMargin) {
  const zv::Camera camera = corner_camera();
  double x, y, z;
  // u = 511.75 is below the width of 512 and is accepted, with z = 0.25 * 512 / 64 = 2. Projecting
  // the result gives 511.75 again, which is past the 511.5 edge that project() uses.
  camera.unproject(512 - 0.25, 10, 64, x, y, z);
  EXPECT_GT(z, 0);
  EXPECT_EQ(project(camera, x, y, z).d, 0);  // projects outside again
  // Back-projection takes u and v from 0 to below width and height, and needs d above 0.0001. A
  // position between -0.5 and 0 can therefore come out of project() and still be refused here.
  struct Row {
    double u, v, d;
  } refused[] = {{-0.01, 1, 5}, {1, -0.01, 5}, {512, 1, 5}, {1, 256, 5}, {1, 1, 0.0001}, {1, 1, -3}};
  for (const Row& r : refused) {
    // The 7s make sure that the zeros are written by the refusal.
    x = y = z = 7;
    camera.unproject(r.u, r.v, r.d, x, y, z);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
  }
}

TEST(Camera, RoundTripsPosedAndUnposed) {
  const std::vector<std::vector<double>> poses = {
      {}, {10, -5, 20, 0.1, -0.2, -0.5}, {90, 45, -30, 1, 2, -3}};
  for (const auto& pose : poses) {
    zv::Camera camera = centred_camera();
    // The empty entry stands for a camera without a pose, so set_extrinsics() is not called for
    // it.
    if (!pose.empty()) camera.set_extrinsics(pose);
    for (const auto& point : std::vector<std::vector<double>>{{0.2, -0.1, 2.0}, {-0.4, 0.3, 3.5}}) {
      double x = point[0], y = point[1], z = point[2];
      // The listed points are camera coordinates. Moving them out to the world by the pose keeps
      // them in view whatever that pose is, and gives the expected values for apply_extrinsic() at
      // the end of the loop.
      camera.undo_extrinsic(x, y, z);  // a world point in front of the camera
      const Projected p = project(camera, x, y, z);
      // Stops here if the point is unseen, since the back-projection below needs a real disparity.
      ASSERT_GT(p.d, 0);
      zv::Three_d_point back;
      // The point form carries u, v and d in x, y and z; the last three constructor arguments are
      // the colour.
      camera.unproject(zv::Three_d_point(p.u, p.v, p.d, 0, 0, 0), back);
      EXPECT_NEAR(back.x, x, 1e-12);
      EXPECT_NEAR(back.y, y, 1e-12);
      EXPECT_NEAR(back.z, z, 1e-12);
      double cx = x, cy = y, cz = z;
      camera.apply_extrinsic(cx, cy, cz);
      EXPECT_NEAR(cx, point[0], 1e-12);
      EXPECT_NEAR(cz, point[2], 1e-12);
    }
  }
}

TEST(Camera, SmallExtrinsicsMeanNoPose) {
  zv::Camera camera = corner_camera();
  // All six values are near enough to 0 to count as no pose. Rotation and translation stay empty,
  // and depth 1 gives d = 0.25 * 512 = 128 with no shift.
  camera.set_extrinsics({0, 0, 0, 0, 0, 0.00005});
  EXPECT_EQ(camera.rotation.rows(), 0u);
  EXPECT_EQ(camera.translation.get_size(), 0u);
  EXPECT_DOUBLE_EQ(project(camera, 0, 0, 1).d, 0.25 * 512);

  // A single value of 0.0002 is enough to make a pose. The rotation is then a full 3 x 3 identity,
  // and world z 1.0002 becomes depth 1, giving 128 again.
  camera.set_extrinsics({0, 0, 0, 0, 0, 0.0002});
  ASSERT_EQ(camera.rotation.rows(), 3u);
  EXPECT_EQ(camera.rotation.get(0, 0), 1);
  EXPECT_EQ(camera.rotation.get(0, 1), 0);
  EXPECT_DOUBLE_EQ(project(camera, 0, 0, 1.0002).d, 0.25 * 512);  // translation subtracted
}

TEST(Camera, WrongSizeExtrinsicsKeepOldPose) {
  zv::Camera camera = corner_camera();
  camera.set_extrinsics({0, 0, 90, 1, 2, 3});
  testing::internal::CaptureStderr();
  camera.set_extrinsics({1, 2, 3, 4, 5});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error, extrinsic parameters at do not exist, or have an incorrect size 5\n");
  // The two views of the pose part here: get_extrinsics() returns the refused list of five, while
  // rotation and translation, which the projections use, still hold the earlier pose.
  EXPECT_EQ(camera.get_extrinsics(), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(camera.translation[2], 3);
  EXPECT_EQ(camera.rotation.rows(), 3u);
}

TEST(Rotation, SinglePrecisionPiAndProductOrder) {
  // The third angle turns about the y axis. Pi in single precision is slightly too large, so 90
  // degrees goes just past a right angle and its cosine is about -4.37e-8 instead of 0. Exact
  // comparisons with 0 would fail on such a matrix.
  const zv::matrix<double> yaw = zv::create_rotation_matrix(std::vector<double>{0, 0, 90});
  EXPECT_DOUBLE_EQ(yaw.get(0, 0), -4.371139000186241e-08);
  EXPECT_NE(yaw.get(0, 0), 0);
  EXPECT_DOUBLE_EQ(yaw.get(0, 2), 0.999999999999999);
  EXPECT_DOUBLE_EQ(yaw.get(2, 0), -0.999999999999999);

  const std::vector<double> angles{30, -20, 65};
  const zv::matrix<double> r = zv::create_rotation_matrix(angles);
  const zv::matrix<double> inverse = zv::create_inverse_rotation_matrix(angles);
  const zv::matrix<double> product = r * inverse;
  for (unsigned int i = 0; i < 3; ++i)
    for (unsigned int j = 0; j < 3; ++j) {
      // The inverse of a rotation is its transpose, hence the swapped indices.
      EXPECT_NEAR(inverse.get(i, j), r.get(j, i), 1e-15);
      EXPECT_NEAR(product.get(i, j), i == j ? 1.0 : 0.0, 1e-15);
    }
  // Ry(65) Rx(-20) Rz(30) applied to the x axis: Rz first.
  const double pi = 3.1415927410125732;
  const double a = 30.0 / 360 * 2 * pi, b = -20.0 / 360 * 2 * pi, c = 65.0 / 360 * 2 * pi;
  // The x axis is carried through the three turns by hand: Rz moves it in the x-y plane, Rx then
  // mixes y and z, and Ry last mixes x and z.
  const double rz_x[3] = {std::cos(a), std::sin(a), 0};
  const double rx[3] = {rz_x[0], std::cos(b) * rz_x[1], std::sin(b) * rz_x[1]};
  const double expected[3] = {std::cos(c) * rx[0] + std::sin(c) * rx[2], rx[1],
                              -std::sin(c) * rx[0] + std::cos(c) * rx[2]};
  // Column 0 of a matrix is where it sends the x axis. If Rx or Ry acted first, this column would
  // come out differently for these angles.
  for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(r.get(i, 0), expected[i], 1e-15);

  // One list is too short and the other too long, so a test for a minimum or a maximum size alone
  // would not do.
  EXPECT_RAISES(zv::create_rotation_matrix(std::vector<double>{1, 2}),
                "create_rotation_matrix : Can't create a 3d rotation matrix from a set of angles "
                "with size not 3. Size was: 2");
  EXPECT_RAISES(zv::create_inverse_rotation_matrix(std::vector<double>{1, 2, 3, 4}),
                "create_inverse_rotation_matrix : Can't create a 3d rotation matrix from a set of "
                "angles with size not 3. Size was: 4");
}

// A camera through S and P: S doubles every coordinate, P = K [I | 0].
zv::Camera matrix_camera() {
  zv::Camera camera;
  camera.set_resolution(100, 80);
  camera.uses_proj_mats = true;
  // The shape is set before the values, because the flat list does not say how many rows it has.
  // The values fill the matrix row by row.
  camera.space_transform.set_size(4, 4);
  camera.space_transform = std::vector<double>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  camera.projection_matrix.set_size(3, 4);
  camera.projection_matrix = std::vector<double>{50, 0, 40, 0, 0, 50, 30, 0, 0, 0, 1, 0};
  // The offsets are subtracted from the pixel, so the negative offset_y makes v larger.
  camera.offset_x = 3;
  camera.offset_y = -2;
  return camera;
}

TEST(Camera, ProjectionMatrixCameraGivesVisibilityFlag) {
  const zv::Camera camera = matrix_camera();
  // h = (2, 1, 4, 1): P h = (50*2 + 40*4, 50*1 + 30*4, 4) -> (65, 42.5) - offsets.
  Projected p = project(camera, 1, 0.5, 2);
  // The first two components are divided by the third: 260 / 4 = 65 and 170 / 4 = 42.5, and the
  // offsets are taken off after that.
  EXPECT_DOUBLE_EQ(p.u, 65 - 3);
  EXPECT_DOUBLE_EQ(p.v, 42.5 + 2);
  EXPECT_EQ(p.d, 1);
  // The 9s must be replaced by the projection, while the colour 1, 2, 3 has to survive it.
  zv::Three_d_point out(9, 9, 9, 1, 2, 3);
  camera.project(zv::Three_d_point(1, 0.5, 2, 0, 0, 0), out);
  EXPECT_DOUBLE_EQ(out.x, 62);
  EXPECT_EQ(out.z, 1);
  EXPECT_EQ(out.colour[2], 3);  // untouched
  // Third component exactly 0.
  p = project(camera, 1, 1, 0);
  // World z = 0 makes the divisor 2 * 0 = 0, so the point counts as unseen instead of being
  // divided by it.
  EXPECT_EQ(p.u, 0);
  EXPECT_EQ(p.d, 0);
  // Outside the image.
  p = project(camera, 10, 0, 1);
  // u would be (50 * 20 + 40 * 2) / 2 - 3 = 537, far beyond the width of 100.
  EXPECT_EQ(p.d, 0);
  double x, y, z;
  EXPECT_RAISES(camera.unproject(10, 10, 1, x, y, z),
                "Camera::unproject() : camera uses proj mats, can't currently back project in "
                "this case.");
  // Each refusal names the operation that was called.
  zv::Camera wrong_size = camera;
  // A 3 x 3 transform does not fit a homogeneous point of four elements, so project() has to
  // refuse.
  wrong_size.space_transform.set_size(3, 3);
  const struct {
    // The calls are stored unrun, so that each one raises inside the try block of the loop below.
    std::function<void()> call;
    const char* operation;
  } refusals[] = {
      {[&] { camera.unproject(10, 10, 1, x, y, z); }, "zv::Camera::unproject("},
      {[&] { camera.unproject(zv::Three_d_point(10, 10, 1, 0, 0, 0), out); },
       "zv::Camera::unproject("},
      {[&] { camera.voxel_widths(1, 0.5, 2); }, "zv::Camera::voxel_widths("},
      {[&] { project(wrong_size, 1, 0.5, 2); }, "zv::Camera::project("},
  };
  for (const auto& refusal : refusals) {
    try {
      refusal.call();
      ADD_FAILURE() << "no refusal from " << refusal.operation;
    } catch (const zv::exception_l& e) {
      const std::string text = e.what();
      // Skips the first line, the message itself, because the operation is looked for in the line
      // after it. Without a line break find() gives npos, npos + 1 wraps to 0, and the whole text
      // is searched.
      const std::string signature = text.substr(text.find('\n') + 1);
      EXPECT_NE(signature.find(refusal.operation), std::string::npos) << text;
      // The name must come before the next line break, so an operation named only further down
      // does not count.
      EXPECT_LT(signature.find(refusal.operation), signature.find('\n')) << text;
    }
  }
  // An unseen point needs no back-projection.
  EXPECT_EQ(camera.voxel_widths(10, 0, 1).x, 0);
}

TEST(Camera, VoxelWidthsArePixelAndDisparityStepsInWorldUnits) {
  const zv::Camera camera = centred_camera();
  const double z = 2.0;
  // The ray has slopes 0.1 / 2 = 0.05 and 0.05 / 2 = 0.025, so a step along it is longer than its
  // change in depth by sqrt(1.003125), about 1.0016. That factor enters w.z but not w.x or w.y.
  const zv::Three_d_point w = camera.voxel_widths(0.1, 0.05, z);
  // One pixel is z / (0.9 * 640) = z / (1.2 * 480) = 2 / 576 wide and high.
  EXPECT_NEAR(w.x, 0.003472222222222, 1e-12);
  EXPECT_NEAR(w.y, 0.003472222222222, 1e-12);
  // The disparity 34.56 +- 1 moves the point along its ray, by
  // sqrt(1 + 0.05^2 + 0.025^2) * (69.12 / 33.56 - 69.12 / 35.56) / 2 on average.
  EXPECT_NEAR(w.z, 0.058009290276552, 1e-12);
  const zv::Three_d_point unseen = camera.voxel_widths(0, 0, -1);
  EXPECT_EQ(unseen.x, 0);
  EXPECT_EQ(unseen.z, 0);
}

void expect_same_matrix(const zv::matrix<double>& a, const zv::matrix<double>& b,
                        const char* name) {
  // Unequal sizes must stop the function before the loop reads b outside its range. ASSERT_ leaves
  // only this function, so the caller goes on to its next comparison.
  ASSERT_EQ(a.rows(), b.rows()) << name;
  ASSERT_EQ(a.cols(), b.cols()) << name;
  for (unsigned int r = 0; r < a.rows(); ++r)
    for (unsigned int c = 0; c < a.cols(); ++c) EXPECT_EQ(a.get(r, c), b.get(r, c)) << name;
}

// Every field, and the pose as the projections read it.
void expect_same_camera(const zv::Camera& a, const zv::Camera& b) {
  EXPECT_EQ(a.cx, b.cx);
  EXPECT_EQ(a.cy, b.cy);
  EXPECT_EQ(a.fx, b.fx);
  EXPECT_EQ(a.fy, b.fy);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.disp_to_dist, b.disp_to_dist);
  ASSERT_EQ(a.translation.get_size(), b.translation.get_size());
  for (unsigned int i = 0; i < a.translation.get_size(); ++i)
    EXPECT_EQ(a.translation[i], b.translation[i]);
  expect_same_matrix(a.rotation, b.rotation, "rotation");
  expect_same_matrix(a.inverse_rotation, b.inverse_rotation, "inverse_rotation");
  // Compared apart from the matrices, since the stored list can differ from the pose in use after
  // a list of the wrong size.
  EXPECT_EQ(a.get_extrinsics(), b.get_extrinsics());
  expect_same_matrix(a.projection_matrix, b.projection_matrix, "projection_matrix");
  expect_same_matrix(a.space_transform, b.space_transform, "space_transform");
  EXPECT_EQ(a.offset_x, b.offset_x);
  EXPECT_EQ(a.offset_y, b.offset_y);
  EXPECT_EQ(a.uses_proj_mats, b.uses_proj_mats);
  // Two cameras that both miss this point would agree on zeros, so the comparison says something
  // only if the source sees it; the copy test asserts that first.
  const Projected pa = project(a, 0.2, 0.1, 3), pb = project(b, 0.2, 0.1, 3);
  EXPECT_EQ(pa.u, pb.u);
  EXPECT_EQ(pa.v, pb.v);
  EXPECT_EQ(pa.d, pb.d);
}

TEST(Camera, CopiesEveryFieldAndSelfAssigns) {
  // Every field apart from the default: both kinds of camera, each posed.
  zv::Camera pinhole = centred_camera();
  pinhole.set_extrinsics({10, 20, 15, 0.1, 0.2, -1});
  zv::Camera through_matrices = matrix_camera();
  // The matrix camera gets intrinsics and a pose as well, so that a field lost in copying would
  // show as its default.
  through_matrices.set_camera_params(0.4, 0.35, 1.1, 1.3, 0.2);
  through_matrices.set_extrinsics({5, -5, 15, 0.1, 0.2, -0.3});
  for (const zv::Camera* source : {&pinhole, &through_matrices}) {
    SCOPED_TRACE(source->uses_proj_mats ? "projection matrices" : "pinhole");
    ASSERT_GT(project(*source, 0.2, 0.1, 3).d, 0);  // the comparison sees a pixel
    zv::Camera assigned;
    assigned = *source;
    expect_same_camera(assigned, *source);
    // A copy that cleared its target before reading would here wipe out its own source.
    assigned = assigned;
    expect_same_camera(assigned, *source);
    const zv::Camera constructed(*source);
    expect_same_camera(constructed, *source);
    // Over a camera that had a pose and matrices of other sizes.
    zv::Camera reused = through_matrices;
    reused.set_extrinsics({1, 1, 1, 1, 1, 1});
    // With the pinhole as source, the 4 x 4 and 3 x 4 matrices left in the target must give way to
    // the source's own sizes, not merely have their elements overwritten.
    reused = *source;
    expect_same_camera(reused, *source);
  }
}

TEST(Camera, TextForm) {
  std::ostringstream os;
  os << centred_camera();
  EXPECT_EQ(os.str(),
            "camera created from specific parameters.\ncentre position=(0.5,0.45)\nfocal lengths "
            "in pixels=(0.9,1.2)\nimage size=(640,480)\ndisp_to_dist=0.12\n");
}

// A store with the given key=value settings applied in order (their notices
// on standard error discarded).
std::unique_ptr<zv::configuration> store_with(
    const std::vector<std::pair<std::string, std::string>>& settings) {
  auto store = std::make_unique<zv::configuration>();
  testing::internal::CaptureStderr();
  // Setting a key again adds another entry instead of replacing the first, and entry n belongs to
  // camera n. The order of the settings therefore decides which camera gets which values.
  for (const auto& [key, value] : settings) store->set_param(key, value);
  // The capture has to end here: googletest allows one capture of stderr at a time, and some tests
  // start their own after calling this.
  testing::internal::GetCapturedStderr();
  return store;
}

TEST(CameraConfig, CreateCameraVectorGivesOneCameraPerIntrinsicEntry) {
  auto store = store_with({{"bumblebee_params", "0.5|0.4|0.9|1.2|640|480|0.12"},
                           {"bumblebee_params", "0.45|0.5|1.1|1.3|320|240|0.2"},
                           {"extrinsic_camera_params", "0|0|90|1|2|3"}});
  // Three cameras go in and two come out, one for each bumblebee_params entry. The surplus camera
  // is dropped and the others are filled in place.
  std::vector<zv::Camera> cameras(3);
  // Camera 1 has no extrinsics in the store, so this pose must still be there afterwards. Anyone
  // reusing a vector of cameras carries old poses along in the same way.
  cameras[1].set_extrinsics({5, 5, 5, 5, 5, 5});
  zv::create_camera_vector(cameras, *store);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].width, 640);
  EXPECT_EQ(cameras[0].cy, 0.4);
  EXPECT_EQ(cameras[0].disp_to_dist, 0.12);
  EXPECT_EQ(cameras[0].translation.get_size(), 3u);
  EXPECT_EQ(cameras[1].height, 240);
  EXPECT_EQ(cameras[1].fx, 1.1);
  EXPECT_EQ(cameras[1].get_extrinsics(), (std::vector<double>{5, 5, 5, 5, 5, 5}));  // not reset

  // The constructor takes no index and loads entry 0, including its pose.
  const zv::Camera first(*store);
  EXPECT_EQ(first.width, 640);
  EXPECT_EQ(first.rotation.rows(), 3u);

  // With no camera entries the vector keeps its size; it is not emptied.
  auto empty = store_with({});
  std::vector<zv::Camera> untouched(2);
  zv::create_camera_vector(untouched, *empty);
  EXPECT_EQ(untouched.size(), 2u);
}

TEST(CameraConfig, LoadsProjectionMatrixCamera) {
  auto store = store_with({{"bumblebee_params", "0.5|0.5|1|1|100|80|0.1"},
                           {"camera_proj_mats", "50|0|40|0|0|50|30|0|0|0|1|0"},
                           {"camera_space_transform", "2|0|0|0|0|2|0|0|0|0|2|0|0|0|0|1"},
                           {"projection_offsets", "3.9|-2.7"}});
  zv::Camera camera;
  camera.init(*store, 0);
  EXPECT_TRUE(camera.uses_proj_mats);
  // The flat text fills the 3 x 4 matrix row by row: element (1, 2) is the seventh value, 30.
  EXPECT_EQ(camera.projection_matrix.get(1, 2), 30);
  EXPECT_EQ(camera.space_transform.get(2, 2), 2);
  // Offsets are cut toward zero, not rounded or floored: 3.9 becomes 3 and -2.7 becomes -2.
  EXPECT_EQ(camera.offset_x, 3);
  EXPECT_EQ(camera.offset_y, -2);
  double u, v, d;
  camera.project(1, 0.5, 2, u, v, d);
  EXPECT_DOUBLE_EQ(u, 62);
  EXPECT_EQ(d, 1);
}

// The image size comes only from bumblebee_params: without it the camera keeps
// width and height 0 and sees nothing, even where its matrices would put a
// point inside a 100 x 80 image.
TEST(CameraConfig, ProjectionMatrixCameraWithoutIntrinsicsImagesNothing) {
  auto store = store_with({{"camera_proj_mats", "50|0|40|0|0|50|30|0|0|0|1|0"},
                           {"camera_space_transform", "2|0|0|0|0|2|0|0|0|0|2|0|0|0|0|1"},
                           {"projection_offsets", "3|-2"}});
  zv::Camera camera;
  testing::internal::CaptureStderr();
  camera.init(*store, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the matrices are a camera
  EXPECT_TRUE(camera.uses_proj_mats);
  EXPECT_EQ(camera.width, 0);
  EXPECT_EQ(camera.height, 0);
  EXPECT_EQ(camera.offset_x, 3);
  EXPECT_EQ(camera.offset_y, -2);
  EXPECT_EQ(camera.projection_matrix.get(0, 2), 40);
  EXPECT_EQ(camera.space_transform.get(3, 3), 1);
  const Projected p = project(camera, 1, 0.5, 2);  // (62, 44.5) in a 100 x 80 image
  EXPECT_EQ(p.u, 0);
  EXPECT_EQ(p.v, 0);
  EXPECT_EQ(p.d, 0);
  // Back-projection raises on a projection matrix camera, so zeros without an exception show that
  // visibility is tested first.
  const zv::Three_d_point w = camera.voxel_widths(1, 0.5, 2);  // unseen: no back-projection
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.y, 0);
  EXPECT_EQ(w.z, 0);
}

TEST(CameraConfig, RefusesIncompleteCameraEntries) {
  zv::Camera camera;
  // The first three stores build on one another, each adding the setting the last one lacked, so
  // each refusal is reached only after the earlier checks have passed.
  auto no_transform = store_with({{"camera_proj_mats", "1|0|0|0|0|1|0|0|0|0|1|0"}});
  EXPECT_RAISES(camera.init(*no_transform, 0),
                "Camera::init() : No camera_space_transform specified in config file for camera 0");

  auto no_offsets = store_with({{"camera_proj_mats", "1|0|0|0|0|1|0|0|0|0|1|0"},
                                {"camera_space_transform", "1|0|0|0|0|1|0|0|0|0|1|0|0|0|0|1"}});
  EXPECT_RAISES(camera.init(*no_offsets, 0),
                "Camera::init() : camera 0 was specified as using a projection matrix, but "
                "projection_offsets was not specified");

  auto bad_offsets = store_with({{"camera_proj_mats", "1|0|0|0|0|1|0|0|0|0|1|0"},
                                 {"camera_space_transform", "1|0|0|0|0|1|0|0|0|0|1|0|0|0|0|1"},
                                 {"projection_offsets", "5"}});
  EXPECT_RAISES(camera.init(*bad_offsets, 0),
                "Camera::init() : projection offset for camera 0 has 0entries rather than 2");

  // The first field, cx, is 2 here. The store itself accepts the text, and the refusal comes only
  // when init() reads it, as a std::out_of_range.
  auto refused_intrinsics = store_with({{"bumblebee_params", "2|0.5|1|1|100|80|0.1"}});
  EXPECT_THROW(camera.init(*refused_intrinsics, 0), std::out_of_range);

  auto one = store_with({{"bumblebee_params", "0.5|0.5|1|1|100|80|0.1"}});
  zv::Camera second = centred_camera();
  testing::internal::CaptureStderr();
  // The store has entry 0 only. A missing index brings a message on stderr and not an exception,
  // and the camera keeps the values it had.
  second.init(*one, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Camera::init() : camera initialised with index 1 but no cal file or set of params "
            "is specified at that index.\n");
  EXPECT_EQ(second.width, 640);  // kept
}

}  // namespace
