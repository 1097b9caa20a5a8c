// The display window and its thread, under xvfb-run. Every case runs in a
// process of its own (ctest), so each starts with a fresh display state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "glview_test_support.h"
#include "zv_glview/visualise.h"

namespace {

// A bounded join: a display that does not end makes the test fail instead of hanging it. On false
// the thread is still running.
bool joins_within(boost::thread* t, int seconds) {
  return t->timed_join(boost::posix_time::seconds(seconds));
}

TEST(DisplayValidation, TextsBeforeAnyWindow) {
  owner_standin owner(6, 3);
  // visualise takes the address of the owner's pointers, because the owner swaps them while the
  // display runs. The null cases therefore sit one level down: a valid address that holds a null
  // pointer.
  std::vector<std::vector<float>>* no_particles = nullptr;
  std::vector<double>* no_weights = nullptr;
  std::vector<std::vector<float>> empty_set;
  std::vector<std::vector<float>>* empty = &empty_set;
  // `printed` tells whether the text also goes to standard error before the throw. The size
  // mismatch is only thrown, and its text carries its own newline.
  struct row {
    std::vector<std::vector<float>>** particles;
    std::vector<double>** weights;
    unsigned int dims;
    std::string text;
    bool printed;
  } rows[] = {
      {&no_particles, &owner.weights, 6, "visualise() : particles pointer was null", true},
      {&owner.particles, &no_weights, 6, "visualise() : weights pointer was null", true},
      {&empty, &owner.weights, 6, "visualise() : particles vector passe in was empty", true},
      {&owner.particles, &owner.weights, 5, "visualise() : particle at position 0 in vector had size of 6 instead of 5.\n",
       false},
  };
  for (const row& r : rows) {
    ::testing::internal::CaptureStderr();
    try {
      visualise(r.particles, r.weights, &owner.lower, &owner.upper, &owner.locked, &owner.mutex, &owner.frame_ready,
                r.dims, &owner.count);
      ADD_FAILURE() << "no error for " << r.text;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), r.text);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.printed ? r.text + "\n" : "");
    EXPECT_FALSE(visualise_running());
  }
  // More active particles than the set holds is refused, not read past its end.
  owner.count = 4;
  EXPECT_THROW(visualise(&owner.particles, &owner.weights, &owner.lower, &owner.upper, &owner.locked, &owner.mutex,
                         &owner.frame_ready, 6, &owner.count),
               std::out_of_range);
  // Drawing 6-D particles reads three bounds.
  owner.count = 3;
  std::vector<double> short_bounds{0, 0};
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(visualise(&owner.particles, &owner.weights, &short_bounds, &owner.upper, &owner.locked, &owner.mutex,
                         &owner.frame_ready, 6, &owner.count),
               std::logic_error);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("bounds need 3 entries"), std::string::npos);
}

TEST(DisplayValidation, ThreadEntryReportsInsteadOfEnding) {
  owner_standin owner(6, 3);
  owner.weights = nullptr;
  ::testing::internal::CaptureStderr();
  // An exception that left a thread function would end the process, so the thread entry catches
  // it. The text appears twice: once printed by visualise before it throws, once by the entry
  // behind its own prefix.
  visualise_thread(&owner.particles, &owner.weights, &owner.lower, &owner.upper, &owner.locked, &owner.mutex,
                   &owner.frame_ready, 6, &owner.count);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "visualise() : weights pointer was null\n"
            "visualise() : display thread ended: visualise() : weights pointer was null\n");
}

TEST(DisplayWithoutX, SaysSoAndReturns) {
  // DISPLAY comes back afterwards for the later tests of a whole-program run.
  struct restore {
    const bool had = std::getenv("DISPLAY") != nullptr;
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // variable is unset.
    const std::string display = had ? std::getenv("DISPLAY") : "";
    ~restore() {
      if (had) setenv("DISPLAY", display.c_str(), 1);
    }
  } restore_display;
  unsetenv("DISPLAY");
  owner_standin owner(6, 3);
  ::testing::internal::CaptureStderr();
  visualise(&owner.particles, &owner.weights, &owner.lower, &owner.upper, &owner.locked, &owner.mutex,
            &owner.frame_ready, 6, &owner.count);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "visualise() : no X display could be opened, particles will not be shown\n");
  EXPECT_FALSE(visualise_running());
  end_visualise();  // nothing runs: nothing happens
}

TEST(DisplayThreaded, OneVideoFramePerSwitchedSet) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  owner_standin owner(6);
  ::testing::internal::CaptureStdout();
  boost::thread* t = owner.start();
  ASSERT_TRUE(wait_display_open());
  for (int i = 0; i < 5; ++i) {
    owner.switch_sets(0.1f * i);
    // Each switch waits for its frame. frame_ready is a flag and not a counter, so two switches in
    // a row could be answered by one frame and the total would fall short of 5.
    ASSERT_TRUE(owner.wait_frame_written());
  }
  end_visualise();
  ASSERT_TRUE(joins_within(t, 20));
  delete t;
  // Output and video are examined after the join, when the display thread can no longer add to
  // them.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(zv_test::count_lines_starting(out, "writing frame "), 5) << out;
  const video_summary video = read_video("visualise.avi");
  EXPECT_EQ(video.frames, 5);
  EXPECT_EQ(video.width, 1280);
  EXPECT_EQ(video.height, 960);
  EXPECT_GE(visualise_frame_counter, 5);  // every pass counts, recorded or not
  EXPECT_FALSE(visualise_running());
}

TEST(DisplayThreaded, SixDimensionalParticlesDrawFlowLines) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  // Set before the thread starts, so the first frame is already drawn in this style.
  g_lineStyle = false;  // flat cyan lines
  int cyan[2] = {0, 0};
  // Run 0 draws 6-D particles and run 1 the same number in 3-D as the baseline. What both show,
  // such as the cubes and the light's marker, cancels out in the comparison, and the margin of
  // 2000 pixels has to come from the flow lines.
  const unsigned int dims[2] = {6, 3};
  ::testing::internal::CaptureStdout();
  for (int run = 0; run < 2; ++run) {
    owner_standin owner(dims[run], 400);
    boost::thread* t = owner.start();
    ASSERT_TRUE(wait_display_open());
    owner.switch_sets(0.0f);
    ASSERT_TRUE(owner.wait_frame_written());
    end_visualise();
    ASSERT_TRUE(joins_within(t, 20));
    delete t;
    // Both runs record under the same name, so the first video is measured before the second run
    // starts.
    const video_summary video = read_video("visualise.avi");
    ASSERT_EQ(video.frames, 1);
    cyan[run] = video.cyan_pixels[0];
  }
  ::testing::internal::GetCapturedStdout();
  // 3-D sets show only the cubes (the light's marker is cyan too).
  EXPECT_GT(cyan[0], cyan[1] + 2000) << cyan[0] << " vs " << cyan[1];
}

TEST(DisplayThreaded, ReopensAfterEveryKindOfClose) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  // The 0 key is sent once in the three cycles, so the style must end up different from this copy.
  // A second toggle would bring it back and hide the key press.
  const bool style = g_lineStyle;
  ::testing::internal::CaptureStdout();
  for (int cycle = 0; cycle < 3; ++cycle) {
    owner_standin owner(6);
    boost::thread* t = owner.start();
    ASSERT_TRUE(wait_display_open()) << cycle;
    owner.switch_sets(0.0f);
    // The frame is finished before the window is closed, so each cycle's video holds exactly one
    // frame whichever way it ends.
    ASSERT_TRUE(owner.wait_frame_written()) << cycle;
    const unsigned long window = find_scene_window();
    ASSERT_NE(window, 0u) << cycle;
    if (cycle == 0) {
      end_visualise();
    } else if (cycle == 1) {
      send_close_request(window);  // as the window manager's close button does
    } else {
      // The order matters: q closes the window, so a 0 sent after it might not be handled.
      send_key(window, '0');
      send_key(window, 'q');
    }
    ASSERT_TRUE(joins_within(t, 20)) << cycle;
    delete t;
    EXPECT_FALSE(visualise_running());
    EXPECT_EQ(read_video("visualise.avi").frames, 1) << cycle;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(g_lineStyle, style);  // the 0 key switched the line style
  end_visualise();  // after the last close: nothing happens
}

TEST(DisplayThreaded, ResizedWindowStillRecordsAtTheVideoSize) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  owner_standin owner(6);
  ::testing::internal::CaptureStdout();
  boost::thread* t = owner.start();
  ASSERT_TRUE(wait_display_open());
  owner.switch_sets(0.0f);
  ASSERT_TRUE(owner.wait_frame_written());
  const unsigned long window = find_scene_window();
  ASSERT_NE(window, 0u);
  // Larger than the capture image and with rows that pad at alignment 4.
  resize_window(window, 1501, 1111);
  // The resize is only a request that travels through the X server to the display's event loop.
  // Without the pause the next frames could still be drawn at the old size.
  boost::this_thread::sleep(boost::posix_time::milliseconds(500));
  for (int i = 1; i < 4; ++i) {
    owner.switch_sets(0.2f * i);
    ASSERT_TRUE(owner.wait_frame_written());
  }
  end_visualise();
  ASSERT_TRUE(joins_within(t, 20));
  delete t;
  // One frame from before the resize and three after it.
  EXPECT_EQ(zv_test::count_lines_starting(::testing::internal::GetCapturedStdout(), "writing frame "), 4);
  const video_summary video = read_video("visualise.avi");
  EXPECT_EQ(video.frames, 4);
  EXPECT_EQ(video.width, 1280);
  EXPECT_EQ(video.height, 960);
}

TEST(DisplayThreaded, SecondDisplayWaitsForTheFirstToClose) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  owner_standin first(6), second(6);
  boost::thread* a = first.start();
  ASSERT_TRUE(wait_display_open());
  ::testing::internal::CaptureStderr();
  boost::thread* b = second.start();
  // False means that b has not returned after 400 ms: it is still waiting for the first display.
  EXPECT_FALSE(b->timed_join(boost::posix_time::milliseconds(400)));
  end_visualise();
  ASSERT_TRUE(joins_within(a, 20));
  // end_visualise is not called again, so b has to return by itself once the first display has
  // gone.
  ASSERT_TRUE(joins_within(b, 2));  // polls every 100 ms
  delete a;
  delete b;
  // The whole captured text is compared, so the message may appear only once, however often b
  // polls.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "visualise() : called multiple times from within 1 program. Unfortunately I can't make Kerro's Scene "
            "Handler deal with multiple windows so this is not supported.\n");
}

}  // namespace

namespace {

// Records what each drawing pass would have drawn.
class recording_painter : public particle_painter {
 public:
  void frame(const display_ptrs&) override {}
  void begin_lines(bool) override { passes.emplace_back(); }
  // Keeps the x of each line's start. The test gives all particles of a set the same x, so this
  // one number tells which version of the set a line was drawn from.
  void line(bool, const float from[3], const float[3]) override { passes.back().push_back(from[0]); }
  void end_lines(bool) override {
    // 500 is the size of the set in the test below. A pass that was broken off early stays in
    // `passes` but is not counted as full.
    if (passes.back().size() == 500) ++full_passes;
  }
  // Filled by the display thread without a lock, so the test reads it only after the join.
  // full_passes is atomic because the test polls it while the display draws.
  std::vector<std::vector<float>> passes;
  std::atomic<int> full_passes{0};
};

TEST(DisplayThreaded, NeverDrawsAHalfWrittenSet) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  recording_painter painter;
  // The painter lives on this test's stack: it is set before the thread starts and taken back only
  // after the join, so the display thread cannot call it once it is gone.
  visualise_set_painter(&painter);
  owner_standin owner(6, 500);
  boost::thread* t = owner.start();
  ASSERT_TRUE(wait_display_open());
  // The owner rewrites the current set in place, as weighting and noise do:
  // `locked` first, then the mutex.
  // Until the display has drawn whole sets between the rewrites a few times.
  for (int round = 1; round <= 1000 && (round <= 400 || painter.full_passes.load() < 5); ++round) {
    owner.locked = true;
    {
      boost::mutex::scoped_lock lock(owner.mutex);
      // The x is equal within a round and differs from that of the round before, cycling through
      // 0.0 to 0.9. A pass that caught part of a rewrite would hold two values.
      for (std::vector<float>& p : *owner.particles) p[0] = static_cast<float>(round % 10) / 10.0f;
    }
    owner.locked = false;
    boost::this_thread::sleep(boost::posix_time::microseconds(500));
    // At least 400 rounds give 40 of these spells, and up to 1000 rounds give 100 while fewer than
    // 5 whole passes have been seen. Each spell ends at the next whole pass or after 200 sleeps of
    // 1 ms.
    if (round % 10 == 0) {
      // A quiet spell, long enough for a whole pass on a loaded machine.
      const int seen = painter.full_passes.load();
      for (int waited = 0; waited < 200 && painter.full_passes.load() == seen; ++waited)
        boost::this_thread::sleep(boost::posix_time::milliseconds(1));
    }
  }
  end_visualise();
  ASSERT_TRUE(joins_within(t, 20));
  delete t;
  visualise_set_painter(nullptr);
  // Passes that were broken off are checked as well, since they too must come from one version.
  // For an empty pass the inner loop does not run, so front() is not called on it.
  for (const std::vector<float>& pass : painter.passes)
    for (float x : pass) ASSERT_EQ(x, pass.front()) << "a pass mixed two versions of the set";
  EXPECT_GE(painter.full_passes.load(), 5) << painter.passes.size() << " passes, the last of "
                                           << (painter.passes.empty() ? 0 : painter.passes.back().size());
}

}  // namespace

namespace {

TEST(DisplayThreaded, UnopenableVideoIsReportedOnce) {
  ZV_REQUIRE_DISPLAY();
  scoped_temp_cwd cwd;
  std::filesystem::create_directory("visualise.avi");  // no file can be made there
  owner_standin owner(6);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  boost::thread* t = owner.start();
  ASSERT_TRUE(wait_display_open());
  for (int i = 0; i < 3; ++i) {
    owner.switch_sets(0.1f * i);
    // The display has to clear frame_ready even when nothing can be recorded, or an owner waiting
    // for its frame would be stuck.
    ASSERT_TRUE(owner.wait_frame_written());
  }
  end_visualise();
  ASSERT_TRUE(joins_within(t, 20));
  delete t;
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The progress line comes for each of the three frames although none is stored, while the error
  // below must come once and not once a frame.
  EXPECT_EQ(zv_test::count_lines_starting(::testing::internal::GetCapturedStdout(), "writing frame "), 3);
  EXPECT_EQ(zv_test::count_lines_starting(
                err, "write_frame() : visualise.avi could not be opened for writing, frames will not be recorded"),
            1)
      << err;
}

}  // namespace
