#ifndef ZV_MODES_GT_SAMPLE_H
#define ZV_MODES_GT_SAMPLE_H

// What the fitness-function evaluations share: one scored hypothesis per
// evaluated pixel, the table of its image positions, and the steps every
// evaluation repeats (reading the sequence to its last frame pair, building
// samples from ground truth or from a flow file, scoring them). Each mode
// raises its own errors around these steps, so that their texts name the mode.

#include "zv_core/matrix.h"
#include "zv_core/opencv_compat.h"
#include "zv_descriptors/feature_vector.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace zv {

class Camera;
class configuration;
class fitness_function;
class Scene_flow_demo_system;

struct gt_sample {
  // Position x, y, z and motion dx, dy, dz; six -1.0 for the flow-file variants.
  std::vector<float> state;
  double likelihood = 0.0;  // the fitness function's result, then its normalised value
  feature_vector features;  // left empty by every evaluation
};

// One inner vector per sample: pair 2c is the sample's position in camera c's
// last image, pair 2c + 1 in camera c's image before it.
using gt_projection_table = std::vector<std::vector<std::pair<double, double> > >;

namespace eval_detail {

// Whether image position (u, v) lies on `cam`'s pixel grid, 0 <= u <= W - 1 and
// 0 <= v <= H - 1: where the fitness functions can read a colour (their own
// inside test). The camera's projection admits up to half a pixel more, and
// single-precision rounding can push a last-row position a hair past H - 1, so
// a sample needs this test as well as a positive third component.
bool on_grid(const Camera& cam, double u, double v);

// The fitness functions an evaluation may score with, by value_fitness_type.
enum class fitness_choice { built, patch_ssd, learned_not_inverse, unknown };
// Builds the scorer named `type` (mode argument 0) into `out`, or says why not.
fitness_choice make_fitness(configuration& cfg, const std::string& type, fitness_function*& out);

// The frame loops' small steps, shared with the training mode's loop: a
// progress line on std::cout (flushed); a batch released and its pointer
// nulled, so that releasing it again is harmless; `to` resized to `from` and
// given deep copies of its images.
void say(const char* text);
void free_batch(std::vector<IplImage*>*& batch);
void deep_copy(std::vector<cv::Mat>& to, const std::vector<cv::Mat>& from);

// Frees the extractor, processor, estimator and flow filter a first base
// initialisation built, so that a second one does not leak them.
void release_base_parts(Scene_flow_demo_system& mode);

// Reads the sequence to its end: after every complete frame (images_read a
// multiple of the camera count after a batch), `penultimate` takes deep copies
// of `last` and `last` deep copies of the frame's images. Prints the frame
// loop's progress lines. The caller tests that two frames were read.
void read_last_two_frames(Scene_flow_demo_system& mode, std::vector<cv::Mat>& last,
                          std::vector<cv::Mat>& penultimate);

// Changes one sample's motion (three floats, in place); returns whether the
// earlier position is then recomputed as the position minus the motion (in
// single precision) rather than kept as back-projected.
struct motion_change {
  virtual ~motion_change() {}
  virtual bool apply(float* motion) = 0;
};

// The samples of the last frame pair from the ground-truth tensors of `mode`
// (positions 3 to 6 at index {images_read / cams - 2, 0}); a pixel whose either
// position falls behind a camera or off its grid (on_grid) is a failure to
// project, counted in the failure line. Look-up errors pass unchanged.
void samples_from_ground_truth(Scene_flow_demo_system& mode, motion_change& change, std::vector<gt_sample>& samples,
                               gt_projection_table& projections);

// Changes one pixel's flow (u, v) in place, once per pixel.
struct flow_change {
  virtual ~flow_change() {}
  virtual void apply(double& u, double& v) = 0;
};

// The image-plane samples of a flow field already checked to be camera 0's
// width x height: every camera's earlier position is the pixel, its last
// position the pixel moved by the changed flow. Prints the failure line.
void samples_from_flow(const matrix<std::pair<double, double> >& flow, int cameras, flow_change& change,
                       std::vector<gt_sample>& samples, gt_projection_table& projections);

// Writes every sample's likelihood. `images` holds two per camera (last, then
// penultimate); `stack` is refilled in place for each sample, so scoring
// allocates nothing here.
void weight_all(fitness_function& fitness, std::vector<gt_sample>& samples, gt_projection_table& projections,
                std::vector<cv::Mat>& images, std::vector<void*>& stack);

}  // namespace eval_detail
}  // namespace zv

#endif
