// zv_make_sceneflow_sample OUTDIR [PREFIX] [--extras]
//
// Writes the bundled scene-flow sample: camera images, camera 0's disparity
// maps, the image-plane ground truth and the two run configurations, whose file
// paths begin with PREFIX (default "data/sceneflow_sample/", the sample's place
// from the repository root). --extras adds the metric ground truth and camera
// 0's forward optical flow, which only tests use.

#include "tools/sceneflow_sample_scene.h"

#include "zv_core/tensor.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/video/tracking.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv_sample::sceneflow_scene;

void fail(const std::string& text) {
  std::cerr << "zv_make_sceneflow_sample: " << text << std::endl;
  std::exit(1);
}

void write_image(const std::string& path, const cv::Mat& image) {
  bool written = false;
  try {
    written = cv::imwrite(path, image);
  } catch (const cv::Exception& e) {
    fail("could not write " + path + ": " + e.what());
  }
  if (!written) fail("could not write " + path);
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) fail("could not write " + path);
}

void write_truth(const std::string& path, const sceneflow_scene& scene, bool image_plane) {
  std::ostringstream text;
  for (const auto& t : scene.truth(image_plane)) text << t;
  write_text(path, text.str());
}

// What both configurations share: the frames, camera by camera, and the
// ground truth. `cameras` is 2 for the stereo run, 1 for camera 0 alone.
std::string common_keys(const sceneflow_scene& scene, const std::string& prefix, int cameras) {
  std::ostringstream c;
  c << "mode=scene_flow_demo\n"
    << "object_extractor=region_cropper\n"
    << "num_viewpoints=" << cameras << "\n";
  for (int k = 0; k < cameras; ++k) c << "bumblebee_params=" << scene.bumblebee_params() << "\n";
  c << "extrinsic_camera_params=0|0|0|0|0|0\n";
  if (cameras > 1) c << "extrinsic_camera_params=0|0|0|" << scene.baseline << "|0|0\n";
  for (int f = 0; f < scene.frames; ++f)
    for (int k = 0; k < cameras; ++k)
      c << "sample=" << prefix << "f" << f << "_c" << k << ".png|-1|0|" << scene.width << "|0|" << scene.height
        << "|0\n";
  for (int f = 0; f < scene.frames; ++f) c << "sf_gt_disp_loc=" << prefix << "disp_f" << f << ".tiff\n";
  c << "sf_gt_loc=" << prefix << "gt_image_plane.txt\n"
    << "sf_image_plane=1\n"
    << "frame_interval=1\n";
  return c.str();
}

// The particle filter's search space, 6 dimensions (x, y, z, dx, dy, dz) in cm:
// the positions cover what the cameras see, the motions +-20 cm per frame. The
// rest is the tuning the sample's README explains: 24 particles per pixel, the
// previous frame's structure weighing each particle's depth motion, neighbouring
// rays' agreement weighing its motion, motions carried on to the next frame,
// six noise loops whose noise shrinks with the particle's weight, 8 workers.
std::string particle_keys() {
  std::string dynamics = "0";  // I + dt 0: the particles keep their state between frames
  for (int i = 1; i < 36; ++i) dynamics += "|0";
  return "sf_estimator=particles\n"
         "value_hypothesis_dimensions=6\n"
         "value_num_particles=460800\n"
         "value_peak_extractor=mean\n"
         "value_particle_lower_bounds=-150|-120|140|-20|-20|-20\n"
         "value_particle_upper_bounds=150|120|280|20|20|20\n"
         "value_noise_level=0.1|0.1|0.1|2|2|2\n"
         "value_dynamics_matrix=" + dynamics + "\n"
         "value_fitness_type=fitness_function_brightness_consistency\n"
         "cluster_type=kmeans\n"
         "distance_function=euclidean\n"
         "sf_weight_prev_pos_conformancy=true\n"
         "sf_smoothness_weighting=true\n"
         "sf_propagate_velocities=true\n"
         "sf_noise_based_on_weight=true\n"
         "sf_pyramid_levels=2\n"
         "sf_inner_noise_loop=true\n"
         "sf_max_noise_loops=6\n"
         "sf_interpolate_pixels=true\n"
         "sf_threads=8\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool extras = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--extras")
      extras = true;
    else
      args.push_back(argv[i]);
  }
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: zv_make_sceneflow_sample OUTDIR [PREFIX] [--extras]" << std::endl;
    return 2;
  }
  const std::string dir = args[0] + "/";
  const std::string prefix = args.size() > 1 ? args[1] : "data/sceneflow_sample/";
  std::error_code made;
  std::filesystem::create_directories(args[0], made);
  if (made) fail("could not create " + args[0] + ": " + made.message());

  const sceneflow_scene scene;
  for (int f = 0; f < scene.frames; ++f) {
    for (int c = 0; c < 2; ++c)
      write_image(dir + "f" + std::to_string(f) + "_c" + std::to_string(c) + ".png", scene.render(f, c));
    write_image(dir + "disp_f" + std::to_string(f) + ".tiff", scene.disparity(f));
  }
  write_truth(dir + "gt_image_plane.txt", scene, true);

  const std::string particles_results = "sf_results_loc=results/sceneflow_sample/particles/\n";
  const std::string flow_results = "sf_results_loc=results/sceneflow_sample/optical_flow/\n";
  // The ground-truth check asks for particle bounds whatever the estimator.
  write_text(dir + "sample.cfg", common_keys(scene, prefix, 2) + particle_keys() + particles_results);
  write_text(dir + "sample_of.cfg",
             common_keys(scene, prefix, 1) +
                 "sf_estimator=sf_from_of\n"
                 "value_particle_lower_bounds=-150|-120|140|-20|-20|-20\n"
                 "value_particle_upper_bounds=150|120|280|20|20|20\n" +
                 flow_results);

  if (extras) {
    write_truth(dir + "gt_metric.txt", scene, false);
    for (int k = 0; k + 1 < scene.frames; ++k) {
      const std::string path = dir + "of_f" + std::to_string(k) + ".flo";
      if (!cv::writeOpticalFlow(path, scene.forward_flow(k))) fail("could not write " + path);
    }
  }
  std::cout << "Wrote the scene-flow sample to " << dir << std::endl;
  return 0;
}
