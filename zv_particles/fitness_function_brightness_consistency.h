#ifndef ZV_PARTICLES_FITNESS_FUNCTION_BRIGHTNESS_CONSISTENCY_H
#define ZV_PARTICLES_FITNESS_FUNCTION_BRIGHTNESS_CONSISTENCY_H

#include "zv_core/Camera.h"
#include "zv_core/Three_d_point.h"
#include "zv_core/matrix.h"
#include "zv_particles/fitness_function.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zv {

class configuration;

// Colours sampled by the last estimate of each particle: entry [p][r] holds in
// x, y, z the three channels sampled for particle p in image r (-1.0 where the
// image was not read, 0.0 throughout when the particle was not seen). Written
// only by scorers with sf_favour_skin_colour on three-channel images, and only
// where the caller has sized it (one entry per particle, one point per image);
// the rest is left alone. Objects that write it must not run concurrently.
extern std::vector<std::vector<Three_d_point> > g_particle_colours;

// Scores a particle by how well the colours at its projections agree across
// cameras and frames: 1 / (s + 1), s the root-mean-square spread of the sampled
// channel values about their means, 0.0 when a required view does not see it.
//
// Inputs (estimate_fitness's void*): a std::vector<void*> argument stack,
// front to back: the projections (std::vector<std::vector<std::pair<double,
// double>>>*, per particle one (column, row) per image in camera pixels, x ==
// -1 for not visible), the particle index (int*), the images (std::vector<
// cv::Mat>*, image = frame slot + camera * frames_per_cam; slot 0 the scored
// frame, 1 the previous, 2 the next). One estimate pops those three entries,
// so callers pass a fresh copy per particle. All of it stays the caller's.
//
// Members are public: derived scorers read them and callers write `stage`
// before each estimate. read_colours is not virtual: a subclass with another
// sampling rule hides it and calls its own from its own estimate.
//
// An estimate writes members and allocates nothing once its work buffers have
// their sizes; one object scores one particle at a time.
class fitness_function_brightness_consistency : public fitness_function {
 public:
  fitness_function_brightness_consistency();
  // mode 0 reads the value_ keys, 1 the object_ keys.
  fitness_function_brightness_consistency(configuration& cfg, int mode);
  ~fitness_function_brightness_consistency() override;

  // Owns its cameras: not copied.
  fitness_function_brightness_consistency(const fitness_function_brightness_consistency&) = delete;
  fitness_function_brightness_consistency& operator=(const fitness_function_brightness_consistency&) = delete;

  // Builds one camera per bumblebee_params entry (replacing any cameras of an
  // earlier init) and reads the decay and the sf_ flags. No bumblebee_params:
  // exception_l; a hypothesis dimension count other than 6 is only a warning.
  void init(configuration& cfg, int mode) override;
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;

  // Pops the three stack entries (none when fewer than three are there), keeps
  // index and projections, hands the images back and computes the scales.
  void handle_inputs(void* inputs, std::vector<cv::Mat>*& images);
  // Samples image frame + cam * frames_per_cam into that row of `colours`;
  // returns the number of values written (0 or the image's channel count).
  int read_colours(matrix<double>& colours, std::vector<cv::Mat>* images, unsigned int cam, int frame);
  double calc_variance(const matrix<double>& colours, const double* means) const;

  // value minus component `second` of entry `first` of the averages table
  // (entry range-checked); callers pass (row, channel). No table: value.
  double normalise_val(const double& value, const int& first, const int& second) const {
    if (averages == nullptr) return value;
    const Three_d_point& p = averages->at(static_cast<std::size_t>(first));
    return value - p[second];
  }
  // Multiplies `value` by the scored particle's occlusion weight for the image
  // of `row` (the scene-flow filter keeps one weight per image, camera x
  // frames_per_cam + frame) and returns the weight (1.0, value untouched,
  // without a table). A particle or image beyond the table raises
  // std::out_of_range.
  double apply_occlusions(double& value, const int& channel, const int& row) const {
    (void)channel;
    if (occlusions == nullptr) return 1.0;
    const double w = occlusions->at(static_cast<std::size_t>(particle_index))
                         .at(static_cast<std::size_t>(row));
    value *= w;
    return w;
  }
  // Not owned; null switches occlusion weighting off.
  void store_occlusions(std::vector<std::vector<double> >* table) { occlusions = table; }
  // Not owned; null: samples are used as they are.
  void store_averages(std::vector<Three_d_point>* table) { averages = table; }

  int stage;  // 0: slot 0 only; any other value: also the motion slots
  std::vector<Camera*> cameras;  // owned
  int hypothesis_dimensions;
  double likelihood_decay;
  std::vector<std::vector<std::pair<double, double> > >* projections;  // the caller's
  std::vector<std::vector<double> >* occlusions;                       // the caller's
  bool two_stage;
  bool exponential_cost;
  bool interpolate_pixels;
  int particle_index;
  std::vector<double> x_scales;  // per image: (columns - 1) / (camera width - 1)
  std::vector<double> y_scales;  // per image: (rows - 1) / (camera height - 1)
  bool forward_and_back;
  bool forward_est;
  bool favour_skin_colour;
  int frames_per_cam;
  std::vector<Three_d_point>* averages;  // the caller's

  // Work buffers of the estimates, kept so that an estimate allocates nothing.
  matrix<double> colour_scratch;
  std::vector<double> mean_scratch;
  // Per image the sizes the scale factors were last computed from: columns,
  // rows, camera width, camera height.
  std::vector<int> scale_sizes;
};

}  // namespace zv

#endif
