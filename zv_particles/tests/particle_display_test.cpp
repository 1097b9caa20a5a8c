// The filter's side of the display hand-off, with the real display window
// (under xvfb-run). Each case runs in a process of its own.
#include "particle_test_support.h"
#include "zv_glview/tests/display_probe.h"
#include "zv_glview/visualise.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Software GL; the driver pinned so that LeakSanitizer can name its leaks.
struct software_gl {
  software_gl() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
} g_software_gl;

template <typename Pred>
bool eventually(Pred pred, int timeout_ms = 30000) {
  for (int waited = 0; !pred(); waited += 10) {
    if (waited > timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

zv_test::filter_settings six_d(int particles) {
  zv_test::filter_settings s;
  s.particles = particles;
  s.dims = 6;
  s.upper = "1|1|1|1|1|1";
  s.lower = "0|0|0|-1|-1|-1";
  s.noise = "0.01|0.01|0.01|0.01|0.01|0.01";
  s.dynamics = "0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0";
  return s;
}

TEST(ParticleDisplay, FilterThatNeverDrewEndsWithoutWaiting) {
  zv_test::filter_fixture f(six_d(20));
  const auto c = zv_test::capture([&] { f.pf.reset(); });
  EXPECT_EQ(c.out.find("Waiting for display thread to join"), std::string::npos);
  EXPECT_EQ(c.out.find("Creating thread"), std::string::npos);
}

TEST(ParticleDisplayThreaded, DrawTwiceStartsOneThread) {
  ZV_REQUIRE_DISPLAY();
  zv_test::scoped_temp_cwd cwd;
  zv_test::filter_fixture f(six_d(50));
  boost::thread* first = nullptr;
  const auto c = zv_test::capture([&] {
    for (int i = 0; i < 2; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(f.pf->draw(40), -1);
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
      if (i == 0) first = f.pf->display_thread;
    }
    EXPECT_EQ(f.pf->display_thread, first);
    EXPECT_TRUE(eventually([] { return visualise_running(); }));
    f.pf.reset();  // ends the display before freeing what it draws
  });
  EXPECT_EQ(zv_test::count_lines_starting(c.out, "Creating thread"), 1);
  EXPECT_FALSE(visualise_running());
}

TEST(ParticleDisplayThreaded, ClosedWindowReopensAtNextDraw) {
  ZV_REQUIRE_DISPLAY();
  zv_test::scoped_temp_cwd cwd;
  zv_test::filter_fixture f(six_d(50));
  const auto c = zv_test::capture([&] {
    f.pf->draw(0);
    ASSERT_TRUE(eventually([] { return visualise_running(); }));
    end_visualise();  // as the user's q key does
    ASSERT_TRUE(f.pf->display_thread->timed_join(boost::posix_time::seconds(10)));
    // No display clears frame_ready any more: taking the lock must not wait for it.
    f.pf->frame_ready = true;
    const auto start = std::chrono::steady_clock::now();
    f.pf->lock_particles();
    f.pf->unlock_particles();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    f.pf->draw(0);
    EXPECT_TRUE(eventually([] { return visualise_running(); }));
  });
  EXPECT_EQ(zv_test::count_lines_starting(c.out, "Creating thread"), 2);
  EXPECT_EQ(zv_test::count_lines_starting(c.out, "deleting display_thread"), 1);
  EXPECT_EQ(c.out.find("Checking a frame has been written"), std::string::npos);
}

TEST(ParticleDisplayThreaded, UpdatesRecordEverySwitchedSet) {
  ZV_REQUIRE_DISPLAY();
  zv_test::scoped_temp_cwd cwd;
  zv_test::filter_fixture f(six_d(2000), 7, [](const std::vector<float>& p) { return 1.0 + p[0]; });
  const auto c = zv_test::capture([&] {
    f.pf->draw(0);
    ASSERT_TRUE(eventually([] { return visualise_running(); }));
    for (int i = 0; i < 3; ++i) f.pf->update(nullptr, false);
    f.pf.reset();
  });
  const int written = zv_test::count_lines_starting(c.out, "writing frame ");
  // One frame per resampled set at least (the shutdown may add one).
  EXPECT_GE(written, 3) << c.out;
  cv::VideoCapture video("visualise.avi");
  int frames = 0;
  for (cv::Mat frame; video.read(frame);) ++frames;
  EXPECT_EQ(frames, written);
}

}  // namespace
