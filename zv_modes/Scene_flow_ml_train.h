#ifndef ZV_MODES_SCENE_FLOW_ML_TRAIN_H
#define ZV_MODES_SCENE_FLOW_ML_TRAIN_H

// The run mode "scene_flow_ml_train": trains the two-class classifier that the
// learned brightness-consistency fitness consults. Each pass reads the sequence
// to its end and, for every ground-truth pixel of camera 0 in the last frame
// pair, describes the true motion (label 1) and the hypothesis of no motion
// (label 0) with the learned fitness's features; with the bootstrap samples of
// bootstrapping_feature_input it writes the feature file (feature_path),
// trains and saves the classifier (sf_ml_classifier_output). Between passes
// the particle filter gets a learned fitness built from the saved classifier
// and the sequence is read again from its start.

#include "zv_core/Gui.h"
#include "zv_core/matrix.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_modes/Scene_flow_demo_system.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv {

class Fitness_function_learned_bc;
class classifier;

// One particle of the scene-flow filter as a training candidate.
struct particle_sample {
  const std::vector<float>* particle;
  std::vector<std::pair<double, double> > positions;
  double error;
  feature_vector features;
};
// Largest error first when sorting.
bool particle_sample_greater_operator(const particle_sample& a, const particle_sample& b);

class Scene_flow_ml_train : public Scene_flow_demo_system {
 public:
  using position_pairs = std::vector<std::pair<double, double> >;

  Scene_flow_ml_train();
  explicit Scene_flow_ml_train(configuration& cfg);
  ~Scene_flow_ml_train() override;

  void init(configuration& cfg) override;
  void run() override;

  std::vector<float> get_holistic_features();
  position_pairs get_gt_projections(int x, int y);
  feature_vector get_features(const position_pairs& positions, const std::vector<float>& holistic);
  // The samples of the pass: new feature vectors appended to `samples`, which
  // the caller frees.
  void create_gt_vs_outlier_samples(std::vector<feature_vector*>& samples, matrix<double>& labels);
  void create_gt_vs_outlier_samples_op_flow(std::vector<feature_vector*>& samples, matrix<double>& labels,
                                            std::vector<int>& label_entries);
  // Appends the further samples by pointer (not copied) and their label rows.
  void combine_features(std::vector<feature_vector*>& samples, matrix<double>& labels,
                        std::vector<feature_vector*>& further, matrix<double>& further_labels) const;
  void save_features(std::vector<feature_vector*>& samples, matrix<double>& labels) const;
  // New feature vectors, owned by the caller.
  void load_bootstrap_features(std::vector<feature_vector*>& samples, matrix<double>& labels) const;
  void generate_classifier(std::vector<feature_vector*>& samples, matrix<double>& labels);

  // Sampling from the particle filter's particles; run() does not use them.
  void get_orderered_particles(std::vector<particle_sample>& out);
  void create_training_data(std::vector<particle_sample>& particles, std::vector<feature_vector*>& samples,
                            matrix<double>& labels);

  int viewpoints;
  bool ml_holistic_mean, ml_holistic_var, ml_holistic_color_hist, ml_holistic_mean_per_view,
      ml_holistic_var_per_view, ml_holistic_ssd;
  classifier* trained;  // owned
  int bootstrap_iterations;
  double training_fraction;
  std::vector<cv::Mat> previous_images;
  std::vector<cv::Mat> current_images;
  std::string bootstrap_input;
  std::string feature_path;
  configuration* config;                 // the run's; not owned
  Fitness_function_learned_bc* fitness;  // owned
  std::vector<std::string>* flow_paths;  // the configuration's; not owned
  Gui* gui;                              // the "Sampling display"; null: a HighGUI one made on first use

 private:
  void release_own();
  std::vector<cv::Mat>& sample_images();
  // One pass's frame loop; returns the frames read.
  int read_pass();
  std::vector<cv::Mat> slots;
  std::unique_ptr<Gui> own_gui;
};

}  // namespace zv

#endif
