/*
 * Exercises how the particle filter turns scene structure into particle positions and a disparity
 * map, from disparity images, text lists of points, position lists in memory and depth frames. A
 * test builds an initialised filter, feeds it one source under capture, then compares the
 * particles, the rotating image pointers and the printed messages with values worked out by hand.
 * Those values rest on the test camera, where a point at depth z has disparity 32 / z, so changing
 * the camera parameters shifts nearly all of them. Images are indexed (row, column) while points
 * and pixels are named (x, y), so the two orders swap throughout.
 */
#include "zv_core/framework_utils.h"
#include "zv_sceneflow/Particle_filter_hacked.h"
#include "sf_test_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using sf_test::capture;
using sf_test::details;
using sf_test::filter_config;
using sf_test::raised;
using zv::Particle_filter_hacked;

// Each call adds a configuration that stays until the program ends. When the vector grows only the
// unique_ptrs move, so the configuration objects keep their addresses. init runs under capture,
// which keeps its printing out of the output that a test compares later.
std::unique_ptr<Particle_filter_hacked> built(int particles, int cameras = 2, const sf_test::key_values& keys = {}) {
  static std::vector<std::unique_ptr<zv::configuration>> configs;  // outlive the filters that point into them
  configs.push_back(filter_config(particles, cameras, keys));
  auto pf = std::make_unique<Particle_filter_hacked>();
  capture([&] { pf->init(*configs.back(), 0); });
  return pf;
}

// The positions of the active particles, one per distinct (x, y, z), in order.
std::vector<std::vector<float>> distinct_positions(const Particle_filter_hacked& pf) {
  // Only neighbouring repeats are merged: a position that returns after a different one is listed
  // again. This relies on the particles of one point lying next to each other, and the size checks
  // in the tests would notice if they did not.
  std::vector<std::vector<float>> out;
  for (int i = 0; i < pf.active_particles; ++i) {
    const auto& q = (*pf.particles)[static_cast<size_t>(i)];
    std::vector<float> p(q.begin(), q.begin() + 3);
    // The comparison is exact, which works when particles of one point hold identical floats; a
    // difference in the last bit would count as a new position.
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

// A failed ASSERT in a helper returns from the helper alone. Here it prevents reading past a short
// vector, while the calling test carries on.
void expect_point(const std::vector<float>& p, double x, double y, double z) {
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], x, 1e-5);
  EXPECT_NEAR(p[1], y, 1e-5);
  EXPECT_NEAR(p[2], z, 1e-5);
}

// Disparity 16 at column 40, row 12: depth 32 / 16 = 2, x = (40/64 - 0.5) z, y
// = (12/48 - 0.5) z / (4/3).
TEST(SfStructure, DisparityImagesWithScalingAndRotation) {
  sf_test::temp_dir dir;
  // Each stored value divided by its divisor gives 16: 64 / 4 and 128 / 8. The file name alone
  // selects the divisor, so all four images must yield the same point. "Venus.png" shows that this
  // part of the name does not bring scaling by itself.
  struct image_case {
    const char* name;
    double stored;
    double divisor;  // 1: unscaled
  } cases[] = {{"disp.png", 16, 1}, {"basha_disp.png", 64, 4}, {"Venus_Basha.png", 128, 8}, {"Venus.png", 16, 1}};
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat img(48, 64, CV_8UC1, cv::Scalar(0));
    img.at<uchar>(12, 40) = static_cast<uchar>(c.stored);
    std::string path = dir.path + "/" + c.name;
    ASSERT_TRUE(cv::imwrite(path, img));
    auto pf = built(10);
    const auto out = capture([&] { pf->load_positions(path); });
    // The image has a single non-zero pixel, so its point receives all ten particles.
    ASSERT_EQ(pf->active_particles, 10);
    const auto pos = distinct_positions(*pf);
    ASSERT_EQ(pos.size(), 1u);
    expect_point(pos[0], 0.125 * 2, -0.25 * 2 * 0.75, 2);
    ASSERT_NE(pf->curr_disp, nullptr);
    EXPECT_EQ(pf->prev_disp, nullptr);
    // An unscaled image keeps its 8-bit type, while a scaled one is held as doubles. The type is
    // asserted before at<double> because at() does not convert: reading 8-bit pixels as doubles
    // would give meaningless values.
    if (c.divisor == 1) {
      EXPECT_EQ(pf->curr_disp->type(), CV_8UC1);
    } else {
      ASSERT_EQ(pf->curr_disp->type(), CV_64FC1);
      EXPECT_EQ(pf->curr_disp->at<double>(12, 40), 16.0);
    }
    // Motion within the narrowed bounds -0.3..0.3, weights DBL_MIN.
    for (int i = 0; i < 10; ++i) {
      // Components 3 to 5 are the motion. The configuration asks for -1..1, so a value beyond 0.3
      // would show that the narrowing in init was lost.
      for (int k = 3; k < 6; ++k) EXPECT_LE(std::fabs((*pf->particles)[static_cast<size_t>(i)][static_cast<size_t>(k)]), 0.3f);
      EXPECT_EQ((*pf->weights)[static_cast<size_t>(i)], DBL_MIN);
    }
    // A second load moves the image on.
    cv::Mat* first = pf->curr_disp;
    // The pointers are compared, not the pixels: the previous image must be the same object that
    // was current before, handed on without a copy.
    capture([&] { pf->load_positions(path); });
    EXPECT_EQ(pf->prev_disp, first);
  }
}

// With sf_forward_est set, a load fills next_disp, and the image that was there moves to
// curr_disp. After one load there is therefore no current image yet, and after two the previous
// one is still null.
TEST(SfStructure, ForwardModesKeepTheNewestImageAsNext) {
  sf_test::temp_dir dir;
  cv::Mat img(48, 64, CV_8UC1, cv::Scalar(0));
  img.at<uchar>(24, 32) = 16;
  std::string path = dir.path + "/d.png";
  ASSERT_TRUE(cv::imwrite(path, img));
  auto pf = built(4, 2, {{"sf_forward_est", "true"}});
  capture([&] { pf->load_positions(path); });
  EXPECT_NE(pf->next_disp, nullptr);
  EXPECT_EQ(pf->curr_disp, nullptr);
  cv::Mat* newest = pf->next_disp;
  capture([&] { pf->load_positions(path); });
  EXPECT_EQ(pf->curr_disp, newest);
  EXPECT_EQ(pf->prev_disp, nullptr);
}

// Of the five pixels set, only the one at row 12, column 40 may become a point. The file is a TIFF
// because the negative and fractional values have to survive writing and reading, which an 8-bit
// image would not allow.
TEST(SfStructure, NonPositiveAndTinyDisparitiesAreNoPoints) {
  sf_test::temp_dir dir;
  // Wider and taller than camera 0: pixels beyond its grid have no ray.
  cv::Mat img(50, 70, CV_32FC1, cv::Scalar(0));
  img.at<float>(12, 40) = 16;
  // Column 66 is past the camera's last column, 63, and row 49 below is past its last row, 47.
  // Both hold a valid disparity, so only their place can exclude them.
  img.at<float>(2, 66) = 16;
  img.at<float>(49, 5) = 16;
  img.at<float>(2, 2) = -0.5f;     // behind: no phantom point
  img.at<float>(3, 3) = 0.00005f;  // below the point threshold
  std::string path = dir.path + "/d.tiff";
  ASSERT_TRUE(cv::imwrite(path, img));
  auto pf = built(6);
  capture([&] { pf->load_positions(path); });
  const auto pos = distinct_positions(*pf);
  ASSERT_EQ(pos.size(), 1u);
  expect_point(pos[0], 0.25, -0.375, 2);
}

// A load that fails must leave the image pointers as they were. Rotating before the file has been
// read would break this, since the old current image would already have moved on.
TEST(SfStructure, UnreadableStructureRaisesAndRotatesNothing) {
  sf_test::temp_dir dir;
  auto pf = built(4);
  cv::Mat* before = pf->curr_disp;
  struct refusal {
    std::string path, want;
  } cases[] = {
      {dir.path + "/missing.png",
       "Particle_filter_hacked::load_positions() : disparity image " + dir.path + "/missing.png could not be read"},
      // Shorter than ".txt": an image path like any other.
      {"a.b", "Particle_filter_hacked::load_positions() : disparity image a.b could not be read"},
      {dir.path + "/missing.txt",
       "Particle_filter_hacked::load_positions() : file " + dir.path + "/missing.txt could not be opened"},
  };
  // The same filter serves all three cases, so a pointer changed by one refusal would also show up
  // in the next.
  for (refusal& r : cases) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(details(raised([&] { pf->load_positions(r.path); })), r.want);
    EXPECT_EQ(pf->curr_disp, before);
    EXPECT_EQ(pf->prev_disp, nullptr);
  }
}

// Disparities follow from 32 / z: 32 / 1.6 = 20 and 32 / 1.0667 = 30. Both points fall on the
// middle pixel, and the map must keep 20, the farther one. Swapping the rule to the largest value
// would change the map but not the particles.
TEST(SfStructure, PointListsKeepTheSmallestDisparityAndDropAPartialTriple) {
  sf_test::temp_dir dir;
  // Two points on pixel (32, 24) at disparities 20 and 30, one behind the
  // cameras, one outside the bounds (z 0.4 < 0.5), one more outside, then a
  // partial triple.
  std::string path =
      dir.file("points.txt", "0 0 1.6\n0 0 1.0666666666666667\n0 0 -1\n0 0 0.4\n0 0 0.45\n1 2");
  auto pf = built(8);
  const auto c = capture([&] { pf->load_positions(path); });
  const auto pos = distinct_positions(*pf);
  // Five complete triples leave four positions. Being below the z bound does not remove a point:
  // the one at 0.45 still gets particles, and the bound only produces a warning.
  ASSERT_EQ(pos.size(), 4u);
  expect_point(pos[0], 0, 0, 1.6);
  expect_point(pos[1], 0, 0, 1.0666667);
  expect_point(pos[3], 0, 0, 0.45);
  ASSERT_NE(pf->curr_disp, nullptr);
  ASSERT_EQ(pf->curr_disp->type(), CV_64FC1);
  EXPECT_EQ(pf->curr_disp->cols, 64);
  EXPECT_NEAR(pf->curr_disp->at<double>(24, 32), 20.0, 1e-9);
  // All points lie on the optical axis, so a second non-zero pixel would mean a wrong projection.
  EXPECT_EQ(cv::countNonZero(*pf->curr_disp), 1);
  // One bounds warning (the first point outside), the partial triple reported.
  EXPECT_EQ(c.err,
            "gt position projected from pixel 32,24 with disparity 80, projected back to point 0,0,0.4, and had z "
            "value below pf limit 0.5\n"
            "Particle_filter_hacked::load_positions() : file " +
                path + " ends with a partial point of 2 numbers, which is dropped\n");
  EXPECT_NE(c.out.find("Particle_filter_hacked::load_positions() : loading from a text file\n"), std::string::npos);
}

// Reading ends for good at the bad token: the valid third line adds no point. The two numbers read
// before the "x" are not reported as a partial point either, because the exact comparison of
// standard error allows just the one message.
TEST(SfStructure, PointListStopsAtATokenThatIsNoNumber) {
  sf_test::temp_dir dir;
  std::string path = dir.file("points.txt", "0 0 1.6\n0 0 x 2\n0 0 2\n");
  auto pf = built(4);
  const auto c = capture([&] { pf->load_positions(path); });
  EXPECT_EQ(distinct_positions(*pf).size(), 1u);
  EXPECT_EQ(c.err, "Particle_filter_hacked::load_positions() : file " + path +
                       " holds a token that is not a number after 1 points; reading stopped there\n");
}

// The x of each position is its index, which lets a test tell from a particle which position it
// came from. The caller owns the outer vector and every inner one, and releases them with
// free_positions.
std::vector<std::vector<double>*>* positions_of(int n) {
  auto* v = new std::vector<std::vector<double>*>();
  for (int i = 0; i < n; ++i) v->push_back(new std::vector<double>{static_cast<double>(i), 0.0, 2.0});
  return v;
}

// The inner vectors go first, since deleting the outer vector frees only the pointers it holds.
void free_positions(std::vector<std::vector<double>*>* v) {
  for (auto* p : *v) delete p;
  delete v;
}

// The shares are differences of the running total rounded down. For 10 over 4 the share is 2.5 and
// the totals 2.5, 5, 7.5, 10 give 2, 3, 2, 3. Rounding each share alone would give 2 four times
// and leave two particles unused. With 4 over 8 the share is 0.5, so every second position gets a
// particle.
TEST(SfStructure, ShareTableCarriesFractionsAndFillsTheCapacity) {
  struct share_case {
    int capacity, positions;
    std::vector<int> want;
  } cases[] = {
      {10, 4, {2, 3, 2, 3}},
      {10, 5, {2, 2, 2, 2, 2}},
      {100, 10, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
      {10, 3, {3, 3, 4}},
      {4, 8, {0, 1, 0, 1, 0, 1, 0, 1}},
  };
  for (const share_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " over " + std::to_string(c.positions));
    auto pf = built(c.capacity);
    auto* positions = positions_of(c.positions);
    capture([&] { pf->set_particle_positions(positions); });
    // The list is freed before the particles are read, so the filter must have copied the
    // coordinates.
    free_positions(positions);
    std::vector<int> got(static_cast<size_t>(c.positions), 0);
    // x is used as an index into the counts, which holds only while positions are stored
    // unchanged, even those beyond the x bound of 2.
    for (int i = 0; i < pf->active_particles; ++i)
      ++got[static_cast<size_t>((*pf->particles)[static_cast<size_t>(i)][0])];
    EXPECT_EQ(got, c.want);
  }
}

// The test replays the random sequence: one number for each motion component, particle by
// particle. An additional draw inside set_particle_positions, or another loop order, would shift
// every later value.
TEST(SfStructure, MotionIsDrawnDxDyDzInOrder) {
  auto pf = built(3);
  auto* positions = positions_of(1);
  // Seeding has to follow built(), because the filter's constructor reseeds the generator.
  sf_test::seed(11);
  capture([&] { pf->set_particle_positions(positions); });
  free_positions(positions);
  // A plain srand is enough here, since rand_frac has already been called and will not seed from
  // the clock again.
  std::srand(11);
  for (int i = 0; i < 3; ++i)
    for (int k = 3; k < 6; ++k) {
      // The bounds come from the filter, not from the configuration, because init narrows them.
      const double lo = (*pf->lower_bounds)[static_cast<size_t>(k)], hi = (*pf->upper_bounds)[static_cast<size_t>(k)];
      EXPECT_FLOAT_EQ((*pf->particles)[static_cast<size_t>(i)][static_cast<size_t>(k)],
                      static_cast<float>(lo + zv::rand_frac() * (hi - lo)));
    }
}

// With velocities propagated, particles from the last frame are moved onto the new structure
// instead of being drawn afresh. Of the four active ones two find structure nearby and survive,
// packed into slots 0 and 1 with their motion and weight.
TEST(SfStructure, SnappingKeepsMotionAndWeightOnTheNearestStructure) {
  auto pf = built(6, 2, {{"sf_propagate_velocities", "true"}});
  pf->curr_disp = new cv::Mat(48, 64, CV_64FC1, cv::Scalar(0));
  cv::Mat& s = *pf->curr_disp;
  // The pixel under a particle wins whenever it holds a value, so 20 is taken although the
  // neighbour matches 16 exactly.
  s.at<double>(24, 32) = 20;  // under particle 0 (disparity 16): taken though a neighbour is closer
  s.at<double>(24, 33) = 16;
  // Particle 1 also has disparity 16, so 15 is off by 1 and 30 by 14.
  s.at<double>(10, 11) = 15;  // two neighbours of particle 1's pixel (10, 10): 15 is the closer
  s.at<double>(9, 9) = 30;
  // Particle 0 at pixel (32, 24), disparity 16; particle 1 at (10, 10); particle
  // 2 over empty structure; particle 3 behind the camera.
  const float z = 2.0f;
  const float x1 = static_cast<float>((10.0 / 64 - 0.5) * z), y1 = static_cast<float>((10.0 / 48 - 0.5) * z * 0.75);
  *pf->particles = {{0, 0, z, 0.1f, 0.2f, 0.3f}, {x1, y1, z, -0.1f, 0, 0}, {0.5f, 0.5f, z, 0, 0, 0},
                    {0, 0, -1, 0, 0, 0},         {0, 0, z, 0, 0, 0},       {0, 0, z, 0, 0, 0}};
  *pf->weights = {0.5, 0.25, 0.1, 0.1, 0, 0};
  pf->active_particles = 4;

  // Frame 0: no snapping.
  auto* none = positions_of(0);
  // The call at frame 0 may overwrite the particles, so they, the weights and the active count are
  // put back before the second call.
  auto* saved = new std::vector<std::vector<float>>(*pf->particles);
  capture([&] { pf->set_particle_positions(none); });
  EXPECT_EQ(pf->active_particles, 0);
  *pf->particles = *saved;
  *pf->weights = {0.5, 0.25, 0.1, 0.1, 0, 0};
  pf->active_particles = 4;
  delete saved;

  // A frame number above 0 is what separates this call from the one before; the particles and the
  // list are the same.
  pf->current_frame = 1;
  const auto c = capture([&] { pf->set_particle_positions(none); });
  free_positions(none);
  EXPECT_NE(c.out.find("clamping 4 particles to new structure"), std::string::npos);
  ASSERT_EQ(pf->active_particles, 2);
  double X, Y, Z;
  // The new position comes from the structure's disparity, not the particle's own: the depth
  // becomes 32 / 20 = 1.6 instead of 2.
  pf->cameras[0].unproject(32, 24, 20, X, Y, Z);
  const auto& a = (*pf->particles)[0];
  EXPECT_NEAR(a[0], X, 1e-5);
  EXPECT_NEAR(a[2], Z, 1e-5);
  // Exact equality is intended, as motion must be carried over and not computed again.
  EXPECT_EQ(std::vector<float>(a.begin() + 3, a.end()), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ((*pf->weights)[0], 0.5);
  // The pixel is (11, 10), where the value was found, not the particle's own (10, 10). Snapping
  // thus moves a particle sideways as well as in depth.
  pf->cameras[0].unproject(11, 10, 15, X, Y, Z);
  const auto& b = (*pf->particles)[1];
  EXPECT_NEAR(b[0], X, 1e-5);
  EXPECT_NEAR(b[1], Y, 1e-5);
  EXPECT_NEAR(b[2], Z, 1e-5);
  EXPECT_EQ((*pf->weights)[1], 0.25);
}

// In a search point x and y are a pixel and z is a disparity. Zero in the map means empty, and
// 1000000 is returned when nothing is found, so callers must test for it before using the result
// as a disparity.
TEST(SfStructure, ClosestDisparitySearch) {
  auto pf = built(2);
  cv::Mat map(48, 64, CV_64FC1, cv::Scalar(0));
  map.at<double>(5, 5) = 7;
  map.at<double>(5, 6) = 9;
  map.at<double>(4, 6) = 8.5;
  struct search_case {
    double x, y, z, want;
  } cases[] = {
      {5, 5, 8.6, 7},           // the pixel itself wins while it holds a value
      {6.2, 4.6, 8.6, 9},       // rounded to (6, 5) holding 9: the closer 8.5 at (6, 4) is not looked at
      {7.4, 4.0, 8.6, 8.5},     // (7, 4) empty: ring, 8.5 closest
      {30, 30, 8, 1000000},     // nothing around
      {5, 5, 0, 1000000},       // no depth: map not read
      {5, 5, -3, 1000000},
      {0, 0, 5, 1000000},       // corner: outside pixels ignored
  };
  for (const search_case& c : cases) {
    zv::Three_d_point p(c.x, c.y, c.z, 0, 0, 0);
    EXPECT_EQ(pf->closest_disp_search(&map, p), c.want) << c.x << "," << c.y << "," << c.z;
  }
}

// Depth frames through a depth camera twice as wide in view as camera 0 (fx
// 0.5): a depth-2 point at the middle lands on camera 0's middle pixel with
// disparity 16; one at the corner lies outside camera 0 and writes nothing.
TEST(SfStructure, DepthFramesThroughTheDepthCamera) {
  sf_test::temp_dir dir;
  const std::string depth_file = dir.file("dep_param.txt", "bumblebee_params=0.5|0.5|0.5|0.6666666666666666|64|48|0.5\n");
  auto pf = built(10, 1, {{"depth_camera_config", depth_file}});
  cv::Mat depth(48, 64, CV_64FC1, cv::Scalar(0));
  // This pixel is the principal point of both cameras, so the point lies straight ahead at x = y =
  // 0 and has disparity 32 / 2 = 16.
  depth.at<double>(24, 32) = 2;
  // The corner gives x = (0 - 0.5) / 0.5 * 2 = -2 and y = -0.5 / 0.6667 * 2 = -1.5. Camera 0 would
  // see it at column 32 - 64 = -32. It still becomes a position, the first one because the frame
  // is read by rows.
  depth.at<double>(0, 0) = 2;
  depth.at<double>(1, 1) = -3;  // no measurement
  const auto c = capture([&] { pf->load_kinect_positions(depth); });
  EXPECT_EQ(c.err.find("WARNING"), std::string::npos);
  ASSERT_NE(pf->depth_camera, nullptr);
  const auto pos = distinct_positions(*pf);
  ASSERT_EQ(pos.size(), 2u);
  expect_point(pos[0], -2, -1.5, 2);
  expect_point(pos[1], 0, 0, 2);
  ASSERT_NE(pf->curr_disp, nullptr);
  EXPECT_NEAR(pf->curr_disp->at<double>(24, 32), 16.0, 1e-9);
  // A zero here shows that a point outside the view is left out and not clamped to the nearest
  // edge pixel.
  EXPECT_EQ(pf->curr_disp->at<double>(0, 0), 0.0);
  EXPECT_EQ(cv::countNonZero(*pf->curr_disp), 1);
  EXPECT_NE(c.out.find("x range for loaded points = -2 to 0\ny range for loaded points = -1.5 to 0\n"),
            std::string::npos)
      << c.out;

  // Only the appearance camera may be configured.
  auto two = built(4, 2);
  EXPECT_EQ(details(raised([&] { two->load_kinect_positions(depth); })),
            "Particle_filter_hacked::load_kinect_positions() : 2 cameras were specified in config file. But when using "
            "the kinect only 1 should be specified (the app camera). The depth camera will be read from "
            "videos/scene_flow/Kinect/dep_param.txt.");
  // The default parameter file is announced.
  auto plain = built(4, 1);
  // No depth_camera_config is given, so the fallback must be named on standard error. capture
  // passes exceptions on, so the call also has to return normally for the test to succeed.
  const auto d = capture([&] { plain->load_kinect_positions(depth); });
  EXPECT_NE(d.err.find("WARNING: Using default (kinect_ depth camera from videos/scene_flow/Kinect/dep_param.txt it "
                       "must not be set in the config file\n"),
            std::string::npos);
}

}  // namespace
