/*
 * Pins down how a coloured 3D point is indexed, printed, refused and combined with a Vector. The
 * first test covers the six indexed components and their text form; the second takes one point
 * through a chain of operations, so its later expectations depend on the state that earlier lines
 * left in it.
 */
#include "zv_core/Three_d_point.h"

#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

namespace {

TEST(ThreeDPoint, ComponentsAndTextForm) {
  zv::Three_d_point p(1, 2, 3, 10, 20, 30);
  EXPECT_EQ(p[3], 10);
  EXPECT_EQ(p[5], 30);
  EXPECT_EQ(p.extent[0], 0);
  std::ostringstream with_colour, without;
  with_colour << p;
  // Indices 3 to 5 hold 10, 20 and 30, but the text gives them last to first.
  EXPECT_EQ(with_colour.str(), "1,2,3,30,20,10");
  without << zv::Three_d_point(1, 2, 3, 0, 0, 0);
  EXPECT_EQ(without.str(), "1,2,3");
  p[3] = p[4] = p[5] = 0;
  // NaN is unequal to zero, so the colour part is still printed. The check stops before the NaN's
  // own spelling, which can differ by platform.
  p[4] = std::nan("");
  std::ostringstream nan_colour;
  nan_colour << p;
  EXPECT_EQ(nan_colour.str().rfind("1,2,3,0,", 0), 0u);
  const zv::Three_d_point& c = p;
  EXPECT_RAISES((void)c[6],
                "Three_d_point::operator[] : passed index of 6 but only values 0-5 are valid.");
  EXPECT_THROW(p[-1], zv::exception_l);
  // The error names the operator itself, in both forms.
  for (const auto& index : {std::function<void()>([&] { p[6] = 1; }),
                            std::function<void()>([&] { (void)c[-1]; })}) {
    try {
      index();
      ADD_FAILURE() << "no refusal";
    } catch (const zv::exception_l& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("zv_core/Three_d_point(", 0), 0u) << text;
      EXPECT_NE(text.find("zv::Three_d_point::operator[](int)"), std::string::npos) << text;
    }
  }
}

TEST(ThreeDPoint, VectorOperations) {
  zv::Three_d_point p(1, 2, 3, 0, 0, 0);
  zv::Vector v(3);
  v[0] = 4;
  v[1] = 5;
  v[2] = 6;
  // 1*4 + 2*5 + 3*6 = 32.
  EXPECT_EQ(p.dot_product(v), 32);
  p += v;
  EXPECT_EQ(p.z, 9);
  zv::Vector two(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.dot_product(two), -1);
  p += two;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't do a dot product of a 3d point with a vector of size :2\nCan't call += on a 3d "
            "point a Vector not of 3 dimensions, attempted Vector had size 2\n");
  EXPECT_EQ(p.z, 9);

  p = two;  // writes x and y only
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.z, 9);
  zv::Vector seven(7);
  for (unsigned int i = 0; i < 7; ++i) seven[i] = i + 1;
  // The first six values are stored before index 6 is refused, so p holds 1 to 6 after the
  // exception.
  EXPECT_THROW(p = seven, zv::exception_l);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p[5], 6);
}

}  // namespace
