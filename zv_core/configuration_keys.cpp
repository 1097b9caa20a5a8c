// The key table: every key of the system with its value type, registered
// default, repeat behaviour and value rule, in registration order (look-ups and
// release follow this order). A new key is one row.

#include "zv_core/configuration_rules.h"

#include <iterator>
#include <limits>

namespace zv {
namespace {

// Stands for a bound that is absent: no finite value lies below -inf or above inf, so one range
// check serves both one-sided and two-sided limits. ints_from(1, ...) for example yields the range
// 1 to inf. Integer limits go through the same double fields without loss, as a double holds every
// 32-bit int exactly.
constexpr double inf = std::numeric_limits<double>::infinity();
// Short names for the repeat rules that occur most in the rows. repeat_rule::list, last and via
// are spelled out where they are used.
constexpr repeat_rule first = repeat_rule::first;
constexpr repeat_rule renew = repeat_rule::renew;
// These two name the shows_number argument, so that a row ends in a word instead of a bare true or
// false. They are plain bools, and the compiler will accept them in any other bool position too,
// so their place in the call matters.
constexpr bool text = false;    // a refused value is shown as given
constexpr bool number = true;   // a refused value is shown as read

// The single place where a key_rule is put together; every helper below ends here. The defaults
// describe a rule without messages, limits, name list or function, so a helper spells out
// arguments only as far as the last one it needs. The second message has no fixed meaning: one_of
// uses it for an additional line, odd_ints_from for even numbers, and reals for values beyond the
// upper bound. Whoever changes how it is used has to look at all three.
constexpr key_rule rule(repeat_rule repeat, value_check check, const char* message = nullptr,
                        const char* message2 = nullptr, bool name_first = false,
                        bool quoted = false, bool shows_number = false, double lo = -inf,
                        double hi = inf, bool lo_open = false, bool hi_open = false,
                        bool odd = false, const char* const* names = nullptr,
                        special_rule special = nullptr) {
  // The fields are filled by position. Several neighbours share a type (three bools, two doubles,
  // then three more bools), so exchanging two of them still compiles and silently changes the
  // rules. A new field of key_rule has to be added at the matching place here.
  return key_rule{repeat, check, message, message2, name_first, quoted, shows_number,
                  lo,     hi,    lo_open, hi_open,  odd,        names,  special};
}

// Booleans: exactly 0, 1, false or true.
constexpr key_rule flag(const char* message, bool quoted, repeat_rule repeat = first) {
  // The rule governs only values given later. The registered default bypasses it: initialise()
  // compares the default text with "true", so a row must spell its default "true" or "false", and
  // a default of "1" would register false.
  return rule(repeat, value_check::flag, message, nullptr, false, quoted);
}
// The common boolean message: the key's name, then this text and the quoted value.
constexpr key_rule named_flag(repeat_rule repeat = first) {
  // The text begins with a blank because the key's name is printed directly before it. Refusing
  // the value maybe for sf_motion_only therefore reads: sf_motion_only parameter not 1,0,true or
  // false: "maybe".
  return rule(repeat, value_check::flag, " parameter not 1,0,true or false: ", nullptr, true, true);
}
// Carries no message, so it suits only keys for which any text is acceptable. Values that come
// from a file still cannot contain a blank or an equals sign, since configure() splits the file at
// white space and raises on a second equals sign in a token.
constexpr key_rule any_text(repeat_rule repeat = first) { return rule(repeat, value_check::none); }
// Only the pointer to the name list is stored, without a count. The list must therefore end in
// nullptr and must outlive the rule, which the static arrays below do. Only cc_eval_type passes
// second_line; it goes into the second message and there lists the accepted names.
constexpr key_rule one_of(const char* const* names, const char* message, bool quoted,
                          repeat_rule repeat = first, const char* second_line = nullptr) {
  return rule(repeat, value_check::names, message, second_line, false, quoted, false, -inf, inf,
              false, false, false, names);
}
// The repeat rule has no default here, so each row has to state it: classifier_file is renewed by
// a later value, while setup_file_location uses first.
constexpr key_rule txt_file(const char* message, repeat_rule repeat) {
  return rule(repeat, value_check::txt, message);
}
// Integers within [lo, hi].
constexpr key_rule ints(double lo, double hi, const char* message, bool shows) {
  // Both bounds belong to the range, as the open flags keep their default of false: output_bitmap
  // with 0 and 127 accepts both ends and refuses 128. The repeat rule is fixed to first, so an
  // integer key that must be renewed needs a helper with a repeat argument.
  return rule(first, value_check::range, message, nullptr, false, false, shows, lo, hi);
}
constexpr key_rule ints_from(double lo, const char* message, bool shows = text) {
  return ints(lo, inf, message, shows);
}
// The key's name, then `message`.
constexpr key_rule named_ints_from(double lo, const char* message) {
  // As with named_flag, the message must start with a blank, because the key's name comes directly
  // before it. This lets the six hosf_ rows share one wording and still tell the user which key
  // was refused.
  return rule(first, value_check::range, message, nullptr, true, false, false, lo, inf);
}
// Two messages, because a value can fail in two ways. For kernel_width, with a lower limit of 3,
// the value 1 is too small, 4 is large enough but even, and 5 is accepted.
constexpr key_rule odd_ints_from(double lo, const char* below, const char* even) {
  return rule(first, value_check::range, below, even, false, false, false, lo, inf, false, false,
              true);
}
// Doubles from lo to hi; an open end excludes its bound. `above` (when given)
// is the message for values beyond hi.
constexpr key_rule reals(double lo, bool lo_open, double hi, bool hi_open, const char* message,
                         bool shows = text, const char* above = nullptr) {
  // The bounds change order here: the helper takes each bound with its own open flag, while rule()
  // takes both bounds first and then both flags. The flags decide the ends: ratio is open at 0 and
  // 1 and refuses 1.0, whereas detector_threshold is closed at both and accepts it. With -inf as
  // lower bound and an open 0 as upper bound, brightness_constancy_likelihood_decay takes -0.5 but
  // not 0.
  return rule(first, value_check::range, message, above, false, false, shows, lo, hi, lo_open,
              hi_open);
}
// Builds the same rule as any_text would for the same repeat rule; the separate name only makes a
// row of a numeric key readable. The cell kind in the row, not the rule, says that the value is a
// double.
constexpr key_rule any_real(repeat_rule repeat) { return rule(repeat, value_check::none); }
// For keys whose text is more than one plain value: the function takes the place of messages and
// limits, which stay unset. Nothing at compile time ties the function to the cell kind in its row.
// The kind decides which container type the cell is released as and which type get_copy hands out,
// so the function must store exactly that type.
constexpr key_rule special(special_rule fn, repeat_rule repeat) {
  return rule(repeat, value_check::special, nullptr, nullptr, false, false, false, -inf, inf,
              false, false, false, nullptr, fn);
}
// Marks a key that exists to be read but cannot be set by name: set_param reports an attempt as an
// unrecognised parameter and leaves the cell alone. Its value is written while another key is
// applied, as closing_iterations is by closing_kernel. The cell is registered like any other, so
// get_copy works on it from the start.
constexpr key_rule via() { return rule(repeat_rule::via, value_check::none); }

// The closing nullptr is the only end mark in this and the following lists, so new names go before
// it. A name may contain neither a blank nor an equals sign, or no configuration file could ever
// supply it.
const char* const run_modes[] = {
    "train",          "test",           "crossvalidate",      "live",
    "pss",            "model_builder",  "model_viewer",       "model_recognition",
    "scene_flow_demo", "scene_flow_viewer", "trajectory_viewer", "scene_flow_ml_train",
    "colour_constancy_eval", "cc_noise_eval", "cc_full_eval", nullptr};
const char* const feature_kinds[] = {"lbp", "hog", "hof", "hos", nullptr};
const char* const classifier_kinds[] = {"rdf", "nn", nullptr};
const char* const distance_kinds[] = {"euclidean", "mahalanobis", "bhattacharyya", "hellinger",
                                      nullptr};
const char* const cc_eval_kinds[] = {"clean", "noisy", "outlier", nullptr};
// Shared by object_tracker_type and value_tracker_type: a name added here becomes valid for both
// keys.
const char* const tracker_kinds[] = {"particle_filter", "kalman_filter", nullptr};
// Also serves two keys, object_fitness_type and value_fitness_type, although only the second is
// renewed by a later value.
const char* const fitness_kinds[] = {"fitness_interpolator",
                                     "fitness_function_brightness_consistency",
                                     "fitness_function_patch_ssd",
                                     "fitness_function_learned_bc",
                                     "ff_linear_bc",
                                     "ff_gc",
                                     "ff_linear_gc",
                                     "ff_ofc",
                                     "fitness_function_learned_bc_inverse",
                                     "fitness_function_brightness_consistency_inverse",
                                     nullptr};
// Both peak extractor messages spell out these three names, so a change to the list has to be
// carried into the two rows as well.
const char* const peak_kinds[] = {"mean", "median", "meanshift", nullptr};

// The four scalar kinds, shortened to keep the rows narrow. They are the ones for which
// initialise() converts the default text into a value; for every other kind it creates a cell
// holding a null pointer and never looks at the default, which is why those rows give nullptr.
constexpr cell_kind B = cell_kind::bool_value;
constexpr cell_kind S = cell_kind::string_value;
constexpr cell_kind I = cell_kind::int_value;
constexpr cell_kind D = cell_kind::double_value;

using R = config_rules;

// Names must be unique. A second row with the same name is reported at start-up and ignored, and
// its kind, default and rule have no effect. No row may be called import: set_param treats that
// word as a file to read only because the look-up fails. Defaults are not put through the rule, so
// they may lie outside its range and serve as a mark for "not set": classes starts at -1 although
// a given value must be at least 1. The kind must be the type readers ask for, since get_copy
// raises on any other.
const key_entry key_table[] = {
    // Booleans.
    {"use_classification_tracker", B, "false", flag("Unrecognised value for use_classification_tracker: ", false)},
    {"use_object_tracker", B, "false", flag("Unrecognised value for use_object_tracker: ", false)},
    {"interpolate", B, "false", flag("Interpolate parameter not 1,0,true or false: ", false)},
    {"uniform", B, "false", flag("Uniform parameter not 1,0,true or false: ", false)},
    {"rotationally_invariant", B, "false", flag("Rotationally invariant parameter not 1,0,true or false: ", true)},
    {"sf_do_resampling", B, "true", named_flag()},
    {"sf_multiply_prior", B, "false", named_flag()},
    {"sf_normalise_weights", B, "true", named_flag()},
    {"sf_noise_based_on_weight", B, "true", named_flag()},
    {"sf_randomly_spread_missing", B, "false", named_flag()},
    {"sf_ray_resampling", B, "true", named_flag()},
    {"sf_projection_scoring", B, "false", named_flag()},
    {"sf_two_stage_pf", B, "true", named_flag()},
    {"sf_smoothness_weighting", B, "false", named_flag()},
    {"sf_image_plane", B, "true", named_flag()},
    {"sf_inner_noise_loop", B, "false", named_flag()},
    {"sf_exponential_cost", B, "true", named_flag()},
    {"sf_motion_only", B, "false", named_flag()},
    {"sf_propagate_velocities", B, "false", named_flag()},
    {"sf_ray_resample_all_cameras", B, "false", named_flag()},
    {"sf_interpolate_pixels", B, "false", named_flag()},
    {"sf_weight_prev_pos_conformancy", B, "false", named_flag()},
    {"sf_no_noise_on_best_per_ray", B, "true", named_flag()},
    {"sf_dont_copy_neighbour_rays", B, "false", named_flag()},
    {"sf_favour_small_velocs", B, "false", named_flag()},
    {"sf_favour_skin_colour", B, "false", named_flag()},
    {"sf_forward_and_back", B, "false", named_flag()},
    {"sf_forward_est", B, "false", named_flag()},
    {"sf_write_traj", B, "false", named_flag()},
    {"sf_write_flows", B, "true", named_flag()},
    {"deinterlace_input", B, "false", named_flag()},
    {"sf_occlusion_aware", B, "false", named_flag()},
    {"empty_clusters_at_boundary", B, "false", named_flag()},
    {"filter_sf_vals_3d", B, "false", named_flag()},
    {"filter_sf_weights_3d", B, "false", named_flag()},
    {"filter_sf_2d", B, "false", named_flag()},
    {"acc_classifier_averaging", B, "false", named_flag()},
    {"spotting_classifier", B, "false", named_flag()},
    {"accumulation_classifier", B, "false", named_flag()},
    // The learned-fitness and scene-flow-histogram flags are rewritten by the
    // batch evaluation between launches, so a new value always wins.
    {"sf_ml_holistic_mean", B, "false", named_flag(renew)},
    {"sf_ml_holistic_var", B, "false", named_flag(renew)},
    {"sf_ml_holistic_color_hist", B, "false", named_flag(renew)},
    {"sf_ml_local_mean", B, "false", named_flag(renew)},
    {"sf_ml_local_var", B, "false", named_flag(renew)},
    {"sf_ml_local_color_hist", B, "false", named_flag(renew)},
    {"sf_ml_local_mean_per_view", B, "false", named_flag(renew)},
    {"sf_ml_local_var_per_view", B, "false", named_flag(renew)},
    {"sf_ml_local_ssd", B, "false", named_flag(renew)},
    {"sf_ml_holistic_mean_per_view", B, "false", named_flag(renew)},
    {"sf_ml_holistic_var_per_view", B, "false", named_flag(renew)},
    {"sf_ml_holistic_ssd", B, "false", named_flag(renew)},
    {"sf_ml_pixel_vals", B, "false", named_flag(renew)},
    {"sf_ml_pixel_norm_vals", B, "false", named_flag(renew)},
    {"sf_ml_pixel_mean", B, "false", named_flag(renew)},
    {"sf_ml_pixel_var", B, "false", named_flag(renew)},
    {"sf_ml_pixel_gradient", B, "false", named_flag(renew)},
    {"sf_ml_pixel_gabor", B, "false", named_flag(renew)},
    {"hosf_indie_orie", B, "false", named_flag(renew)},
    {"hosf_proj_flows", B, "false", named_flag(renew)},
    {"hosf_rot_inv", B, "false", named_flag(renew)},
    {"hosf_rot_inv_biggest", B, "false", named_flag(renew)},

    // Strings.
    {"mode", S, "", one_of(run_modes, "unrecognised mode: ", true, renew)},
    {"classifier_file", S, "", txt_file("Classifier file does not have a .txt extension: ", renew)},
    {"features", S, "", one_of(feature_kinds, "unrecognised features: ", true)},
    {"classifier_type", S, "", one_of(classifier_kinds, "unrecognised classifier_type: ", true)},
    {"setup_file_location", S, "", txt_file("setup_file_location does not have a .txt extension: ", first)},
    {"object_tracker_type", S, "", one_of(tracker_kinds, "Unrecognised object_tracker_type specified: ", false)},
    {"object_fitness_type", S, "", one_of(fitness_kinds, "Unrecognised object_fitness_type specified: ", false)},
    {"value_tracker_type", S, "", one_of(tracker_kinds, "Unrecognised value_tracker_type specified: ", false)},
    {"value_fitness_type", S, "", one_of(fitness_kinds, "Unrecognised value_fitness_type specified: ", false, renew)},
    {"value_peak_extractor", S, "", one_of(peak_kinds, "value_peak_extractor should be mean, median or meanshift, entered value was: ", false)},
    {"object_peak_extractor", S, "", one_of(peak_kinds, "object_peak_extractor should be mean, median or meanshift, entered value was: ", false)},
    {"object_extractor", S, "", any_text()},
    {"object_detector", S, "", any_text()},
    {"sf_estimator", S, "", any_text()},
    {"sf_gt_loc", S, "", any_text()},
    {"sf_results_loc", S, "", any_text(renew)},
    {"cluster_type", S, "", any_text()},
    {"filter_type", S, "", any_text()},
    {"feature_path", S, "", any_text()},
    {"distance_function", S, "", one_of(distance_kinds, "unrecognised distance_function: ", true)},
    {"bootstrapping_feature_input", S, "", any_text()},
    {"sf_ml_classifier_output", S, "", any_text()},
    {"cc_eval_type", S, "", one_of(cc_eval_kinds, "unrecognised cc_eval_type: ", true, renew, "recognised types are clean, noisy and outlier")},
    {"depth_camera_config", S, "videos/scene_flow/Kinect/dep_param.txt", any_text()},

    // Integers (int).
    {"classes", I, "-1", ints_from(1, "the number of classes was not greater than 0: ")},
    {"x_subregions", I, "-1", ints_from(1, "the number of x subregions was not greater than 0: ")},
    {"trees", I, "-1", ints_from(1, "Number of trees less than 1: ")},
    {"y_subregions", I, "-1", ints_from(1, "the number of y subregions was not greater than 0: ")},
    {"closing_iterations", I, "0", via()},  // set by closing_kernel
    {"object_hypothesis_dimensions", I, "0", ints_from(1, "Object_hypothesis_dimensions must be greater than 0, value specified was: ")},
    {"value_num_particles", I, "0", ints_from(1, "number of value particles should be greater than 0, entered value was: ")},
    {"object_num_particles", I, "0", ints_from(1, "number of object particles should be greater than 0, entered value was: ")},
    {"value_hypothesis_dimensions", I, "0", ints_from(1, "value_hypothesis_dimensions must be greater than 0, value specified was: ")},
    {"output_parameters", I, "1", ints_from(1, "Number of output parameters must be greater than 0, entered value was: ", number)},
    {"output_bitmap", I, "-1", ints(0, 127, "output_bitmap must be greater than or equal to 0, and less than128, entered value was: ", number)},
    {"crossvalidation_iterations", I, "0", ints_from(0, "crossvalidation_iterations must be greater than or equal to 0, entered value was: ", number)},
    {"classifier_detector_max_scales", I, "0", ints_from(0, "classifier_detector_max_scales must be greater than or equal to 0, entered value was: ", number)},
    {"sf_pyramid_levels", I, "0", ints_from(0, "sf_pyramid_levels should be greater than or equal to 0, entered value was: ")},
    {"sf_birth_rate", I, "0", ints_from(0, "sf_birth_rate should not be less than 0, entered value was: ")},
    {"sf_max_noise_loops", I, "0", ints_from(0, "sf_max_noise_loops should not be less than 0, entered value was: ")},
    {"sf_threads", I, "1", ints_from(1, "sf_threads should not be less than 1, entered value was: ")},
    {"sf_gt_pos_kinect_start", I, "0", ints_from(0, "sf_gt_pos_kinect_start should not be less than 0, entered value was: ")},
    {"sf_patch_size", I, "3", ints_from(0, "sf_patch_size should not be less than 0, entered value was: ")},
    {"kernel_width", I, "3", odd_ints_from(3, "kernel_width should not be less than 3, entered value was: ", "kernel_width should be odd, entered value was: ")},
    {"num_viewpoints", I, "-1", ints_from(1, "num_viewpoints should not be less than 1, entered value was: ")},
    {"image_dep_seg_thresh", I, "0", ints(0, 255, "image_dep_seg_thresh should not be less than 0 or more than 255, entered value was: ", text)},
    {"kmeans_max_iters", I, "10000", ints_from(1, "kmeans_max_iters should not be less than 1, entered value was: ")},
    {"sf_ml_bootstrap_iters", I, "1", ints_from(1, "sf_ml_bootstrap_iters should not be less than 1, entered value was: ")},
    {"hosf_azimuth_bins", I, "4", named_ints_from(1, " should not be less than 1, entered value was: ")},
    {"hosf_altitude_bins", I, "4", named_ints_from(1, " should not be less than 1, entered value was: ")},
    {"hosf_x_cells", I, "3", named_ints_from(1, " should not be less than 1, entered value was: ")},
    {"hosf_y_cells", I, "3", named_ints_from(1, " should not be less than 1, entered value was: ")},
    {"hosf_cell_width", I, "11", named_ints_from(1, " should not be less than 1, entered value was: ")},
    {"hosf_cell_height", I, "11", named_ints_from(1, " should not be less than 1, entered value was: ")},

    // Numbers (double).
    {"dep_seg_thresh", D, "0.0", reals(0, false, inf, false, "Invalid value for dep_seg_thresh: ", number)},
    {"x_search_expansion", D, "1.0", any_real(repeat_rule::last)},
    {"y_search_expansion", D, "1.0", any_real(repeat_rule::last)},
    {"ratio", D, "-1.0", reals(0, true, 1, true, "Ratio not between 0 and 1: ")},
    {"feature_ratio", D, "-1.0", reals(0, true, 1, true, "feature_ratio not between 0 and 1: ")},
    {"training_ratio", D, "0.0", reals(0, true, 1, true, "training_ratio must be greater than 0, and less than 1, entered value was: ", number)},
    {"detector_threshold", D, "0.5", reals(0, false, 1, false, "detector_threshold should be between 0 and 1, entered value was: ")},
    {"sf_pyramid_scale_factor", D, "0.5", reals(0, true, inf, false, "sf_pyramid_scale_factor should be greater than 0, entered value was: ")},
    {"brightness_constancy_likelihood_decay", D, "-1.0", reals(-inf, false, 0, true, "brightness_constancy_likelihood_decay should be less than 0, entered value was: ")},
    {"frame_interval", D, "0.0", reals(0, true, inf, false, "frame_interval should be greater than 0, entered value was: ")},
    {"trajectory_threshold", D, "1000.0", reals(0, true, inf, false, "trajectory_threshold should be greater than 0, entered value was: ")},
    {"sf_patch_ssd_gate", D, "100000.0", reals(0, true, inf, false, "sf_patch_ssd_gate should be greater than 0, entered value was: ")},
    {"ip_downsampling", D, "1.0", reals(0, true, inf, false, "ip_downsampling should be greater than 0, entered value was: ")},
    {"image_gaussian_noise_stddev", D, "1.0", reals(0, false, inf, false, "image_gaussian_noise_stddev should not be negative, entered value was: ")},
    {"image_impulse_noise_level", D, "0.01", reals(0, false, inf, false, "image_impulse_noise_level should not be negative, entered value was: ")},
    {"kmeans_min_change", D, "0.0", reals(0, false, inf, false, "kmeans_min_change should not be negative, entered value was: ")},
    {"sf_ml_training_fraction", D, "0.0", reals(0, false, 1, true, "sf_ml_training_fraction should not be negative, entered value was: ", text, "sf_ml_training_fraction should not be more than 1, entered value was: ")},
    {"bilateral_value_variance", D, "0.0", reals(0, false, inf, false, "bilateral_value_variance should not be negative, entered value was: ")},

    // Composite and list keys: null until their first accepted value.
    {"closing_kernel", cell_kind::structuring_element, nullptr, special(R::closing_kernel, first)},
    {"ip_step", cell_kind::strings, nullptr, special(R::text_list, repeat_rule::list)},
    {"haar_setting", cell_kind::haar_settings, nullptr, special(R::haar_setting, repeat_rule::list)},
    {"scale", cell_kind::lbp_scales, nullptr, special(R::lbp_scale_entry, repeat_rule::list)},
    {"stereo_setting", cell_kind::stereo_settings, nullptr, special(R::stereo_entry, repeat_rule::list)},
    {"object_particle_upper_bounds", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"object_particle_lower_bounds", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"value_particle_upper_bounds", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"value_particle_lower_bounds", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"value_dynamics_matrix", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"object_dynamics_matrix", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"sample", cell_kind::samples, nullptr, special(R::sample_entry, repeat_rule::list)},
    {"class_vector", cell_kind::doubles, nullptr, via()},  // filled by sample
    {"model_size", cell_kind::doubles, nullptr, special(R::model_size, first)},
    {"location_noise", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"scale_noise", cell_kind::doubles, nullptr, special(R::scale_noise, first)},
    {"bumblebee_params", cell_kind::entry_lists, nullptr, special(R::bumblebee_params, repeat_rule::list)},
    {"classifier_detector_roi", cell_kind::rect, nullptr, special(R::detector_roi, first)},
    {"classifier_detector_neighbours", cell_kind::uints, nullptr, special(R::detector_neighbours, first)},
    {"model_pose_limits", cell_kind::doubles, nullptr, special(R::model_pose_limits, first)},
    {"model_loc", cell_kind::strings, nullptr, special(R::model_loc, repeat_rule::list)},
    {"extrinsic_camera_params", cell_kind::entry_lists, nullptr, special(R::extrinsic_params, repeat_rule::list)},
    {"pixel_sizes", cell_kind::double_pairs, nullptr, special(R::pixel_sizes, repeat_rule::list)},
    {"sf_gt_disp_loc", cell_kind::strings, nullptr, special(R::text_list, repeat_rule::list)},
    {"object_noise_level", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"value_noise_level", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"camera_proj_mats", cell_kind::entry_lists, nullptr, special(R::proj_mats, repeat_rule::list)},
    {"colour_model_locs", cell_kind::strings, nullptr, special(R::text_list, repeat_rule::list)},
    {"projection_offsets", cell_kind::entry_lists, nullptr, special(R::projection_offsets, repeat_rule::list)},
    {"camera_space_transform", cell_kind::entry_lists, nullptr, special(R::space_transform, repeat_rule::list)},
    {"colour_model_limits", cell_kind::doubles, nullptr, special(R::number_list, first)},
    {"kernel_vals", cell_kind::floats, nullptr, special(R::float_list, first)},
    {"sequence_lengths", cell_kind::ints, nullptr, special(R::sequence_lengths, repeat_rule::list)},
    {"kmeans_hierarchy_ratios", cell_kind::floats, nullptr, special(R::float_list, first)},
    {"precomputed_of_paths", cell_kind::strings, nullptr, special(R::text_list, repeat_rule::list)},
};

}  // namespace

// initialise() walks from here up to, but not including, the end pointer. Each parameter keeps the
// address of the rule inside its row instead of a copy, so the rows must stay in place for as long
// as a configuration exists; the table's static storage ensures that. Copying the rows into a
// temporary container here would leave those addresses dangling.
const key_entry* key_table_begin() { return std::begin(key_table); }
// One past the last row, not to be dereferenced. It follows from the array's own size, so adding
// or removing a row needs no count to be updated.
const key_entry* key_table_end() { return std::end(key_table); }

}  // namespace zv
