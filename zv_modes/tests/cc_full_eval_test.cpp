// The batch evaluation driver: its launches and key values on recording modes,
// skipped runs, failures of a run and of a launch, its refusals, and real
// evaluations run in parallel against the same runs one at a time.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_modes/Cc_full_eval.h"
#include "zv_modes/tests/eval_scene.h"
#include "zv_modes/tests/modes_test_support.h"

#include <gtest/gtest.h>

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv_test::ConfigFolder;

// The order matters: recording_mode joins the flags it finds on in this order, and expected()
// spells its flag strings the same way. Moving an entry, say local_mean after local_var, would
// make "pixel_norm_vals,local_mean,local_var" compare unequal.
const char* const kFlags[] = {"pixel_var", "pixel_vals", "pixel_norm_vals", "local_mean", "local_var",
                              "local_color_hist"};

std::string get(zv::configuration& cfg, const char* key) {
  std::string v;
  cfg.get_copy(key, v);
  return v;
}

// What a recording mode saw when it was built.
struct seen {
  char kind;  // 'c' colour constancy, 'n' noise
  std::string mode, fitness, type, results, classifier, flags;
};

// Shared by the recording modes and both factories of one test. The two vectors have no lock: they
// grow in a mode's constructor and destructor, not in run(), so anything that run() itself counts
// must be atomic.
struct recorder {
  std::vector<seen> built;
  std::vector<std::string> destroyed;  // results folders, in deletion order
  std::atomic<int> running{0}, finished{0};
  // Read inside run(), so a test sets it before the driver starts.
  std::string failing_folder;  // this run's run() raises
  // Compared with the number of modes built so far, which is never negative, so -1 means that no
  // launch fails.
  int fail_at_launch = -1;     // the factory raises at this launch (0-based)
  // Starts true and is cleared at the first deletion that comes too early; nothing sets it back.
  bool runs_done_at_delete = true;
};

// Stands in for a real evaluation. It copies the key values while it is being built, because the
// driver goes on writing keys for later launches, and a read in run() could see another launch's
// values.
class recording_mode : public zv::system_interface {
 public:
  recording_mode(zv::configuration& cfg, char kind, recorder& r) : rec(r) {
    std::string flags;
    for (const char* f : kFlags) {
      bool on = false;
      cfg.get_copy(std::string("sf_ml_") + f, on);
      // The comma goes in front of each name but the first, so one flag gives "pixel_var" and no
      // flag gives "".
      if (on) flags += std::string(flags.empty() ? "" : ",") + f;
    }
    folder = get(cfg, "sf_results_loc");
    // The values fill seen by position, so their order has to follow the order of its fields:
    // kind, mode, fitness, type, results, classifier, flags.
    rec.built.push_back({kind, get(cfg, "mode"), get(cfg, "value_fitness_type"), get(cfg, "cc_eval_type"), folder,
                         get(cfg, "classifier_file"), flags});
  }
  ~recording_mode() override {
    // Both conditions must hold to clear the flag: fewer runs have ended than modes were built,
    // and this mode's own run has not ended. Deleting a mode that is done while others are still
    // running therefore counts as correct.
    if (rec.finished.load() < static_cast<int>(rec.built.size()) && !done) rec.runs_done_at_delete = false;
    rec.destroyed.push_back(folder);
  }
  void run() override {
    // The pause gives runs time to overlap, and makes a driver that deletes without waiting meet a
    // run that has not ended yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counted and marked done before the scripted failure is raised, so a failing run also counts
    // as finished. The tests rely on this when they expect 33 finished runs with two failures
    // among them.
    ++rec.finished;
    done = true;
    if (folder == rec.failing_folder) throw std::runtime_error("scripted failure");
  }
  recorder& rec;
  std::string folder;
  std::atomic<bool> done{false};
};

// Fixture for the batch driver. A test opens cfg_path_, gets a driver whose factories build
// recording modes, runs it and compares rec_ with expected().
class CcFullEvalThreaded : public ConfigFolder {
 protected:
  void SetUp() override {
    ConfigFolder::SetUp();
    base_ = dir_ + "/res/";
    // classifier_file has the form that the driver insists on, a folder followed by "/.txt". The
    // local_var flag is switched on here so that the tests can see how long a flag from the file
    // stays on during the batch.
    cfg_path_ = write("batch.cfg", "mode=cc_full_eval\nsf_results_loc=" + base_ + "\nclassifier_file=" + dir_ +
                                       "/clf/.txt\nsf_ml_local_var=1\n");
  }
  // The factories capture this fixture and the modes hold a reference to rec_, so the driver must
  // be destroyed before the fixture. As a local of the test body it is.
  std::unique_ptr<zv::Cc_full_eval> driver(zv::configuration& cfg) {
    auto d = std::make_unique<zv::Cc_full_eval>(cfg);
    d->launch_spacing_seconds = 0;
    d->cc_factory = [this](zv::configuration& c) -> zv::system_interface* {
      // Each mode adds itself to built when constructed, so the size is the 0-based number of the
      // launch being made. Both factories look at the same vector, so the count runs on from the
      // colour-constancy launches into the noise launches.
      if (static_cast<int>(rec_.built.size()) == rec_.fail_at_launch) throw std::runtime_error("factory refused");
      // The driver gets a raw pointer and has to delete it; the tests check this through
      // rec_.destroyed.
      return new recording_mode(c, 'c', rec_);
    };
    d->noise_factory = [this](zv::configuration& c) -> zv::system_interface* {
      if (static_cast<int>(rec_.built.size()) == rec_.fail_at_launch) throw std::runtime_error("factory refused");
      return new recording_mode(c, 'n', rec_);
    };
    return d;
  }
  // The 33 launches of a batch with nothing present, in order.
  std::vector<seen> expected() const {
    // The batch is 5 fixed functions times 2 types, 6 feature sets times 2 types, then 5 + 6 noise
    // runs: 10 + 12 + 11 = 33. The order below is part of what is checked.
    const std::string clf = dir_ + "/clf";
    const char* fixed[] = {"fitness_function_brightness_consistency_inverse", "ff_linear_bc", "ff_gc", "ff_linear_gc",
                           "ff_ofc"};
    const char* learned = "fitness_function_learned_bc_inverse";
    struct set {
      const char* name;
      const char* flags;
    };
    const set sets[] = {{"pixel_var", "pixel_var"},
                        {"pixel_vals", "pixel_vals"},
                        {"pixel_norm_vals", "pixel_norm_vals"},
                        {"pixel_norm_vals_local_mean", "pixel_norm_vals,local_mean"},
                        {"pixel_norm_vals_local_var", "pixel_norm_vals,local_var"},
                        {"pixel_norm_vals_local_color_hist", "pixel_norm_vals,local_color_hist"}};
    std::vector<seen> e;
    // The fixed functions run before any feature set is chosen, so they still see the
    // classifier_file value of the configuration file, unchanged.
    const std::string first_clf = clf + "/.txt";
    for (const char* m : fixed)
      for (const char* t : {"clean", "outlier"})
        e.push_back({'c', "colour_constancy_eval", m, t, base_ + t + "/" + m + "/", first_clf,
                     "local_var"});  // the configuration file's flag stays on
    // Follows the flag that the file switched on. It stays on beside the flags of the first four
    // sets, until the set that uses local_var itself has run and switched it off.
    bool local_var = true;
    for (const set& s : sets)
      for (const char* t : {"clean", "outlier"}) {
        std::string flags = s.flags;
        // Appending at the end matches the order of kFlags for the sets concerned: "pixel_var"
        // becomes "pixel_var,local_var", and the local_mean set becomes
        // "pixel_norm_vals,local_mean,local_var". For local_color_hist it would be the wrong
        // order, but by then the flag is off.
        if (local_var && flags.find("local_var") == std::string::npos) flags += ",local_var";
        e.push_back({'c', "colour_constancy_eval", learned, t, base_ + t + "/" + s.name + "/",
                     clf + "/" + s.name + ".txt", flags});
        // True for the set that names local_var. Its clean run already clears the flag, which does
        // no harm to the outlier run, whose own flags contain local_var anyway.
        if (flags.find("local_var") != std::string::npos && std::string(s.flags).find("local_var") != std::string::npos)
          local_var = false;
      }
    // The noise runs write beside the clean colour-constancy runs, in the same folders. Their type
    // and classifier equal those of the last colour-constancy launch, "outlier" and the
    // local_color_hist file, while the feature flags are all off.
    for (const char* m : fixed)
      e.push_back({'n', "cc_noise_eval", m, "outlier", base_ + "clean/" + m + "/",
                   clf + "/pixel_norm_vals_local_color_hist.txt", ""});
    for (const set& s : sets)
      e.push_back({'n', "cc_noise_eval", learned, "outlier", base_ + "clean/" + s.name + "/",
                   clf + "/" + s.name + ".txt", s.flags});
    return e;
  }
  static void expect_same(const std::vector<seen>& got, const std::vector<seen>& want) {
    // A fatal failure leaves this helper alone, before an index could run past the shorter vector;
    // the calling test continues with its other checks.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The index printed with a mismatch is the launch number, so 12 points to the first run of
      // pixel_vals.
      EXPECT_EQ(got[i].kind, want[i].kind) << i;
      EXPECT_EQ(got[i].mode, want[i].mode) << i;
      EXPECT_EQ(got[i].fitness, want[i].fitness) << i;
      EXPECT_EQ(got[i].type, want[i].type) << i;
      EXPECT_EQ(got[i].results, want[i].results) << i;
      EXPECT_EQ(got[i].classifier, want[i].classifier) << i;
      EXPECT_EQ(got[i].flags, want[i].flags) << i;
    }
  }

  recorder rec_;
  std::string base_, cfg_path_;
};

TEST_F(CcFullEvalThreaded, LaunchesTheBatchInOrderWithItsKeys) {
  zv::configuration cfg(cfg_path_);
  auto d = driver(cfg);
  testing::internal::CaptureStdout();
  d->run();
  const std::string out = testing::internal::GetCapturedStdout();
  expect_same(rec_.built, expected());
  std::vector<std::string> order;
  for (const seen& s : rec_.built) order.push_back(s.results);
  // Deletion has to follow launch order. The clean folders appear twice in the list, once for the
  // colour-constancy run and once for the noise run.
  EXPECT_EQ(rec_.destroyed, order);
  EXPECT_TRUE(rec_.runs_done_at_delete);
  EXPECT_NE(out.find("***** beginning Colour_constancy_eval analysis of metric: ff_gc\n" + base_ + "\n" + base_ +
                     "clean/ff_gc/\n" + base_ + "\n" + base_ + "outlier/ff_gc/\n"),
            std::string::npos);
  EXPECT_NE(out.find("***** beginning Cc_noise_eval analysis of ml metric:  Size: 2 { pixel_norm_vals local_mean } \n"),
            std::string::npos)
      << out;
  // Only the runs' destructor lines come between.
  const size_t complete = out.find("Analysis complete\nsystem_interface destructor called...\n");
  ASSERT_NE(complete, std::string::npos);
  // The search starts at the completion message, so cleaning up before the analysis is reported
  // complete would fail here.
  EXPECT_NE(out.find("system_interface destructor done.\nSystems cleaned\n", complete), std::string::npos);
  // The last values written stay; every feature flag ends off.
  EXPECT_EQ(get(cfg, "sf_results_loc"), base_ + "clean/pixel_norm_vals_local_color_hist/");
  EXPECT_EQ(get(cfg, "mode"), "cc_noise_eval");
  for (const char* f : kFlags) {
    // Starts true so that the check passes only if the lookup really delivers a false value.
    bool on = true;
    cfg.get_copy(std::string("sf_ml_") + f, on);
    EXPECT_FALSE(on) << f;
  }
}

TEST_F(CcFullEvalThreaded, SkipsRunsWhoseResultExists) {
  // An existing hist.csv in the run's results folder is what makes the driver skip it. Nothing is
  // put into the clean folder, so that run still takes place.
  fs::create_directories(base_ + "outlier/ff_gc");
  std::ofstream(base_ + "outlier/ff_gc/hist.csv") << "done\n";
  zv::configuration cfg(cfg_path_);
  auto d = driver(cfg);
  testing::internal::CaptureStdout();
  d->run();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<seen> want = expected();
  // With two runs per function, the position is 2 * 2 + 1 = 5.
  want.erase(want.begin() + 5);  // ff_gc is the third fitness function, outlier its second run
  EXPECT_EQ(rec_.built.size(), 32u);
  expect_same(rec_.built, want);
  // The folder of a skipped run is still printed; the heading of the next function follows
  // directly.
  EXPECT_NE(out.find(base_ + "\n" + base_ + "outlier/ff_gc/\n***** beginning"), std::string::npos);
}

TEST_F(CcFullEvalThreaded, AFailingRunIsReportedAndTheOthersGoOn) {
  zv::configuration cfg(cfg_path_);
  auto d = driver(cfg);
  // This folder belongs to two launches, the clean colour-constancy run and the noise run of
  // ff_ofc, so one name gives two failures.
  rec_.failing_folder = base_ + "clean/ff_ofc/";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The lambda turns the exception into its text, or "" if none came, so control always reaches
  // the two calls that end the captures.
  const std::string error = [&] {
    try {
      d->run();
    } catch (const zv::exception_l& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("Details: CC_full_eval::run() : 2 of 33 evaluation runs failed"), std::string::npos) << error;
  // One failure must not stop the rest: all 33 runs end and all 33 modes are deleted.
  EXPECT_EQ(rec_.finished.load(), 33);
  EXPECT_EQ(rec_.destroyed.size(), 33u);
  EXPECT_NE(err.find("Evaluation writing to " + rec_.failing_folder + " failed: scripted failure\n"),
            std::string::npos);
  // The colour-constancy run and the noise run of ff_ofc share that folder.
  EXPECT_NE(out.find("Analysis complete\n2 of 33 evaluation runs failed:\n" + rec_.failing_folder + "\n" +
                     rec_.failing_folder + "\nsystem_interface destructor called...\n"),
            std::string::npos)
      << out;
}

TEST_F(CcFullEvalThreaded, AFailedLaunchJoinsAndDeletesWhatWasLaunchedThenPassesTheErrorOn) {
  zv::configuration cfg(cfg_path_);
  auto d = driver(cfg);
  // Launches 0 to 9 are the fixed functions, 10 and 11 the two pixel_var runs, so the factory
  // refuses the clean run of pixel_vals, with twelve modes already started.
  rec_.fail_at_launch = 12;
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      {
        try {
          d->run();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "factory refused");
          // Passed on so that EXPECT_THROW can check the type after the text has been checked
          // here.
          throw;
        }
      },
      std::runtime_error);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rec_.built.size(), 12u);
  EXPECT_EQ(rec_.finished.load(), 12);
  EXPECT_EQ(rec_.destroyed.size(), 12u);
  EXPECT_TRUE(rec_.runs_done_at_delete);
  // A batch broken off during launching must not announce itself as complete.
  EXPECT_EQ(out.find("Analysis complete"), std::string::npos);
}

// The names of the learned fitness function's feature sets, as its folders.
const char* const kSetNames[] = {"pixel_var",       "pixel_vals",
                                 "pixel_norm_vals", "pixel_norm_vals_local_mean",
                                 "pixel_norm_vals_local_var", "pixel_norm_vals_local_color_hist"};

// Marks the learned runs of a results base as done, so that only the fifteen
// runs of the fixed fitness functions remain.
void precreate_learned(const std::string& base) {
  // Six sets with two hist.csv files and one noise_perf.csv each make 18 marks, one for each
  // learned run: 33 - 18 = 15 runs are left.
  for (const char* n : kSetNames) {
    for (const char* t : {"clean", "outlier"}) {
      fs::create_directories(base + t + "/" + n);
      std::ofstream(base + t + "/" + n + "/hist.csv") << "done\n";
    }
    // Has to come after the inner loop, which creates the clean folder; an ofstream does not
    // create directories.
    std::ofstream(base + "clean/" + n + "/noise_perf.csv") << "done\n";
  }
}

// Every file under `root` (relative path -> contents).
std::map<std::string, std::string> tree(const std::string& root) {
  // Keys are relative to the root so that the trees of two different base folders can be compared.
  // Contents are read as binary, which also suits the PNG images.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      files[fs::relative(e.path(), root).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return files;
}

TEST_F(CcFullEvalThreaded, ParallelRunsWriteTheFilesOfSerialRuns) {
  const std::string scene = zv_test::eval_scene().write(dir_);
  std::map<std::string, std::string> results[2];
  // Pass 0 is the serial reference, pass 1 the parallel one; the number is also the index into
  // results. Each pass has its own base folder, otherwise the second would find the first one's
  // results and skip its runs.
  for (int parallel = 0; parallel < 2; ++parallel) {
    const std::string base = dir_ + (parallel ? "/parallel/" : "/serial/");
    precreate_learned(base);
    zv::configuration cfg(write("real.cfg", scene + "mode=cc_full_eval\nsf_results_loc=" + base +
                                                "\nclassifier_file=" + dir_ + "/clf/.txt\n"));
    // The factories are left as they are here, so real evaluations run.
    zv::Cc_full_eval d(cfg);
    d.launch_spacing_seconds = 0;
    d.worker_limit = parallel ? 0 : 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.run();
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Analysis complete\n"), std::string::npos);
    results[parallel] = tree(base);
  }
  // 18 marks, 10 colour-constancy runs of two files each, 5 noise runs.
  EXPECT_EQ(results[0].size(), 18u + 20u + 5u);
  EXPECT_EQ(results[0].count("outlier/ff_ofc/likelihood.png"), 1u);
  EXPECT_EQ(results[0].count("clean/ff_linear_gc/noise_perf.csv"), 1u);
  // Comparing whole maps also catches a file that exists on one side only. The loop below names
  // the file that differs; its operator[] adds an empty entry for a missing name, so it has to
  // come after this line.
  EXPECT_TRUE(results[0] == results[1]);
  for (const auto& f : results[0]) EXPECT_EQ(f.second, results[1][f.first]) << f.first;
}

TEST_F(ConfigFolder, BatchDriverRefusesItsSettings) {
  struct refusal {
    std::string lines, text;
  };
  // Each case adds its lines to a configuration that already has a results folder. The second
  // message quotes the last five characters of the value, "f.txt" for "clf.txt", since five is the
  // length of "/.txt".
  const std::vector<refusal> cases = {
      {"", "Details: CC_full_eval::init() : no classifier_file parameter set. Fpor this system, it should be equal to "
           "the base directory where classifiers for each feature are stored"},
      {"classifier_file=clf.txt\n",
       "Details: CC_full_eval::init() : classifier_file parameter did not end in \"/.txt\". Instead it ended in "
       "\"f.txt\". Note that for this system, it should be equal to the base directory where classifiers for each "
       "feature are stored"},
      {"classifier_file=clf/.txt\nsf_favour_skin_colour=1\n",
       "Details: CC_full_eval::init() : sf_favour_skin_colour is not supported by the evaluations"},
  };
  for (const refusal& r : cases) {
    zv::configuration cfg(write("c.cfg", "sf_results_loc=r/\n" + r.lines));
    try {
      zv::Cc_full_eval d(cfg);
      // Reached only if the constructor accepts the settings, which is the failure being looked
      // for.
      ADD_FAILURE() << r.lines;
    } catch (const zv::exception_l& e) {
      EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
    }
  }
  zv::configuration cfg(write("c.cfg", "classifier_file=clf/.txt\n"));
  zv::Cc_full_eval ok(cfg);
  // The accepted value "clf/.txt" loses its last five characters, leaving the bare folder name.
  EXPECT_EQ(ok.classifier_base, "clf");
  zv::configuration short_cfg(write("s.cfg", "classifier_file=.txt\n"));
  // ".txt" has four characters, fewer than the five of the required ending, and is refused with a
  // standard library exception instead of exception_l.
  EXPECT_THROW(zv::Cc_full_eval d(short_cfg), std::out_of_range);
  // The default constructor takes no configuration, so run() has to notice that none is stored.
  zv::Cc_full_eval unset;
  try {
    unset.run();
    ADD_FAILURE();
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("Details: CC_full_eval::run() : No configuration object stored. Object cannot "
                                         "be created by default constructor without calling init"),
              std::string::npos);
  }
}

}  // namespace
