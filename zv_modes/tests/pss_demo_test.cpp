#include "zv_core/Clock.h"
#include "zv_core/Gui.h"
#include "zv_core/configuration.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_modes/pss_demo_system.h"
#include "zv_modes/pss_rules.h"
#include "zv_modes/system_wrapper.h"
#include "zv_modes/tests/recognition_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace zv_test;

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(PssRules, TieRule) {
  struct row {
    zv::pss_votes votes;
    std::vector<int> extra;  // the classes the extra votes give (-1: not counted)
    int expected;
    size_t extra_taken;
  } rows[] = {
      {{1, 0, 0}, {}, 0, 0},
      {{0, 0, 2}, {}, 2, 0},
      {{0, 3, 1}, {}, 1, 0},
      // Class 1 ties class 0: one vote, then decided again.
      {{2, 2, 1}, {1}, 1, 1},
      // Class 2 ties the leader 1: one vote, then decided again.
      {{0, 3, 3}, {2}, 2, 1},
      // Class 0 ties both; the step-2 vote for 0 breaks both ties.
      {{2, 2, 2}, {0}, 0, 1},
      // The step-2 vote for 2 leaves class 2 level with class 0 in step 3.
      {{2, 2, 1}, {2, 0}, 0, 2},
      // Nothing ever classifies: the cap ends the round on class 0.
      {{0, 0, 0}, std::vector<int>(40, -1), 0, 30},
  };
  for (const row& r : rows) {
    zv::pss_votes votes = r.votes;
    size_t taken = 0;
    const captured c = capture([&] {
      const int w = zv::pss_player_class(votes, [&] {
        const int v = r.extra.at(taken++);
        if (v >= 0) ++votes[v];
      });
      EXPECT_EQ(w, r.expected) << r.votes[0] << r.votes[1] << r.votes[2];
    });
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(taken, r.extra_taken) << r.votes[0] << r.votes[1] << r.votes[2];
    EXPECT_EQ(count_of(c.out, "Breaking tie\n"), r.extra_taken);
  }
}

TEST(PssRules, ResultRule) {
  // [computer][player]
  const char* const expected[3][3] = {{"Draw", "You Win", "You Lose"},
                                      {"You Lose", "Draw", "You Win"},
                                      {"You Win", "You Lose", "Draw"}};
  for (int computer = 0; computer < 3; ++computer)
    for (int player = 0; player < 3; ++player) {
      const int outcome = zv::pss_outcome(computer, player);
      EXPECT_STREQ(zv::pss_result_text(outcome), expected[computer][player]) << computer << " " << player;
    }
  EXPECT_THROW(zv::pss_outcome(0, 3), zv::exception_l);
}

class PssGame : public RecognitionFolder {
 protected:
  void SetUp() override {
    RecognitionFolder::SetUp();
    cfg.set_param("features", "lbp");
    cfg.set_param("scale", "(8,1,1)");
  }
  // A game over the seams whose camera shows `images` and whose classifier
  // answers `answers` in turn.
  std::unique_ptr<zv::pss_demo_system> game(std::vector<int> keys, int images,
                                            std::vector<std::vector<double>> answers = {{1.0}}) {
    gui.reset(new zv::Scripted_gui(std::move(keys), 100, 27));
    clock.reset(new zv::Stepping_clock(100.0));
    std::unique_ptr<zv::pss_demo_system> g(new zv::pss_demo_system(*gui, *clock));
    extractor = new scripted_extractor();
    for (int i = 0; i < images; ++i) extractor->images.push_back(stripe_image(stripes::checks, 2 + i % 3));
    g->extractor = extractor;
    g->processor = new zv::image_processor();
    capture([&] { g->features = zv::create_features(cfg); });
    learner = new scripted_learner();
    learner->answers = std::move(answers);
    g->learner = learner;
    return g;
  }
  static void quiet_reset(std::unique_ptr<zv::pss_demo_system>& g) {
    capture([&] { g.reset(); });
  }

  zv::configuration cfg;
  std::unique_ptr<zv::Scripted_gui> gui;
  std::unique_ptr<zv::Stepping_clock> clock;
  scripted_extractor* extractor = nullptr;
  scripted_learner* learner = nullptr;
};

TEST_F(PssGame, EscapeAtTheFirstKeyEndsWithNoScore) {
  auto g = game({27}, 0);
  const captured c = capture([&] { g->run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.out, "Running live system\nBeginning game\nrefreshing ui, key 27 pressed\n");
  EXPECT_EQ(g->player_score, 0);
  EXPECT_EQ(g->computer_score, 0);
  EXPECT_EQ(gui->opened, (std::vector<std::string>{"scores"}));
  ASSERT_EQ(gui->shown.size(), 1u);
  EXPECT_EQ(gui->shown[0].window, "scores");
  EXPECT_EQ(gui->shown[0].image.size(), cv::Size(450, 325));
  EXPECT_EQ(gui->waits, (std::vector<int>{100, 1}));
  quiet_reset(g);
}

TEST_F(PssGame, AScriptedSession) {
  auto g = game({9, 9, 32, 32, 13, 27}, 40);
  std::srand(11);
  const int symbol = std::rand() % 3;
  std::srand(11);
  g->result_text = "Draw";  // Tab keeps the result text
  const captured c = capture([&] { g->run(); });
  EXPECT_EQ(c.error, "");
  const std::string out = without_timing(c.out);

  // Tab twice: "anna", then "marc" again; scores zeroed, result kept until the round.
  EXPECT_EQ(count_of(out, "Switching opponent\n"), 2u);
  EXPECT_EQ(g->avatar_index, 1);
  EXPECT_EQ(count_of(out, "Swapping handedness\n"), 2u);
  EXPECT_TRUE(g->right_handed);
  EXPECT_EQ(g->handedness_label, "(Right handed)");
  EXPECT_EQ(out.find("flipping image"), std::string::npos);
  // Both avatar names and the gesture file reach only the socket's report.
  EXPECT_EQ(count_of(c.err, "socket class not implemented outside windows yet\n"), 3u);

  EXPECT_NE(out.find("Playing a round.\nsymbol chosen: " + std::to_string(symbol) + "\nopened input file\n"
                     "refreshing ui, key 13 pressed\n"),
            std::string::npos)
      << out;
  // 100 ms per clock reading: the capture runs while fewer than 600 ms have passed.
  const int votes = static_cast<int>(count_of(out, "opponent classified once as: 1\n"));
  EXPECT_EQ(votes, 5);
  EXPECT_EQ(g->saved_images, votes);
  for (int i = 0; i < votes; ++i) EXPECT_TRUE(std::filesystem::exists(".\\tmp\\" + std::to_string(i) + ".jpg")) << i;
  EXPECT_NE(out.find(".\\tmp\\0.jpg\nsize=32 by 32. depth=8. channels=3\ntemp image saved\n"), std::string::npos);
  EXPECT_NE(out.find("players class: 1 vs computers class: " + std::to_string(symbol) + "\n"), std::string::npos);
  const int outcome = zv::pss_outcome(symbol, 1);
  EXPECT_EQ(g->result_text, zv::pss_result_text(outcome));
  EXPECT_EQ(g->player_score, outcome > 0 ? 1 : 0);
  EXPECT_EQ(g->computer_score, outcome < 0 ? 1 : 0);

  // Keys 9 9 32 32 13 27 each refresh once, the countdown shows four times, the
  // capture's images are never drawn while the round runs.
  ASSERT_EQ(gui->shown.size(), 6u + 1u + 4u);
  const cv::Mat last = gui->shown.back().image;
  // After the round the camera view holds the last capture and the result is in red.
  EXPECT_GT(cv::countNonZero(last(cv::Rect(260, 60, 150, 150)).reshape(1)), 0);
  cv::Mat red_pixels;
  cv::inRange(last(cv::Rect(295, 210, 150, 20)), cv::Scalar(0, 0, 100), cv::Scalar(80, 80, 255), red_pixels);
  EXPECT_GT(cv::countNonZero(red_pixels), 0);
  // The countdown: "3..." in red, then "2..." below it on the same canvas.
  cv::inRange(gui->shown[6].image(cv::Rect(315, 130, 60, 20)), cv::Scalar(0, 0, 100), cv::Scalar(80, 80, 255),
              red_pixels);
  EXPECT_GT(cv::countNonZero(red_pixels), 0);
  cv::inRange(gui->shown[6].image(cv::Rect(315, 150, 60, 20)), cv::Scalar(0, 0, 100), cv::Scalar(80, 80, 255),
              red_pixels);
  EXPECT_EQ(cv::countNonZero(red_pixels), 0);
  cv::inRange(gui->shown[7].image(cv::Rect(315, 150, 60, 20)), cv::Scalar(0, 0, 100), cv::Scalar(80, 80, 255),
              red_pixels);
  EXPECT_GT(cv::countNonZero(red_pixels), 0);
  quiet_reset(g);
}

TEST_F(PssGame, LeftHandedFlipsEveryClassifiedImage) {
  auto g = game({32, 13, 27}, 40);
  const captured c = capture([&] { g->run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(g->handedness_label, "(Left handed)");
  EXPECT_EQ(count_of(c.out, "image loaded\nflipping image\nimage processed\n"),
            count_of(c.out, "opponent classified once as:"));
  quiet_reset(g);
}

TEST_F(PssGame, CapturesThatCannotBeClassified) {
  auto g = game({}, 0);
  // No sample left: -1 with the default lines.
  g->message_lines[0] = "x";
  capture([&] { EXPECT_EQ(g->get_current_class(false), -1); });
  EXPECT_EQ(g->message_lines[0], "Unable to");
  EXPECT_EQ(g->message_lines[1], "find face.");
  EXPECT_EQ(g->last_image, nullptr);
  // An error of the camera, and an empty batch, are named.
  extractor->throw_on_obtain = true;
  capture([&] { EXPECT_EQ(g->get_current_class(false), -1); });
  EXPECT_EQ(g->message_lines[0], "Exception");
  EXPECT_EQ(g->message_lines[1], "camera unplugged");
  extractor->throw_on_obtain = false;
  extractor->obtain_empty_batch = true;
  capture([&] { EXPECT_EQ(g->get_current_class(false), -1); });
  EXPECT_EQ(g->message_lines[0], "Exception");
  EXPECT_NE(g->message_lines[1].find("_M_range_check"), std::string::npos);
  quiet_reset(g);
}

TEST_F(PssGame, ARoundWhoseCapturesNeverCountEndsOnStoneAfterTheTieVotes) {
  // Answers beyond the three symbols count nothing; negatives show the messages.
  auto g = game({13, 27}, 0, {{5.0}});
  const captured c = capture([&] { g->run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(count_of(c.out, "Breaking tie\n"), 30u);
  EXPECT_NE(c.out.find("players class: 0 vs computers class: "), std::string::npos);
  // No camera: every vote is -1 with the messages drawn (key -2).
  EXPECT_GT(count_of(c.out, "refreshing ui, key -2 pressed\n"), 30u);
  quiet_reset(g);

  auto five = game({13, 27}, 80, {{5.0}});
  const captured c5 = capture([&] { five->run(); });
  EXPECT_EQ(c5.error, "");
  EXPECT_EQ(count_of(c5.out, "Breaking tie\n"), 30u);
  EXPECT_EQ(count_of(c5.out, "opponent classified once as: 5\n"), 35u);
  EXPECT_EQ(count_of(c5.out, "refreshing ui, key -2 pressed\n"), 0u);
  quiet_reset(five);
}

TEST_F(PssGame, ADetectorThatRaisesIsReportedOnceAndTheGameGoesOn) {
  auto g = game({-1, 65, 13, 27}, 40);
  extractor->throw_on_update = true;
  const captured c = capture([&] { g->run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(count_of(c.err, "depth camera detector not available"), 1u);
  EXPECT_EQ(count_of(c.out, "Updating detector and refreshing displayed image.\n"), 2u);
  EXPECT_GT(extractor->updates, 2);
  EXPECT_NE(c.out.find("players class: 1"), std::string::npos);
  quiet_reset(g);
}

TEST_F(PssGame, BuiltFromAConfigurationWithASavedClassifier) {
  write("train.cfg", "mode=train " + pipeline_keys("nn") + " classifier_file=classifiers/nn.txt" +
                         stripe_samples(1));
  capture([] {
    zv::system_wrapper w("train.cfg");
    w.run();
  });
  ASSERT_TRUE(std::filesystem::exists("classifiers/nn.txt"));
  write("pss.cfg", "mode=pss " + pipeline_keys("nn") + " classifier_file=classifiers/nn.txt");
  zv::configuration file_cfg("pss.cfg");
  zv::Scripted_gui g({27});
  zv::Stepping_clock k(10.0);
  std::unique_ptr<zv::pss_demo_system> mode;
  const captured c = capture([&] { mode.reset(new zv::pss_demo_system(file_cfg, g, k)); });
  EXPECT_EQ(c.error, "");
  EXPECT_NE(c.out.find("Classifier initialised.\nBase system initialized.\nClassifier unserialized.\n"
                       "System initialisation complete\n"),
            std::string::npos)
      << c.out;
  EXPECT_EQ(g.opened, (std::vector<std::string>{"scores", "scores"}));
  const captured r = capture([&] { mode->run(); });
  EXPECT_EQ(r.out, "Running live system\nBeginning game\nrefreshing ui, key 27 pressed\n");
  capture([&] { mode.reset(); });
}

// The dispatcher's game opens a real window: without a display that is an
// error of its construction, before any part is built (the toolkit would end
// the process instead).
TEST_F(PssGame, TheDispatchersGameRefusesWithoutADisplay) {
  unsetenv("DISPLAY");
  write("pss.cfg", "mode=pss " + pipeline_keys("nn") + " classifier_file=classifiers/nn.txt");
  const captured c = capture([] { zv::system_wrapper w("pss.cfg"); });
  EXPECT_NE(c.error.find("Highgui_gui() : no X display could be opened"), std::string::npos) << c.error;
  EXPECT_EQ(c.out, "PSS system created.\nsystem_interface destructor called...\nsystem_interface destructor done.\n");
}

TEST_F(PssGame, AMissingPartEndsTheRunAtOnce) {
  auto g = game({27}, 0);
  delete g->learner;
  g->learner = nullptr;
  const captured c = capture([&] { g->run(); });
  EXPECT_EQ(c.out, "Running live system\n");
  EXPECT_EQ(c.err, "Classifier not initialised before calling run function.\n");
  EXPECT_TRUE(g->run_refused);
  quiet_reset(g);
}

}  // namespace
