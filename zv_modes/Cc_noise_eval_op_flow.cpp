/*
 * Takes the samples for the noise evaluation from a stored optical flow field, scaled by each
 * level, while the base class does the loading, scoring and writing.
 */
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/loading_functions.h"
#include "zv_modes/Cc_noise_eval.h"

namespace zv {

namespace {

struct scaled_flow : eval_detail::flow_change {
  explicit scaled_flow(float s) : scale(s) {}
  void apply(double& u, double& v) override {
    u = u * scale;
    v = v * scale;
  }
  float scale;
};

}  // namespace

// Runs the default base constructor, so constructing from a configuration initialises the base
// only once, through init() below.
Cc_noise_eval_op_flow::Cc_noise_eval_op_flow() : flow_paths(nullptr) {}

Cc_noise_eval_op_flow::Cc_noise_eval_op_flow(configuration& cfg) : Cc_noise_eval_op_flow() {
  try {
    Cc_noise_eval_op_flow::init(cfg);
  } catch (...) {
    release_own();
    throw;
  }
}

// The path list belongs to the configuration and the base destructor frees the fitness function,
// so nothing is left to release.
Cc_noise_eval_op_flow::~Cc_noise_eval_op_flow() {}

void Cc_noise_eval_op_flow::init(configuration& cfg) {
  Cc_noise_eval::init(cfg);
  cfg.get_copy("precomputed_of_paths", flow_paths);
  cfg.get_copy("sf_results_loc", results_location);
  if (results_location.empty()) ZV_RAISE("sf_results_loc is not set in config file");
}

void Cc_noise_eval_op_flow::create_gt_points(std::vector<gt_sample>& samples, gt_projection_table& projections,
                                             float noise) {
  try {
    if (flow_paths == nullptr) ZV_RAISE("no precomputed_of_paths entry names the flow file");
    const std::string& path = flow_paths->at(0);
    matrix<std::pair<double, double> > flow;
    // Read again on every call, so each level scales the flow as stored and never an already
    // scaled field.
    read_flo_file(path, flow);
    const Camera& cam0 = cameras.at(0);
    // The field is indexed by x first, so its rows match the width: a 640 x 480 image needs 640
    // rows and 480 columns.
    if (static_cast<int>(flow.rows()) != cam0.width || static_cast<int>(flow.cols()) != cam0.height)
      ZV_RAISE("the flow field of " << path << " is " << flow.rows() << " x " << flow.cols()
                                    << " but camera 0's images are " << cam0.width << " x " << cam0.height);
    scaled_flow change(noise);
    eval_detail::samples_from_flow(flow, static_cast<int>(cameras.size()), change, samples, projections);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

}  // namespace zv
