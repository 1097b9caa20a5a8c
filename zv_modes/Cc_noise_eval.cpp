/*
 * Measures how the configured fitness function responds as the ground-truth motion is scaled away
 * from the truth. run() loads the last two frames per camera, then for each of twenty levels
 * builds samples, scores them and keeps only the likelihoods. Nothing is written until the last
 * level is done, because average_dev() normalises with the minimum and maximum over all levels.
 * init() must have succeeded first: run() refuses a null extractor or fitness function. A derived
 * class changes where the samples come from by overriding create_gt_points(), and the rest of the
 * sequence stays the same.
 */
#include "zv_modes/Cc_noise_eval.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/loading_functions.h"
#include "zv_input/mkdir.h"
#include "zv_particles/fitness_function.h"

#include <cmath>
#include <fstream>
#include <iostream>

namespace zv {

namespace {

// Scales the three motion components in place: (2, -1, 4) at level 0.5 becomes (1, -0.5, 2), and
// level 0 makes the point stand still.
struct scaled_motion : eval_detail::motion_change {
  explicit scaled_motion(float s) : scale(s) {}
  bool apply(float* m) override {
    for (int k = 0; k < 3; ++k) m[k] = scale * m[k];
    return true;
  }
  float scale;
};

}  // namespace

Cc_noise_eval::Cc_noise_eval()
    : ml_holistic_mean(false), ml_holistic_var(false), ml_holistic_color_hist(false), fitness(nullptr) {}

// The delegated constructor has already completed when init() raises, so C++ also runs the
// destructor after this handler. Both call release_own(), which is harmless only because that
// method nulls the pointer it deletes.
Cc_noise_eval::Cc_noise_eval(configuration& cfg) : Cc_noise_eval() {
  try {
    Cc_noise_eval::init(cfg);
  } catch (...) {
    release_own();
    throw;
  }
}

Cc_noise_eval::~Cc_noise_eval() { release_own(); }

void Cc_noise_eval::release_own() {
  delete fitness;
  fitness = nullptr;
}

void Cc_noise_eval::init(configuration& cfg) {
  bool skin = false;
  cfg.get_copy("sf_favour_skin_colour", skin);
  if (skin)
    ZV_RAISE("Cc_noise_eval::init() : sf_favour_skin_colour is not supported by the evaluations: their fitness "
             "functions would share one global colour table between parallel runs");
  Scene_flow_demo_system::init(cfg);
  std::string estimator_type;
  cfg.get_copy("sf_estimator", estimator_type);
  if (!estimator_type.empty())
    ZV_RAISE("For a Cc_noise_eval system, the sf_estimator parameter should not be specified in the config file");
  // The second base init builds its parts again, so those of the first call have to be freed in
  // between or they would be lost.
  eval_detail::release_base_parts(*this);
  Scene_flow_demo_system::init(cfg);
  std::cerr << "Previous warning about \"Unrecognised Scene flow estimator type: \" is normal for "
               "Colour_constancy_eval"
            << std::endl;

  std::string type;
  cfg.get_copy("value_fitness_type", type);
  // Allows init() to be repeated on one object. The pointer is nulled before make_fitness() runs,
  // so an exception there cannot leave a deleted function for the destructor to free again.
  delete fitness;
  fitness = nullptr;
  switch (eval_detail::make_fitness(cfg, type, fitness)) {
    case eval_detail::fitness_choice::built: break;
    case eval_detail::fitness_choice::patch_ssd: ZV_RAISE("ffpssd is not inverse I think");
    case eval_detail::fitness_choice::learned_not_inverse:
      ZV_RAISE("fitness function was specified as fitness_function_learned_bc but you almost "
               << "certainly want to use the inverse version for colour constancy evaluation");
    case eval_detail::fitness_choice::unknown:
      ZV_RAISE("Cc_noise_eval::init() : Unrecognised fitness_function type: " << type);
  }
  cfg.get_copy("sf_ml_holistic_mean", ml_holistic_mean);
  cfg.get_copy("sf_ml_holistic_var", ml_holistic_var);
  cfg.get_copy("sf_ml_holistic_color_hist", ml_holistic_color_hist);
}

void Cc_noise_eval::run() {
  if (extractor == nullptr) ZV_RAISE("Object extractor not initialised before calling run function.");
  if (fitness == nullptr) ZV_RAISE("fitness function was null, must not have been initialised");
  eval_detail::read_last_two_frames(*this, last_frames, penultimate_frames);
  const int cams = static_cast<int>(cameras.size());
  // The camera test comes first because it guards the division. The division is integral: 3 images
  // from 2 cameras give 1 and are refused, 4 give 2 and pass.
  if (cams < 1 || images_read / cams < 2)
    ZV_RAISE("Failed to load sufficient images for scene flow estimation. "
             << cams << " cameras were expected (with at least 2 frames from each), but only " << images_read
             << " images were read");
  calc_holistic_features();
  std::vector<std::vector<double> > results;
  results.reserve(20);
  float s = 0.0f;
  for (int level = 0; level < 20; ++level) {
    std::cout << "noise level " << static_cast<double>(s) << std::endl;
    std::vector<gt_sample> samples;
    // Fresh containers for each level, so that no sample or projection of one level is scored in
    // the next.
    gt_projection_table projections;
    create_gt_points(samples, projections, s);
    weight_samples(samples, projections);
    std::vector<double> values;
    values.reserve(samples.size());
    for (const gt_sample& sample : samples) values.push_back(sample.likelihood);
    results.push_back(std::move(values));
    s = 0.1f + s;
  }
  average_dev(results);
}

void Cc_noise_eval::create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections,
                                     float noise) {
  try {
    scaled_motion change(noise);
    eval_detail::samples_from_ground_truth(*this, change, samples, projections);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

std::vector<float> Cc_noise_eval::calc_holistic_features() { return std::vector<float>(); }

// Images are interleaved by camera, last frame before penultimate: two cameras give last 0,
// penultimate 0, last 1, penultimate 1. Assigning a cv::Mat shares its pixels, so no image is
// copied here.
void Cc_noise_eval::weight_samples(std::vector<gt_sample>& samples, gt_projection_table& projections) {
  const size_t cams = cameras.size();
  sample_images.resize(2 * cams);
  for (size_t c = 0; c < cams; ++c) {
    if (c >= last_frames.size() || c >= penultimate_frames.size())
      ZV_RAISE("storing images from camera " << c << " but last_frames and penultimate_frames only had sizes: "
                                             << last_frames.size() << " and " << penultimate_frames.size());
    sample_images[2 * c] = last_frames[c];
    sample_images[2 * c + 1] = penultimate_frames[c];
  }
  eval_detail::weight_all(*fitness, samples, projections, sample_images, argument_stack);
}

void Cc_noise_eval::average_dev(std::vector<std::vector<double> >& results) {
  // The start values are crossed on purpose: without a single sample min stays above max, and the
  // check after the loop raises. That check also catches equal scores, which would make the
  // normalisation divide by zero.
  double min = 1e8, max = -1e8;
  for (size_t j = 0; j < results.size(); ++j)
    for (size_t i = 0; i < results[j].size(); ++i) {
      const double v = results[j][i];
      if (std::isnan(v) || std::isinf(v))
        ZV_RAISE("Cc_noise_eval::analyse_samples() : noise level " << j << " sample " << i
                                                                  << " had likelihood of INF/NAN");
      if (v < min) min = v;
      if (v > max) max = v;
    }
  if (min >= max)
    ZV_RAISE("Cc_noise_eval::analyse_samples() : across all samples, min likelihood was "
             << min << " and max likelihood was " << max << " so they are obviously broken");
  if (min < 0)
    ZV_RAISE("Cc_noise_eval::analyse_samples() : across all samples, min likelihood was "
             << min << " but there should be no negative values");
  std::cout << "min likelihood=" << min << " max likelihood=" << max << std::endl;
  // One common range keeps the levels comparable. With min 0.2 and max 0.6, a score of 0.5 becomes
  // 0.75 whichever level it belongs to. The raw scores are overwritten.
  for (std::vector<double>& level : results)
    for (double& v : level) v = (v - min) / (max - min);
  std::cout << "opening results file at " << results_location << std::endl;
  if (!makepath(results_location)) ZV_RAISE("Failed to create a results folder at " << results_location);
  std::ofstream out;
  // The file name is appended without a separator, so results_location has to end in one. The file
  // is opened only after the score checks, so rejected scores do not create it.
  open_file(out, results_location + "noise_perf.csv", std::ios::out);
  for (size_t j = 0; j < results.size(); ++j) {
    double sum = 0;
    for (double v : results[j]) sum += v;
    // The level is recomputed from the index, so the rounding that run() accumulates by repeatedly
    // adding 0.1f does not reach the first column.
    out << static_cast<double>(j) * 0.1 << "," << sum / static_cast<double>(results[j].size()) << std::endl;
  }
}

}  // namespace zv
