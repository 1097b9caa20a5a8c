/*
 * Checks two things: slices of a model drawn as images, and a database that scores an image pair
 * against several saved models. The slice tests build a small model in memory and attach a
 * scripted GUI that records windows, images and key waits for the checks. The database tests first
 * save models to a temporary folder, name the files under model_loc, and then let the database
 * load them into numbered slots. Standard output is captured because building and comparing print;
 * one capture has to end before the next on the same stream starts.
 */
#include "zv_sceneflow/Model_database.h"

#include "zv_core/Gui.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_sceneflow/Multi_scale_model.h"
#include "zv_sceneflow/tests/model_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using testing::HasSubstr;
using zv::Multi_scale_model;

namespace {

// Rows lie widthStep bytes apart, which can exceed 3 * width because of padding. The
// two-pixel-wide pose slice below uses only 6 bytes of colour per row, so stepping by the width
// could read the wrong pixel.
cv::Vec3b pixel(const IplImage* image, int c, int r) {
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(image->imageData + r * image->widthStep) + 3 * c;
  return cv::Vec3b(p[0], p[1], p[2]);
}

class Slices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list holds cells and cell width for x, y and z, then the colours and the scales: 4 x 5 x
    // 3 cells, 3 colours, one scale of 1. The pose limits add 2 bins, so a slice index has four
    // entries: x, y, z, pose.
    model.set_model_size({4, 0.01, 5, 0.01, 3, 0.01, 3, 1});
    model.set_pose_limits({0, 2, 1});
    testing::internal::CaptureStdout();
    model.build();
    testing::internal::GetCapturedStdout();
    model.gui = &gui;
  }
  Multi_scale_model model;
  zv::Scripted_gui gui;
};

TEST_F(Slices, EmptyModelIsBackgroundAndOnePointShowsItsColour) {
  zv_test::Ipl empty(model.image_slice(0, 1, 0, {0, 0, 0, 0}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 4);
  EXPECT_EQ(empty->height, 5);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pixel(empty.get(), c, r), cv::Vec3b(17, 253, 47));

  // With weight 2.0 the cell holds the sums 20, 40, 60 beside a weight of 2; the slice shows their
  // mean, 10, 20, 30. The {1} is the pose bin.
  model.add_point(zv::Three_d_point(1, 2, 0, 10, 20, 30), {1}, 2.0);
  zv_test::Ipl one(model.image_slice(0, 1, 0, {0, 0, 0, 1}));
  EXPECT_EQ(pixel(one.get(), 1, 2), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(pixel(one.get(), 0, 0), cv::Vec3b(17, 253, 47));
  // Another pose bin of the same cell holds nothing.
  zv_test::Ipl other(model.image_slice(0, 1, 0, {0, 0, 0, 0}));
  EXPECT_EQ(pixel(other.get(), 1, 2), cv::Vec3b(17, 253, 47));
  // x along the pose bins, y along z, at cell x 1, y 2.
  zv_test::Ipl pose_z(model.image_slice(3, 2, 0, {1, 2, -1, -1}));
  // Two pose bins across, three z cells down. The -1 entries stand at the two dimensions that span
  // the image, where no fixed cell is needed.
  EXPECT_EQ(pose_z->width, 2);
  EXPECT_EQ(pose_z->height, 3);
  EXPECT_EQ(pixel(pose_z.get(), 1, 0), cv::Vec3b(10, 20, 30));
  // Every slice shows its mean colours in "slice", without a key wait.
  ASSERT_EQ(gui.shown.size(), 4u);
  for (const auto& s : gui.shown) EXPECT_EQ(s.window, "slice");
  // The second slice shown is the one with the point. at() takes the row before the column, so
  // cell x 1, y 2 is (2, 1).
  EXPECT_EQ(gui.shown[1].image.at<cv::Vec3b>(2, 1), cv::Vec3b(10, 20, 30));
  EXPECT_TRUE(gui.waits.empty());
}

TEST_F(Slices, RefusalsInTheirOrder) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(model.image_slice(4, 1, 7, {0, 0, 0, 0}), nullptr);  // x first, scale not read
  EXPECT_EQ(model.image_slice(-1, 1, 0, {0, 0, 0, 0}), nullptr);
  EXPECT_THROW(model.image_slice(0, 4, 1, {0, 0, 0, 0}), std::out_of_range);  // then the scale
  EXPECT_EQ(model.image_slice(0, 4, 0, {0, 0, 0, 0}), nullptr);             // then y
  // Both dimensions and the scale are valid here, which leaves the number of indices as the reason
  // for the refusal.
  EXPECT_EQ(model.image_slice(0, 1, 0, {0, 0, 0}), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid x dimension passed to image_slice: 4\n"
            "Invalid x dimension passed to image_slice: -1\n"
            "Invalid y dimension passed to image_slice: 4\n"
            "3 indices passed to image_slice but model has 4 dimensions.\n");
  EXPECT_TRUE(gui.shown.empty());
  Multi_scale_model unbuilt;
  testing::internal::CaptureStderr();
  // An unbuilt model writes its message and also throws, whereas a wrong dimension only returns
  // null.
  EXPECT_THROW(unbuilt.image_slice(0, 1, 0, {0, 0, 0}), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Multi_scale_model::image_slice: Model not built before viewing.\n");
}

TEST_F(Slices, ViewingStepsThroughEverySlice) {
  std::vector<int> index = {0, 0, 0, 1};
  // Steps along z with x and y as the image axes. The caller's index is moved along: its z entry
  // ends on the last cell, 2, while the pose entry keeps its 1.
  model.view_slices(2, 0, 1, 0, index, 0);
  EXPECT_EQ(index, (std::vector<int>{0, 0, 2, 1}));
  EXPECT_EQ(gui.opened, std::vector<std::string>{"Multi Model Slice View"});
  ASSERT_EQ(gui.shown.size(), 6u);
  // Each step shows two images: image_slice draws into "slice", then the viewer into its own
  // window. Three z cells therefore give six images and three waits.
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(gui.shown[i].window, i % 2 == 0 ? "slice" : "Multi Model Slice View");
  EXPECT_EQ(gui.waits, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(gui.destroyed, std::vector<std::string>{"Multi Model Slice View"});

  // A slice that cannot be made ends the viewing at once, window closed.
  zv::Scripted_gui fresh;
  model.gui = &fresh;
  testing::internal::CaptureStderr();
  model.view_slices(2, 0, 7, 0, index, 250);
  std::vector<int> short_index = {0, 0, 0};
  model.view_slices(2, 0, 1, 0, short_index, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid y dimension passed to image_slice: 7\n"
            "3 indices passed to view slices but model has 4 dimensions.\n");
  // Only one of the two refused calls opens a window, and that window is destroyed again.
  EXPECT_EQ(fresh.opened.size(), 1u);
  EXPECT_TRUE(fresh.waits.empty());
  EXPECT_EQ(fresh.destroyed.size(), 1u);
  EXPECT_EQ(short_index, (std::vector<int>{0, 0, 0}));
  // Dimensions run from 0 to 3. Stepping along dimension 4 throws instead of writing a message.
  EXPECT_THROW(model.view_slices(4, 0, 1, 0, index, 0), std::out_of_range);
}

class Database : public zv_test::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    cfg.set_param("bumblebee_params", zv_test::model_camera);
    cfg.set_param("model_size", "20|0.001|20|0.001|4|0.001|3|1");
    // A single pose bin from 0 to 1; the fixture's pose of 0.2 falls into it.
    cfg.set_param("model_pose_limits", "0|1|1");
  }
  // A model of the pair with texture `seed`, saved as `name`.
  std::string saved_model(int seed, const std::string& name) {
    Multi_scale_model m(cfg);
    zv_test::Ipl app = zv_test::textured_appearance(seed);
    zv_test::Ipl disp = zv_test::disparity_square();
    // The pose and the offset 4, 6 are the same as in compare(), so a model and a compared pair
    // differ only through their textures.
    m.add_image_pair(app.get(), disp.get(), &pose, 4, 6);
    m.serialize(path(name));
    return path(name);
  }
  int compare(const zv::Model_database& db, int seed, bool inverted, std::vector<double>* scores) {
    zv_test::Ipl app = zv_test::textured_appearance(seed, inverted);
    zv_test::Ipl disp = zv_test::disparity_square();
    return db.compare(app.get(), disp.get(), &pose, 4, 6, scores);
  }
  zv::configuration cfg;
  const std::vector<double> pose{0.2};
};

TEST_F(Database, ComparePicksTheBestSlot) {
  testing::internal::CaptureStdout();
  cfg.set_param("model_loc", saved_model(0, "a.txt"));
  cfg.set_param("model_loc", saved_model(1, "b.txt"));
  // Setting model_loc again adds a value instead of replacing it, so the first file is loaded a
  // second time as slot 2.
  cfg.set_param("model_loc", path("a.txt"));
  zv::Model_database db(cfg);
  EXPECT_EQ(db.num_models(), 3);
  EXPECT_EQ(db.max_model_index(), 3);
  std::vector<double> scores;
  EXPECT_EQ(compare(db, 1, false, &scores), 1);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_GT(scores[1], scores[0]);
  EXPECT_DOUBLE_EQ(scores[0], scores[2]);
  // Emptied so that the entries checked next can only come from the next call.
  scores.clear();
  // Slots 0 and 2 hold the same model: the earlier one wins.
  EXPECT_EQ(compare(db, 0, false, &scores), 0);
  EXPECT_DOUBLE_EQ(scores[0], scores[2]);
  EXPECT_GT(scores[0], scores[1]);
  testing::internal::GetCapturedStdout();

  // Removal vacates the slot without renumbering: two models remain, but slot 2 keeps its number
  // and the upper bound stays 3.
  db.remove_model(0);
  EXPECT_EQ(db.num_models(), 2);
  EXPECT_EQ(db.max_model_index(), 3);
  testing::internal::CaptureStdout();
  // The vacated slot 0 scores -1, so its twin in slot 2 wins. The scores pointer may be null.
  EXPECT_EQ(compare(db, 0, false, nullptr), 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "Model_database::compare() : Match score for model 0 was -1.000000.\n");
  EXPECT_THROW(db.remove_model(3), std::out_of_range);
  EXPECT_THROW(db.remove_model(-1), std::out_of_range);
}

TEST_F(Database, NegativeScoresMatchNothing) {
  testing::internal::CaptureStdout();
  cfg.set_param("model_loc", saved_model(0, "a.txt"));
  cfg.set_param("model_loc", path("a.txt"));
  zv::Model_database db(cfg);
  std::vector<double> scores;
  // The inverted texture scores below zero in both slots, and a negative score is never a match,
  // so the result is -1 and not the least bad slot.
  EXPECT_EQ(compare(db, 0, true, &scores), -1);
  EXPECT_LT(scores[0], 0);
  EXPECT_LT(scores[1], 0);
  // Null images score 0 after a message; an empty database matches nothing.
  testing::internal::CaptureStderr();
  // A score of 0 is still a match, unlike a negative one, and the tie goes to slot 0. The message
  // appears once for each slot.
  EXPECT_EQ(db.compare(nullptr, nullptr, &pose, 0, 0, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Images passed to compare_input_images were null.\n"
            "Images passed to compare_input_images were null.\n");
  zv::Model_database none;
  EXPECT_EQ(compare(none, 0, false, nullptr), -1);
  testing::internal::GetCapturedStdout();
}

TEST_F(Database, ComparisonNeedsScaleOneAndAConfiguration) {
  testing::internal::CaptureStdout();
  zv_test::Ipl app = zv_test::textured_appearance();
  zv_test::Ipl disp = zv_test::disparity_square();
  // Built from plain sizes, this model has no configuration, which the comparison needs.
  Multi_scale_model free_standing(20, 20, 4, 3);
  free_standing.add_scale(1);
  free_standing.build();
  EXPECT_THROW(free_standing.compare_input_images(app.get(), disp.get(), &pose, 0, 0), zv::exception_l);
  zv::configuration half;
  half.set_param("bumblebee_params", zv_test::model_camera);
  half.set_param("model_size", "20|0.001|20|0.001|4|0.001|3|0.5|1");
  Multi_scale_model m(half);
  m.build();
  // Caught by hand because the text matters too: the same exception type is thrown for the missing
  // configuration above.
  try {
    m.compare_input_images(app.get(), disp.get(), &pose, 0, 0);
    ADD_FAILURE() << "a first scale of 0.5 was compared";
  } catch (const zv::exception_l& e) {
    EXPECT_THAT(e.what(), HasSubstr("the first scale of the model must be 1"));
  }
  // No model_loc: nothing is loaded.
  zv::Model_database db(cfg);
  EXPECT_EQ(db.max_model_index(), 0);
  // A file that cannot be loaded adds no slot.
  EXPECT_THROW(db.add_model(cfg, path("missing.txt")), zv::exception_l);
  EXPECT_EQ(db.max_model_index(), 0);
  testing::internal::GetCapturedStdout();
}

}  // namespace
