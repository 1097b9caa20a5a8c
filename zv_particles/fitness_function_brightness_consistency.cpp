/*
 * Turns the colour spread at a particle's projections into a likelihood. The work sits in shared
 * bc_detail helpers that take the object itself and use its public members as their state. The
 * methods here pass in the class name for messages, turn returned fault codes into exceptions and
 * map the spread to a score. init must come before the first estimate, since it builds the
 * cameras.
 */
#include "zv_particles/fitness_function_brightness_consistency.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_particles/brightness_consistency_detail.h"

namespace zv {

std::vector<std::vector<Three_d_point> > g_particle_colours;

namespace {
const char* const kClass = "fitness_function_brightness_consistency";
}

fitness_function_brightness_consistency::fitness_function_brightness_consistency()
    : stage(-1),
      hypothesis_dimensions(0),
      likelihood_decay(-1.0),
      projections(nullptr),
      occlusions(nullptr),
      two_stage(true),
      exponential_cost(true),
      interpolate_pixels(false),
      particle_index(-1),
      forward_and_back(false),
      forward_est(false),
      favour_skin_colour(false),
      frames_per_cam(2),
      averages(nullptr) {}

fitness_function_brightness_consistency::fitness_function_brightness_consistency(configuration& cfg, int mode)
    : fitness_function_brightness_consistency() {
  // The qualified call fixes which init runs during construction. Because the delegated
  // constructor has already finished, an exception from init still runs the destructor, which
  // frees the cameras built so far.
  fitness_function_brightness_consistency::init(cfg, mode);
}

fitness_function_brightness_consistency::~fitness_function_brightness_consistency() {
  for (Camera* cam : cameras) delete cam;
}

void fitness_function_brightness_consistency::init(configuration& cfg, int mode) {
  std::vector<std::vector<double>*>* list = bc_detail::read_camera_keys(*this, cfg, mode, kClass);
  // Raised before the cameras are built, as their count comes from this list.
  if (list == nullptr) ZV_RAISE("No camera parameters in config file");
  bc_detail::build_cameras_and_flags(*this, cfg, list->size(), kClass);
}

void fitness_function_brightness_consistency::handle_inputs(void* inputs, std::vector<cv::Mat>*& images) {
  const bc_detail::input_status st = bc_detail::pop_inputs(*this, inputs, images);
  // The helper reports a fault as a status, so the message is put together only on this rare path.
  if (__builtin_expect(st.fault != bc_detail::input_fault::none, 0))
    ZV_RAISE(bc_detail::input_text(*this, kClass, st, images));
}

int fitness_function_brightness_consistency::read_colours(matrix<double>& colours, std::vector<cv::Mat>* images,
                                                          unsigned int cam, int frame) {
  const bc_detail::sample_status st = bc_detail::sample_row(*this, colours, images, cam, frame);
  if (__builtin_expect(st.fault != bc_detail::sample_fault::none, 0))
    ZV_RAISE(bc_detail::sample_text(*this, kClass, st, images, colours));
  return st.count;
}

double fitness_function_brightness_consistency::calc_variance(const matrix<double>& colours,
                                                              const double* means) const {
  return bc_detail::rms_spread(*this, colours, means);
}

double fitness_function_brightness_consistency::estimate_fitness(void* inputs, std::vector<float>*, double) {
  bool seen = true;
  const double s = bc_detail::colour_spread<bc_detail::spread_kind::rms>(*this, inputs, true, true, seen);
  // Spread 0 scores 1.0 and spread 3 scores 0.25. A seen particle with a finite spread thus stays
  // above the 0.0 of an unseen one.
  return seen ? 1.0 / (s + 1.0) : 0.0;
}

}  // namespace zv
