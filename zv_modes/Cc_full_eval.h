#ifndef ZV_MODES_CC_FULL_EVAL_H
#define ZV_MODES_CC_FULL_EVAL_H

// The run mode "cc_full_eval": the fixed batch of fitness-function evaluations
// (colour constancy, clean and outlier, then noise; five fixed fitness
// functions and the learned one with six feature sets), each into a results
// folder of its own under sf_results_loc. Every run is built on the calling
// thread from the shared configuration, rewritten with set_param before each,
// and its run() goes to a worker thread. Runs whose result file exists are
// skipped, so an interrupted batch can be started again.

#include "zv_modes/system_interface.h"

#include <boost/thread/thread.hpp>

#include <functional>
#include <list>
#include <string>

namespace zv {

// The colour-constancy evaluation for the configuration: the flow-file variant
// when precomputed_of_paths is set. The caller owns the result.
system_interface* cc_eval_factory(configuration& cfg);
// The noise evaluation in the same way.
system_interface* noise_eval_factory(configuration& cfg);

// Build one evaluation with its factory, append it to `launched`, start its
// run() on a thread of `group` and wait one second.
void launch_eval_test(boost::thread_group& group, std::list<system_interface*>& launched, configuration* cfg);
void launch_noise_eval_test(boost::thread_group& group, std::list<system_interface*>& launched, configuration* cfg);

class Cc_full_eval : public system_interface {
 public:
  using factory = std::function<system_interface*(configuration&)>;

  Cc_full_eval();
  explicit Cc_full_eval(configuration& cfg);
  ~Cc_full_eval() override;

  // Keeps the configuration and reads sf_results_loc and classifier_file,
  // which must end in "/.txt" (the folder of the per-feature classifiers).
  // sf_favour_skin_colour is refused, as by every evaluation.
  void init(configuration& cfg) override;
  // The batch. A run whose run() raises is reported and the others go on;
  // the failures are listed after the joins and raised at the end. An error
  // while launching joins every started worker and deletes every launched
  // run, then passes on unchanged.
  void run() override;

  configuration* config;  // not owned
  std::string results_base;
  std::string classifier_base;

  // Seams for tests and benchmarks; none of them is a configuration key.
  factory cc_factory;                  // default cc_eval_factory
  factory noise_factory;               // default noise_eval_factory
  double launch_spacing_seconds = 1.0;
  int worker_limit = 0;                // at most this many runs at once; 0: no limit

 private:
  struct batch;
  void launch(batch& b, const factory& make);
};

}  // namespace zv

#endif
