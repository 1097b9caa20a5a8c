#ifndef ZV_PARTICLES_FITNESS_FUNCTION_BRIGHTNESS_CONSISTENCY_INVERSE_H
#define ZV_PARTICLES_FITNESS_FUNCTION_BRIGHTNESS_CONSISTENCY_INVERSE_H

#include "zv_core/Camera.h"
#include "zv_core/Three_d_point.h"
#include "zv_core/matrix.h"
#include "zv_particles/fitness_function.h"
#include "zv_particles/fitness_function_brightness_consistency.h"  // g_particle_colours

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zv {

class configuration;

// The twin of fitness_function_brightness_consistency that returns the spread
// itself, a cost (0 = perfectly consistent; 0.0 also when a required view does
// not see the particle). Same members, argument stack, sampling, visibility
// test and g_particle_colours writes; its errors name this class. It derives
// from fitness_function only, so learned scorers built on it do not inherit
// the other class.
class fitness_function_brightness_consistency_inverse : public fitness_function {
 public:
  fitness_function_brightness_consistency_inverse();
  fitness_function_brightness_consistency_inverse(configuration& cfg, int mode);
  ~fitness_function_brightness_consistency_inverse() override;

  fitness_function_brightness_consistency_inverse(const fitness_function_brightness_consistency_inverse&) = delete;
  fitness_function_brightness_consistency_inverse& operator=(const fitness_function_brightness_consistency_inverse&) =
      delete;

  void init(configuration& cfg, int mode) override;
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;

  void handle_inputs(void* inputs, std::vector<cv::Mat>*& images);
  int read_colours(matrix<double>& colours, std::vector<cv::Mat>* images, unsigned int cam, int frame);
  double calc_variance(const matrix<double>& colours, const double* means) const;

  double normalise_val(const double& value, const int& first, const int& second) const {
    if (averages == nullptr) return value;
    const Three_d_point& p = averages->at(static_cast<std::size_t>(first));
    return value - p[second];
  }
  double apply_occlusions(double& value, const int& channel, const int& row) const {
    (void)channel;
    if (occlusions == nullptr) return 1.0;
    const double w = occlusions->at(static_cast<std::size_t>(particle_index))
                         .at(static_cast<std::size_t>(row));
    value *= w;
    return w;
  }
  void store_occlusions(std::vector<std::vector<double> >* table) { occlusions = table; }
  void store_averages(std::vector<Three_d_point>* table) { averages = table; }

  // The members of fitness_function_brightness_consistency, in its order.
  int stage;
  std::vector<Camera*> cameras;  // owned
  int hypothesis_dimensions;
  double likelihood_decay;
  std::vector<std::vector<std::pair<double, double> > >* projections;
  std::vector<std::vector<double> >* occlusions;
  bool two_stage;
  bool exponential_cost;
  bool interpolate_pixels;
  int particle_index;
  std::vector<double> x_scales;
  std::vector<double> y_scales;
  bool forward_and_back;
  bool forward_est;
  bool favour_skin_colour;
  int frames_per_cam;
  std::vector<Three_d_point>* averages;

  matrix<double> colour_scratch;
  std::vector<double> mean_scratch;
  // Per image the sizes the scale factors were last computed from: columns,
  // rows, camera width, camera height.
  std::vector<int> scale_sizes;
};

}  // namespace zv

#endif
