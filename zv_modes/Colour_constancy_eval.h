#ifndef ZV_MODES_COLOUR_CONSTANCY_EVAL_H
#define ZV_MODES_COLOUR_CONSTANCY_EVAL_H

// The run mode "colour_constancy_eval": reads a sequence to its end, builds one
// hypothesis per ground-truth pixel of the last frame pair (optionally
// falsified: "outlier" doubles the motion, "noisy" perturbs it), scores each
// with the configured fitness function and writes the normalised scores as a
// 100-bin histogram (hist.csv) and an image (likelihood.png) into
// sf_results_loc. The flow-file variant takes its ground truth from the first
// precomputed_of_paths entry; only the batch evaluation builds it.
//
// run() looks up no key: every setting is read during construction, so that the
// batch evaluation may rewrite the shared configuration while runs go on.

#include "zv_modes/Scene_flow_demo_system.h"
#include "zv_modes/gt_sample.h"

#include <string>
#include <vector>

namespace zv {

class fitness_function;

class Colour_constancy_eval : public Scene_flow_demo_system {
 public:
  Colour_constancy_eval();
  // The presets, then init; when init raises, what was built is freed.
  explicit Colour_constancy_eval(configuration& cfg);
  ~Colour_constancy_eval() override;

  // Two base initialisations (the first one's parts freed before the second),
  // then the fitness function and the evaluation type. Refused with
  // exception_l: sf_estimator set, sf_favour_skin_colour on (the scorers
  // would share one global colour table between parallel runs), a fitness
  // function without an inverse, an unknown one, no cc_eval_type.
  void init(configuration& cfg) override;
  void run() override;
  virtual void create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections);

  // Two images per camera, last then penultimate; refused when either frame
  // holds fewer images than there are cameras.
  void weight_samples(std::vector<gt_sample>& samples, gt_projection_table& projections);
  void analyse_samples(std::vector<gt_sample>& samples, gt_projection_table& projections);
  // Whole-image features are not computed for the evaluations: always empty.
  std::vector<float> calc_holistic_features();

  bool ml_holistic_mean;
  bool ml_holistic_var;
  bool ml_holistic_color_hist;
  fitness_function* fitness;  // owned
  std::vector<cv::Mat> penultimate_frames;
  std::vector<cv::Mat> last_frames;
  std::string cc_eval_type;

 protected:
  void release_own();
  std::vector<cv::Mat> sample_images;
  std::vector<void*> argument_stack;
};

class Colour_constancy_eval_op_flow : public Colour_constancy_eval {
 public:
  Colour_constancy_eval_op_flow();
  explicit Colour_constancy_eval_op_flow(configuration& cfg);
  ~Colour_constancy_eval_op_flow() override;

  // The parent's init, the flow paths and sf_results_loc; "noisy" needs both
  // particle-bound lists with at least five entries.
  void init(configuration& cfg) override;
  // Samples from the flow file, which must be camera 0's width x height.
  void create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections) override;

  std::vector<std::string>* flow_paths;  // the configuration's; not owned
};

}  // namespace zv

#endif
