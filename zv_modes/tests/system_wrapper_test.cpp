/*
 * Builds, runs and deletes system_wrapper objects over tables of stub modes and checks what each
 * step prints, which pins the order of construction, run and teardown. Most tests write a one-line
 * configuration and hand its path to go(), which captures each step apart and returns the texts
 * for comparison. Tests with a table of their own, or with an exception go() does not catch, build
 * the wrapper in an inner scope so that its teardown falls inside the capture. What the stub mode
 * does when run comes from one shared hook, which must be cleared after use. The last two tests
 * work on modes without a wrapper.
 */
#include "zv_core/configuration.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"
#include "zv_modes/tests/modes_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using zv::system_wrapper;
using zv_test::ConfigFolder;
using zv_test::stub_table;
using zv_test::teardown;

// What building, running and deleting a wrapper printed, step by step.
struct transcript {
  std::string build_out, build_err, build_error;  // build_error: the raised text
  std::string run_out, run_err;
  std::string teardown_out;
  // Stays false when the constructor raised; the run and teardown texts are then empty because
  // those steps never took place.
  bool built = false;
  bool succeeded = false;
};

// Each step has its own capture, so a line printed too early or too late lands in the wrong field
// and fails the comparison. Only zv::exception_l from the constructor is turned into text; other
// types pass through to the test.
transcript go(const std::string& path, bool run) {
  transcript t;
  std::unique_ptr<system_wrapper> wrapper;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    wrapper = std::make_unique<system_wrapper>(path.c_str(), stub_table());
  } catch (const zv::exception_l& e) {
    t.build_error = e.what();
  }
  // Both captures end before the early return below: gtest allows one capture per stream at a
  // time, so one left open would abort the next call.
  t.build_err = ::testing::internal::GetCapturedStderr();
  t.build_out = ::testing::internal::GetCapturedStdout();
  if (!wrapper) return t;
  t.built = true;
  if (run) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    wrapper->run();
    t.run_err = ::testing::internal::GetCapturedStderr();
    t.run_out = ::testing::internal::GetCapturedStdout();
    // Has to be read before the reset below, which deletes the wrapper.
    t.succeeded = wrapper->succeeded();
  }
  ::testing::internal::CaptureStdout();
  // Deleted explicitly, not at the end of the scope, so that the destructor's lines fall inside
  // the capture.
  wrapper.reset();
  t.teardown_out = ::testing::internal::GetCapturedStdout();
  return t;
}

class SystemWrapper : public ConfigFolder {
 protected:
  void TearDown() override {
    // The hook outlives the test that set it; left in place, it would still act in a later test of
    // the same process.
    zv_test::stub_run_action() = nullptr;
    ConfigFolder::TearDown();
  }
};

// An unrecognised mode does not raise: the wrapper is still built, the refusal goes to standard
// error, and teardown has no mode lines.
TEST_F(SystemWrapper, PrintsEachRowsLinesAroundItsConstructor) {
  struct row_case {
    const char* mode;
    const char* out;  // standard output of construction
    const char* err;
  } cases[] = {
      {"train", "before train\nstub_mode built\n", ""},  // the first matching row is taken
      {"test", "Creating stub... \nstub_mode built\nafter test\n", ""},
      {"live", "stub_mode built\nafter live\n", ""},
      // A value the table lacks, and a row whose class is not built, are refused alike.
      {"model_builder", "", "system_wrapper::init() : Unrecognised mode: model_builder\n"},
      {"crossvalidate", "", "system_wrapper::init() : Unrecognised mode: crossvalidate\n"},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.mode);
    const transcript t = go(write("run.cfg", std::string("mode=") + c.mode), false);
    ASSERT_TRUE(t.built) << t.build_error;
    EXPECT_EQ(t.build_out, c.out);
    EXPECT_EQ(t.build_err, c.err);
    // An empty expected error text means that a mode was built, so its destructor lines must
    // appear inside the wrapper's own; otherwise only the wrapper's lines are expected.
    const bool has_mode = *c.err == '\0';
    EXPECT_EQ(t.teardown_out,
              teardown(has_mode ? std::string("stub_mode destroyed\n") + zv_test::interface_teardown : ""));
  }
}

TEST_F(SystemWrapper, ARefusingConstructorLeavesNoWrapper) {
  // The before line is out, the after line is not; the mode's base is torn down,
  // the wrapper (never completed) prints nothing and frees its configuration.
  const transcript t = go(write("run.cfg", "mode=pss"), false);
  EXPECT_FALSE(t.built);
  EXPECT_EQ(t.build_out, std::string("before pss\nrefusing_mode building\n") + zv_test::interface_teardown);
  EXPECT_EQ(t.build_err, "");
  EXPECT_NE(t.build_error.find("Details: refusing_mode : a required key is missing\n"), std::string::npos)
      << t.build_error;
}

TEST_F(SystemWrapper, AMalformedTokenLeavesNoWrapper) {
  // The mode is valid, yet the "before train" line must not appear: the stray token raises before
  // the table's row is used.
  const transcript t = go(write("run.cfg", "mode=train stray"), false);
  EXPECT_FALSE(t.built);
  EXPECT_EQ(t.build_out, "");
  EXPECT_NE(t.build_error.find("Details: No equals sign found in config file line 1: \"stray\"\n"), std::string::npos)
      << t.build_error;
}

TEST_F(SystemWrapper, RunReportsStandardExceptionsOnlyAndSucceedsOnlyOnANormalReturn) {
  const std::string path = write("run.cfg", "mode=train");
  const std::string torn_down = teardown(std::string("stub_mode destroyed\n") + zv_test::interface_teardown);

  // The action runs inside the stub's run(), so its output belongs to the run capture and not to
  // construction or teardown.
  zv_test::stub_run_action() = [] { std::cout << "stub_mode ran" << std::endl; };
  transcript t = go(path, true);
  EXPECT_EQ(t.run_out, "stub_mode ran\n");
  EXPECT_EQ(t.run_err, "");
  EXPECT_TRUE(t.succeeded);
  EXPECT_EQ(t.teardown_out, torn_down);

  // A standard exception must stop at run(): it becomes one line on standard error, and teardown
  // prints the same as after a good run.
  zv_test::stub_run_action() = [] { throw std::runtime_error("frame 3 is missing"); };
  t = go(path, true);
  EXPECT_EQ(t.run_out, "");
  EXPECT_EQ(t.run_err, "Exception thrown when running system: frame 3 is missing\n");
  EXPECT_FALSE(t.succeeded);
  EXPECT_EQ(t.teardown_out, torn_down);

  // Anything else is the program entry's to report.
  zv_test::stub_run_action() = [] { throw 42; };
  ::testing::internal::CaptureStdout();
  {
    // Built without go(), which does not catch an int: the exception would leave it with both
    // captures still open.
    system_wrapper wrapper(path.c_str(), stub_table());
    EXPECT_THROW(wrapper.run(), int);
    // The flag must be false even though run() was left by an exception and not by a return.
    EXPECT_FALSE(wrapper.succeeded());
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(SystemWrapper, WithoutAModeRunRefusesAndTeardownStillPrintsItsLines) {
  // No `mode` at all, a value the configuration refuses, and a file that does not open.
  struct no_mode_case {
    std::string path;
    std::string build_err;
  } cases[] = {
      {write("empty.cfg", ""), "system_wrapper::init() : Unrecognised mode: \n"},
      {write("fly.cfg", "mode=fly"), "unrecognised mode: \"fly\"\nsystem_wrapper::init() : Unrecognised mode: \n"},
      {dir_ + "/absent.cfg",
       "Input config file was not opened: " + dir_ + "/absent.cfg\nsystem_wrapper::init() : Unrecognised mode: \n"},
  };
  for (const no_mode_case& c : cases) {
    SCOPED_TRACE(c.path);
    // Running is asked for although no mode exists, so run() has to refuse with a message instead
    // of calling through a missing mode.
    const transcript t = go(c.path, true);
    ASSERT_TRUE(t.built);
    EXPECT_EQ(t.build_out, "");
    EXPECT_EQ(t.build_err, c.build_err);
    EXPECT_EQ(t.run_err, "System has not been initialised yet, and so cannot run\n");
    EXPECT_FALSE(t.succeeded);
    EXPECT_EQ(t.teardown_out, teardown(""));
  }
}

// Pipeline parts that say when they are deleted.
struct noisy_extractor : zv::object_extractor {
  ~noisy_extractor() override { std::cout << "object extractor deleted" << std::endl; }
};
struct noisy_processor : zv::image_processor {
  ~noisy_processor() override { std::cout << "image processor deleted" << std::endl; }
};
struct noisy_features : zv::feature_extractor {
  ~noisy_features() override { std::cout << "feature extractor deleted" << std::endl; }
  // The null results here and below are never used, because piped_mode's run() does nothing; only
  // the deletion of these parts is observed.
  std::vector<zv::feature_vector*>* extract_features(std::vector<IplImage*>*) override { return nullptr; }
  std::vector<zv::feature_vector*>* extract_concatenated_features(std::vector<IplImage*>*, int) override {
    return nullptr;
  }
  bool features_ready() const override { return false; }
};
struct noisy_classifier : zv::classifier {
  ~noisy_classifier() override { std::cout << "classifier deleted" << std::endl; }
  std::vector<double>* classify(zv::feature_vector*, bool) const override { return nullptr; }
};

class piped_mode : public zv::system_interface {
 public:
  // The parts are handed over as raw pointers that the base class then owns. This class's
  // destructor does not delete them, so their lines must come from the base destructor.
  explicit piped_mode(zv::configuration&) {
    extractor = new noisy_extractor();
    processor = new noisy_processor();
    features = new noisy_features();
    learner = new noisy_classifier();
  }
  ~piped_mode() override { std::cout << "piped_mode destroyed" << std::endl; }
  void run() override {}
};

TEST_F(SystemWrapper, TeardownDeletesTheModeItsPipelineThenTheConfiguration) {
  // The two null entries are the before and after lines, so this row prints nothing of its own
  // around the constructor.
  const std::vector<zv::mode_row> table = {{"live", nullptr, nullptr, &zv::make_mode<piped_mode>}};
  const std::string path = write("run.cfg", "mode=live");
  ::testing::internal::CaptureStdout();
  {
    system_wrapper wrapper(path.c_str(), table);
    wrapper.run();
    EXPECT_TRUE(wrapper.succeeded());
  }
  // Read after the inner scope has closed, since the wrapper's destructor writes all of this text.
  // The derived destructor speaks first, then the base deletes the parts in the order listed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            teardown("piped_mode destroyed\n"
                     "system_interface destructor called...\n"
                     "object extractor deleted\n"
                     "image processor deleted\n"
                     "feature extractor deleted\n"
                     "classifier deleted\n"
                     "system_interface destructor done.\n"));
}

// A mode whose first run() gives up on its missing pipeline, as the recognition
// modes do, and whose later runs work.
class refusing_once_mode : public zv::system_interface {
 public:
  explicit refusing_once_mode(zv::configuration&) {}
  void run() override {
    // The first call sees 0 and asks for the pipeline, which lacks its extractor; the second sees
    // 1 and returns normally. The result is not used here, so the refusal has to reach the wrapper
    // through the mode itself.
    if (runs++ == 0) zv::pipeline_ready(*this);
  }
  int runs = 0;
};

TEST_F(SystemWrapper, ARunThatRefusesForAMissingPartFailsWithItsLine) {
  const std::vector<zv::mode_row> table = {{"live", nullptr, nullptr, &zv::make_mode<refusing_once_mode>}};
  const std::string path = write("run.cfg", "mode=live");
  ::testing::internal::CaptureStdout();
  {
    system_wrapper wrapper(path.c_str(), table);
    ::testing::internal::CaptureStderr();
    wrapper.run();
    // The line has no "Exception thrown" prefix, since a refusal is reported without raising.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Object extractor not initialised before calling run function.\n");
    EXPECT_FALSE(wrapper.succeeded());
    wrapper.run();  // the refusal is the last run's only
    EXPECT_TRUE(wrapper.succeeded());
  }
  ::testing::internal::GetCapturedStdout();
}

TEST(SystemInterface, BaseRunOnlySaysItWasCalled) {
  auto* base = new zv::system_interface();
  ::testing::internal::CaptureStderr();
  base->run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Run called from system_interface class. It must be called from a child class\n");
  ::testing::internal::CaptureStdout();
  delete base;  // no parts: only its two lines
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), zv_test::interface_teardown);
}

TEST(SystemInterface, ThreadedRunRunsTheModeAndRefusesNone) {
  int runs = 0;
  zv_test::stub_run_action() = [&] { ++runs; };
  zv::configuration cfg;
  ::testing::internal::CaptureStdout();
  {
    zv_test::stub_mode mode(cfg);
    // The count is read with no further wait, so run() must have finished when this call returns.
    zv::threaded_system_run(&mode);
  }
  ::testing::internal::GetCapturedStdout();
  // This test has no fixture to clear the hook, and the lambda refers to the local `runs`, which
  // ends with the test.
  zv_test::stub_run_action() = nullptr;
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(zv::threaded_system_run(nullptr), zv::exception_l);
}

}  // namespace
