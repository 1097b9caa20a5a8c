#ifndef ZV_MODES_CC_NOISE_EVAL_H
#define ZV_MODES_CC_NOISE_EVAL_H

// The run mode "cc_noise_eval": like the colour-constancy evaluation, but the
// ground-truth motion of the last frame pair is scaled by twenty noise levels
// 0, 0.1, ..., 1.9 (level 0: no motion, level 1: the truth). All scores are
// normalised together and each level's mean is written to noise_perf.csv in
// sf_results_loc. The flow-file variant scales the flow of the first
// precomputed_of_paths entry; only the batch evaluation builds it.

#include "zv_modes/Scene_flow_demo_system.h"
#include "zv_modes/gt_sample.h"

#include <string>
#include <vector>

namespace zv {

class fitness_function;

class Cc_noise_eval : public Scene_flow_demo_system {
 public:
  Cc_noise_eval();
  explicit Cc_noise_eval(configuration& cfg);
  ~Cc_noise_eval() override;

  // As the colour-constancy evaluation's init, without an evaluation type.
  void init(configuration& cfg) override;
  void run() override;
  virtual void create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections, float noise);

  void weight_samples(std::vector<gt_sample>& samples, gt_projection_table& projections);
  // Normalises every level together and writes each level's mean.
  void average_dev(std::vector<std::vector<double> >& results);
  std::vector<float> calc_holistic_features();

  bool ml_holistic_mean;
  bool ml_holistic_var;
  bool ml_holistic_color_hist;
  fitness_function* fitness;  // owned
  std::vector<cv::Mat> penultimate_frames;
  std::vector<cv::Mat> last_frames;

 protected:
  void release_own();
  std::vector<cv::Mat> sample_images;
  std::vector<void*> argument_stack;
};

class Cc_noise_eval_op_flow : public Cc_noise_eval {
 public:
  Cc_noise_eval_op_flow();
  explicit Cc_noise_eval_op_flow(configuration& cfg);
  ~Cc_noise_eval_op_flow() override;

  void init(configuration& cfg) override;
  // The flow scaled by the level, once per pixel; the field must be camera 0's
  // width x height.
  void create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections, float noise) override;

  std::vector<std::string>* flow_paths;  // the configuration's; not owned
};

}  // namespace zv

#endif
