// Every key of the store: registration order, type code and registered default.

#include "zv_core/configuration.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Compares a store built without a file against a table of the keys it must register. The first
// test walks the store's parameter list and the table in step by index, so a key's position counts
// as much as its name, type code and default. Scalars are read back through get_copy into a
// variable of the type the row's code names, while containers must still be null. The second test
// asks for three containers directly, through pointers that start out non-null. Each test builds
// its own const store, so neither depends on the other.
struct key_row {
  const char* name;
  // Compared with the store's own type code, and also selects the switch branch that reads the
  // value back; a code outside 0 to 3 lands in the container branch.
  int type;             // 0 int, 1 double, 2 bool, 3 string, -1 container
  // Kept as text for all types: atoi reads it for ints, strtod for doubles, and a bool counts as
  // true only when spelled exactly "true". Container rows leave it empty and it is not read for
  // them.
  const char* default_value;
};

// Rows stand in registration order, which runs by type: bools, strings, ints, doubles, then
// containers. A key added to the store needs its row at the same index, since a row out of place
// shifts all rows after it and each of those then fails on its name.
const key_row keys[] = {
    {"use_classification_tracker", 2, "false"},
    {"use_object_tracker", 2, "false"},
    {"interpolate", 2, "false"},
    {"uniform", 2, "false"},
    {"rotationally_invariant", 2, "false"},
    {"sf_do_resampling", 2, "true"},
    {"sf_multiply_prior", 2, "false"},
    {"sf_normalise_weights", 2, "true"},
    {"sf_noise_based_on_weight", 2, "true"},
    {"sf_randomly_spread_missing", 2, "false"},
    {"sf_ray_resampling", 2, "true"},
    {"sf_projection_scoring", 2, "false"},
    {"sf_two_stage_pf", 2, "true"},
    {"sf_smoothness_weighting", 2, "false"},
    {"sf_image_plane", 2, "true"},
    {"sf_inner_noise_loop", 2, "false"},
    {"sf_exponential_cost", 2, "true"},
    {"sf_motion_only", 2, "false"},
    {"sf_propagate_velocities", 2, "false"},
    {"sf_ray_resample_all_cameras", 2, "false"},
    {"sf_interpolate_pixels", 2, "false"},
    {"sf_weight_prev_pos_conformancy", 2, "false"},
    {"sf_no_noise_on_best_per_ray", 2, "true"},
    {"sf_dont_copy_neighbour_rays", 2, "false"},
    {"sf_favour_small_velocs", 2, "false"},
    {"sf_favour_skin_colour", 2, "false"},
    {"sf_forward_and_back", 2, "false"},
    {"sf_forward_est", 2, "false"},
    {"sf_write_traj", 2, "false"},
    {"sf_write_flows", 2, "true"},
    {"deinterlace_input", 2, "false"},
    {"sf_occlusion_aware", 2, "false"},
    {"empty_clusters_at_boundary", 2, "false"},
    {"filter_sf_vals_3d", 2, "false"},
    {"filter_sf_weights_3d", 2, "false"},
    {"filter_sf_2d", 2, "false"},
    {"acc_classifier_averaging", 2, "false"},
    {"spotting_classifier", 2, "false"},
    {"accumulation_classifier", 2, "false"},
    {"sf_ml_holistic_mean", 2, "false"},
    {"sf_ml_holistic_var", 2, "false"},
    {"sf_ml_holistic_color_hist", 2, "false"},
    {"sf_ml_local_mean", 2, "false"},
    {"sf_ml_local_var", 2, "false"},
    {"sf_ml_local_color_hist", 2, "false"},
    {"sf_ml_local_mean_per_view", 2, "false"},
    {"sf_ml_local_var_per_view", 2, "false"},
    {"sf_ml_local_ssd", 2, "false"},
    {"sf_ml_holistic_mean_per_view", 2, "false"},
    {"sf_ml_holistic_var_per_view", 2, "false"},
    {"sf_ml_holistic_ssd", 2, "false"},
    {"sf_ml_pixel_vals", 2, "false"},
    {"sf_ml_pixel_norm_vals", 2, "false"},
    {"sf_ml_pixel_mean", 2, "false"},
    {"sf_ml_pixel_var", 2, "false"},
    {"sf_ml_pixel_gradient", 2, "false"},
    {"sf_ml_pixel_gabor", 2, "false"},
    {"hosf_indie_orie", 2, "false"},
    {"hosf_proj_flows", 2, "false"},
    {"hosf_rot_inv", 2, "false"},
    {"hosf_rot_inv_biggest", 2, "false"},
    {"mode", 3, ""},
    {"classifier_file", 3, ""},
    {"features", 3, ""},
    {"classifier_type", 3, ""},
    {"setup_file_location", 3, ""},
    {"object_tracker_type", 3, ""},
    {"object_fitness_type", 3, ""},
    {"value_tracker_type", 3, ""},
    {"value_fitness_type", 3, ""},
    {"value_peak_extractor", 3, ""},
    {"object_peak_extractor", 3, ""},
    {"object_extractor", 3, ""},
    {"object_detector", 3, ""},
    {"sf_estimator", 3, ""},
    {"sf_gt_loc", 3, ""},
    {"sf_results_loc", 3, ""},
    {"cluster_type", 3, ""},
    {"filter_type", 3, ""},
    {"feature_path", 3, ""},
    {"distance_function", 3, ""},
    {"bootstrapping_feature_input", 3, ""},
    {"sf_ml_classifier_output", 3, ""},
    {"cc_eval_type", 3, ""},
    {"depth_camera_config", 3, "videos/scene_flow/Kinect/dep_param.txt"},
    {"classes", 0, "-1"},
    {"x_subregions", 0, "-1"},
    {"trees", 0, "-1"},
    {"y_subregions", 0, "-1"},
    {"closing_iterations", 0, "0"},
    {"object_hypothesis_dimensions", 0, "0"},
    {"value_num_particles", 0, "0"},
    {"object_num_particles", 0, "0"},
    {"value_hypothesis_dimensions", 0, "0"},
    {"output_parameters", 0, "1"},
    {"output_bitmap", 0, "-1"},
    {"crossvalidation_iterations", 0, "0"},
    {"classifier_detector_max_scales", 0, "0"},
    {"sf_pyramid_levels", 0, "0"},
    {"sf_birth_rate", 0, "0"},
    {"sf_max_noise_loops", 0, "0"},
    {"sf_threads", 0, "1"},
    {"sf_gt_pos_kinect_start", 0, "0"},
    {"sf_patch_size", 0, "3"},
    {"kernel_width", 0, "3"},
    {"num_viewpoints", 0, "-1"},
    {"image_dep_seg_thresh", 0, "0"},
    {"kmeans_max_iters", 0, "10000"},
    {"sf_ml_bootstrap_iters", 0, "1"},
    {"hosf_azimuth_bins", 0, "4"},
    {"hosf_altitude_bins", 0, "4"},
    {"hosf_x_cells", 0, "3"},
    {"hosf_y_cells", 0, "3"},
    {"hosf_cell_width", 0, "11"},
    {"hosf_cell_height", 0, "11"},
    {"dep_seg_thresh", 1, "0.0"},
    {"x_search_expansion", 1, "1.0"},
    {"y_search_expansion", 1, "1.0"},
    {"ratio", 1, "-1.0"},
    {"feature_ratio", 1, "-1.0"},
    {"training_ratio", 1, "0.0"},
    {"detector_threshold", 1, "0.5"},
    {"sf_pyramid_scale_factor", 1, "0.5"},
    {"brightness_constancy_likelihood_decay", 1, "-1.0"},
    {"frame_interval", 1, "0.0"},
    {"trajectory_threshold", 1, "1000.0"},
    {"sf_patch_ssd_gate", 1, "100000.0"},
    {"ip_downsampling", 1, "1.0"},
    {"image_gaussian_noise_stddev", 1, "1.0"},
    {"image_impulse_noise_level", 1, "0.01"},
    {"kmeans_min_change", 1, "0.0"},
    {"sf_ml_training_fraction", 1, "0.0"},
    {"bilateral_value_variance", 1, "0.0"},
    {"closing_kernel", -1, ""},
    {"ip_step", -1, ""},
    {"haar_setting", -1, ""},
    {"scale", -1, ""},
    {"stereo_setting", -1, ""},
    {"object_particle_upper_bounds", -1, ""},
    {"object_particle_lower_bounds", -1, ""},
    {"value_particle_upper_bounds", -1, ""},
    {"value_particle_lower_bounds", -1, ""},
    {"value_dynamics_matrix", -1, ""},
    {"object_dynamics_matrix", -1, ""},
    {"sample", -1, ""},
    {"class_vector", -1, ""},
    {"model_size", -1, ""},
    {"location_noise", -1, ""},
    {"scale_noise", -1, ""},
    {"bumblebee_params", -1, ""},
    {"classifier_detector_roi", -1, ""},
    {"classifier_detector_neighbours", -1, ""},
    {"model_pose_limits", -1, ""},
    {"model_loc", -1, ""},
    {"extrinsic_camera_params", -1, ""},
    {"pixel_sizes", -1, ""},
    {"sf_gt_disp_loc", -1, ""},
    {"object_noise_level", -1, ""},
    {"value_noise_level", -1, ""},
    {"camera_proj_mats", -1, ""},
    {"colour_model_locs", -1, ""},
    {"projection_offsets", -1, ""},
    {"camera_space_transform", -1, ""},
    {"colour_model_limits", -1, ""},
    {"kernel_vals", -1, ""},
    {"sequence_lengths", -1, ""},
    {"kmeans_hierarchy_ratios", -1, ""},
    {"precomputed_of_paths", -1, ""},
};

// Name, type and value mismatches are EXPECTs, so one wrong row does not hide the next. A get_copy
// that returns false is an ASSERT and ends the whole test, leaving the later rows unchecked.
TEST(ConfigurationKeys, EveryKeyRegisteredInOrderWithTypeAndDefault) {
  const zv::configuration store;
  const auto& params = store.parameter_list();
  // Must stop the test on a mismatch: the loop runs to the table's length and would index past the
  // end of a shorter parameter list.
  ASSERT_EQ(params.size(), std::size(keys));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const key_row& row = keys[i];
    // Adds the key's name to failures inside this pass, as most of the checks below would
    // otherwise show only the two values.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(params[i].name, row.name) << "position " << i;
    EXPECT_EQ(params[i].type, row.type);
    // Branches on the table's code, not the store's, so after a type mismatch the value is still
    // read as the type the table expects.
    switch (row.type) {
      case 0: {
        // A start value that no int row has as its default, so a get_copy that returns true
        // without writing is caught.
        int v = 12345;
        ASSERT_TRUE(store.get_copy(row.name, v));
        EXPECT_EQ(v, std::atoi(row.default_value));
        break;
      }
      case 1: {
        double v = 12345;
        ASSERT_TRUE(store.get_copy(row.name, v));
        // Allows a few units in the last place, so a default such as 0.01 need not match strtod's
        // result bit for bit.
        EXPECT_DOUBLE_EQ(v, std::strtod(row.default_value, nullptr));
        break;
      }
      case 2: {
        // Starts as the opposite of the expected value: for a "true" row v begins as false, so the
        // check passes only if get_copy wrote to it.
        bool v = std::string(row.default_value) != "true";
        ASSERT_TRUE(store.get_copy(row.name, v));
        EXPECT_EQ(v, std::string(row.default_value) == "true");
        break;
      }
      case 3: {
        // Nearly all string defaults are empty, so an empty start value would let an untouched
        // string pass.
        std::string v = "unset";
        ASSERT_TRUE(store.get_copy(row.name, v));
        EXPECT_EQ(v, row.default_value);
        break;
      }
      default:
        // value_text finds the key in the parameter list and prints by its kind. A key that is
        // absent gives "<unregistered>" and an existing but empty list gives an empty text, so
        // "null" proves that no container has been made yet.
        EXPECT_EQ(zv_test::value_text(store, row.name), "null");
        // Containers are registered with no default at all, which is stricter than the empty text
        // in their table rows.
        EXPECT_EQ(params[i].initial, nullptr);
        break;
    }
  }
}

// Covers three container shapes: a list of strings, a single OpenCV structure and a list of
// pointers to lists.
TEST(ConfigurationKeys, ContainersStartNull) {
  const zv::configuration store;
  // The address 1 is only a non-null marker and is never dereferenced; finding null after the call
  // shows that get_copy overwrote the pointer.
  std::vector<std::string>* steps = reinterpret_cast<std::vector<std::string>*>(1);
  // The call returns true although there is no container, so a reader must test the pointer as
  // well as the result.
  EXPECT_TRUE(store.get_copy("ip_step", steps));
  EXPECT_EQ(steps, nullptr);
  IplConvKernel* kernel = reinterpret_cast<IplConvKernel*>(1);
  EXPECT_TRUE(store.get_copy("closing_kernel", kernel));
  EXPECT_EQ(kernel, nullptr);
  std::vector<std::vector<double>*>* cameras = reinterpret_cast<std::vector<std::vector<double>*>*>(1);
  EXPECT_TRUE(store.get_copy("bumblebee_params", cameras));
  EXPECT_EQ(cameras, nullptr);
}

}  // namespace
