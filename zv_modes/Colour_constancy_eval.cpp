/*
 * Scores ground-truth motion hypotheses, true or deliberately falsified, and shows how the scores
 * are distributed and where in the image they fall. run() passes one list of samples and a
 * parallel table of projections through create_gt_points(), weight_samples() and
 * analyse_samples(), in that order: the first fills them, the second sets the likelihoods, the
 * third normalises these in place and writes the results. cc_eval_type, read in init(), selects
 * the falsification. A derived class can supply samples from another source by overriding
 * create_gt_points().
 */
#include "zv_modes/Colour_constancy_eval.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_input/loading_functions.h"
#include "zv_input/mkdir.h"
#include "zv_particles/fitness_function.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <iostream>

namespace zv {

namespace {

// The result of apply() tells whether the motion was altered, which is why this one returns false
// and the other two return true.
struct unchanged_motion : eval_detail::motion_change {
  bool apply(float*) override { return false; }
};

struct doubled_motion : eval_detail::motion_change {
  bool apply(float* m) override {
    for (int k = 0; k < 3; ++k) m[k] = m[k] * 2.0f;
    return true;
  }
};

// A draw between a tenth of each bound, lower first, so that the perturbation
// spreads over the range rather than always being a tenth of the upper bound.
struct noisy_motion : eval_detail::motion_change {
  // Bounds 3 to 5 belong to motion components 0 to 2. Bounds of -20 and 20 at index 3 call the
  // generator with -2 and 2 and add the draw to m[0]. Both lists need six entries, since at()
  // throws on a shorter one.
  noisy_motion(const std::vector<double>* lo, const std::vector<double>* hi) : lower(lo), upper(hi) {}
  bool apply(float* m) override {
    for (size_t k = 3; k < 6; ++k) {
      const double a = 0.1 * lower->at(k);
      const double b = 0.1 * upper->at(k);
      m[k - 3] += static_cast<float>(rand_val_gauss(a, b));
    }
    return true;
  }
  const std::vector<double>* lower;
  const std::vector<double>* upper;
};

}  // namespace

Colour_constancy_eval::Colour_constancy_eval()
    : ml_holistic_mean(false), ml_holistic_var(false), ml_holistic_color_hist(false), fitness(nullptr) {}

// When init() raises, the destructor runs as well, because the delegated constructor has
// completed. release_own() leaves a null pointer behind, so its second call deletes nothing.
Colour_constancy_eval::Colour_constancy_eval(configuration& cfg) : Colour_constancy_eval() {
  try {
    Colour_constancy_eval::init(cfg);
  } catch (...) {
    release_own();
    throw;
  }
}

Colour_constancy_eval::~Colour_constancy_eval() { release_own(); }

void Colour_constancy_eval::release_own() {
  delete fitness;
  fitness = nullptr;
}

void Colour_constancy_eval::init(configuration& cfg) {
  // Tested before anything is built, so a refused configuration costs no base initialisation.
  bool skin = false;
  cfg.get_copy("sf_favour_skin_colour", skin);
  if (skin)
    ZV_RAISE("Colour_constancy_eval::init() : sf_favour_skin_colour is not supported by the evaluations: their "
             "fitness functions would share one global colour table between parallel runs");
  Scene_flow_demo_system::init(cfg);
  std::string estimator_type;
  cfg.get_copy("sf_estimator", estimator_type);
  if (!estimator_type.empty())
    ZV_RAISE("For a Colour_constancy_eval system, the sf_estimator parameter should not be specified in the config "
             "file");
  // Without this release the repeated base init would build new parts over the ones from the first
  // call.
  eval_detail::release_base_parts(*this);
  Scene_flow_demo_system::init(cfg);
  std::cerr << "Previous warning about \"Unrecognised Scene flow estimator type: \" is normal for "
               "Colour_constancy_eval"
            << std::endl;

  std::string type;
  cfg.get_copy("value_fitness_type", type);
  // Nulled before the factory call, so that neither a repeated init() nor an exception while
  // building leads to a double delete.
  delete fitness;
  fitness = nullptr;
  switch (eval_detail::make_fitness(cfg, type, fitness)) {
    case eval_detail::fitness_choice::built: break;
    case eval_detail::fitness_choice::patch_ssd: ZV_RAISE("patch ff no inverse i think");
    case eval_detail::fitness_choice::learned_not_inverse:
      ZV_RAISE("fitness function was specified as fitness_function_learned_bc but you almost "
               << "certainly want to use the inverse version for colour constancy evaluation");
    case eval_detail::fitness_choice::unknown:
      ZV_RAISE("Colour_constancy_eval::init() : Unrecognised fitness_function type (remember to use inverse "
               "versions where relevant): "
               << type);
  }
  cfg.get_copy("sf_ml_holistic_mean", ml_holistic_mean);
  cfg.get_copy("sf_ml_holistic_var", ml_holistic_var);
  cfg.get_copy("sf_ml_holistic_color_hist", ml_holistic_color_hist);
  cfg.get_copy("cc_eval_type", cc_eval_type);
  if (cc_eval_type.empty()) ZV_RAISE("Colour_constancy_eval::init() : cc_eval_type was not set in config file!");
  std::cout << "eval mode=" << cc_eval_type << std::endl;
}

void Colour_constancy_eval::run() {
  if (extractor == nullptr) ZV_RAISE("Object extractor not initialised before calling run function.");
  if (fitness == nullptr) ZV_RAISE("fitness function was null, must not have been initialised");
  eval_detail::read_last_two_frames(*this, last_frames, penultimate_frames);
  const int cams = static_cast<int>(cameras.size());
  // Zero cameras are ruled out before the division. Integer division rounds down, so 5 images from
  // 3 cameras count as one frame each and are refused.
  if (cams < 1 || images_read / cams < 2)
    ZV_RAISE("Failed to load sufficient images for scene flow estimation. "
             << cams << " cameras were expected (with at least 2 frames from each), but only " << images_read
             << " images were read");
  std::cout << "images loaded, beginning analysis" << std::endl;
  std::vector<gt_sample> samples;
  gt_projection_table projections;
  create_gt_points(samples, projections);
  calc_holistic_features();
  weight_samples(samples, projections);
  analyse_samples(samples, projections);
}

void Colour_constancy_eval::create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections) {
  unchanged_motion clean;
  doubled_motion outlier;
  // Building this with null bounds is harmless, because they are dereferenced only in apply(). The
  // null test below therefore has to come before it is selected.
  noisy_motion noisy(particle_lower_bounds, particle_upper_bounds);
  // Any type other than "outlier" and "noisy" keeps this default and evaluates the motion
  // unaltered.
  eval_detail::motion_change* change = &clean;
  if (cc_eval_type == "outlier") change = &outlier;
  if (cc_eval_type == "noisy") {
    if (particle_lower_bounds == nullptr || particle_upper_bounds == nullptr)
      ZV_RAISE("Colour_constancy_eval::create_gt_points() : cc_eval_type noisy needs both particle bound lists");
    change = &noisy;
  }
  eval_detail::samples_from_ground_truth(*this, *change, samples, projections);
}

std::vector<float> Colour_constancy_eval::calc_holistic_features() { return std::vector<float>(); }

// Camera c occupies slots 2c (last frame) and 2c + 1 (penultimate), so camera 1 is found at 2 and
// 3. The size test precedes the indexing, which is itself unchecked.
void Colour_constancy_eval::weight_samples(std::vector<gt_sample>& samples, gt_projection_table& projections) {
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

// The samples are modified: afterwards each likelihood is its position between the lowest (0) and
// highest (1) score. The raw range survives only in min and max, which the histogram needs to
// label its bins.
void Colour_constancy_eval::analyse_samples(std::vector<gt_sample>& samples, gt_projection_table& projections) {
  double min = 1e8, max = -1e8;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double l = samples[i].likelihood;
    if (std::isnan(l) || std::isinf(l))
      ZV_RAISE("Colour_constancy_eval::analyse_samples() : sample " << i << " had likelihood of INF/NAN");
    if (l < min) min = l;
    if (l > max) max = l;
  }
  // Catches two cases: no samples, where the crossed start values remain, and identical scores.
  // Past this point both max - min and the sample count are non-zero, so the divisions below are
  // defined.
  if (min >= max)
    ZV_RAISE("Cc_noise_eval::analyse_samples() : across all samples, min likelihood was "
             << min << " and max likelihood was " << max << " so they are obviously broken");
  if (min < 0)
    ZV_RAISE("Cc_noise_eval::analyse_samples() : across all samples, min likelihood was "
             << min << " but there should be no negative values");
  std::cout << "min likelihood=" << min << " max likelihood=" << max << std::endl;
  for (gt_sample& s : samples) s.likelihood = (s.likelihood - min) / (max - min);

  std::vector<double> bins(100, 0.0);
  // The width is 1/99 rather than 1/100, so that the top score of 1 falls in the last of the 100
  // bins instead of one past the end. A score of 0.5 gives 49.5 and is counted in bin 49.
  const double w = 1.0 / 99;
  for (const gt_sample& s : samples) bins[static_cast<size_t>(static_cast<int>(s.likelihood / w))] += 1;

  std::cout << "Writing results to " << results_location << std::endl;
  if (!makepath(results_location)) ZV_RAISE("Failed to create a results folder at " << results_location);
  std::ofstream hist;
  open_file(hist, results_location + "hist.csv", std::ios::out);
  const double n = static_cast<double>(samples.size());
  // Each row holds the bin centre, mapped back to the raw scale, and the share of samples in it.
  // With min 2 and max 4, bin 49 has its centre at 0.5 and is labelled 3.
  for (int j = 0; j < 100; ++j)
    hist << (j + 0.5) * w * (max - min) + min << "," << bins[static_cast<size_t>(j)] / n << std::endl;

  // OpenCV stores blue first, so the background is pure blue and pixels that no sample projects to
  // stay that way.
  cv::Mat image(last_frames.at(0).rows, last_frames.at(0).cols, CV_8UC3, cv::Scalar(255, 0, 0));
  for (size_t i = 0; i < samples.size(); ++i) {
    // The nearest pixel: a position a hair under a whole number (as most
    // projections of whole pixels come back) must not land on its neighbour.
    const std::pair<double, double>& at = projections[i].at(0);
    const int px = static_cast<int>(std::lround(at.first)), py = static_cast<int>(std::lround(at.second));
    get_pix<unsigned char>(image, px, py, 0) = 0;
    // Black marks the best score and full red the worst; 0.5 gives 127. Entry i of the projections
    // belongs to sample i, so the two lists must stay in step.
    get_pix<unsigned char>(image, px, py, 2) = static_cast<unsigned char>(255 - 255 * samples[i].likelihood);
  }
  const std::string png = results_location + "likelihood.png";
  if (!cv::imwrite(png, image)) ZV_RAISE("Colour_constancy_eval::analyse_samples() : could not write " << png);
  hist.close();
}

}  // namespace zv
