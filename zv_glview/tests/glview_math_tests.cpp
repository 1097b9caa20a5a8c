// Display pieces that need no window: vector maths, fatal errors, the node
// list, control arithmetic, line geometry and the logo mesh.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <sstream>
#include <string>

#include "zv_glview/List.h"
#include "zv_glview/VWRimportObject.h"
#include "zv_glview/hyperVector.h"
#include "zv_glview/logo_mesh.h"
#include "zv_glview/particle_lines.h"
#include "zv_glview/view_controls.h"
#include "zv_glview/vwr_error.h"

namespace {

// The dimension is the length of the list, so vec({1, 2}) and vec({1, 2, 0}) are vectors of
// different size.
hyperVector vec(std::initializer_list<float> values) {
  return hyperVector(static_cast<int>(values.size()), values.begin());
}

TEST(HyperVector, ConstructionAndQueries) {
  EXPECT_EQ(hyperVector(1.0f, 2.0f).dim, 2);
  EXPECT_EQ(hyperVector(1.0f, 2.0f, 3.0f).dim, 3);
  EXPECT_TRUE(hyperVector(3) == vec({0, 0, 0}));

  // On a tie the earliest index wins: {1, 5, 5} has its maximum at 1 and {2, -1, -1} its minimum
  // at 1. An empty vector answers -1 to both questions.
  struct row {
    hyperVector v;
    int max_index, min_index;
  } rows[] = {
      {vec({1, 5, 5}), 1, 0},
      {vec({2, -1, -1}), 0, 1},
      {hyperVector(0), -1, -1},
      {vec({-1e7f, -2e7f}), -1, 1},  // nothing above the -1e7 floor
      {vec({1e7f, 2e7f}), 1, -1},    // nothing below the 1e7 ceiling
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.v.max_val(), r.max_index);
    EXPECT_EQ(r.v.min_val(), r.min_index);
  }

  hyperVector a = vec({3, 4});
  EXPECT_FLOAT_EQ(a.getLength(), 5.0f);
  // The sum of squares without the root: 3 * 3 + 4 * 4 = 25.
  EXPECT_FLOAT_EQ(a.getEuclid(), 25.0f);
  EXPECT_FLOAT_EQ(a.total(), 7.0f);
  a.normalise();
  EXPECT_TRUE(a == vec({0.6f, 0.8f}));
  // A vector of length 0 has no direction; normalise() has to leave the zeros alone, as dividing
  // by the length would give NaN.
  hyperVector zero(3);
  zero.normalise();
  EXPECT_TRUE(zero == hyperVector(3));

  EXPECT_TRUE(vec({1, 0, 0}).crossProduct(vec({0, 1, 0})) == vec({0, 0, 1}));
  EXPECT_FLOAT_EQ(vec({1, 2}).dotProduct(vec({3, 4, 5})), 11.0f);  // longer operand: this vector's entries
}

TEST(HyperVector, ArithmeticAndCopies) {
  const hyperVector a = vec({1, 2, 3}), b = vec({4, 5, 6});
  EXPECT_TRUE(a + b == vec({5, 7, 9}));
  EXPECT_TRUE(b - a == vec({3, 3, 3}));
  EXPECT_TRUE(a * b == vec({4, 10, 18}));
  EXPECT_TRUE(b / a == vec({4, 2.5f, 2}));
  EXPECT_TRUE(a * 2.0f == vec({2, 4, 6}));
  EXPECT_TRUE(a + 1.0f == vec({2, 3, 4}));
  // Traced: {1, 2, 3} + {4, 5, 6} = {5, 7, 9}, less 1 is {4, 6, 8}, halved is {2, 3, 4}.
  hyperVector c = a;
  c += b;
  c -= 1.0f;
  c /= 2.0f;
  EXPECT_TRUE(c == vec({2, 3, 4}));
  EXPECT_TRUE(a == vec({1, 2, 3}));  // deep copy
  hyperVector d(2);
  d = a;  // reallocates to the new dimension
  EXPECT_TRUE(d == a);
  // Self-assignment must keep the entries; an operator that freed its storage before copying from
  // the operand would lose them here.
  d = d;
  EXPECT_TRUE(d == a);
  // Equality compares the dimension too, so a missing entry does not count as 0.
  EXPECT_FALSE(vec({1, 2}) == vec({1, 2, 0}));
}

TEST(HyperVector, TextRoundTrip) {
  hyperVector v = vec({1.5f, 2});
  std::ostringstream out;
  out << v;
  EXPECT_EQ(out.str(), "HYPER_VEC_DIM= 2 | 1.5 2 \n");
  std::istringstream in(out.str());
  // Starts with 7 entries, so the read has to replace the dimension as well as the values.
  hyperVector back(7);
  in >> back;
  EXPECT_TRUE(back == v);

  // The header promises three entries and only two follow.
  std::istringstream broken("HYPER_VEC_DIM= 3 | 1 2");
  hyperVector kept = vec({9});
  broken >> kept;
  EXPECT_TRUE(broken.fail());
  EXPECT_TRUE(kept == vec({9}));  // a short text replaces nothing
}

TEST(HyperVector, AHugeCountOnAShortTextAllocatesNothingForIt) {
  // 100 million floats would be 400 MB, zero-filled: the process's peak
  // resident size would grow by that much.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::istringstream huge("HYPER_VEC_DIM= 100000000 | 1 2");
  hyperVector kept = vec({9});
  huge >> kept;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(huge.fail());
  EXPECT_TRUE(kept == vec({9}));
  // ru_maxrss is a high-water mark, in kB on Linux, so the difference shows only a new peak. The
  // limit of 64 MB leaves room for ordinary growth and is far below the 400 MB that filling the
  // announced count would take.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB";
}

using HyperVectorDeathTest = ::testing::Test;

// EXPECT_EXIT runs its statement in a child process, so the exit with code 1 does not end the test
// run. The pattern is matched against what the child wrote to standard error.
TEST_F(HyperVectorDeathTest, MisuseEndsTheProcess) {
  const hyperVector two = vec({1, 2}), three = vec({1, 2, 3});
  EXPECT_EXIT(two.crossProduct(two), ::testing::ExitedWithCode(1),
              "error  :  hyperVector::crossProduct: both vectors aren't of size 3");
  EXPECT_EXIT(two[2], ::testing::ExitedWithCode(1), "hyperVector::operator\\[\\] access out of range");
  EXPECT_EXIT(two[-1], ::testing::ExitedWithCode(1), "access out of range");
  EXPECT_EXIT(two + three, ::testing::ExitedWithCode(1), "Incompatable hypervector addition");
  EXPECT_EXIT(two - three, ::testing::ExitedWithCode(1), "Incompatable hypervector subtraction");
  EXPECT_EXIT(two * three, ::testing::ExitedWithCode(1), "Incompatable hypervector multiplication");
  EXPECT_EXIT(two / three, ::testing::ExitedWithCode(1), "error : Incompatable hypervector division");
  // A shorter operand would be read past its end.
  EXPECT_EXIT(three.dotProduct(two), ::testing::ExitedWithCode(1), "hyperVector::dotProduct");
  // The compound operators change their left operand and `three` is const, hence the copy made
  // inside the statement.
  EXPECT_EXIT({ hyperVector t = three; t += two; }, ::testing::ExitedWithCode(1), "Incompatable hypervector addition");
  EXPECT_EXIT({ hyperVector t = three; t /= two; }, ::testing::ExitedWithCode(1), "hypervector division");
}

TEST_F(HyperVectorDeathTest, FatalHelpersUseTheirStreams) {
  // The ^ and $ pin the whole of the child's standard error, so an extra line or a missing newline
  // fails the match.
  EXPECT_EXIT(error("bad thing"), ::testing::ExitedWithCode(1), "^error  :  bad thing\n$");
  EXPECT_EXIT(vwr_error("loader", "no file", "x.obj"), ::testing::ExitedWithCode(1),
              "^loader, error - no file x.obj\n$");
  // Error writes to standard output: nothing reaches standard error.
  EXPECT_EXIT(Error("on stdout"), ::testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(
      {
        std::fclose(stdout);
        if (!std::freopen("/dev/stderr", "w", stdout)) std::abort();
        Error("on stdout");
      },
      ::testing::ExitedWithCode(1), "^\non stdout\n$");
}

// remove() returns the item under the cursor and steps to the one before it, or to the first item
// if there is none before. From 1 2 3 4 with the cursor on 2, the first removal leaves 1 3 4 on 1
// and the second leaves 3 4 on 3.
TEST(NodeList, RemovalMovesTheCursorBack) {
  List<int> list;
  for (int i = 1; i <= 4; ++i) list.add(i);
  EXPECT_EQ(list.count, 4);
  list.first();
  list.next();  // cursor on 2
  EXPECT_EQ(list.remove(), 2);
  EXPECT_EQ(list.get(), 1);  // stepped back
  EXPECT_EQ(list.remove(), 1);
  EXPECT_EQ(list.get(), 3);  // previous was the sentinel: the first item
  EXPECT_EQ(list.count, 2);
  std::string seen;
  int item = list.first();
  for (int i = 0; i < list.count; ++i, item = list.next()) seen += std::to_string(item);
  EXPECT_EQ(seen, "34");
}

TEST(ViewControls, DragWrapsAndLightFollows) {
  // The two ends wrap differently: 350 + 20 = 370 becomes 10, while -350 - 20 = -370 becomes 360.
  // The last row, -300 - 60 = -360, lies on the limit and is kept.
  struct row {
    float start_y;
    int dx;
    float want_y;
  } rows[] = {{350.0f, 20, 10.0f}, {-350.0f, -20, 360.0f}, {0.0f, 30, 30.0f}, {-300.0f, -60, -360.0f}};
  for (const row& r : rows) {
    view_rotation v{180.0f, r.start_y, 0, 0, 100, 100};
    drag_to(v, true, false, false, 100 + r.dx, 100);
    EXPECT_FLOAT_EQ(v.view_rot_y, r.want_y) << r.start_y << " " << r.dx;
    EXPECT_EQ(v.light_rot_y, 0);
  }
  // The light turns against the view; its remainder keeps the dividend's sign.
  view_rotation v{180.0f, 0.0f, 355, -350, 0, 0};
  // The pointer goes from (0, 0) to (20, 10) with the view dragged and the light following.
  // Horizontal motion turns about y and vertical motion about x, so view_rot_x becomes 180 - 10.
  drag_to(v, true, false, true, 20, 10);
  EXPECT_FLOAT_EQ(v.view_rot_x, 170.0f);
  EXPECT_EQ(v.light_rot_y, -10);  // (-350 - 20) % 360
  EXPECT_EQ(v.light_rot_x, 5);    // (355 + 10) % 360
  EXPECT_EQ(v.last_x, 20);
  // The light drag alone moves by the motion; after a view drag it sees no motion.
  view_rotation l{0.0f, 0.0f, 0, 0, 5, 5};
  drag_to(l, false, true, true, 15, 25);
  EXPECT_EQ(l.light_rot_y, 10);
  EXPECT_EQ(l.light_rot_x, 20);
  // With both drags on, the view drag has already moved the last pointer place to (15, 25), so the
  // light measures 0 instead of 10 and 20.
  view_rotation both{0.0f, 0.0f, 0, 0, 5, 5};
  drag_to(both, true, true, false, 15, 25);
  EXPECT_EQ(both.light_rot_y, 0);
  EXPECT_EQ(both.light_rot_x, 0);
}

// The flag holds the mode that the next press applies: true gives GL_SMOOTH and is then flipped,
// so the first press applies the starting value instead of its opposite.
TEST(ViewControls, ShadeKeyAppliesThenToggles) {
  bool smooth = true;
  EXPECT_EQ(shade_key(smooth), static_cast<GLenum>(GL_SMOOTH));
  EXPECT_EQ(shade_key(smooth), static_cast<GLenum>(GL_FLAT));
  EXPECT_EQ(shade_key(smooth), static_cast<GLenum>(GL_SMOOTH));
}

TEST(ViewControls, ReshapeFrustum) {
  // Half the field of view in radians: 40 degrees is 40 * pi / 180, and half of that is 40 * pi /
  // 360. The near plane is at 1.0, so the tangent is itself the top edge.
  const double ymax = std::tan(40.0 * 3.141592653589793 / 360.0);
  const frustum_box box = perspective_frustum(40.0, reshape_aspect(800, 600), 1.0, 100.0);
  EXPECT_DOUBLE_EQ(box.top, ymax);
  EXPECT_DOUBLE_EQ(box.bottom, -ymax);
  // The aspect is a float quotient, so the expected value divides in float before widening. 800.0
  // / 600.0 in double would differ by more than EXPECT_DOUBLE_EQ allows.
  EXPECT_DOUBLE_EQ(box.right, ymax * static_cast<double>(800.0f / 600.0f));
  EXPECT_DOUBLE_EQ(box.left, -box.right);
  EXPECT_EQ(box.near_z, 1.0);
  EXPECT_EQ(box.far_z, 100.0);
  // A window squeezed to no height keeps a finite projection.
  EXPECT_FLOAT_EQ(reshape_aspect(640, 0), 640.0f);
}

TEST(ParticleLines, NormalisedStartAndFlow) {
  const std::vector<double> lower{0, 0, 0}, upper{1, 1, 1};
  // Repeats the divisor of particle_line, the float 0.3 widened to double, because the results
  // below are compared exactly. The bounds give a range of 1, so a motion of 0.5 counts as 0.25
  // when lit and 0.5 when not; a motion of 1 gives the same line either way.
  const double d = 0.3f;
  struct row {
    float p[6];
    bool lit;
    float from, to;  // first component
  } rows[] = {
      {{0, 0, 0, 0, 0, 0}, true, -0.5f, -0.5f},
      {{1, 1, 1, 0, 0, 0}, true, 0.5f, 0.5f},
      {{0.5f, 0, 0, 1, 0, 0}, true, 0.0f, static_cast<float>(1 / d)},
      {{0.5f, 0, 0, 1, 0, 0}, false, 0.0f, static_cast<float>(1 / d)},
      {{0.5f, 0, 0, 0.5f, 0, 0}, true, 0.0f, static_cast<float>(0.25 / d)},
      {{0.5f, 0, 0, 0.5f, 0, 0}, false, 0.0f, static_cast<float>(0.5 / d)},
      {{0.5f, 0, 0, -0.5f, 0, 0}, true, 0.0f, static_cast<float>(-0.25 / d)},
  };
  for (const row& r : rows) {
    float from[3], to[3];
    particle_line(r.p, lower, upper, r.lit, from, to);
    EXPECT_EQ(from[0], r.from);
    EXPECT_EQ(to[0], r.to);
  }
  // The motion is scaled by the position range, not by a motion bound.
  const std::vector<double> wide_lower{-2, 0, 0}, wide_upper{2, 1, 1};
  // The x range is 4, so the start is (0 + 2) / 4 - 0.5 = 0 and the motion is 2 / 4 = 0.5 before
  // the divisor.
  const float p[6] = {0, 0, 0, 2, 0, 0};
  float from[3], to[3];
  particle_line(p, wide_lower, wide_upper, false, from, to);
  EXPECT_EQ(from[0], 0.0f);
  EXPECT_EQ(to[0], static_cast<float>(0.5 / d));
  EXPECT_EQ(from[1], -0.5f);
}

TEST(LogoMesh, ShapeAndExplodeFades) {
  const logo_mesh mesh;
  ASSERT_EQ(logo_mesh::kVertices, 1731);
  ASSERT_EQ(logo_mesh::kFaces, 2595);
  // Only the first three of a face's nine ints are set by the mesh as vertex indices; the other
  // six stay 0.
  for (int f = 0; f < logo_mesh::kFaces; ++f)
    for (int k = 0; k < 3; ++k) ASSERT_LT(mesh.face_rows()[f][k], logo_mesh::kVertices);

  ::testing::internal::CaptureStdout();
  VWRtextureObject logo(logo_mesh::kVertices, 0, logo_mesh::kFaces);
  logo.loadModel(mesh.run, mesh.texture, mesh.material, mesh.vertex_rows(), mesh.face_rows(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nInitialising Object\nInitialising Texture\n");
  // Every vertex is used, so every normal has unit length.
  for (int v = 0; v < logo_mesh::kVertices; ++v) {
    const float* n = logo.normals[v];
    ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f) << v;
  }
  // explode() moves vertices in place, so the values to compare with are copied first.
  const float before_centre[3] = {logo.vertices[0][0], logo.vertices[0][1], logo.vertices[0][2]};
  // Index 1 + 865 = 866 is the first vertex of the rim, after the centre and the top ring.
  const float before_rim = logo.vertices[1 + logo_mesh::kSegments][2];
  float alpha = logo.material.alpha;
  for (int i = 0; i < 25; ++i) {
    logo.explode();
    alpha *= 0.96f;
  }
  // Equal to the last bit because the loop multiplies in float, once for each explode(). The check
  // against the double power, about 0.36, needs a tolerance for the rounding of 25 steps.
  EXPECT_EQ(logo.material.alpha, alpha);
  EXPECT_NEAR(logo.material.alpha, std::pow(0.96, 25), 1e-6);
  // The centre is the first corner of every fan face and moves; rim vertices
  // (never a first corner) stay.
  EXPECT_NE(logo.vertices[0][2], before_centre[2]);
  EXPECT_EQ(logo.vertices[1 + logo_mesh::kSegments][2], before_rim);
}

}  // namespace
