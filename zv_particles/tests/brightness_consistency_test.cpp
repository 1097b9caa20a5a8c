/*
 * Pins down three scorers that rate how evenly bright a tracked particle looks over several
 * cameras and frames: one returns 1 / (spread + 1), its inverse the root-mean-square spread
 * itself, the linear one the mean absolute deviation. Images lie in slots, camera by camera and
 * frame by frame within a camera, and a table gives a particle one projection per slot. The inputs
 * travel on a stack of untyped pointers; handle_inputs takes them off and read_colours samples
 * them. Sampled colours may be published in the global zv::g_particle_colours, so the tests that
 * size it also clear it.
 */
#include "zv_particles/ff_linear_bc.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_particles/fitness_function_brightness_consistency_inverse.h"

#include "camera_fitness_support.h"
#include "particle_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

using zv::ff_linear_bc;
using zv::fitness_function_brightness_consistency;
using zv::fitness_function_brightness_consistency_inverse;
using namespace zv_test;

namespace {

// The last pixel is (15, 11). Projections, expected colours and error texts below are worked out
// for this size, so changing it means changing them too.
constexpr int W = 16, H = 12;

// Two cameras, two slots: camera 0 sees a then b, camera 1 sees c then d.
stack_inputs four_grey(double a, double b, double c, double d, projection p = {5, 5}) {
  // The order of the images is the slot order: a is slot 0, b slot 1, c slot 2, d slot 3. The
  // table holds one particle, projected to p in each of them.
  return stack_inputs({flat(W, H, a), flat(W, H, b), flat(W, H, c), flat(W, H, d)}, same_everywhere(4, p));
}

// One configuration read by three classes, so that a test can put the same inputs through each and
// compare fitness, root-mean-square spread and mean deviation.
struct three_scorers {
  // Declared before the scorers because members are built in this order and destroyed in reverse:
  // the scorers are initialised from *cfg, and it outlives them.
  std::unique_ptr<zv::configuration> cfg;
  fitness_function_brightness_consistency base;
  fitness_function_brightness_consistency_inverse twin;
  ff_linear_bc linear;
  explicit three_scorers(std::unique_ptr<zv::configuration> c = camera_config(W, H))
      : cfg(std::move(c)), base(*cfg, 0), twin(*cfg, 0), linear(*cfg, 0) {}
};

}  // namespace

// In the first row the mean is 105 and every sample is 5 away, so the root mean square and the
// mean deviation are both 5 and the fitness is 1 / (5 + 1). Equal samples give cost 0 and fitness
// 1. Only uneven deviations, as in the third row, tell the squared cost from the linear one.
TEST(BrightnessConsistency, SpreadGivesFitnessCostAndMeanDeviation) {
  struct row {
    double a, b, c, d, base, twin, linear;
  } rows[] = {
      {100, 110, 100, 110, 1.0 / 6.0, 5.0, 5.0},
      {90, 90, 90, 90, 1.0, 0.0, 0.0},
      // Mean 107.5; deviations 7.5, 2.5, 12.5, 7.5: rms sqrt(68.75), mean 7.5.
      {100, 110, 120, 100, 1.0 / (std::sqrt(68.75) + 1.0), std::sqrt(68.75), 7.5},
  };
  three_scorers s;
  for (const row& r : rows) {
    stack_inputs in = four_grey(r.a, r.b, r.c, r.d);
    EXPECT_DOUBLE_EQ(in.score(s.base), r.base) << r.c;
    EXPECT_DOUBLE_EQ(in.score(s.twin), r.twin) << r.c;
    EXPECT_DOUBLE_EQ(in.score(s.linear), r.linear) << r.c;
  }
}

TEST(BrightnessConsistency, InitReadsCamerasFlagsAndDecay) {
  auto cfg = camera_config(W, H, 3,
                           {{"sf_forward_and_back", "true"},
                            {"sf_interpolate_pixels", "true"},
                            {"sf_exponential_cost", "false"},
                            {"brightness_constancy_likelihood_decay", "-2.5"}});
  fitness_function_brightness_consistency f(*cfg, 0);
  ASSERT_EQ(f.cameras.size(), 3u);
  EXPECT_EQ(f.cameras[2]->width, W);
  // sf_forward_and_back raises this from the 2 that the scorer built without init shows further
  // down.
  EXPECT_EQ(f.frames_per_cam, 3);
  EXPECT_TRUE(f.interpolate_pixels);
  EXPECT_FALSE(f.exponential_cost);
  EXPECT_TRUE(f.two_stage);
  EXPECT_DOUBLE_EQ(f.likelihood_decay, -2.5);
  EXPECT_EQ(f.stage, -1);
  // A second init builds the list anew instead of appending to it.
  f.init(*cfg, 0);
  EXPECT_EQ(f.cameras.size(), 3u);

  fitness_function_brightness_consistency_inverse twin;
  EXPECT_TRUE(twin.cameras.empty());
  EXPECT_EQ(twin.frames_per_cam, 2);
}

TEST(BrightnessConsistency, InitWithoutCamerasRaisesAndOtherDimensionsOnlyWarn) {
  zv::configuration empty;
  std::string text;
  capture([&] { text = raised_text([&] { fitness_function_brightness_consistency f(empty, 0); }); });
  // rfind from position 0 can match only at the start, so this checks a prefix. The opening
  // bracket after the name keeps the longer name of the inverse class from matching.
  EXPECT_EQ(text.rfind("zv_particles/fitness_function_brightness_consistency(", 0), 0u) << text;
  EXPECT_NE(text.find("virtual void zv::fitness_function_brightness_consistency::init(zv::configuration&, int)\n"
                      "Details: No camera parameters in config file\n"),
            std::string::npos)
      << text;
  std::string twin;
  capture([&] { twin = raised_text([&] { fitness_function_brightness_consistency_inverse f(empty, 0); }); });
  EXPECT_EQ(twin.rfind("zv_particles/fitness_function_brightness_consistency_inverse(", 0), 0u) << twin;

  auto cfg = camera_config(W, H);
  // For type 2 the reported count is 0; for type 1 it comes from object_hypothesis_dimensions, set
  // to 4 below. Neither is 6, which costs a line on standard error but no exception, so the
  // constructors complete.
  printed c = capture([&] { fitness_function_brightness_consistency f(*cfg, 2); });
  EXPECT_EQ(c.err,
            "fitness_function_brightness_consistency::init() : number of hypothesis dimensions specified as 0 but "
            "this fitness function was only designed for 6.\n");
  cfg->set_param("object_hypothesis_dimensions", "4");
  c = capture([&] { fitness_function_brightness_consistency_inverse f(*cfg, 1); });
  EXPECT_EQ(c.err,
            "fitness_function_brightness_consistency_inverse::init() : number of hypothesis dimensions specified "
            "as 4 but this fitness function was only designed for 6.\n");
}

// Which rows each stage and flag reads, seen through the published colours:
// image r is filled with 10 r, unread rows publish -1.
TEST(BrightnessConsistency, StageAndForwardFlagsSelectTheSlots) {
  // Slots run camera by camera. With two frames, stage 0 reads frame 0 of both cameras, slots 0
  // and 2. With sf_forward_est there are three frames and camera 1 starts at slot 3: stage 1 then
  // reads frames 0 and 2, slots 0, 2, 3 and 5, and skips the middle one.
  struct row {
    int stage;
    const char* flag;
    std::vector<int> read;
  } rows[] = {
      {-1, nullptr, {0, 1, 2, 3}},
      {0, nullptr, {0, 2}},
      {1, "sf_forward_and_back", {0, 1, 2, 3, 4, 5}},
      {1, "sf_forward_est", {0, 2, 3, 5}},
      {0, "sf_forward_est", {0, 3}},
  };
  for (const row& r : rows) {
    std::vector<std::pair<std::string, std::string>> extra = {{"sf_favour_skin_colour", "true"}};
    if (r.flag) extra.push_back({r.flag, "true"});
    auto cfg = camera_config(W, H, 2, extra);
    fitness_function_brightness_consistency f(*cfg, 0);
    f.stage = r.stage;
    const int n = 2 * f.frames_per_cam;
    std::vector<cv::Mat> images;
    for (int i = 0; i < n; ++i) images.push_back(flat(W, H, 10 * i, CV_8UC3));
    stack_inputs in(images, same_everywhere(n, {3, 4}));
    // Fresh points for each row: a score publishes only into points the caller has sized, and
    // colours left by the previous row would pass for reads.
    zv::g_particle_colours.assign(1, std::vector<zv::Three_d_point>(n));
    // The value itself is of little interest; the call is made for the colours it publishes.
    EXPECT_GE(in.score(f), 0.0);
    std::vector<int> read;
    for (int i = 0; i < n; ++i) {
      const zv::Three_d_point& p = zv::g_particle_colours[0][i];
      // Slot 0 publishes a real colour of 0, so an unread slot has to be told by -1 and not by 0.
      if (p.x != -1.0) {
        read.push_back(i);
        EXPECT_EQ(p.x, 10.0 * i);
        EXPECT_EQ(p.z, 10.0 * i);
      } else {
        EXPECT_EQ(p.y, -1.0);
      }
    }
    EXPECT_EQ(read, r.read) << r.stage << " " << (r.flag ? r.flag : "");
  }
  zv::g_particle_colours.clear();
}

TEST(BrightnessConsistency, NotSeenScoresZeroAndZeroesThePublishedColours) {
  auto cfg = camera_config(W, H, 2, {{"sf_favour_skin_colour", "true"}});
  three_scorers s(std::move(cfg));
  std::vector<cv::Mat> images = {flat(W, H, 100, CV_8UC3), flat(W, H, 110, CV_8UC3), flat(W, H, 100, CV_8UC3),
                                 flat(W, H, 130, CV_8UC3)};
  projection_table table = same_everywhere(4, {5, 5});
  table[0][2] = {-1, 7};  // camera 1 does not see the scored frame
  stack_inputs in(images, table);
  // Starting from 9 shows that the zeroes checked below are written by the scorer and are not left
  // over from construction.
  zv::g_particle_colours.assign(1, std::vector<zv::Three_d_point>(4, zv::Three_d_point(9, 9, 9, 0, 0, 0)));
  // One unseen slot is enough for fitness 0, although the other three could be sampled. The twin
  // returns 0 too, the value it also gives for equal samples.
  EXPECT_EQ(in.score(s.base), 0.0);
  for (const auto& p : zv::g_particle_colours[0]) EXPECT_EQ(p.x + p.y + p.z, 0.0);
  EXPECT_EQ(in.score(s.twin), 0.0);
  // The linear cost uses what was sampled: 100, 110, 130 about 340/3.
  const double mean = 340.0 / 3.0;
  EXPECT_DOUBLE_EQ(in.score(s.linear),
                   (std::fabs(100 - mean) + std::fabs(110 - mean) + std::fabs(130 - mean)) / 3.0);

  // Under stage 0 the previous frame does not count.
  table = same_everywhere(4, {5, 5});
  // Frame 1 is hidden in both cameras, while frame 0 reads 100 in each. Stage 0 therefore finds no
  // spread and gives 1; stage 1 needs frame 1 as well and gives 0.
  table[0][1] = table[0][3] = {-1, 0};
  stack_inputs still(images, table);
  s.base.stage = 0;
  EXPECT_DOUBLE_EQ(still.score(s.base), 1.0);
  s.base.stage = 1;
  EXPECT_EQ(still.score(s.base), 0.0);
  zv::g_particle_colours.clear();
}

TEST(BrightnessConsistency, PublishedColoursAreWrittenOnlyWhereTheCallerSizedThem) {
  auto cfg = camera_config(W, H, 2, {{"sf_favour_skin_colour", "true"}});
  fitness_function_brightness_consistency f(*cfg, 0);
  fitness_function_brightness_consistency_inverse twin(*cfg, 0);
  std::vector<cv::Mat> images;
  for (int i = 0; i < 4; ++i) {
    cv::Mat m(H, W, CV_8UC3, cv::Scalar(10 + i, 20 + i, 30 + i));
    images.push_back(m);
  }
  stack_inputs in(images, same_everywhere(4, {2, 2}, 3));
  // Particle 0 has no entry, particle 1 two points of four, particle 2 all.
  zv::g_particle_colours.assign(1, {});
  EXPECT_GT(in.score(f, 0), 0.0);
  zv::g_particle_colours.assign(3, std::vector<zv::Three_d_point>(4));
  // Two points for four slots: the scorer fills what fits and must not grow the entry, which the
  // size check below confirms.
  zv::g_particle_colours[1].resize(2);
  EXPECT_GT(in.score(twin, 1), 0.0);
  ASSERT_EQ(zv::g_particle_colours[1].size(), 2u);
  // x, y and z take channels 0, 1 and 2, so y of image 1 is 20 + 1.
  EXPECT_EQ(zv::g_particle_colours[1][1].y, 21.0);
  EXPECT_GT(in.score(f, 2), 0.0);
  EXPECT_EQ(zv::g_particle_colours[2][3].x, 13.0);
  EXPECT_EQ(zv::g_particle_colours[2][3].z, 33.0);
  EXPECT_EQ(zv::g_particle_colours[0][0].x, 0.0);  // not scored since sized

  // Grey images and the linear cost never publish.
  zv::g_particle_colours.assign(1, std::vector<zv::Three_d_point>(4));
  ff_linear_bc linear(*cfg, 0);
  EXPECT_GT(in.score(linear, 0), 0.0);
  // Scored by f, whose flag is on, so here it is the single channel that keeps the colours from
  // being published.
  stack_inputs grey = four_grey(1, 2, 3, 4);
  EXPECT_GT(grey.score(f), 0.0);
  for (const auto& p : zv::g_particle_colours[0]) EXPECT_EQ(p.x, 0.0);
  zv::g_particle_colours.clear();
}

TEST(BrightnessConsistency, MarkerOutsideAndTheLastPixelInside) {
  three_scorers s;
  // Nearest pixel of (15, 11) is the last column and row; 15.4 rounds to 15.
  auto ramp = [](int x, int y) { return 10 * x + y; };
  std::vector<cv::Mat> images(4, painted(W, H, ramp));
  // 14.6 rounds to column 15 and 10.5 to row 11, so both positions read the same pixel, 10 x 15 +
  // 11 = 161.
  for (projection p : {projection{15, 11}, projection{14.6, 10.5}}) {
    stack_inputs in(images, same_everywhere(4, p));
    EXPECT_DOUBLE_EQ(in.score(s.base), 1.0);
    zv::matrix<double> colours;
    colours.set_size(4, 1);
    std::vector<void*> stack = in.copy(0);
    std::vector<cv::Mat>* imgs = nullptr;
    // Has to run before read_colours, which is given only the images and the slot: the projections
    // and the particle index come off the stack here. It consumes the stack, hence the copy.
    s.base.handle_inputs(&stack, imgs);
    // Camera 1, frame 1 fills row 1 x 2 + 1 = 3.
    EXPECT_EQ(s.base.read_colours(colours, imgs, 1, 1), 1);
    EXPECT_EQ(colours[3][0], 161.0);
    EXPECT_EQ(colours[0][0], 0.0);  // other rows untouched
  }
  // Interpolated, just inside the last column blends nothing beyond it.
  s.base.interpolate_pixels = true;
  zv::matrix<double> colours;
  colours.set_size(4, 1);
  stack_inputs in(images, same_everywhere(4, {14.5, 3}));
  std::vector<void*> stack = in.copy(0);
  std::vector<cv::Mat>* imgs = nullptr;
  s.base.handle_inputs(&stack, imgs);
  s.base.read_colours(colours, imgs, 0, 0);
  // Halfway between columns 14 and 15 of row 3: (143 + 153) / 2 = 148.
  EXPECT_DOUBLE_EQ(colours[0][0], 148.0);

  // Past the last column: refused with the position, scale and bounds.
  const projection outside[] = {{15.0001, 3}, {3, -0.01}, {-1.5, 3}};
  // One text per entry of outside. Being 0.0001 past column 15 or 0.01 above row 0 is already
  // refused, so positions are not rounded or clamped back first; -1.5 is refused because only
  // exactly -1 is the marker.
  const char* expected[] = {
      "fitness_function_brightness_consistency::read_colours() : particle 0 projected to 15.0001,3 which was "
      "scaled by 1,1 to 15.0001,3 which was out of image bounds 16,12",
      "fitness_function_brightness_consistency::read_colours() : particle 0 projected to 3,-0.01 which was scaled "
      "by 1,1 to 3,-0.01 which was out of image bounds 16,12",
      "fitness_function_brightness_consistency::read_colours() : particle 0 projected to -1.5,3 which was scaled "
      "by 1,1 to -1.5,3 which was out of image bounds 16,12",
  };
  for (int i = 0; i < 3; ++i) {
    stack_inputs bad(images, same_everywhere(4, outside[i]));
    const std::string text = raised_text([&] { bad.score(s.base); });
    EXPECT_EQ(details_of(text), expected[i]);
    EXPECT_NE(text.find("int zv::fitness_function_brightness_consistency::read_colours(zv::matrix<double>&, "
                        "std::vector<cv::Mat>*, unsigned int, int)"),
              std::string::npos);
    const std::string twin = raised_text([&] { bad.score(s.twin); });
    EXPECT_EQ(details_of(twin).rfind("fitness_function_brightness_consistency_inverse::read_colours() : particle 0", 0),
              0u)
        << twin;
  }
  // Exactly -1 in x marks the particle not visible there.
  stack_inputs marked(images, same_everywhere(4, {-1, 400}));
  // y is 400, far below the image, yet nothing is raised: the marker in x is recognised before the
  // bounds matter.
  EXPECT_EQ(marked.score(s.base), 0.0);
  EXPECT_EQ(marked.score(s.linear), 0.0);  // nothing sampled: no 0/0
}

TEST(BrightnessConsistency, ScaleFactorsWithinTolerancePassXBeforeY) {
  // Camera 251 x 201 pixels: image 0 at full size has factor 1.
  auto cfg = camera_config(251, 201);
  fitness_function_brightness_consistency f(*cfg, 0);
  auto images_with = [](cv::Size last) {
    return std::vector<cv::Mat>{flat(251, 201, 5), flat(251, 201, 5), flat(251, 201, 5),
                                flat(last.width, last.height, 5)};
  };
  // A factor is (image size - 1) / (camera size - 1): 252 columns give 251/250 = 1.004 and 202
  // rows 201/200 = 1.005, both close enough to the 1 of image 0.
  stack_inputs near(images_with({252, 202}), same_everywhere(4, {100, 100}));  // 1.004
  EXPECT_DOUBLE_EQ(near.score(f), 1.0);
  EXPECT_DOUBLE_EQ(f.x_scales[3], 251.0 / 250.0);
  EXPECT_DOUBLE_EQ(f.y_scales[3], 201.0 / 200.0);

  // The rows are off as well, 202/200 = 1.01, but the error names x, because x is compared first
  // and ends the check.
  stack_inputs both(images_with({253, 203}), same_everywhere(4, {100, 100}));  // 1.008 in x and y
  EXPECT_EQ(details_of(raised_text([&] { both.score(f); })),
            "fitness_function_brightness_consistency::handle_inputs() : x scaling factor of base image=(251-1)/"
            "(251-1)=1 but image 3 scale factor=(253-1)/(251-1)=1.008");
  // The width agrees again, so the y comparison is reached.
  stack_inputs rows(images_with({251, 203}), same_everywhere(4, {100, 100}));
  EXPECT_EQ(details_of(raised_text([&] { rows.score(f); })),
            "fitness_function_brightness_consistency::handle_inputs() : y scaling factor of base image=(201-1)/"
            "(201-1)=1 but image 3 scale factor=(203-1)/(201-1)=1.01");

  // Half-size images: camera positions are scaled onto them.
  auto small = camera_config(31, 23);
  fitness_function_brightness_consistency g(*small, 0);
  auto ramp = [](int x, int y) { return x + 20 * y; };
  std::vector<cv::Mat> half(4, painted(16, 12, ramp));
  zv::matrix<double> colours;
  colours.set_size(4, 1);
  stack_inputs in(half, same_everywhere(4, {10, 6}));
  std::vector<void*> stack = in.copy(0);
  std::vector<cv::Mat>* imgs = nullptr;
  g.handle_inputs(&stack, imgs);
  // 16 columns under a camera 31 wide give 15/30, and 12 rows under 23 give 11/22. Position (10,
  // 6) thus lands on pixel (5, 3), where the ramp holds 5 + 60 = 65.
  EXPECT_DOUBLE_EQ(g.x_scales[0], 0.5);
  g.read_colours(colours, imgs, 0, 0);
  EXPECT_EQ(colours[0][0], 5 + 20 * 3);
}

TEST(BrightnessConsistency, StackFaultsNameTheirClassAndLeaveTheStackAsStated) {
  fitness_function_brightness_consistency base(*camera_config(W, H), 0);
  fitness_function_brightness_consistency_inverse twin(*camera_config(W, H), 0);
  auto ff = camera_config(W, H, 2, {{"sf_forward_and_back", "true"}});
  fitness_function_brightness_consistency three(*ff, 0);

  std::vector<cv::Mat> four(4, flat(W, H, 1)), three_images(3, flat(W, H, 1));
  projection_table ok = same_everywhere(4, {1, 1}), empty, short_first = same_everywhere(3, {1, 1});
  int index = 0;
  // Entries come off the back: images, then index, then projections, each checked before the next
  // is taken. Counting the extra one in front there are four, so a bad image vector leaves 3, a
  // null index 2 and faulty projections 1. The first row is too short and is refused before
  // anything is taken, so its 2 remain.
  struct row {
    std::vector<void*> stack;
    fitness_function_brightness_consistency* f;
    std::size_t left;  // entries left, counting the one in front of ours
    std::string details;
  } rows[] = {
      {{&four}, &base, 2,
       "handle_inputs() : The argument stack holds 2 entries, but the projections, the particle index and the "
       "images (3 entries) are needed"},
      {{&ok, &index, nullptr}, &base, 3, "handle_inputs() : Passed image vector was null"},
      {{&ok, &index, &three_images}, &base, 3,
       "handle_inputs() : There are 2 cameras, with 2 images expected per cam. But images->size()=3 (should be "
       "twice cams)"},
      {{&ok, &index, &four}, &three, 3,
       "handle_inputs() : There are 2 cameras, with 3 images expected per cam. But images->size()=4 (should be "
       "twice cams)"},
      {{&ok, nullptr, &four}, &base, 2, "handle_inputs() : Passed particle index was null"},
      {{nullptr, &index, &four}, &base, 1, "handle_inputs() : vector of particle projections is NULL."},
      {{&empty, &index, &four}, &base, 1,
       "handle_inputs() : vector of particle projections ihas 0 size (no particles on it)."},
      {{&short_first, &index, &four}, &base, 1,
       "handle_inputs() : The first particle on the vector of particle projections has 3 entries, but there are 4 "
       "images."},
  };
  for (row& r : rows) {
    std::vector<void*> front = r.stack;
    front.insert(front.begin(), &index);  // an entry before ours stays
    // A call shortens the stack it is given, so front stays whole and each scorer gets its own
    // copy.
    std::vector<void*> s = front;
    const std::string text = raised_text([&] { r.f->estimate_fitness(&s, nullptr, 0); });
    EXPECT_EQ(details_of(text), "fitness_function_brightness_consistency::" + r.details);
    EXPECT_NE(text.find("void zv::fitness_function_brightness_consistency::handle_inputs(void*, "
                        "std::vector<cv::Mat>*&)\n"),
              std::string::npos);
    EXPECT_EQ(s.size(), r.left) << r.details;
    s = front;
    const std::string t = raised_text([&] { twin.estimate_fitness(&s, nullptr, 0); });
    // The twin expects two frames per camera, and the four images of the three-frame row suit it,
    // so only the rows written for base can be compared.
    if (r.f == &base) {
      EXPECT_EQ(details_of(t), "fitness_function_brightness_consistency_inverse::" + r.details);
      EXPECT_EQ(t.rfind("zv_particles/fitness_function_brightness_consistency_inverse(", 0), 0u);
      EXPECT_NE(t.find("void zv::fitness_function_brightness_consistency_inverse::handle_inputs(void*, "
                       "std::vector<cv::Mat>*&)\n"),
                std::string::npos);
    }
  }
  EXPECT_NE(raised_text([&] { base.estimate_fitness(nullptr, nullptr, 0); }).find("Passed argument stack was null"),
            std::string::npos);
  fitness_function_brightness_consistency bare;
  std::vector<void*> s = {&ok, &index, &four};
  EXPECT_NE(raised_text([&] { bare.estimate_fitness(&s, nullptr, 0); }).find("init has not been called"),
            std::string::npos);
}

TEST(BrightnessConsistency, ShortTablesAndWiderImagesAreRefused) {
  three_scorers s;
  // Particle 1 has fewer projections than images: only particle 0 is checked
  // on entry, the read itself refuses.
  projection_table table = same_everywhere(4, {2, 2}, 2);
  table[1].resize(2);
  stack_inputs in({flat(W, H, 1), flat(W, H, 2), flat(W, H, 3), flat(W, H, 4)}, table);
  EXPECT_THROW(in.score(s.base, 1), std::out_of_range);
  EXPECT_THROW(in.score(s.twin, 1), std::out_of_range);
  // The table has two particles, so index 2 lies past its end.
  EXPECT_THROW(in.score(s.base, 2), std::out_of_range);

  // An occlusion row shorter than the image count.
  std::vector<std::vector<double>> occ = {{1.0}};
  s.base.store_occlusions(&occ);
  EXPECT_THROW(in.score(s.base, 0), std::out_of_range);
  // Takes the short row out again, so that the next score meets the channel count and not the
  // missing weights.
  s.base.store_occlusions(nullptr);

  // A three-channel image after a grey image 0.
  stack_inputs wide({flat(W, H, 1), flat(W, H, 2), flat(W, H, 3, CV_8UC3), flat(W, H, 4)}, same_everywhere(4, {2, 2}));
  EXPECT_EQ(details_of(raised_text([&] { wide.score(s.base); })),
            "fitness_function_brightness_consistency::read_colours() : image 2 has 3 channels, but the colour "
            "matrix holds 1 (the channel count of image 0)");
  EXPECT_FALSE(raised_text([&] { wide.score(s.twin); }).empty());
}

TEST(BrightnessConsistency, OcclusionWeights) {
  three_scorers s;
  stack_inputs in = four_grey(100, 110, 100, 110);
  // One weight per image (camera x 2 + frame).
  std::vector<std::vector<double>> zeros = {{0.0, 0.0, 0.0, 0.0}}, ones = {{1.0, 1.0, 1.0, 1.0}},
                                   half = {{1.0, 1.0, 0.0, 0.0}};
  for (auto* f : {&s.base}) f->store_occlusions(&zeros);
  s.twin.store_occlusions(&zeros);
  s.linear.store_occlusions(&zeros);
  // With every weight 0 nothing is left to compare: the costs are 0 and the fitness is 1, as for
  // equal samples.
  EXPECT_EQ(in.score(s.base), 1.0);
  EXPECT_EQ(in.score(s.twin), 0.0);
  EXPECT_EQ(in.score(s.linear), 0.0);  // 0/0 is 0, not NaN
  // All 1: the mean square is divided once more by the sum of squared weights (4).
  s.base.store_occlusions(&ones);
  s.twin.store_occlusions(&ones);
  s.linear.store_occlusions(&ones);
  // The squares add up to 4 x 25 = 100; over the weight sum that is 25, over 4 once more 6.25, and
  // its root is 2.5. The linear cost is divided by the weight sum only once: 20 / 4 = 5.
  EXPECT_DOUBLE_EQ(in.score(s.base), 1.0 / 3.5);
  EXPECT_DOUBLE_EQ(in.score(s.twin), 2.5);
  EXPECT_DOUBLE_EQ(in.score(s.linear), 5.0);
  // Camera 1 weighted out: the deviations of camera 0 about the unweighted means.
  s.twin.store_occlusions(&half);
  // The mean stays 105 over all four images, but only the 25 + 25 of camera 0 are counted.
  EXPECT_DOUBLE_EQ(in.score(s.twin), std::sqrt(50.0 / 2.0 / 2.0));

  // Each image takes the weight of its own slot. Images 100, 110, 120, 100
  // (mean 107.5) deviate by 7.5, 2.5, 12.5 and 7.5, so every pair of slots
  // gives its own spread: by slot 0 and 2 the squares sum to 212.5, by slot 1
  // and 3 to 62.5.
  stack_inputs uneven = four_grey(100, 110, 120, 100);
  struct occlusion_row {
    std::vector<double> weights;
    double square_sum, deviation_sum;
  } rows[] = {{{1.0, 0.0, 1.0, 0.0}, 212.5, 20.0}, {{0.0, 1.0, 0.0, 1.0}, 62.5, 10.0}};
  // These weights catch a mix-up of camera and frame. Exchanging slots 1 and 2 would turn 1, 0, 1,
  // 0 into 1, 1, 0, 0, whose squares sum to 56.25 + 6.25 = 62.5 instead of 212.5.
  for (const occlusion_row& r : rows) {
    std::vector<std::vector<double>> table = {r.weights};
    s.base.store_occlusions(&table);
    s.twin.store_occlusions(&table);
    s.linear.store_occlusions(&table);
    // Two weights of 1: the mean square over 2, divided once more by 2.
    const double spread = std::sqrt(r.square_sum / 2.0 / 2.0);
    EXPECT_DOUBLE_EQ(uneven.score(s.twin), spread) << r.square_sum;
    EXPECT_DOUBLE_EQ(uneven.score(s.base), 1.0 / (spread + 1.0)) << r.square_sum;
    EXPECT_DOUBLE_EQ(uneven.score(s.linear), r.deviation_sum / 2.0) << r.square_sum;
  }
}

TEST(BrightnessConsistency, AveragesAreEntryRowComponentChannel) {
  auto cfg = camera_config(W, H);
  three_scorers s(std::move(cfg));
  // Row r, channel c holds 50 + 10 r + c; the table removes exactly that.
  std::vector<cv::Mat> images;
  std::vector<zv::Three_d_point> table(4);
  for (int r = 0; r < 4; ++r) {
    images.push_back(cv::Mat(H, W, CV_8UC3, cv::Scalar(50 + 10 * r, 51 + 10 * r, 52 + 10 * r)));
    for (int c = 0; c < 3; ++c) table[r][c] = 50 + 10 * r + c;
  }
  stack_inputs in(images, same_everywhere(4, {4, 4}));
  // Before the table is stored, channel 0 reads 50, 60, 70 and 80: mean 65, root mean square
  // sqrt(125), about 11.2, hence a fitness near 1/12.2 = 0.08. The other channels are only shifted
  // by 1 and 2.
  EXPECT_LT(in.score(s.base), 0.1);
  s.base.store_averages(&table);
  s.twin.store_averages(&table);
  s.linear.store_averages(&table);
  EXPECT_DOUBLE_EQ(in.score(s.base), 1.0);
  EXPECT_DOUBLE_EQ(in.score(s.twin), 0.0);
  EXPECT_DOUBLE_EQ(in.score(s.linear), 0.0);
  // The arguments are value, row and channel: the table holds 50 + 10 + 2 = 62 for row 1, channel
  // 2.
  EXPECT_DOUBLE_EQ(s.base.normalise_val(70.0, 1, 2), 70.0 - 62.0);
  std::vector<zv::Three_d_point> short_table(3);
  s.base.store_averages(&short_table);
  // Four rows are read, but a table of three has no entry for row 3.
  EXPECT_THROW(in.score(s.base), std::out_of_range);
}

TEST(BrightnessConsistency, CopiedStackScoresTheNamedParticleAndKeepsTheOriginal) {
  three_scorers s;
  projection_table table = {std::vector<projection>(4, {2, 2}), std::vector<projection>(4, {12, 2})};
  // Column 12 differs between the frames, column 2 does not.
  auto frame0 = [](int, int) { return 100; };
  auto frame1 = [](int x, int) { return x > 8 ? 120 : 100; };
  stack_inputs in({painted(W, H, frame0), painted(W, H, frame1), painted(W, H, frame0), painted(W, H, frame1)},
                  table);
  // Particle 0 sits on column 2 and reads 100 in every image. Particle 1 sits on column 12 and
  // reads 100, 120, 100, 120, each 10 away from the mean of 110.
  EXPECT_DOUBLE_EQ(in.score(s.base, 0), 1.0);
  EXPECT_DOUBLE_EQ(in.score(s.twin, 1), 10.0);
  EXPECT_EQ(s.twin.particle_index, 1);
  // score passes the scorer a copy of the stack, so the original keeps its three entries for the
  // next call.
  EXPECT_EQ(in.stack.size(), 3u);
  // Entries in front of the three are left for the next scorer.
  std::vector<void*> two = {&in.projections, &in.index, &in.images, &in.projections, &in.index, &in.images};
  // The stack holds the address of index and not its value, so this change reaches both scorers
  // below and they rate particle 1.
  in.index = 1;
  EXPECT_DOUBLE_EQ(s.base.estimate_fitness(&two, nullptr, 0), 1.0 / 11.0);
  EXPECT_EQ(two.size(), 3u);
  EXPECT_DOUBLE_EQ(s.linear.estimate_fitness(&two, nullptr, 0), 10.0);
  EXPECT_TRUE(two.empty());
}

TEST(BrightnessConsistency, InterpolatedAndNearestSampling) {
  auto cfg = camera_config(W, H, 2, {{"sf_interpolate_pixels", "true"}});
  fitness_function_brightness_consistency_inverse interp(*cfg, 0);
  fitness_function_brightness_consistency_inverse nearest(*camera_config(W, H), 0);
  auto ramp = [](int x, int) { return 10.0 * x; };
  auto flat100 = [](int, int) { return 100.0; };
  // 10.4: nearest reads 100 (no spread); interpolated 104 against 100.
  stack_inputs in({painted(W, H, ramp, CV_32FC1), painted(W, H, flat100, CV_32FC1), painted(W, H, ramp, CV_32FC1),
                   painted(W, H, flat100, CV_32FC1)},
                  same_everywhere(4, {10.4, 3}));
  EXPECT_DOUBLE_EQ(in.score(nearest), 0.0);
  // The samples 104, 100, 104, 100 lie 2 away from their mean of 102. A tolerance is needed
  // because 10.4 has no exact binary form.
  EXPECT_NEAR(in.score(interp), 2.0, 1e-9);
}

namespace {

// Scores of a fixed, seeded set of particles on textured images, summed in
// particle order per scorer: the sums pin the exact values of today's sampling
// and arithmetic, so a faster path that changes any bit shows here.
struct pinned_case {
  const char* name;
  int type;
  int stage;
  std::vector<std::pair<std::string, std::string>> keys;
  int camera_scale;  // camera pixels per image pixel
  bool occlusions;
  // Hexadecimal floating-point literals state the expected bits exactly, with no decimal rounding
  // in between.
  double base_sum, twin_sum, linear_sum;
};

// Returns the sums for base, twin and linear, in that order, over 200 particles whose images,
// projections and weights follow from the case and a fixed seed alone.
std::vector<double> scored_sums(const pinned_case& c) {
  constexpr int w = 40, h = 30, particles = 200;
  // Sized so that the image-to-camera factor is exactly 1 / camera_scale: at 2 the camera is 79 x
  // 59, and 39/78 and 29/58 are both 0.5.
  const int cw = (w - 1) * c.camera_scale + 1, ch = (h - 1) * c.camera_scale + 1;
  three_scorers s(camera_config(cw, ch, 2, c.keys));
  const int fpc = s.base.frames_per_cam;
  std::vector<cv::Mat> images;
  // r shifts the pattern, so the slots differ. For up to six images the values stay between 60 -
  // 50 = 10 and 60 + 50 + 35 = 145, which fits 8-bit pixels.
  for (int r = 0; r < 2 * fpc; ++r)
    images.push_back(painted(
        w, h, [r](int x, int y) { return 60 + 50 * std::sin(0.3 * x + r) * std::cos(0.2 * y - r) + 7 * r; }, c.type));
  // The seed and the order of the draws are part of the expected sums: one more draw shifts all
  // that follow. The standard fixes the sequence of mt19937 but not how uniform_real_distribution
  // uses it, so the sums also depend on the standard library.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> ux(0, cw - 1), uy(0, ch - 1);
  projection_table table(particles);
  // About one projection in 13 becomes the not-visible marker. The braces in projection{ux(rng),
  // uy(rng)} guarantee that x is drawn before y; as arguments in parentheses the order would be
  // left open.
  for (auto& p : table)
    for (int r = 0; r < 2 * fpc; ++r) p.push_back(rng() % 13 == 0 ? projection{-1, -1} : projection{ux(rng), uy(rng)});
  std::vector<std::vector<double>> weights(particles);
  // The weights are 0, 0.25, 0.5, 0.75 or 1, all exact in binary. They are drawn after the table,
  // so they cannot alter the projections, whether or not the case goes on to use them.
  for (auto& row : weights)
    for (int r = 0; r < 2 * fpc; ++r) row.push_back(static_cast<double>(rng() % 5) / 4.0);
  if (c.occlusions) {
    s.base.store_occlusions(&weights);
    s.twin.store_occlusions(&weights);
    s.linear.store_occlusions(&weights);
  }
  s.base.stage = s.twin.stage = s.linear.stage = c.stage;
  stack_inputs in(images, table);
  std::vector<double> sums(3, 0.0);
  // Keep the index order: floating-point addition is not associative, and another order could
  // change the last bits of a sum.
  for (int i = 0; i < particles; ++i) {
    sums[0] += in.score(s.base, i);
    sums[1] += in.score(s.twin, i);
    sums[2] += in.score(s.linear, i);
  }
  return sums;
}

}  // namespace

TEST(BrightnessConsistency, PinnedScoresOfASeededParticleSet) {
  // Two agreements can be checked by reasoning. At stage 0 there are two samples, one per camera,
  // each half their difference from the mean, so the twin and linear sums are equal. In the last
  // case the positions are drawn from a range twice as wide and halved again by the factor 0.5, so
  // its sums repeat those of the first.
  const pinned_case cases[] = {
      {"nearest, colour", CV_8UC3, -1, {}, 1, false, 0x1.e6c46b8332d0ap+2, 0x1.680a0fca16116p+11, 0x1.bc34e38e38e3ap+11},
      {"nearest, colour, stage 0", CV_8UC3, 0, {}, 1, false, 0x1.65515999fd60ep+4, 0x1.27ep+11, 0x1.27ep+11},
      {"interpolated, colour", CV_8UC3, -1, {{"sf_interpolate_pixels", "true"}}, 1, false, 0x1.f3903f1cb5075p+2, 0x1.61b3fd835099bp+11, 0x1.b4179d4efcc32p+11},
      {"nearest, float, occlusions", CV_32FC1, -1, {}, 1, true, 0x1.35202e7144c9ep+3, 0x1.4c9c9c3f71e36p+11, 0x1.c2487e183835ep+11},
      {"nearest, double, forward and back", CV_64FC1, -1, {{"sf_forward_and_back", "true"}}, 1, false, 0x1.41a55a871e9dbp+2, 0x1.6c3905db8db32p+11, 0x1.fe9ea983545b9p+11},
      {"nearest, forward estimate", CV_8UC1, 1, {{"sf_forward_est", "true"}}, 1, false, 0x1.e67eb98bff749p+2, 0x1.9515595c98664p+11, 0x1.da2238e38e38ep+11},
      {"nearest, camera twice the images", CV_8UC3, -1, {}, 2, false, 0x1.e6c46b8332d0ap+2, 0x1.680a0fca16116p+11, 0x1.bc34e38e38e3ap+11},
  };
  for (const pinned_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> got = scored_sums(c);
    // EXPECT_EQ on purpose: EXPECT_DOUBLE_EQ would let a difference of up to 4 units in the last
    // place pass.
    EXPECT_EQ(got[0], c.base_sum);
    EXPECT_EQ(got[1], c.twin_sum);
    EXPECT_EQ(got[2], c.linear_sum);
  }
}
