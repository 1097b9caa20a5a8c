/*
 * Drives the last-resort handlers, first with plain callables and then with a system_wrapper built
 * over a table of stub modes. Each run goes through guarded(), which collects both output streams
 * and the status so that whole texts, and with them the order of the lines, can be compared. What
 * the stub mode does when run is set through stub_run_action(), which is shared state: it has to
 * be set before a run and is cleared after each test.
 */
#include "zv_modes/tests/modes_test_support.h"
#include "zvrun/entry.h"

#include <libalglib/ap.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// The status starts at -1 so that a value never filled in differs from the 0 and 1 the tests
// expect.
struct streams {
  std::string out, err;
  int status = -1;
};

// guarded_run() lets no exception out, so both captures are always ended here. GoogleTest allows
// one capture per stream at a time, and one left open would break the next call.
streams guarded(const std::function<int()>& work) {
  streams s;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  s.status = zv::guarded_run(work);
  s.err = ::testing::internal::GetCapturedStderr();
  s.out = ::testing::internal::GetCapturedStdout();
  return s;
}

// Must stay equal to the 73-dash line that guarded_run() prints.
const std::string dashes(73, '-');

TEST(ZvrunEntry, ReportsEachKindOnBothStreamsAndFails) {
  // The two texts are kept apart because the ALGLIB headline is spelled differently on each
  // stream.
  struct kind_case {
    const char* name;
    std::function<int()> work;
    std::string out, err;
  } cases[] = {
      {"standard", [] () -> int { throw std::runtime_error("no frames"); },
       "Exception occurred\n" + dashes + "\nno frames\n", "Exception occurred\n" + dashes + "\nno frames\n"},
      {"alglib", [] () -> int { throw alglib::ap_error("forest file is damaged"); },
       "Alglib Exception occurred\n" + dashes + "\nforest file is damaged\n",
       "AlglibException occurred\n" + dashes + "\nforest file is damaged\n"},
      {"other", [] () -> int { throw 7; }, "Unknown exception type thrown\n", "Unknown exception type thrown\n"},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    const streams s = guarded(c.work);
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.status, 1);
  }
}

// A status of 1 returned by the work itself leaves both streams empty, unlike the 1 that follows
// an escaped exception.
TEST(ZvrunEntry, PassesTheWorksStatusOnWhenNothingEscapes) {
  for (int status : {0, 1}) {
    const streams s = guarded([status] { return status; });
    EXPECT_EQ(s.status, status);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
  }
}

class ZvrunEntryWithModes : public zv_test::ConfigFolder {
 protected:
  void TearDown() override {
    // Otherwise the last action, which may throw, would carry over into later tests.
    zv_test::stub_run_action() = nullptr;
    ConfigFolder::TearDown();
  }
  // The entry's work over the stub table: build, run, report success.
  streams run_stub_mode(const std::string& text) {
    const std::string path = write("run.cfg", text);
    // The wrapper lives inside the callable, so unwinding destroys it before a handler in
    // guarded_run() prints anything.
    return guarded([&path] {
      zv::system_wrapper wrapper(path.c_str(), zv_test::stub_table());
      wrapper.run();
      return wrapper.succeeded() ? 0 : 1;
    });
  }
};

TEST_F(ZvrunEntryWithModes, TeardownLinesComeBeforeTheReport) {
  const std::string torn_down =
      zv_test::teardown(std::string("stub_mode destroyed\n") + zv_test::interface_teardown);
  // Printed while the wrapper is being built, before the action runs, and so the same in all the
  // cases.
  const std::string built = "before train\nstub_mode built\n";
  struct run_case {
    const char* name;
    std::function<void()> action;
    std::string out_after_teardown;  // the entry's report on standard output
    std::string err;
    int status;
  } cases[] = {
      {"normal return", [] {}, "", "", 0},
      // Standard exceptions are the wrapper's to report; the run still failed.
      {"standard", [] { throw std::runtime_error("frame 2 is missing"); }, "",
       "Exception thrown when running system: frame 2 is missing\n", 1},
      {"alglib", [] { throw alglib::ap_error("bad forest"); }, "Alglib Exception occurred\n" + dashes + "\nbad forest\n",
       "AlglibException occurred\n" + dashes + "\nbad forest\n", 1},
      {"other", [] { throw 3; }, "Unknown exception type thrown\n", "Unknown exception type thrown\n", 1},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    zv_test::stub_run_action() = c.action;
    const streams s = run_stub_mode("mode=train");
    // The report must follow the teardown lines. With a standard exception nothing follows them:
    // the wrapper catches it, writes one line to standard error, and the status 1 comes from
    // succeeded().
    EXPECT_EQ(s.out, built + torn_down + c.out_after_teardown);
    EXPECT_EQ(s.err, c.err);
    EXPECT_EQ(s.status, c.status);
  }
}

TEST_F(ZvrunEntryWithModes, ARefusingModeIsReportedWithoutTeardownLines) {
  const streams s = run_stub_mode("mode=pss");
  // The wrapper's constructor throws, so C++ never calls its destructor; only the parts already
  // built are torn down, ahead of the report.
  const std::string head = std::string("before pss\nrefusing_mode building\n") + zv_test::interface_teardown +
                           "Exception occurred\n" + dashes + "\n";
  // Only the beginning is compared exactly; the exception's details are searched for separately.
  EXPECT_EQ(s.out.substr(0, head.size()), head);
  EXPECT_NE(s.out.find("Details: refusing_mode : a required key is missing\n\n"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("system_wrapper destructor"), std::string::npos);
  EXPECT_EQ(s.status, 1);
}

}  // namespace
