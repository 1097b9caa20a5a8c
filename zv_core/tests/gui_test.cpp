#include "zv_core/Clock.h"
#include "zv_core/Gui.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <string>

namespace {

// Runs under xvfb-run: a real HighGUI window.
TEST(HighguiGui, OpensShowsAndWaits) {
  if (!zv::x_display_reachable()) GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
  zv::Highgui_gui gui;
  gui.open_window("scores");
  gui.show("scores", cv::Mat(325, 450, CV_8UC3, cv::Scalar(0, 0, 255)));
  EXPECT_EQ(gui.wait_key(1), -1);
}

TEST(HighguiGui, RefusesWithoutADisplay) {
  unsetenv("DISPLAY");
  try {
    zv::Highgui_gui gui;
    ADD_FAILURE() << "a window toolkit without a display was started";
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("Highgui_gui() : no X display could be opened"), std::string::npos);
  }
}

TEST(ScriptedGui, ReplaysKeysToLongWaitsAndKeepsCopies) {
  zv::Scripted_gui gui({9, 13}, 100, 27);
  gui.open_window("w");
  cv::Mat image(2, 2, CV_8UC1, cv::Scalar(7));
  gui.show("w", image);
  image.setTo(0);  // the kept copy does not change
  EXPECT_EQ(gui.wait_key(1), -1);
  EXPECT_EQ(gui.wait_key(100), 9);
  EXPECT_EQ(gui.wait_key(200), 13);
  EXPECT_EQ(gui.wait_key(100), 27);
  EXPECT_EQ(gui.waits, (std::vector<int>{1, 100, 200, 100}));
  ASSERT_EQ(gui.shown.size(), 1u);
  EXPECT_EQ(gui.shown[0].window, "w");
  EXPECT_EQ(gui.shown[0].image.at<unsigned char>(1, 1), 7);
  EXPECT_EQ(gui.opened, (std::vector<std::string>{"w"}));
}

TEST(Clocks, TickClockMovesForwardAndSteppingClockSteps) {
  zv::Tick_clock real;
  const double a = real.now_ms();
  EXPECT_GE(real.now_ms(), a);
  zv::Stepping_clock fake(2.5, 10.0);
  EXPECT_EQ(fake.now_ms(), 10.0);
  EXPECT_EQ(fake.now_ms(), 12.5);
  EXPECT_EQ(fake.readings, 2);
}

}  // namespace
