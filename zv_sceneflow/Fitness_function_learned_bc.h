#ifndef ZV_SCENEFLOW_FITNESS_FUNCTION_LEARNED_BC_H
#define ZV_SCENEFLOW_FITNESS_FUNCTION_LEARNED_BC_H

// A scene-flow fitness function whose value is the probability, given by a
// trained two-class classifier, that the images agree with the particle. The
// particle is described by a feature vector of the colours at its projections,
// of small patches around them and of whole-image ("holistic") statistics that
// the caller stores before scoring.
//
// Feature layout (each block only when its flag is set), R = cameras x
// frames_per_cam view slots, C = channels of image 0:
//   pixel values R*C, normalised pixel values R*C, pixel mean C, pixel
//   variance C, local mean C, local mean per view R*C, local variance C, local
//   variance per view R*C, local colour histogram 27, then holistic_features.
// Trained classifiers rely on this layout and on its quirks: the pixel mean and
// variance divide by 2 x cameras whatever frames_per_cam is, unsampled views
// enter as -1, and patch variances cover frames 0 and 1 only.

#include "zv_core/Three_d_point.h"
#include "zv_core/matrix.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_learners/classifier.h"
#include "zv_particles/fitness_function_brightness_consistency.h"

#include <opencv2/core/mat.hpp>

#include <vector>

namespace zv {

class configuration;

class Fitness_function_learned_bc : public fitness_function_brightness_consistency {
 public:
  Fitness_function_learned_bc();
  Fitness_function_learned_bc(configuration& cfg, int track_type);
  ~Fitness_function_learned_bc() override;
  Fitness_function_learned_bc(const Fitness_function_learned_bc&) = delete;
  Fitness_function_learned_bc& operator=(const Fitness_function_learned_bc&) = delete;

  // The base's init, then the classifier of classifier_file (none, with a
  // warning, when the key is empty), then the fifteen sf_ml_ flags. A
  // nearest-neighbour classifier (distances, not probabilities) is refused with
  // exception_l before its file is read.
  void init(configuration& cfg, int track_type) override;
  // The classifier's probability of class 1; 0 when the particle is not seen
  // in every view it must be. No classifier raises.
  double estimate_fitness(void* inputs, std::vector<float>* particle, double dt) override;

  // Fills `colours` (R x C, -1 where nothing is sampled) for the particle whose
  // inputs were last handled; true when it was seen everywhere it must be.
  bool lookup_colours(matrix<double>& colours, std::vector<cv::Mat>* images);
  // The particle's feature vector (layout above); false, vector untouched, when
  // lookup_colours is false.
  bool create_features(feature_vector& features, std::vector<cv::Mat>* images);
  // Statistics of the patches of half-size `half_size` (in camera pixels, scaled
  // to each image) around the particle's projections, written from `offset`
  // on; `offset` is advanced past them. The vector grows when it is too short.
  void calc_region_features(feature_vector& features, int& offset, int half_size, std::vector<cv::Mat>& images,
                            bool mean, bool var, bool color_hist, bool mean_per_view, bool var_per_view, bool ssd);
  // The same statistics over every pixel of each view slot's image: the
  // holistic features, which do not depend on any particle.
  void calc_image_features(feature_vector& features, int& offset, std::vector<cv::Mat>& images, bool mean, bool var,
                           bool color_hist, bool mean_per_view, bool var_per_view, bool ssd);

  // Not available for the learned function: both raise. The filter stores its
  // occlusion scores through the base class, which these do not hide there.
  void store_averages(std::vector<Three_d_point>* table);
  void store_occlusions(std::vector<std::vector<double> >* table);

  std::vector<float> holistic_features;
  bool ml_holistic_mean, ml_holistic_var, ml_holistic_color_hist;
  bool ml_local_mean, ml_local_var, ml_local_color_hist;
  bool ml_pixel_vals, ml_pixel_norm_vals, ml_pixel_mean, ml_pixel_var, ml_pixel_gradient, ml_pixel_gabor;
  bool ml_local_mean_per_view, ml_local_var_per_view, ml_local_ssd;
  classifier* learned_classifier;  // owned; null without classifier_file

 private:
  // One patch per view slot: inclusive pixel bounds before clipping.
  struct patch {
    int x0, x1, y0, y1;
  };
  void region_statistics(feature_vector& features, int& offset, std::vector<cv::Mat>& images, bool mean, bool var,
                         bool color_hist, bool mean_per_view, bool var_per_view, bool ssd);

  // Work buffers, kept so that scoring a particle allocates nothing of its own.
  matrix<double> colour_work;
  feature_vector feature_work;
  std::vector<patch> patches;
  std::vector<float> slot_sums, slot_means, chan_mean_work, chan_var_work;
  std::vector<int> slot_counts;
  std::vector<double> channel_means;
};

// One minus the learned fitness (the scene-flow filter refuses it; the
// evaluations use it).
class Fitness_function_learned_bc_inverse : public Fitness_function_learned_bc {
 public:
  Fitness_function_learned_bc_inverse();
  Fitness_function_learned_bc_inverse(configuration& cfg, int track_type);
  double estimate_fitness(void* inputs, std::vector<float>* particle, double dt) override;
};

}  // namespace zv

#endif
