/*
 * Runs a whole grid of colour constancy evaluations in parallel, one thread per run, and skips
 * those whose result file already exists, so an interrupted grid can be started again. The runs
 * share one configuration object: run() writes the settings for a run, a factory builds the
 * evaluation from them on the calling thread, and a worker then executes it while the loop moves
 * on to the next settings. Workers report back through a batch guarded by a mutex, which limits
 * how many are active and collects failures. One failed run does not stop the others; an error is
 * raised once all have ended and been deleted.
 */
#include "zv_modes/Cc_full_eval.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_input/mkdir.h"
#include "zv_modes/Cc_noise_eval.h"
#include "zv_modes/Colour_constancy_eval.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <iostream>
#include <sstream>
#include <vector>

namespace zv {

namespace {

// Each name is used twice, as the value_fitness_type setting and as the results subfolder, so
// renaming one also changes where finished runs are looked for.
const char* const kFitnessFunctions[] = {"fitness_function_brightness_consistency_inverse", "ff_linear_bc", "ff_gc",
                                         "ff_linear_gc", "ff_ofc"};
// Shared by all feature sets, which differ in their sf_ml_ flags and classifier file instead.
const char* const kLearned = "fitness_function_learned_bc_inverse";
const char* const kEvalTypes[] = {"clean", "outlier"};

// One input combination for the learned metric. The name selects both the classifier file and the
// results subfolder.
struct feature_set {
  std::vector<std::string> features;
  std::string name;  // the features joined by "_"
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<feature_set>& feature_sets() {
  static const std::vector<feature_set> sets = {
      {{"pixel_var"}, "pixel_var"},
      {{"pixel_vals"}, "pixel_vals"},
      {{"pixel_norm_vals"}, "pixel_norm_vals"},
      {{"pixel_norm_vals", "local_mean"}, "pixel_norm_vals_local_mean"},
      {{"pixel_norm_vals", "local_var"}, "pixel_norm_vals_local_var"},
      {{"pixel_norm_vals", "local_color_hist"}, "pixel_norm_vals_local_color_hist"},
  };
  return sets;
}

// Sets one flag per feature: the set of pixel_norm_vals and local_mean writes
// sf_ml_pixel_norm_vals and sf_ml_local_mean. The flags persist in the shared configuration, so
// each "true" needs a matching "false" before the next set.
void set_flags(configuration& cfg, const feature_set& set, const char* value) {
  for (const std::string& f : set.features) cfg.set_param("sf_ml_" + f, value);
}

bool precomputed_flow(configuration& cfg) {
  std::vector<std::string>* paths = nullptr;
  cfg.get_copy("precomputed_of_paths", paths);
  return paths != nullptr;
}

// Has to be read on the launching thread, because the setting changes as soon as the next run is
// prepared.
std::string results_folder(configuration& cfg) {
  std::string folder;
  cfg.get_copy("sf_results_loc", folder);
  return folder;
}

// One line per failure, written whole so that parallel workers do not interleave.
void report_failure(const std::string& folder, const std::string& text) {
  std::ostringstream line;
  line << "Evaluation writing to " << folder << " failed: " << text << "\n";
  std::cerr << line.str() << std::flush;
}

// The body of a worker: a failure of one run is reported and ends only that run.
// Returns the error text, empty when the run completed.
std::string run_reporting(system_interface* mode, const std::string& folder) {
  try {
    threaded_system_run(mode);
    return std::string();
  } catch (const std::exception& e) {
    report_failure(folder, e.what());
    // An empty return value means success, so an exception with empty text needs a placeholder to
    // be counted as a failure.
    return e.what()[0] == '\0' ? std::string("(no text)") : std::string(e.what());
  } catch (...) {
    report_failure(folder, "an exception that is not a standard one");
    return "an exception that is not a standard one";
  }
}

// Starts one run without a worker limit and returns after a second, while the run goes on. The
// caller has to join the group before deleting the objects in launched. A failure is written to
// the error stream and its text is otherwise dropped.
void launch_with(const Cc_full_eval::factory& make, boost::thread_group& group, std::list<system_interface*>& launched,
                 configuration* cfg) {
  system_interface* mode = make(*cfg);
  launched.push_back(mode);
  const std::string folder = results_folder(*cfg);
  // Captures by value, since the worker outlives this function's locals.
  group.create_thread([mode, folder]() { run_reporting(mode, folder); });
  boost::this_thread::sleep(boost::posix_time::seconds(1));
}

}  // namespace

// Picks the optical flow variant when precomputed_of_paths is set and the scene flow one
// otherwise. The caller owns the returned object.
system_interface* cc_eval_factory(configuration& cfg) {
  if (precomputed_flow(cfg)) {
    std::cout << "Creating op flow standard eval" << std::endl;
    return new Colour_constancy_eval_op_flow(cfg);
  }
  std::cout << "Creating scene flow standard eval" << std::endl;
  return new Colour_constancy_eval(cfg);
}

system_interface* noise_eval_factory(configuration& cfg) {
  if (precomputed_flow(cfg)) {
    std::cout << "Creating op flow noise eval" << std::endl;
    return new Cc_noise_eval_op_flow(cfg);
  }
  std::cout << "Creating scene flow noise eval" << std::endl;
  return new Cc_noise_eval(cfg);
}

void launch_eval_test(boost::thread_group& group, std::list<system_interface*>& launched, configuration* cfg) {
  launch_with(&cc_eval_factory, group, launched, cfg);
}

void launch_noise_eval_test(boost::thread_group& group, std::list<system_interface*>& launched, configuration* cfg) {
  launch_with(&noise_eval_factory, group, launched, cfg);
}

// What one run() of the driver keeps while its workers go on.
struct Cc_full_eval::batch {
  boost::thread_group group;
  // Touched by the launching thread alone, so it needs no lock. It owns the runs until run()
  // deletes them.
  std::list<system_interface*> launched;
  // Guards active and failed_folders, which the workers change.
  boost::mutex lock;
  boost::condition_variable worker_done;
  int active = 0;
  std::vector<std::string> failed_folders;  // in the order the failures ended
};

// A null config marks an object without init(), which run() refuses.
Cc_full_eval::Cc_full_eval() : config(nullptr), cc_factory(&cc_eval_factory), noise_factory(&noise_eval_factory) {}

Cc_full_eval::Cc_full_eval(configuration& cfg) : Cc_full_eval() { init(cfg); }

Cc_full_eval::~Cc_full_eval() {}

void Cc_full_eval::init(configuration& cfg) {
  bool skin = false;
  cfg.get_copy("sf_favour_skin_colour", skin);
  if (skin)
    ZV_RAISE("CC_full_eval::init() : sf_favour_skin_colour is not supported by the evaluations: their fitness "
             "functions would share one global colour table between parallel runs");
  // Keeps the address, so the configuration has to outlive this object's runs, and run() will
  // overwrite settings in it.
  config = &cfg;
  cfg.get_copy("sf_results_loc", results_base);
  std::string classifier;
  cfg.get_copy("classifier_file", classifier);
  if (classifier.empty())
    ZV_RAISE("CC_full_eval::init() : no classifier_file parameter set. Fpor this system, it should be equal to the "
             "base directory where classifiers for each feature are stored");
  const std::string ending = classifier.substr(classifier.size() - 5);
  if (ending != "/.txt")
    ZV_RAISE("CC_full_eval::init() : classifier_file parameter did not end in \"/.txt\". Instead it ended in \""
             << ending
             << "\". Note that for this system, it should be equal to the base directory where classifiers for each "
                "feature are stored");
  // Drops the five characters "/.txt": "models/.txt" becomes "models", from which run() builds
  // names such as "models/pixel_var.txt".
  classifier_base = classifier.substr(0, classifier.size() - 5);
}

// Starts one run from the current settings, first waiting for a free slot if worker_limit is
// positive; zero or less means no limit. This thread alone raises the active count, so a slot seen
// free here cannot be taken before it is used.
void Cc_full_eval::launch(batch& b, const factory& make) {
  if (worker_limit > 0) {
    boost::mutex::scoped_lock hold(b.lock);
    while (b.active >= worker_limit) b.worker_done.wait(hold);
  }
  system_interface* mode = make(*config);
  // Stored before the thread is created, so that the cleanup in run() deletes the run even if
  // thread creation throws.
  b.launched.push_back(mode);
  const std::string folder = results_folder(*config);
  {
    boost::mutex::scoped_lock hold(b.lock);
    // Counted before the thread exists; a quick worker could otherwise lower the count before it
    // was raised.
    ++b.active;
  }
  // The batch is a local of run(), which joins the group on both its normal and its error path
  // before the batch goes away.
  batch* shared = &b;
  try {
    b.group.create_thread([shared, mode, folder]() {
      const std::string error = run_reporting(mode, folder);
      // Taken after the evaluation has ended, so workers hold the lock just for the bookkeeping.
      boost::mutex::scoped_lock hold(shared->lock);
      if (!error.empty()) shared->failed_folders.push_back(folder);
      --shared->active;
      shared->worker_done.notify_all();
    });
  } catch (...) {
    boost::mutex::scoped_lock hold(b.lock);
    // No worker exists to lower the count, so it is undone here before the error reaches the
    // cleanup in run().
    --b.active;
    throw;
  }
  if (launch_spacing_seconds > 0)
    boost::this_thread::sleep(boost::posix_time::microseconds(static_cast<long>(launch_spacing_seconds * 1e6)));
}

// With nothing to skip this launches 33 runs: 5 fixed metrics and 6 feature sets, each clean and
// outlier, make 22 standard runs, and the same 11 metrics give 11 noise runs.
void Cc_full_eval::run() {
  if (config == nullptr)
    ZV_RAISE("CC_full_eval::run() : No configuration object stored. Object cannot be created by default constructor "
             "without calling init");
  configuration& cfg = *config;
  const std::string& B = results_base;
  const std::string& C = classifier_base;
  // The first draw seeds the process-wide generator: do it here, before any
  // worker can draw at the same time.
  rand_frac();

  batch b;
  try {
    cfg.set_param("mode", "colour_constancy_eval");
    for (const char* m : kFitnessFunctions) {
      std::cout << "***** beginning Colour_constancy_eval analysis of metric: " << m << std::endl;
      cfg.set_param("value_fitness_type", m);
      for (const char* t : kEvalTypes) {
        // The parts are joined without a separator after the base, so a base of "out/" gives
        // "out/clean/ff_gc/".
        const std::string R = B + t + "/" + m + "/";
        std::cout << B << std::endl << R << std::endl;
        if (isfile(R + "hist.csv")) continue;
        cfg.set_param("cc_eval_type", t);
        cfg.set_param("sf_results_loc", R);
        launch(b, cc_factory);
      }
    }
    cfg.set_param("value_fitness_type", kLearned);
    for (const feature_set& s : feature_sets()) {
      std::cout << "***** beginning Colour_constancy_eval analysis of ml metric: " << s.features << std::endl;
      for (const char* t : kEvalTypes) {
        cfg.set_param("cc_eval_type", t);
        const std::string K = C + "/" + s.name + ".txt";
        const std::string R = B + t + "/" + s.name + "/";
        cfg.set_param("classifier_file", K);
        cfg.set_param("sf_results_loc", R);
        if (isfile(R + "hist.csv")) continue;
        // Set after the skip check, so a skipped run cannot leave a flag on for the next feature
        // set.
        set_flags(cfg, s, "true");
        launch(b, cc_factory);
        // Can be cleared at once, because launch() has finished constructing the run by the time
        // it returns.
        set_flags(cfg, s, "false");
      }
    }
    cfg.set_param("mode", "cc_noise_eval");
    for (const char* m : kFitnessFunctions) {
      std::cout << "***** beginning Cc_noise_eval analysis of metric: " << m << std::endl;
      cfg.set_param("value_fitness_type", m);
      const std::string R = B + "clean/" + m + "/";
      cfg.set_param("sf_results_loc", R);
      // Noise runs use the same folders as the clean standard runs, so they are recognised by a
      // file of their own.
      if (isfile(R + "noise_perf.csv")) continue;
      launch(b, noise_factory);
    }
    cfg.set_param("value_fitness_type", kLearned);
    for (const feature_set& s : feature_sets()) {
      std::cout << "***** beginning Cc_noise_eval analysis of ml metric: " << s.features << std::endl;
      const std::string K = C + "/" + s.name + ".txt";
      const std::string R = B + "clean/" + s.name + "/";
      cfg.set_param("sf_results_loc", R);
      cfg.set_param("classifier_file", K);
      if (isfile(R + "noise_perf.csv")) continue;
      set_flags(cfg, s, "true");
      launch(b, noise_factory);
      set_flags(cfg, s, "false");
    }
  } catch (...) {
    // The started workers still use their runs and the configuration: wait
    // for them before anything they use goes away.
    b.group.join_all();
    for (system_interface* mode : b.launched) delete mode;
    throw;
  }

  b.group.join_all();
  std::cout << "Analysis complete" << std::endl;
  // The workers are joined, so the failures can be read without the lock. The total is taken here
  // because the list is cleared before the final error needs it.
  const size_t failed = b.failed_folders.size(), total = b.launched.size();
  if (failed > 0) {
    std::cout << failed << " of " << total << " evaluation runs failed:" << std::endl;
    for (const std::string& folder : b.failed_folders) std::cout << folder << std::endl;
  }
  for (system_interface* mode : b.launched) delete mode;
  b.launched.clear();
  std::cout << "Systems cleaned" << std::endl;
  // Raised last, after the runs are deleted, so that a failure leaks none of them. If everything
  // was skipped, both counts are 0 and nothing is raised.
  if (failed > 0) ZV_RAISE("CC_full_eval::run() : " << failed << " of " << total << " evaluation runs failed");
}

}  // namespace zv
