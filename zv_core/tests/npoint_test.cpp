/*
 * Checks that NPoint keeps its own position and value arrays, so changing or assigning one point
 * leaves the others alone, and that bad counts or indices raise zv::exception_l. Point_cloud is
 * then filled with such points, to show that an element taken from it can be edited without
 * changing the cloud and that the index one past the end is refused. Message texts are compared in
 * full, so rewording one breaks these tests.
 */
#include "zv_core/NPoint.h"
#include "zv_core/Point_cloud.h"

#include "test_support.h"

using zv::NPoint;
using zv::Point_cloud;

TEST(NPoint, CopiesAreDeepAndSelfAssignmentIsHarmless) {
  NPoint<double> a;
  a.set_spatial_dims(3);
  EXPECT_EQ(a.pos(2), 0.0);
  a.positions[1] = 4.5;
  NPoint<double> b(a);
  b.positions[1] = -1;
  EXPECT_EQ(a.pos(1), 4.5);
  EXPECT_EQ(b.value_dims, 0);
  EXPECT_EQ(b.values, nullptr);

  NPoint<double> c;
  c.set_value_dims(2);
  c.values[0] = 7;
  // c holds two values and no positions here, so the assignment has to drop the first and give c a
  // position array of its own.
  c = a;
  EXPECT_EQ(c.spatial_dims, 3);
  EXPECT_EQ(c.value_dims, 0);
  EXPECT_NE(c.positions, a.positions);
  c = c;
  EXPECT_EQ(c.pos(1), 4.5);
}

TEST(NPoint, RefusesNegativeCountsAndIndicesOutside) {
  NPoint<double> p;
  p.set_spatial_dims(2);
  p.set_value_dims(1);
  EXPECT_RAISES(p.set_spatial_dims(-1),
                "NPoint::set_spatial_dims() : number of spatial dims requested was -1 which is less than 0");
  // The refused count of -1 must leave the earlier 2 in place.
  EXPECT_EQ(p.spatial_dims, 2);
  EXPECT_THROW(p.set_value_dims(-3), zv::exception_l);
  EXPECT_RAISES(p.pos(2),
                "NPoint::pos(const) : failed to get the position at dimension 2 as the NPoint exists in a 2 "
                "dimensional space.");
  EXPECT_RAISES(p.val(-1),
                "NPoint::val(const) : failed to get the position at dimension -1 as the NPoint exists in a 1 "
                "dimensional space.");
  try {
    p.pos(5);
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(std::string(e.what()).rfind("zv_core/NPoint(", 0), 0u) << e.what();
  }
}

TEST(PointCloud, IndexReturnsACopyAndRefusesTheEnd) {
  Point_cloud<double> cloud;
  NPoint<double> p;
  p.set_spatial_dims(1);
  p.positions[0] = 3;
  cloud.points.push_back(p);
  NPoint<double> copy = cloud[0];
  copy.positions[0] = 8;
  EXPECT_EQ(cloud.points[0].pos(0), 3);
  try {
    cloud[1];
    ADD_FAILURE();
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(zv_test::details_of(e), "Point_cloud::operator[const] : tried to access point 1 but cloud only contains 1 points");
    EXPECT_EQ(std::string(e.what()).rfind("zv_core/Point_cloud(", 0), 0u) << e.what();
  }
}
