/*
 * Runs the colour-constancy evaluation on samples from a stored optical flow field instead of
 * scene ground truth. init() extends the parent's with the flow paths, the results folder and, for
 * "noisy", the particle bounds, so that create_gt_points() finds everything it needs when the
 * parent's run() calls it. The clean, outlier and noisy changes act on the two flow components
 * here, not on a three-component motion.
 */
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_input/loading_functions.h"
#include "zv_modes/Colour_constancy_eval.h"

#include <iostream>

namespace zv {

namespace {

struct unchanged_flow : eval_detail::flow_change {
  void apply(double&, double&) override {}
};

// A flow of (3, -1) becomes (6, -2), so the hypothesis points in the right direction but twice as
// far.
struct doubled_flow : eval_detail::flow_change {
  void apply(double& u, double& v) override {
    u *= 2;
    v *= 2;
  }
};

// Draws separately for each component: u uses bound 3 and v bound 4. Bounds of -10 and 10 pass -1
// and 1 to the generator.
struct noisy_flow : eval_detail::flow_change {
  noisy_flow(const std::vector<double>* lo, const std::vector<double>* hi) : lower(lo), upper(hi) {}
  void apply(double& u, double& v) override {
    const float du = static_cast<float>(rand_val_gauss(0.1 * lower->at(3), 0.1 * upper->at(3)));
    const float dv = static_cast<float>(rand_val_gauss(0.1 * lower->at(4), 0.1 * upper->at(4)));
    u += du;
    v += dv;
  }
  const std::vector<double>* lower;
  const std::vector<double>* upper;
};

}  // namespace

Colour_constancy_eval_op_flow::Colour_constancy_eval_op_flow() : flow_paths(nullptr) {}

Colour_constancy_eval_op_flow::Colour_constancy_eval_op_flow(configuration& cfg) : Colour_constancy_eval_op_flow() {
  try {
    Colour_constancy_eval_op_flow::init(cfg);
  } catch (...) {
    release_own();
    throw;
  }
}

Colour_constancy_eval_op_flow::~Colour_constancy_eval_op_flow() {}

void Colour_constancy_eval_op_flow::init(configuration& cfg) {
  // Has to come first, since it reads cc_eval_type, which the bounds check below depends on.
  Colour_constancy_eval::init(cfg);
  cfg.get_copy("precomputed_of_paths", flow_paths);
  cfg.get_copy("sf_results_loc", results_location);
  if (results_location.empty()) ZV_RAISE("sf_results_loc is not set in config file");
  if (cc_eval_type == "noisy") {
    // Without ground truth the base reads no bounds: take them here, where a
    // missing list is still a configuration error rather than a failed run.
    if (particle_lower_bounds == nullptr) cfg.get_copy("value_particle_lower_bounds", particle_lower_bounds);
    if (particle_upper_bounds == nullptr) cfg.get_copy("value_particle_upper_bounds", particle_upper_bounds);
    // A list that is still null counts as having no entries, so missing and short lists end in the
    // same error. Passing the check guarantees that the at(3) and at(4) calls in noisy_flow
    // succeed.
    const size_t lower = particle_lower_bounds == nullptr ? 0 : particle_lower_bounds->size();
    const size_t upper = particle_upper_bounds == nullptr ? 0 : particle_upper_bounds->size();
    if (lower < 5 || upper < 5)
      ZV_RAISE("Colour_constancy_eval_op_flow::init() : cc_eval_type noisy perturbs the flow by the particle "
               "bounds 3 and 4, but value_particle_lower_bounds has "
               << lower << " and value_particle_upper_bounds " << upper << " entries (at least 5 needed)");
  }
}

void Colour_constancy_eval_op_flow::create_gt_points(std::vector<gt_sample>& samples,
                                                     gt_projection_table& projections) {
  try {
    if (flow_paths == nullptr) ZV_RAISE("no precomputed_of_paths entry names the flow file");
    const std::string& path = flow_paths->at(0);
    matrix<std::pair<double, double> > flow;
    read_flo_file(path, flow);
    const Camera& cam0 = cameras.at(0);
    // Rows run along x here, so they are compared with the width. A field stored the other way
    // round is refused unless the image is square.
    if (static_cast<int>(flow.rows()) != cam0.width || static_cast<int>(flow.cols()) != cam0.height)
      ZV_RAISE("the flow field of " << path << " is " << flow.rows() << " x " << flow.cols()
                                    << " but camera 0's images are " << cam0.width << " x " << cam0.height);
    unchanged_flow clean;
    doubled_flow outlier;
    // The bounds may be null for the other types; they are touched only when this change is
    // applied, and init() has checked them for "noisy".
    noisy_flow noisy(particle_lower_bounds, particle_upper_bounds);
    eval_detail::flow_change* change = &clean;
    if (cc_eval_type == "outlier") change = &outlier;
    if (cc_eval_type == "noisy") change = &noisy;
    eval_detail::samples_from_flow(flow, static_cast<int>(cameras.size()), *change, samples, projections);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

}  // namespace zv
