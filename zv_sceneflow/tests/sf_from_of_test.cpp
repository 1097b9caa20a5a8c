/*
 * These tests drive the two estimators that turn 2-D optical flow plus a disparity map per frame
 * into six scene flow values per image cell. A test writes its maps, flow files or point lists
 * into a temporary folder, builds a configuration from key=value tokens, and constructs the
 * estimator with its output captured. The first update just stores a frame and its map; from the
 * second on, flow is lifted from the previous map to the current one. Results are read through the
 * look-up or the estimator's own fields, and failures are checked by text, nesting level and the
 * state left behind.
 */
#include "zv_sceneflow/sf_from_of.h"
#include "zv_sceneflow/sf_from_of_precomputed.h"
#include "zv_sceneflow/tests/of_test_support.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_input/ImageReaderONI.h"
#include "zv_input/tests/fake_oni_source.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace {

using namespace of_test;
using zv::Sf_from_of;
using zv::Sf_from_of_precomputed;

// Builds estimators quietly and deletes them quietly.
template <class Estimator>
struct quiet_ptr {
  std::unique_ptr<Estimator> p;
  quiet_ptr() = default;
  // Declaring the destructor suppresses the implicit move, and the unique_ptr member rules out
  // copying, so without this line make() could not return its local by value. The moved-from
  // object holds null and its destructor deletes nothing.
  quiet_ptr(quiet_ptr&&) = default;
  // Googletest allows one stdout capture at a time, so a quiet_ptr must not go out of scope while
  // another capture is running.
  ~quiet_ptr() {
    ::testing::internal::CaptureStdout();
    // The reset has to happen between the two capture calls. Left to the member's own destruction,
    // the estimator would be deleted after this body ends and its messages would reach the test
    // log.
    p.reset();
    ::testing::internal::GetCapturedStdout();
  }
  Estimator* operator->() { return p.get(); }
  Estimator& operator*() { return *p; }
};

template <class Estimator>
quiet_ptr<Estimator> make(zv::configuration& cfg) {
  // Declared outside the lambda so that the estimator outlives the capture; what its constructor
  // prints is dropped with the two strings.
  quiet_ptr<Estimator> e;
  std::string out, err;
  captured([&] { e.p.reset(new Estimator(cfg)); }, out, err);
  return e;
}

// One update with its output captured; rethrows what the update raised.
template <class Estimator>
std::string update(Estimator& e, const cv::Mat& image, std::string* err = nullptr) {
  // The update gets a pointer to this local vector and may replace its entries, so the caller's
  // matrix header stays as it was. Tests that look at the replacement pass their own vector
  // instead.
  std::vector<cv::Mat> images{image};
  std::string out, error;
  captured([&] { e.update(&images); }, out, error);
  // Reached when the update succeeds; after an exception the caller's string keeps its old
  // content.
  if (err) *err = error;
  return out;
}

std::vector<float> lookup(const zv::Scene_flow_estimator& e, int x, int y) {
  // The fill of -1 separates values the look-up wrote from stale ones: a cell without usable flow
  // has to come back as six zeros, not as six times -1.
  std::vector<float> flow(6, -1.f);
  EXPECT_TRUE(e.flow_lookup_2d(x, y, 0, flow));
  return flow;
}

class SfFromOfPrecomputed : public TempFolder {
 protected:
  // Flow files and maps of the exact-lifting fixture: every pixel moves one
  // column right, except (10,10) which moves two and so collides with (11,10)
  // at (12,10). The previous map is 20 with a 4x4 hole at the origin, the
  // current one 40 with a hole at (30,30).
  void SetUp() override {
    // The base set-up runs first because the lines below write files into its folder.
    TempFolder::SetUp();
    cv::Mat flow(kHeight, kWidth, CV_32FC2, cv::Scalar(1.f, 0.f));
    flow.at<cv::Vec2f>(10, 10) = cv::Vec2f(2.f, 0.f);
    ASSERT_TRUE(cv::writeOpticalFlow(path("f0.flo"), flow));
    prev_map = disparity_png("d0.png", 20, cv::Rect(0, 0, 4, 4));
    curr_map = disparity_png("d1.png", 40, cv::Rect(30, 30, 1, 1));
  }
  std::unique_ptr<zv::configuration> cfg(const std::vector<std::string>& extra = {}) {
    // Order matters: the first map belongs to the first update and the second to the next one.
    // Flow writing is switched off to keep its note out of the error stream.
    std::vector<std::string> tokens{kCamera, "sf_gt_disp_loc=" + prev_map, "sf_gt_disp_loc=" + curr_map,
                                    "precomputed_of_paths=" + path("f0.flo"), "sf_write_flows=false"};
    // Extras come last, so a further sf_gt_disp_loc becomes the third map instead of shifting the
    // first two.
    tokens.insert(tokens.end(), extra.begin(), extra.end());
    return config(tokens);
  }
  // Paths of the written maps, kept so that tests can list them again or combine them with other
  // flow files.
  std::string prev_map, curr_map;
};

TEST_F(SfFromOfPrecomputed, LiftsEachFlowVectorThroughBothMapsExactly) {
  auto c = cfg();
  auto e = make<Sf_from_of_precomputed>(*c);
  const cv::Mat grey(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  // Frame counting starts at -1: this update has no predecessor, so it reads no flow, and the
  // following one is frame 0.
  EXPECT_EQ(update(*e, grey), "Sf_from_of_precomputed finished frame -1\n");
  // No flow step yet: the look-up fails with the tensor's index error.
  EXPECT_TRUE(contains(thrown_text([&] { lookup(*e, 5, 5); }), "tensor::operator[] : "));

  const std::string out = update(*e, grey);
  // Column 63 leaves the image and (29,30) ends on the hole: 48 + 1 invalid ends.
  EXPECT_EQ(out, "OF image size=64,48\ninvalid_start=16 invalid_end=49\n"
                 "Sf_from_of_precomputed finished frame 0\n");
  const zv::Camera camera = test_camera();
  // Starts at column 1 because the expected source is one column to the left; column 0 is checked
  // after the loop.
  for (int x = 1; x < kWidth; ++x)
    for (int y = 0; y < kHeight; ++y) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const std::vector<float> flow = lookup(*e, x, y);
      // The vector ending at (x,y) started at (x-1,y), so the 4x4 hole at the origin empties the
      // landing cells with x 1 to 4 and y 0 to 3, not the hole's own cells.
      const bool from_hole = x - 1 < 4 && y < 4, on_hole = x == 30 && y == 30;
      // Cell (12,10) receives vectors from both (10,10) and (11,10), and an ambiguous cell reads
      // as zeros. Cell (11,10) stays empty because its sole source, (10,10), jumped over it.
      const bool collided = x == 12 && y == 10, vacated = x == 11 && y == 10;
      if (from_hole || on_hole || collided || vacated) {
        EXPECT_EQ(flow, std::vector<float>(6, 0.f));
        continue;
      }
      double x0, y0, z0, x1, y1, z1;
      camera.unproject(x - 1, y, 20, x0, y0, z0);
      camera.unproject(x, y, 40, x1, y1, z1);
      // The layout is the end position followed by the motion. Differences are taken in double and
      // narrowed afterwards; subtracting the narrowed floats could differ in the last bit and
      // break the exact comparison.
      const std::vector<float> expected{float(x1), float(y1), float(z1), float(x1 - x0), float(y1 - y0),
                                        float(z1 - z0)};
      ASSERT_EQ(flow, expected);
    }
  EXPECT_EQ(lookup(*e, 0, 7), std::vector<float>(6, 0.f)) << "no vector ends in column 0";
  // The collision keeps both vectors' twelve values, arrival order (x outer).
  EXPECT_EQ(e->flows.at(12, 10, 0).size(), 12u);
  // Column 64 is one past the last valid column, 63.
  EXPECT_TRUE(contains(thrown_text([&] { lookup(*e, 64, 0); }), "tensor::"));
  EXPECT_TRUE(contains(thrown_text([&] {
                std::vector<float> f(6);
                e->flow_lookup_2d(0, 0, 1, f);
              }),
                       "tensor::"));
  // A result shorter than six is grown, never written past.
  std::vector<float> short_result(2, 9.f);
  // The look-up must resize the two-element vector itself, and its old values of 9 must not
  // survive.
  EXPECT_TRUE(e->flow_lookup_2d(40, 20, 0, short_result));
  EXPECT_EQ(short_result, lookup(*e, 40, 20));
}

TEST_F(SfFromOfPrecomputed, FractionalFlowEndsInTheNearestCell) {
  // Every other vector leaves the image; these end between pixels and belong
  // to the cell their end rounds to (halves upward), not the one it truncates to.
  struct fractional {
    int x, y;
    float u, v;
    int ax, ay;  // rounded landing cell
    int tx, ty;  // where truncating the end would put it
  } cases[] = {
      {10, 10, 0.6f, -0.4f, 11, 10, 10, 9},
      {20, 20, 0.5f, 0.5f, 21, 21, 20, 20},
      {40, 5, -0.4f, 0.6f, 40, 6, 39, 5},
      {30, 20, -0.5f, 0.6f, 30, 21, 29, 20},
  };
  // A shift of 1000 columns throws the remaining vectors out of the 64-column image, so the cells
  // filled at the end can come from the four cases alone.
  cv::Mat flow(kHeight, kWidth, CV_32FC2, cv::Scalar(1000.f, 0.f));
  // Matrix access takes the row first, hence y before x. The first case ends at (10.6, 9.6), which
  // rounds to cell (11,10) but truncates to (10,9); the last ends at (29.5, 20.6), where the half
  // goes up to column 30.
  for (const fractional& f : cases) flow.at<cv::Vec2f>(f.y, f.x) = cv::Vec2f(f.u, f.v);
  ASSERT_TRUE(cv::writeOpticalFlow(path("f0.flo"), flow));
  auto c = cfg();
  auto e = make<Sf_from_of_precomputed>(*c);
  const cv::Mat grey(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  update(*e, grey);
  // Of 3072 pixels, the 16 in the hole count as invalid starts although their flow leaves the
  // image too, and the four cases are valid. That leaves 3072 - 16 - 4 = 3052 invalid ends.
  EXPECT_EQ(update(*e, grey), "OF image size=64,48\ninvalid_start=16 invalid_end=" +
                                  std::to_string(kWidth * kHeight - 16 - 4) +
                                  "\nSf_from_of_precomputed finished frame 0\n");
  const zv::Camera camera = test_camera();
  for (const fractional& f : cases) {
    SCOPED_TRACE(testing::Message() << f.x << "," << f.y);
    double x0, y0, z0, x1, y1, z1;
    camera.unproject(f.x, f.y, 20, x0, y0, z0);
    // Rounding picks the cell but not the geometry: the end point is lifted from its fractional
    // position, such as (10.6, 9.6). The float offsets are widened before the addition so that the
    // sum matches the exact comparison.
    camera.unproject(f.x + double(f.u), f.y + double(f.v), 40, x1, y1, z1);
    const std::vector<float> expected{float(x1), float(y1), float(z1), float(x1 - x0), float(y1 - y0),
                                      float(z1 - z0)};
    EXPECT_EQ(lookup(*e, f.ax, f.ay), expected);
    // No case truncates to a cell where another one lands, so a filled cell here would mean the
    // end was truncated.
    EXPECT_TRUE(e->flows.at(f.tx, f.ty, 0).empty());
  }
  int filled = 0;
  for (int x = 0; x < kWidth; ++x)
    for (int y = 0; y < kHeight; ++y) filled += !e->flows.at(x, y, 0).empty();
  // Counting over the whole image also catches vectors stored in places the loop above did not
  // look at.
  EXPECT_EQ(filled, 4);
}

TEST_F(SfFromOfPrecomputed, FlowFileCasesAndTheirLevels) {
  float other_order;
  const unsigned char tag_bytes[] = {0x48, 0x45, 0x49, 0x50};
  // Copies the bit pattern as it is; reading the bytes through a float pointer would break the
  // aliasing rules.
  std::memcpy(&other_order, tag_bytes, 4);
  // Two floats per pixel, so a full 64x48 file holds 6144 values.
  const std::vector<float> exact(2 * kWidth * kHeight, 0.5f);
  std::vector<float> more(exact), fewer(exact);
  // One extra pair would be pixel 3072, which is column 0 of row 48, just below the last row. That
  // is the position named in the expected message.
  more.insert(more.end(), {1.f, 1.f});
  // One pair short means that pixel 3071, column 63 of row 47, is the first one left unfilled.
  fewer.resize(fewer.size() - 2);
  struct flo_case {
    const char* name;
    std::string bytes;  // empty: no file
    // Expected part of the error text; empty marks the case that has to load.
    std::string details;
    // Expected standard output of the direct load. It is empty when the tag or the opening fails,
    // because the size is printed after those steps.
    std::string out;
  } cases[] = {
      {"exact", flo_bytes(202021.25f, kWidth, kHeight, exact), "", "OF image size=64,48\n"},
      {"pair_more", flo_bytes(202021.25f, kWidth, kHeight, more),
       "attempting to read value to position 0,48 but image size was (64,48)\n", "OF image size=64,48\n"},
      {"pair_fewer", flo_bytes(202021.25f, kWidth, kHeight, fewer),
       "but only filled everything up to pixel (not including) 63,47 for an image fo size (64,48)\n",
       "OF image size=64,48\n"},
      {"other_order", flo_bytes(other_order, kWidth, kHeight, exact),
       "Error reading first value in flow header, should be 202021.25 but read ", ""},
      {"width_0", flo_bytes(202021.25f, 0, kHeight, exact), "Error reading image dimensions from flow file at ",
       "OF image size=0,48\n"},
      {"other_size", flo_bytes(202021.25f, 32, 24, std::vector<float>(2 * 32 * 24)),
       "holds flow of size (32,24) but camera 0's resolution is (64,48)\n", "OF image size=32,24\n"},
      {"missing", "", "Failed to open flow file at ", ""},
  };
  for (const flo_case& fc : cases) {
    SCOPED_TRACE(fc.name);
    const std::string file = path(std::string(fc.name) + ".flo");
    if (!fc.bytes.empty()) write_bytes(file, fc.bytes);
    auto c = config({kCamera, "sf_gt_disp_loc=" + prev_map, "sf_gt_disp_loc=" + curr_map,
                     "precomputed_of_paths=" + file, "sf_write_flows=false"});
    auto e = make<Sf_from_of_precomputed>(*c);
    const cv::Mat grey(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    // Has to succeed in all cases, even with the missing file, since the first frame reads no
    // flow. It also provides the previous pyramid checked at the end of the loop.
    update(*e, grey);
    // Directly: the reader's own errors one level deep.
    e->frame_index = 0;
    // A 1x1 matrix of sevens serves as a marker: a successful load replaces it with a full-size
    // one, while a refused file must leave the sevens in place.
    cv::Mat flow(1, 1, CV_64FC2, cv::Scalar(7, 7));
    int level = -1;
    std::string out, err, text;
    captured([&] { text = thrown_text([&] { e->load_precomputed_flows(flow); }, &level); }, out, err);
    EXPECT_EQ(out, fc.out);
    if (fc.details.empty()) {
      EXPECT_EQ(text, "");
      ASSERT_EQ(flow.type(), CV_64FC2);
      EXPECT_EQ(flow.size(), cv::Size(kWidth, kHeight));
      // The last pixel, row 47 and column 63, shows that the file was read to its end and
      // converted to double.
      EXPECT_EQ(flow.at<cv::Vec2d>(47, 63), cv::Vec2d(0.5, 0.5));
      continue;
    }
    EXPECT_EQ(level, 1);
    EXPECT_TRUE(contains(text, fc.details)) << text;
    EXPECT_TRUE(contains(text, "zv_sceneflow/sf_from_of_precomputed(")) << text;
    EXPECT_EQ(flow.at<cv::Vec2d>(0, 0), cv::Vec2d(7, 7)) << "a refused file leaves the matrix";
    // Through the update: two levels deep, nothing advanced.
    e->frame_index = 0;
    std::vector<cv::Mat> images{grey};
    captured([&] { text = thrown_text([&] { e->update(&images); }, &level); }, out, err);
    // One level more than the direct call, because the update wraps the loader's error once again.
    EXPECT_EQ(level, 2);
    EXPECT_TRUE(contains(text, fc.details)) << text;
    EXPECT_EQ(e->frame_index, 0);
    EXPECT_EQ(e->current_pyramid, nullptr) << "a failed update frees the pyramid it built";
    EXPECT_NE(e->previous_pyramid, nullptr);
  }
}

TEST_F(SfFromOfPrecomputed, ShortPathListsAndUnsetPaths) {
  // Gives three maps but one flow file, so the flow list runs out first, at the third update.
  auto c = cfg({"sf_gt_disp_loc=" + curr_map});
  auto e = make<Sf_from_of_precomputed>(*c);
  const cv::Mat grey(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  update(*e, grey);
  update(*e, grey);
  int level = -1;
  std::string text;
  std::string out, err;
  std::vector<cv::Mat> images{grey};
  captured([&] { text = thrown_text([&] { e->update(&images); }, &level); }, out, err);
  EXPECT_EQ(level, 2);
  EXPECT_TRUE(contains(text, "Attempted to load precomputed OF for frame 1 but config file only contained 1 "
                             "entries for precomputed_of_paths\n"))
      << text;
  // The structure list's std::logic_error is wrapped at level 0.
  e->frame_index = 2;
  // With frame index 2 the update wants the map at position 3, and the flow list is too short as
  // well. The structure error coming out shows that the map is looked up before the flow.
  captured([&] { text = thrown_text([&] { e->update(&images); }, &level); }, out, err);
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(contains(text, "Sf_from_of_precomputed::update() : tried to load gt position for frame 3 but only 3 "
                             "locs were in config file\n"))
      << text;

  auto unset = config({kCamera, "sf_gt_disp_loc=" + curr_map});
  // An empty path list is refused by the constructor, before a frame is seen.
  captured([&] { text = thrown_text([&] { Sf_from_of_precomputed p(*unset); }); }, out, err);
  EXPECT_TRUE(contains(text, "Details: precomputed_of_paths was empty, perhaps none were set in config file\n"))
      << text;
}

class SfFromOf : public TempFolder {};

TEST_F(SfFromOf, FarnebackFlowOfATexturedShiftLiftsToTheCameraMotion) {
  const std::string map = disparity_png("d.png", 32);
  // Both frames use the same constant map, so depth does not change and the expected motion is
  // purely sideways.
  auto c = config({kCamera, "sf_gt_disp_loc=" + map, "sf_gt_disp_loc=" + map});
  auto e = make<Sf_from_of>(*c);
  std::string err;
  update(*e, textured(0), &err);
  EXPECT_EQ(err, "");
  update(*e, textured(2), &err);
  // sf_write_flows at its default: the note at every flow step.
  EXPECT_EQ(err, "Sf_from_of writing out of flows not implemented\n");
  const zv::Camera camera = test_camera();
  double x0, y0, z0, x1, y1, z1;
  // The texture moves by two columns. At constant depth that is the same metric shift for all
  // pixels, so lifting columns 30 and 32 once gives the reference for the whole window.
  camera.unproject(30, 24, 32, x0, y0, z0);
  camera.unproject(32, 24, 32, x1, y1, z1);
  int checked = 0;
  // The window keeps clear of the borders, where estimated flow is less reliable. It has 24 x 16 =
  // 384 cells.
  for (int x = 20; x < 44; ++x)
    for (int y = 16; y < 32; ++y) {
      const std::vector<float> flow = lookup(*e, x, y);
      if (flow[2] == 0.f) continue;  // collisions of the interpolated flow
      ++checked;
      // A quarter of a two-column shift allows an error of half a pixel in the estimated flow.
      EXPECT_NEAR(flow[3], x1 - x0, 0.25 * (x1 - x0)) << x << "," << y;
      EXPECT_NEAR(flow[4], 0.0, 0.25 * (x1 - x0));
      EXPECT_NEAR(flow[5], 0.0, 1e-6);
      EXPECT_NEAR(flow[2], z0, 1e-6);
    }
  // Guards against a run in which nearly all cells were skipped and the loop proved nothing.
  EXPECT_GT(checked, 200);
}

TEST_F(SfFromOf, UpdateChecksInTheirOrder) {
  const std::string map = disparity_png("d.png", 32);
  const cv::Mat grey(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  // Inputs are chosen to show the order of the checks. None of the configurations names a map, yet
  // the missing structure is reported in the last case alone, and the "levels" case also carries a
  // four-channel image that must not be the reported fault.
  struct check_case {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<cv::Mat> images;
    bool null_vector;
    std::string details;
  } cases[] = {
      {"null", {kCamera}, {}, true, "Image vector passed was NULL.\n"},
      {"two_images",
       {kCamera},
       {grey, grey},
       false,
       "only implemented for monocular cases right now, but a vector of 2 was passed.\n"},
      {"levels",
       {kCamera, "sf_pyramid_levels=1"},
       {cv::Mat(kHeight, kWidth, CV_8UC4)},
       false,
       "only implemented for single scale cases right now, but config file specified pyramid_levels=1.\n"},
      {"four_channels",
       {kCamera},
       {cv::Mat(kHeight, kWidth, CV_8UC4)},
       false,
       "image 0 had 4 channels, but only 1 and 3 are supported.\n"},
      {"image_size",
       {kCamera},
       {cv::Mat(24, 32, CV_8UC1, cv::Scalar(0))},
       false,
       "image 0 is 32x24 but camera 0's resolution is 64x48.\n"},
      {"no_structure",
       {kCamera},
       {grey},
       false,
       "Config file did not contain gt_disp_locs, but sf from of needs depth data to work.\n"},
  };
  for (const check_case& cc : cases) {
    SCOPED_TRACE(cc.name);
    for (bool precomputed : {false, true}) {
      std::vector<std::string> tokens = cc.tokens;
      // The constructor refuses an empty flow list, so a path is needed; the file need not exist
      // because the update fails before reading it.
      if (precomputed) tokens.push_back("precomputed_of_paths=" + path("none.flo"));
      auto c = config(tokens);
      // Copied for both passes, since the update takes a mutable vector and may replace its
      // images.
      std::vector<cv::Mat> images = cc.images;
      std::string text, out, err;
      int level = -1;
      if (precomputed) {
        auto e = make<Sf_from_of_precomputed>(*c);
        captured([&] { text = thrown_text([&] { e->update(cc.null_vector ? nullptr : &images); }, &level); },
                 out, err);
        // The precomputed variant wraps the error once, whereas the plain estimator below passes
        // it on at level 0.
        EXPECT_EQ(level, 1);
        EXPECT_EQ(e->current_pyramid, nullptr);
        EXPECT_EQ(e->frame_index, -1);
      } else {
        auto e = make<Sf_from_of>(*c);
        captured([&] { text = thrown_text([&] { e->update(cc.null_vector ? nullptr : &images); }, &level); },
                 out, err);
        EXPECT_EQ(level, 0);
        EXPECT_TRUE(contains(text, "zv_sceneflow/sf_from_of(")) << text;
        EXPECT_EQ(e->current_pyramid, nullptr);
        EXPECT_EQ(e->frame_index, -1);
      }
      const std::string name = precomputed ? "Sf_from_of_precomputed" : "Sf_from_of";
      EXPECT_TRUE(contains(text, "Details: " + name + "::update() : " + cc.details)) << text;
    }
  }
  // The structure list runs out: std::logic_error, as it passes the estimator.
  auto c = config({kCamera, "sf_gt_disp_loc=" + map});
  auto e = make<Sf_from_of>(*c);
  update(*e, grey);
  // Caught by hand to compare the whole text: the plain estimator lets the error through
  // unwrapped, while the precomputed one adds its own wrapper.
  try {
    update(*e, grey);
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Sf_from_of::update() : tried to load gt position for frame 1 but only 1 locs were in config file\n");
  }
  // The index stays at the value the first update left, so the failed frame is not counted.
  EXPECT_EQ(e->frame_index, 0);
  EXPECT_EQ(e->current_pyramid, nullptr);
}

TEST_F(SfFromOf, ColourImagesAreReplacedByTheirGreyVersion) {
  const std::string map = disparity_png("d.png", 32);
  auto c = config({kCamera, "sf_gt_disp_loc=" + map, "sf_gt_disp_loc=" + map});
  auto e = make<Sf_from_of>(*c);
  cv::Mat colour(kHeight, kWidth, CV_8UC3, cv::Scalar(10, 100, 200));
  // Owned by the test because the update writes the grey version back into this vector.
  std::vector<cv::Mat> images{colour};
  std::string out, err;
  captured([&] { e->update(&images); }, out, err);
  // Must hold before the comparison below, as OpenCV cannot compare matrices of different channel
  // counts.
  ASSERT_EQ(images[0].type(), CV_8UC1);
  cv::Mat expected;
  cv::cvtColor(colour, expected, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(images[0] != expected), 0);
  const cv::Mat grey = textured(0);
  images = {grey};
  captured([&] { e->update(&images); }, out, err);
  // Equal data pointers mean that the same pixel buffer is still in use; equal pixel values alone
  // would not rule out a copy.
  EXPECT_EQ(images[0].data, grey.data) << "a grey image is used as it is";
}

TEST_F(SfFromOf, DisparityImagesKeepOrScaleTheirValues) {
  auto c = config({kCamera});
  auto e = make<Sf_from_of>(*c);
  struct scale_case {
    const char* name;
    int type;
    double value;
  } cases[] = {
      {"Basha/a.png", CV_64F, 20}, {"x/basha/venus/a.png", CV_64F, 10}, {"Basha_Venus.png", CV_64F, 10},
      {"Venus/a.png", CV_8U, 80},  {"plain.png", CV_8U, 80},
  };
  // The stored value is 80. A path containing "basha" in either spelling shown divides it by 4 to
  // 20, and "venus" in addition divides by 8 to 10, both as double. "Venus" alone changes nothing
  // and the map stays 8-bit.
  for (const scale_case& sc : cases) {
    SCOPED_TRACE(sc.name);
    const std::string file = disparity_png(sc.name, 80);
    cv::Mat* before = e->curr_disp;
    e->load_structure(file);
    // Loading a map shifts the former current one into the previous slot by pointer, so a
    // successful call advances both.
    EXPECT_EQ(e->prev_disp, before);
    ASSERT_NE(e->curr_disp, nullptr);
    EXPECT_EQ(e->curr_disp->depth(), sc.type);
    EXPECT_EQ(zv::get_pix(*e->curr_disp, 5, 5, 0), sc.value);
  }
  // Unreadable, wrongly sized and short paths change no map.
  cv::Mat* prev = e->prev_disp;
  cv::Mat* curr = e->curr_disp;
  write_bytes(path("broken.png"), "not an image");
  const std::string small = disparity_png("small.png", 3, cv::Rect(), cv::Size(32, 24));
  EXPECT_TRUE(contains(thrown_text([&] { e->load_structure(path("broken.png")); }),
                       "Details: Sf_from_of::load_structure() : could not read a disparity image from " +
                           path("broken.png") + "\n"));
  EXPECT_TRUE(contains(thrown_text([&] { e->load_structure(small); }),
                       "Details: Sf_from_of::load_structure() : the disparity map at " + small +
                           " is 32x24 but camera 0's resolution is 64x48\n"));
  // Too short to hold an extension, so the path itself is refused before a file is opened.
  EXPECT_THROW(e->load_structure("a."), std::out_of_range);
  EXPECT_THROW(e->load_structure(path("none.txt")), std::logic_error);
  // Comparing pointers shows that a failed load neither shifts the maps nor replaces them.
  EXPECT_EQ(e->prev_disp, prev);
  EXPECT_EQ(e->curr_disp, curr);
}

TEST_F(SfFromOf, PointListsKeepTheNearerPointOfOnePixel) {
  auto c = config({kCamera});
  auto e = make<Sf_from_of>(*c);
  const zv::Camera camera = test_camera();
  // Pixel (10, 20) at disparities 8 and 16 (depths 0.8 and 0.4), far one first.
  double fx, fy, fz, nx, ny, nz, ox, oy, oz;
  // Disparity times depth is 6.4 for this camera, so the nearer point has the larger disparity and
  // 16 must win over 8 in either order.
  camera.unproject(10, 20, 8, fx, fy, fz);
  camera.unproject(10, 20, 16, nx, ny, nz);
  camera.unproject(40, 5, 4, ox, oy, oz);
  struct list_case {
    const char* name;
    std::vector<std::vector<double> > points;
    double at_10_20;
    int behind_lines;
  } cases[] = {
      {"far_then_near", {{fx, fy, fz}, {nx, ny, nz}, {ox, oy, oz}}, 16, 0},
      {"near_then_far", {{nx, ny, nz}, {fx, fy, fz}, {ox, oy, oz}}, 16, 1},
  };
  for (const list_case& lc : cases) {
    SCOPED_TRACE(lc.name);
    const std::string file = path(std::string(lc.name) + ".txt");
    std::ofstream list(file);
    // Seventeen significant digits restore a double exactly, so the points project back onto their
    // pixels instead of drifting over a cell edge.
    list.precision(17);
    for (const auto& p : lc.points) list << p[0] << " " << p[1] << " " << p[2] << "\n";
    // Flushes the list before the estimator opens the same file.
    list.close();
    std::string out, err;
    captured([&] { e->load_structure(file); }, out, err);
    ASSERT_NE(e->curr_disp, nullptr);
    EXPECT_EQ(e->curr_disp->type(), CV_64F);
    EXPECT_EQ(e->curr_disp->size(), cv::Size(kWidth, kHeight));
    // Row first: pixel (10,20) is row 20, column 10.
    EXPECT_NEAR(e->curr_disp->at<double>(20, 10), lc.at_10_20, 1e-9);
    EXPECT_NEAR(e->curr_disp->at<double>(5, 40), 4, 1e-9);
    // Two points share a pixel, so three points fill two cells and the rest of the map stays 0.
    EXPECT_EQ(cv::countNonZero(*e->curr_disp), 2);
    size_t behind = 0;
    for (size_t at = out.find("point is behind an existing point\n"); at != std::string::npos;
         at = out.find("point is behind an existing point\n", at + 1))
      ++behind;
    // The message appears when a farther point arrives second; a nearer one replaces the stored
    // point without it.
    EXPECT_EQ(behind, size_t(lc.behind_lines)) << out;
    // The read that fails after the final line break projects the origin.
    EXPECT_TRUE(contains(out, "not using loaded disp of 0 at 0,0 projected from 0,0,0\n")) << out;
  }
}

TEST_F(SfFromOf, InitNeedsCameraZeroAndReportsTheNotes) {
  auto none = config({"sf_gt_disp_loc=a.png"});
  std::string text, out, err;
  captured([&] { text = thrown_text([&] { Sf_from_of e(*none); }); }, out, err);
  EXPECT_TRUE(contains(text, "Details: Sf_from_of::init() : bumblebee_params gave no camera, but sf from of lifts "
                             "the optical flow through camera 0.\n"))
      << text;
  auto c = config({kCamera});
  auto e = make<Sf_from_of>(*c);
  std::vector<float> flow;
  captured([&] { EXPECT_EQ(e->draw(5), -1); EXPECT_FALSE(e->flow_lookup_3d(0, 0, 0, flow)); }, out, err);
  EXPECT_EQ(err, "sf_from_of::draw() not implemented.\nsf_from_of::flow_lookup_3d() not implemented.\n");
  // Deletes the estimator inside this capture to check its farewell text, derived part before
  // base. The wrapper later finds null and prints nothing more.
  captured([&] { e.p.reset(); }, out, err);
  EXPECT_EQ(out, "Sf_from_of destructor called\nSf_from_of destructor complete\n"
                 "~Scene_flow_estimator() : destructor called\n~Scene_flow_estimator() : destructor finished\n");
  // The named file does not exist; construction needs just a non-empty list.
  auto p = config({kCamera, "precomputed_of_paths=x.flo"});
  auto pe = make<Sf_from_of_precomputed>(*p);
  captured([&] { EXPECT_EQ(pe->draw(5), -1); EXPECT_FALSE(pe->flow_lookup_3d(0, 0, 0, flow)); }, out, err);
  EXPECT_EQ(err, "Sf_from_of_precomputed::draw() not implemented.\n"
                 "Sf_from_of_precomputed::flow_lookup_3d() not implemented.\n");
  // The factory builds both.
  for (const char* name : {"sf_from_of", "sf_from_of_precomputed"}) {
    auto f = config({kCamera, "precomputed_of_paths=x.flo", std::string("sf_estimator=") + name});
    quiet_ptr<zv::Scene_flow_estimator> built;
    captured([&] { built.p.reset(zv::create_sf_estimator(*f)); }, out, err);
    // Both names pass this cast because the precomputed estimator derives from the plain one; the
    // next check tells them apart.
    EXPECT_NE(dynamic_cast<Sf_from_of*>(built.p.get()), nullptr) << name;
    EXPECT_EQ(dynamic_cast<Sf_from_of_precomputed*>(built.p.get()) != nullptr,
              std::string(name) == "sf_from_of_precomputed");
  }
}

TEST_F(SfFromOf, InitOpensAnOniFirstPathAndRefusesShortOnes) {
  auto oni = config({kCamera, "sf_gt_disp_loc=" + path("missing.oni")});
  std::string text, out, err;
  // The constructor itself opens a recording, so the missing file already fails here and not at
  // the first update.
  captured([&] { text = thrown_text([&] { Sf_from_of e(*oni); }); }, out, err);
  EXPECT_TRUE(contains(text, "failed with code")) << "the recording reader was asked to open it: " << text;
  auto short_path = config({kCamera, "sf_gt_disp_loc=a"});
  captured([&] { EXPECT_THROW(Sf_from_of e(*short_path), std::out_of_range); }, out, err);
  // Only the first path decides: a later ".oni" entry is a structure file name.
  auto later = config({kCamera, "sf_gt_disp_loc=" + path("d.png"), "sf_gt_disp_loc=" + path("x.oni")});
  auto e = make<Sf_from_of>(*later);
  EXPECT_EQ(e->oni_reader, nullptr);
  EXPECT_EQ(e->gt_disp_locs->size(), 2u);
}

TEST_F(SfFromOf, RecordingRouteReadsOneDepthFrameThenRefuses) {
  namespace oni = zv::testing_oni;
  std::filesystem::create_directories(path("videos/scene_flow/Kinect"));
  {
    // The inner scope closes the stream, which puts the parameters on disk before the estimator
    // reads them.
    std::ofstream dep(path("videos/scene_flow/Kinect/dep_param.txt"));
    dep << "bumblebee_params=0.5|0.5|1|1|8|6|0.1\n";
  }
  const std::filesystem::path here = std::filesystem::current_path();
  // The depth camera file is looked up by a relative path, so the process has to work inside the
  // temporary folder during the load.
  std::filesystem::current_path(dir_);
  // Shared with the fake source so that the test can still count reads once the reader owns that
  // source.
  auto state = std::make_shared<oni::fake_state>();
  state->depth = {oni::flat_depth(8, 6, 1000), oni::flat_depth(8, 6, 1200)};
  std::string out, err, text;
  std::unique_ptr<zv::ImageReaderONI> reader;
  captured([&] {
    reader.reset(new zv::ImageReaderONI(std::unique_ptr<zv::oni_frame_source>(new oni::fake_oni_source(state)),
                                        "rec.oni", true));
  }, out, err);
  auto c = config({kCamera});
  auto e = make<Sf_from_of>(*c);
  captured([&] { text = thrown_text([&] { e->load_structure(*reader); }); }, out, err);
  // Restored before the first ASSERT, because an early return would leave the whole process in the
  // temporary folder.
  std::filesystem::current_path(here);
  // Position 0 means that the output begins with this line, printed twice.
  EXPECT_EQ(out.find("Loading gt kinect positions\nLoading gt kinect positions\n"), 0u) << out;
  EXPECT_TRUE(contains(out, "loaded kinect dep image size (8,6)\n")) << out;
  EXPECT_TRUE(contains(text, "is not supported yet (recording rec.oni).\n")) << text;
  ASSERT_NE(e->depth_camera, nullptr);
  EXPECT_EQ(e->depth_camera->width, 8);
  EXPECT_EQ(state->depth_reads, 2) << "one frame handed out, the next prepared";
  EXPECT_EQ(e->curr_disp, nullptr);

  // Through the update: refused after the read, the frame's pyramid freed.
  std::vector<std::string> recording{"rec.oni"};
  // Points at a local that is destroyed before the estimator, which is why the pointer is cleared
  // again once the update has been checked.
  e->gt_disp_locs = &recording;
  // The unique_ptr gives the reader up, and the test reaches it through the estimator from here
  // on.
  e->oni_reader = reader.release();
  std::filesystem::current_path(dir_);
  std::vector<cv::Mat> images{cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(0))};
  captured([&] { text = thrown_text([&] { e->update(&images); }); }, out, err);
  std::filesystem::current_path(here);
  EXPECT_TRUE(contains(text, "is not supported yet (recording rec.oni).\n")) << text;
  EXPECT_EQ(e->current_pyramid, nullptr);
  EXPECT_EQ(e->frame_index, -1);
  e->gt_disp_locs = nullptr;

  auto two = config({kCamera, kCamera});
  // A second estimator is needed because the number of cameras comes from its configuration; it
  // borrows the first one's reader.
  auto e2 = make<Sf_from_of>(*two);
  captured([&] { text = thrown_text([&] { e2->load_structure(*e->oni_reader); }); }, out, err);
  EXPECT_TRUE(contains(text, "2 cameras were specified in config file. But when using the kinect only 1 should be "
                             "specified (the app camera). The depth camera will be read from "
                             "videos/scene_flow/Kinect/dep_param.txt.\n"))
      << text;
}

}  // namespace
