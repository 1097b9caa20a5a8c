#ifndef ZV_PARTICLES_FITNESS_FUNCTION_PATCH_SSD_H
#define ZV_PARTICLES_FITNESS_FUNCTION_PATCH_SSD_H

#include "zv_particles/fitness_function_brightness_consistency.h"

#include <opencv2/core/mat.hpp>

#include <utility>
#include <vector>

namespace zv {

// Compares square patches instead of single pixels: for every camera, pixel
// offset and channel, the spread (population standard deviation) of the values
// over that camera's frame slots, each capped at ssd_gate, averaged; the cost v
// becomes exp(v / likelihood_decay) with sf_exponential_cost, otherwise
// 1 / sqrt(v^2 + 1e-8f). With disparity maps handed over, the same measure on
// the maps multiplies in its own likelihood.
//
// Every configured slot is measured whatever `stage` says (slot 0; slot 1
// unless sf_forward_est; slot 2 with either forward flag). The base's colour
// matrix, visibility test, occlusions, averages and g_particle_colours are not
// used. A sample that cannot be read (image missing, position outside, channel
// missing) is left out without a message.
class fitness_function_patch_ssd : public fitness_function_brightness_consistency {
 public:
  fitness_function_patch_ssd();
  fitness_function_patch_ssd(configuration& cfg, int mode);
  ~fitness_function_patch_ssd() override;

  // The base's init, then sf_patch_size and sf_patch_ssd_gate.
  void init(configuration& cfg, int mode) override;
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override;

  // Handles of the caller's disparity maps for slots 1, 0 and 2; the maps stay
  // the caller's and are read through the handles at every call. A null current
  // map leaves the depth factor out of that call; with the current map present,
  // a null map that the configured slots need raises exception_l.
  void store_disp_ptrs(cv::Mat** previous, cv::Mat** current, cv::Mat** next);
  double gated_ssd_score(std::vector<cv::Mat>* images);
  // The average capped spread of the patches of `images` around `views` (view
  // list l: per camera the projection in its slot l). A view list shorter than
  // the camera count raises std::out_of_range; no term at all, exception_l.
  double lookup_variance(std::vector<std::vector<std::pair<double, double> > >& views, std::vector<cv::Mat>* images);

  int patch_size;
  double ssd_gate;
  cv::Mat** previous_disp;
  cv::Mat** current_disp;
  cv::Mat** next_disp;

  // Work buffers kept between calls: the per-slot view lists and the maps at the
  // images' resolution (shared with the caller's maps at scale 1).
  std::vector<std::vector<std::pair<double, double> > > view_scratch;
  std::vector<cv::Mat> depth_scratch;

 private:
  double likelihood(double v) const;
  bool depth_shared[3];  // depth_scratch[i] is a caller's map, not our buffer
};

}  // namespace zv

#endif
