/*
 * Runs a scene-flow estimator over multi-camera frames and, when ground truth is configured,
 * scores the results for camera 0. Construction goes through init, which must create the cameras
 * before load_gt so that the matrices can be checked against camera 0's size. run collects one
 * image per camera into a frame, hands it to the estimator and, once a flow is due, calls
 * calculate_performance. That picks image-plane or metric scoring, and both add per-frame results
 * to running sums, which compose_report divides by frames_scored at the end. The same counter
 * selects the ground-truth entry and numbers the image files, so it moves on only after a frame is
 * fully scored.
 */
#include "zv_modes/Scene_flow_demo_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/opencv_compat.h"
#include "zv_input/image_processor.h"
#include "zv_input/loading_functions.h"
#include "zv_input/mkdir.h"
#include "zv_input/object_extractor.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"
#include "zv_sceneflow/Scene_flow_estimator.h"
#include "zv_smoothing/create_filter.h"
#include "zv_smoothing/filter_interface.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace zv {

namespace {

// 180 / pi, the factor from radians to degrees.
const double kDegrees = 57.29577951308232;

// The image-plane images, in the order they are written.
enum plane_image {
  angle_2d_error,
  op_flow_error,
  op_flow_gt,
  op_flow,
  angle_3d_error,
  sc_flow_error,
  sc_flow_gt,
  sc_flow,
  z_error,
  z_gt,
  z_est,
  vz_error,
  vz_gt,
  vz_est,
  plane_image_count
};
// Indexed by plane_image, so a new enumerator needs its name and its plane_ground flag at the same
// position. The names become part of the file names.
const char* const plane_names[plane_image_count] = {
    "Angle_2D_Error", "Op_flow_error", "Op_flow_GT",      "Op_flow",        "Angle_3D_Error",
    "Sc_flow_error",  "Sc_flow_GT",    "Sc_flow",         "Z_(pixels)_error", "Z_(pixels)_GT",
    "Z_(pixels)",     "Vz_(pixels)_error", "Vz_(pixels)_GT", "Vz_(pixels)"};

// The metric counterpart of plane_image; metric_names and metric_ground follow the same order.
enum metric_image {
  error_z,
  gt_z,
  flow_z,
  error_vx,
  gt_vx,
  flow_vx,
  error_vy,
  gt_vy,
  flow_vy,
  error_vz,
  gt_vz,
  flow_vz,
  aae,
  metric_image_count
};
// Each name ends up in a file name: "Z" for the first scored frame is written as the results
// prefix followed by Z_C0_F0.png.
const char* const metric_names[metric_image_count] = {"Error_Z", "GT_Z",    "Z",       "Error_Vx", "GT_Vx",
                                                      "Flow_Vx", "Error_Vy", "GT_Vy",  "Flow_Vy",  "Error_Vz",
                                                      "GT_Vz",   "Flow_Vz", "AAE"};

// Which images show ground truth (written at every valid pixel); the others
// are written where an estimate was scored.
const bool plane_ground[plane_image_count] = {false, false, true, false, false, false, true,
                                              false, false, true, false, false, true, false};
// True at positions 1, 4, 7 and 10, which are gt_z, gt_vx, gt_vy and gt_vz.
const bool metric_ground[metric_image_count] = {false, true,  false, false, true,  false, false,
                                                true,  false, false, true,  false, false};

// std::endl flushes, so a progress line is out before the next, possibly long or failing, step
// begins.
void say_line(const char* text) { std::cout << text << std::endl; }

// The loop's buffers are indexed [x][y] like the ground truth (one row per image
// column), so that the pixel loop, x outer and y inner, writes them in order.
inline void set_value(cv::Mat& image, int x, int y, double value) { image.ptr<double>(x)[y] = value; }
// The images of one kind share two masks, so a single mark covers the pixel in several images at
// once.
inline void mark(cv::Mat& mask, int x, int y) { mask.ptr<unsigned char>(x)[y] = 1; }

// acos of a cosine that rounding may have pushed just past +-1: a perfect
// estimate scores 0 degrees, not NaN. As the angle of (c, sqrt(1 - c^2)),
// which is as exact near c = 1 (1 - c is exact there) and cheaper.
inline double clamped_acos(double c) {
  // The clamp also keeps the square root's argument from going negative: c = 1.0000001 becomes 1
  // and yields atan2(0, 1) = 0.
  c = std::min(1.0, std::max(-1.0, c));
  return std::atan2(std::sqrt((1.0 - c) * (1.0 + c)), c);
}

// Two separate tests rather than an else, because the first value has to set both ends: from min =
// 1000000 and max = -1000000, the value 3 gives 3 and 3.
inline void widen(double value, double& min, double& max) {
  if (value < min) min = value;
  if (value > max) max = value;
}

}  // namespace

Scene_flow_demo_system::Scene_flow_demo_system() {}

Scene_flow_demo_system::Scene_flow_demo_system(configuration& cfg) {
  try {
    // A virtual call made in a constructor reaches this class's init even while a derived mode is
    // being built, so a derived class has to run its own init itself.
    init(cfg);
    // The estimator factory only warns about an unset or unknown sf_estimator;
    // the demo has nothing to run without one, so it refuses here, before the
    // first frame is read. (The evaluation modes, which build no estimator,
    // use the default constructor and their own init.)
    if (estimator == nullptr) ZV_RAISE("Scene flow estimator was not created before system was run");
  } catch (...) {
    // This destructor does not run for a constructor that raises; the base's
    // does and frees the extractor and processor.
    release_members();
    // Rethrown unchanged, so the caller sees the original error after the clean-up.
    throw;
  }
}

Scene_flow_demo_system::~Scene_flow_demo_system() {
  std::cout << "~Scene_flow_demo_system() : destructor called" << std::endl;
  release_members();
  std::cout << "~Scene_flow_demo_system() : destructor finished" << std::endl;
}

// Shared by the destructor and the failing constructor. Setting the pointers to null makes a
// second call harmless. The particle bounds are left alone because they belong to the
// configuration.
void Scene_flow_demo_system::release_members() {
  delete estimator;
  estimator = nullptr;
  delete flow_filter;
  flow_filter = nullptr;
}

// The order matters: the cameras must exist before the viewpoint count is compared with them and
// before load_gt checks matrix sizes against camera 0. Whatever was built before a raise stays in
// the members, where the constructor's handler or the destructors find it.
void Scene_flow_demo_system::init(configuration& cfg) {
  extractor = create_extractor(cfg, false);
  say_line("Object Extractor initialised.");
  processor = new image_processor(cfg);
  say_line("Image processor initialised.");
  estimator = create_sf_estimator(cfg);
  create_camera_vector(cameras, cfg);
  say_line("Scene_flow_demo_system::init() : Cameras initialised.");

  // Starts at -1 so that a value never filled in is refused by the same test as a zero or negative
  // one.
  int viewpoints = -1;
  cfg.get_copy("num_viewpoints", viewpoints);
  if (viewpoints <= 0)
    ZV_RAISE("Scene_flow_demo_system::init() : num_viewpoints from config file was "
             << viewpoints << ". It probably wasn't set.");
  if (viewpoints != static_cast<int>(cameras.size()))
    ZV_RAISE("Scene_flow_demo_system::init() : num_viewpoints from config file was "
             << viewpoints << ", but the camera vector had " << cameras.size()
             << " entries. For legacy compatibility with old classifiers etc, make sure both parameters are "
                "correct.");

  std::string gt_location;
  cfg.get_copy("sf_gt_loc", gt_location);
  // The path alone decides: a non-empty sf_gt_loc turns scoring on, an empty one turns it off and
  // overrides the member's preset of true.
  gt_compare = !gt_location.empty();
  // If this stays 0, run replaces it with the measured average iteration time.
  cfg.get_copy("frame_interval", frame_interval);
  say_line("Scene_flow_demo_system::init() : Misc settings initialised.");

  if (gt_compare) {
    say_line("Scene_flow_demo_system::init() : beginning GT param init");
    load_gt(gt_location);
    // Used as a plain prefix, with no separator added: "out/" gives out/results.txt, while
    // "out/a_" gives out/a_results.txt in the same folder. The folder is therefore cut from the
    // full report path below, not taken from this setting.
    cfg.get_copy("sf_results_loc", results_location);
    if (results_location.empty())
      ZV_RAISE("Scene_flow_demo_system::init() : sf_results_loc is not set in config file even though "
               "sf_gt_compare was true");
    // Every scored frame writes its images there and the run ends with the
    // report: a folder that cannot take them is refused now, not after the run.
    const std::string report = results_location + "results.txt";
    const bool made = makebasepath(report);  // raises when the path has no folder separator
    const std::string folder = report.substr(0, report.find_last_of("/\\"));
    if (!made)
      ZV_RAISE("Scene_flow_demo_system::init() : could not create the results folder \"" << folder
                                                                                         << "\" (sf_results_loc="
                                                                                         << results_location << ")");
    // Creating a file in a folder needs both write and search permission on it, hence the two
    // flags. An existing folder also passes through here, so its permissions are tested as well.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
      ZV_RAISE("Scene_flow_demo_system::init() : the results folder \"" << folder << "\" (sf_results_loc="
                                                                       << results_location << ") is not writable");
    // Only the pointers are stored; the vectors remain the configuration's, which is why
    // release_members does not delete them.
    cfg.get_copy("value_particle_upper_bounds", particle_upper_bounds);
    cfg.get_copy("value_particle_lower_bounds", particle_lower_bounds);
    if (particle_upper_bounds == nullptr || particle_lower_bounds == nullptr)
      ZV_RAISE("Scene_flow_demo_system::init() : upper and/or lower particle bounds not set. Required for "
               "scaling ground truth, even when not use PSFE");
  }
  say_line("Scene_flow_demo_system::init() : ground truth initialised.");

  bool smooth_2d = false;
  cfg.get_copy("sf_image_plane", image_plane);
  cfg.get_copy("sf_forward_and_back", forward_and_back);
  cfg.get_copy("sf_forward_est", forward_est);
  cfg.get_copy("filter_sf_2d", smooth_2d);
  // Only real_performance uses this filter; the image-plane scoring queries the estimator
  // directly.
  if (smooth_2d) flow_filter = create_filter(cfg);
  say_line("SF system initialisation complete");
}

// The six tensors follow one another in a single stream, so they have to be read in order. The
// scoring uses indices 2 to 5: disparity, u, v and disparity change for image-plane units, or
// depth and the three velocity components for metric units. Indices 0 and 1 are still read and
// checked, which also brings the stream to the later ones.
void Scene_flow_demo_system::load_gt(std::string& path) {
  say_line("Scene_flow_demo_system::load_gt() : called");
  std::ifstream in;
  open_file(in, path, std::ios::in);
  // Replaces anything loaded earlier, so a second call starts again from six empty tensors.
  ground_truth.assign(6, tensor<matrix<double>>());
  for (int k = 0; k < 6; ++k) {
    in >> ground_truth[static_cast<size_t>(k)];
    const tensor<matrix<double>>& t = ground_truth[static_cast<size_t>(k)];
    std::ostringstream sizes;
    sizes << t.get_sizes();
    // The scoring reads element (n, 0) at [x][y] without testing the columns:
    // refuse what it would read past.
    if (t.get_dimensions() != 2)
      ZV_RAISE("Scene_flow_demo_system::load_gt() : tensor " << k + 1 << " of " << path
                                                             << " is not two-dimensional (scored frame, camera); its sizes are"
                                                             << sizes.str());
    // Without cameras there is no image size to compare with, so only the number of dimensions is
    // checked.
    if (!cameras.empty()) {
      // Clamped before the cast, since a negative int turned unsigned would become a huge size
      // that no matrix could satisfy.
      const unsigned w = static_cast<unsigned>(std::max(cameras[0].width, 0));
      const unsigned h = static_cast<unsigned>(std::max(cameras[0].height, 0));
      for (int j = 0; j <= t.get_max_index(); ++j) {
        const matrix<double>& m = t[j];
        // Rows are compared with the width because the matrices are indexed [x][y]: a 640 x 480
        // camera needs at least 640 rows and 480 columns. Larger matrices are accepted and their
        // surplus is not read.
        if (m.rows() < w || m.cols() < h)
          ZV_RAISE("Scene_flow_demo_system::load_gt() : tensor "
                   << k + 1 << " of " << path << " (sizes" << sizes.str() << ") holds a " << m.rows() << " by "
                   << m.cols() << " matrix at element " << j << ", smaller than camera 0's " << w << " x " << h
                   << " image");
      }
    }
  }
  in.close();
  say_line("Scene_flow_demo_system::load_gt() : finished");
}

// Batches need not line up with frames: images queue in pending until there is one per camera, and
// one batch may complete several frames or none. This loop owns the images of each batch and frees
// them on the normal path, on an exception and after the extractor's last call.
void Scene_flow_demo_system::run() {
  // Either refusal fails the run although nothing is raised.
  if (extractor == nullptr) {
    std::cerr << "Object extractor not initialised before calling run function." << std::endl;
    run_refused = true;
    return;
  }
  if (estimator == nullptr) {
    std::cerr << "Scene flow estimator was not created before system was run" << std::endl;
    run_refused = true;
    return;
  }
  say_line("Beginning extraction");
  images_read = 0;
  const int cams = static_cast<int>(cameras.size());
  // Besides being useless without a camera, a count of zero would be a divisor in the progress
  // messages and would keep the frame assembly loop from ending.
  if (cams < 1)
    ZV_RAISE("Scene_flow_demo_system::run() : no cameras are configured, so no frame can be assembled");
  int64 last_tick = cv::getTickCount();
  total_iteration_time = 0.0;
  std::vector<cv::Mat> frame;
  std::vector<cv::Mat> pending;  // images of a frame not yet complete
  int frames = 0;                // frames handed to the estimator

  std::vector<IplImage*>* batch = nullptr;
  while (extractor->obtain_object_image(batch, nullptr)) {
    std::vector<IplImage*>* processed = nullptr;
    try {
      std::printf("frame %i loaded %i images\n", images_read / cams, static_cast<int>(batch->size()));
      std::fflush(stdout);
      // The processor may return the same list or a new one. With a new one only the old vector is
      // left to delete.
      processed = processor != nullptr ? processor->process(*batch) : batch;
      if (processed != batch) delete batch;  // the processor released its images
      // From here on processed is the sole owner. A null batch tells the handler below that the
      // hand-over happened, so the images are not freed twice.
      batch = nullptr;
      std::printf("frame %i processed %i images\n", images_read / cams, static_cast<int>(processed->size()));
      std::fflush(stdout);
      for (IplImage* image : *processed) {
        // A deep copy, because the source image is released at the end of this pass while an
        // incomplete frame may wait in pending for a later batch.
        pending.push_back(cv_compat::as_mat(image).clone());
        ++images_read;
      }
      // Each frame is exactly one image per camera, in batch order; a batch
      // that adds nothing completes nothing.
      while (static_cast<int>(pending.size()) >= cams) {
        frame.assign(pending.begin(), pending.begin() + cams);
        pending.erase(pending.begin(), pending.begin() + cams);
        ++frames;
        std::printf("All images loaded for frame %i\n", frames);
        std::fflush(stdout);
        estimator->update(&frame);
        say_line("SF estimator updated");
        say_line("SF drawn");
        frame.clear();
        // Taken after the update and before the scoring. The measured interval runs from the end
        // of the previous frame's update to the end of this one, so it covers whatever happens in
        // between.
        const int64 tick = cv::getTickCount();
        const bool forward = forward_and_back || forward_est;
        // The first frame has no predecessor, so it is not timed. With a forward flag the integer
        // division also holds back the second frame for two or more cameras: with 3 cameras, frame
        // 2 gives 7 / 3 = 2 and is left out, frame 3 gives 10 / 3 = 3 and counts.
        if (frames > 1 && (!forward || (frames * cams + 1) / cams > 2)) {
          // The divisor is ticks per millisecond: at 1e9 ticks per second it is 1e6, so 25000000
          // ticks are 25 ms.
          const double ms = static_cast<double>(tick - last_tick) / (1000.0 * cv::getTickFrequency() / 1e6);
          std::cout << "Scene_flow_demo_system::run() : scene flow iteration time: " << ms << "ms." << std::endl;
          total_iteration_time += ms;
        }
        say_line("Images cleaned");
        // Ground-truth entry 0 belongs to the first frame that gets here, which is frame 2
        // normally and frame 3 with a forward flag.
        if (gt_compare && frames > 1 && (!forward || frames != 2)) calculate_performance();
        last_tick = tick;
      }
    } catch (...) {
      // batch is still set only if the failure came before the hand-over, in which case it holds
      // the images to free.
      if (batch != nullptr) processed = batch;
      if (processed != nullptr) {
        for (IplImage* image : *processed) cvReleaseImage(&image);
        delete processed;
      }
      throw;
    }
    for (IplImage* image : *processed) cvReleaseImage(&image);
    delete processed;
    batch = nullptr;
  }
  // An extractor may hand out a (partial) batch with its final false.
  if (batch != nullptr) {
    for (IplImage* image : *batch) cvReleaseImage(&image);
    delete batch;
  }

  // Also guarantees that the divisor frames - 1 is at least 1 in the average below and in
  // compose_report. Images left over from an incomplete last frame are dropped.
  if (frames < 2)
    ZV_RAISE("Failed to load sufficient images for scene flow estimation. "
             << cams << " cameras were expected (with at least 2 frames from each), but only " << images_read
             << " images were read");
  const double average = total_iteration_time / (frames - 1);
  std::cout << "Scene_flow_demo_system::run() : Average scene flow iteration time: " << average << "ms."
            << std::endl;
  // Zero means no interval was configured; a configured value is kept.
  if (frame_interval == 0.0) frame_interval = average;

  if (gt_compare) {
    const std::string report = compose_report(frames);
    std::cout << report << std::flush;
    std::ofstream out;
    open_file(out, results_location + "results.txt", std::ios::out);
    out << report;
    // Closed before the test because buffered text may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out)
      ZV_RAISE("Scene_flow_demo_system::run() : the report could not be written to " << results_location
                                                                                      << "results.txt");
  }
  say_line("SF system returning");
}

// frames counts the frames given to the estimator and serves only the time average; the quality
// figures are divided by frames_scored, which is smaller because the first frame is not scored.
std::string Scene_flow_demo_system::compose_report(int frames) const {
  // A double, so the divisions below do not truncate.
  const double f = frames_scored;
  std::ostringstream r;
  r << "Averaged over " << frames_scored << " frames, with " << invalid_pixels << " total invalid pixels skipped.\n";
  // coverage_sum adds one fraction per frame: 0.9 and 0.7 over two frames give 80 %.
  r << "Average coverage " << coverage_sum / f * 100 << " %\n";
  r << "Average scene flow iteration time: " << total_iteration_time / (frames - 1) << " ms.\n";
  const std::time_t now = std::time(nullptr);
  // std::ctime ends its text with a newline, so the extra one leaves a blank line.
  r << "Test run at " << std::ctime(&now) << "\n";
  // Only the sums of the configured unit were accumulated, so only that block is printed.
  if (image_plane) {
    r << "--------------------Pixels and Frames---------------\n"
      << "---RMS---\n"
      << "Z Velocity = " << rms_vz_pixels_sum / f << " disparity/frame\n"
      << "Z Position = " << rms_z_pixels_sum / f << " disparies\n"
      << "Optical Flow = " << rms_of_sum / f << " pixels/frame\n"
      << "Scene Flow = " << rms_sf_sum / f << " pixels/frame\n"
      << "---NRMS---\n"
      << "Z Velocity = " << nrms_vz_sum / f << " % (based on z gt, not vz)\n"
      << "Z Position = " << nrms_z_sum / f << " %\n"
      << "Optical Flow = " << nrms_of_sum / f << " %\n";
  } else {
    r << "--------------------Meters and Seconds---------------\n"
      << "---RMS---\n"
      << "X Velocity = " << rms_vx_sum / f << " m/s\n"
      << "Y Velocity = " << rms_vy_sum / f << " m/s\n"
      << "Z Velocity = " << rms_vz_metric_sum / f << " m/s\n"
      << "Z Position = " << rms_z_metric_sum / f << " m\n";
  }
  r << "---AAE---\n"
    << "Optical Flow = " << aae_of_sum / f << " degrees\n"
    << "Scene Flow = " << aae_sf_sum / f << " degrees\n";
  return r.str();
}

void Scene_flow_demo_system::calculate_performance() {
  say_line("Scene_flow_demo_system::calculate_performance() : called");
  if (image_plane)
    image_plane_performance();
  else
    real_performance();
  // Must come last: during the scoring this is the zero-based index of the ground-truth entry and
  // the number in the file names.
  ++frames_scored;
  say_line("Scene_flow_demo_system::calculate_performance() : finished");
}

// The value buffers are not cleared, so they may still hold pixels of the previous frame. Only the
// masks tell which ones belong to this frame, and a reader of values has to consult them.
void Scene_flow_demo_system::prepare_images(std::vector<error_image>& images, const char* const* names,
                                            const bool* ground, int count, int width, int height) {
  // Rows stand for x here, so the width gives the row count. A negative size becomes an empty
  // image.
  const int rows = std::max(width, 0), cols = std::max(height, 0);  // [x][y]
  images.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    error_image& image = images[static_cast<size_t>(k)];
    image.name = names[k];
    image.values.create(rows, cols, CV_64F);  // reallocates only on a new size
    image.written = ground[k] ? &ground_written : &estimate_written;
  }
  ground_written.create(rows, cols, CV_8U);
  estimate_written.create(rows, cols, CV_8U);
  // This is what invalidates the previous frame's values.
  ground_written.setTo(0);
  estimate_written.setTo(0);
}

void Scene_flow_demo_system::write_named(std::vector<error_image>& images, int index, double min, double max) {
  if (!write_images) return;
  const error_image& image = images[static_cast<size_t>(index)];
  // Written pixels carry the value in all three channels, the others the preset;
  // the image has one row per image row again.
  const int width = image.values.rows, height = image.values.cols;
  // Width and height swap places here, turning the [x][y] buffer into an ordinary image for
  // writing.
  expanded.create(height, width, CV_64FC3);
  for (int x = 0; x < width; ++x) {
    const double* v = image.values.ptr<double>(x);
    const unsigned char* w = image.written->ptr<unsigned char>(x);
    for (int y = 0; y < height; ++y)
      expanded.ptr<cv::Vec3d>(y)[x] = w[y] ? cv::Vec3d(v[y], v[y], v[y]) : cv::Vec3d(99999999, 0, 0);
  }
  // frames_scored has not been advanced yet, so the first scored frame is numbered F0.
  std::string path = results_location + image.name + "_C0_F" + std::to_string(frames_scored) + ".png";
  write_error_image(path, expanded, min, max);
}

// Works in pixels and disparity. The estimated 3D point and the same point moved back by its
// estimated motion are both projected into camera 0, and the difference of the two projections is
// the flow compared with the ground truth.
void Scene_flow_demo_system::image_plane_performance() {
  say_line("Scene_flow_demo_system::image_plane_performance() : called");
  if (cameras.empty())
    ZV_RAISE("Scene_flow_demo_system::image_plane_performance() : no camera 0 to score against");
  const Camera& camera = cameras[0];
  const int width = camera.width, height = camera.height;
  prepare_images(plane_images, plane_names, plane_ground, plane_image_count, width, height);
  std::vector<error_image>& im = plane_images;

  // The ranges start inverted so that the first valid pixel sets both ends. If there is none they
  // stay inverted, which write_error_image treats as an empty range.
  double of_min = 1000000, of_max = -1000000, sf_min = 1000000, sf_max = -1000000;
  double d_min = 1000000, d_max = -1000000, dz_min = 1000000, dz_max = -1000000;
  double sum_a3 = 0, sum_a2 = 0, sum_vz = 0, sum_d = 0, sum_of = 0, sum_sf = 0;
  int n_v = 0, missing = 0;

  // An empty image never touches the ground truth, so no entry is looked up for it.
  if (width > 0 && height > 0) {
    const int n = frames_scored;
    const matrix<double>& g_d = ground_truth.at(2).at(n, 0);
    const matrix<double>& g_u = ground_truth.at(3).at(n, 0);
    const matrix<double>& g_v = ground_truth.at(4).at(n, 0);
    const matrix<double>& g_dz = ground_truth.at(5).at(n, 0);
    for (int x = 0; x < width; ++x) {
      const double* row_d = g_d[static_cast<unsigned>(x)];
      const double* row_u = g_u[static_cast<unsigned>(x)];
      const double* row_v = g_v[static_cast<unsigned>(x)];
      const double* row_dz = g_dz[static_cast<unsigned>(x)];
      // This column of every image, looked up once for its pixels.
      double* col[plane_image_count];
      for (int k = 0; k < plane_image_count; ++k) col[k] = im[static_cast<size_t>(k)].values.ptr<double>(x);
      unsigned char* ground_col = ground_written.ptr<unsigned char>(x);
      unsigned char* estimate_col = estimate_written.ptr<unsigned char>(x);
      for (int y = 0; y < height; ++y) {
        const double d_gt = row_d[y], u_gt = row_u[y], v_gt = row_v[y], dz_gt = row_dz[y];
        const double of_gt = std::sqrt(u_gt * u_gt + v_gt * v_gt);
        const double sf_gt = std::sqrt(u_gt * u_gt + v_gt * v_gt + dz_gt * dz_gt);
        // A pixel is skipped when its disparity is practically zero or when either flow length is
        // within 1e-4 of 255; u = 255 with v = 0 is one such case. It then counts neither as
        // scored nor as missing, so it does not affect the coverage.
        if (std::fabs(d_gt) <= 1e-4 || std::fabs(of_gt - 255) <= 1e-4 || std::fabs(sf_gt - 255) <= 1e-4) {
          ++invalid_pixels;
          continue;
        }
        // Widened before the estimate is looked up, so the colour ranges cover the valid
        // ground-truth pixels even where no estimate exists.
        widen(of_gt, of_min, of_max);
        widen(sf_gt, sf_min, sf_max);
        widen(d_gt, d_min, d_max);
        widen(dz_gt, dz_min, dz_max);
        ground_col[y] = 1;
        col[vz_gt][y] = dz_gt;
        col[z_gt][y] = d_gt;
        col[op_flow_gt][y] = of_gt;
        col[sc_flow_gt][y] = sf_gt;

        // Cleared first so that a look-up which writes nothing leaves depth 0, which the next test
        // takes as no estimate, rather than the previous pixel's values.
        std::fill(estimate.begin(), estimate.end(), 0.0f);
        estimator->flow_lookup_2d(x, y, 0, estimate);
        if (std::fabs(estimate[2]) <= 1e-4f) {
          ++missing;
          continue;
        }
        double px, py, pd;
        camera.project(estimate[0], estimate[1], estimate[2], px, py, pd);
        // The point found for a pixel must project back onto it, with slightly more than half a
        // pixel allowed for rounding: for x = 10, a px of 10.4 passes and 10.6 raises.
        if (std::fabs(px - x) > 0.51f || std::fabs(py - y) > 0.51f) {
          std::cerr << std::fabs(px - x) << " " << std::fabs(py - y) << std::endl;
          ZV_RAISE("Scene_flow_demo_system::image_plane_performance() : the weighted average of particles "
                   "labelled as being "
                   << x << "," << y << " in camera " << 0 << " had real world position " << estimate[0] << ","
                   << estimate[1] << "," << estimate[2] << " which projects to image position " << px << "," << py
                   << "," << pd);
        }
        if (pd <= 0) {
          ++missing;
          continue;
        }
        double qx, qy, qd;
        // Elements 3 to 5 are the motion, so subtracting them gives the position before it. The
        // casts make the subtraction run in double rather than float.
        camera.project(static_cast<double>(estimate[0]) - estimate[3], static_cast<double>(estimate[1]) - estimate[4],
                       static_cast<double>(estimate[2]) - estimate[5], qx, qy, qd);
        if (qd <= 0) {
          ++missing;
          continue;
        }
        // The flow is measured from the pixel itself, not from px and py: x = 10 and qx = 7.5 give
        // eu = 2.5. The disparity change does use the projected pd.
        const double eu = x - qx, ev = y - qy, ed = pd - qd;
        const double of_est = std::sqrt(eu * eu + ev * ev);
        const double sf_est = std::sqrt(eu * eu + ev * ev + ed * ed);
        estimate_col[y] = 1;
        col[vz_est][y] = ed;
        col[z_est][y] = pd;
        col[op_flow][y] = of_est;
        col[sc_flow][y] = sf_est;

        const double e_d = d_gt - pd, e_vz = dz_gt - ed, e_of = of_gt - of_est, e_sf = sf_gt - sf_est;
        // atan2 of the cross and dot products gives the signed angle between the two flows without
        // dividing by their lengths. Ground truth (1, 0) against estimate (0, 1) gives atan2(-1,
        // 0) = -90 degrees, used below as 90; a zero flow on either side gives 0.
        const double a2 = std::atan2(v_gt * eu - u_gt * ev, u_gt * eu + v_gt * ev) * kDegrees;
        // The added 1 keeps the denominator at 1 or more, so two zero flows give 1 / 1 and an
        // error of 0 degrees. It also damps the angle for short flows: (3, 0, 0) against (0, 3, 0)
        // gives 1 / 10, about 84.3 degrees instead of 90.
        const double a3 = clamped_acos((dz_gt * ed + u_gt * eu + v_gt * ev + 1) / (sf_gt * sf_est + 1)) * kDegrees;
        col[z_error][y] = std::fabs(e_d);
        col[vz_error][y] = std::fabs(e_vz);
        col[op_flow_error][y] = std::fabs(e_of);
        col[sc_flow_error][y] = std::fabs(e_sf);
        col[angle_2d_error][y] = std::fabs(a2);
        col[angle_3d_error][y] = a3;
        ++n_v;
        sum_a3 += a3;
        sum_a2 += std::fabs(a2);
        sum_vz += e_vz * e_vz;
        sum_d += e_d * e_d;
        sum_of += e_of * e_of;
        sum_sf += e_sf * e_sf;
      }
    }
  }

  // Angle errors are drawn over 0 to 15 degrees, and larger ones share the top colour.
  write_named(im, angle_2d_error, 0, 15);
  write_named(im, op_flow_error, 0, of_max);
  write_named(im, op_flow_gt, of_min, of_max);
  // An estimate is drawn with the ground truth's range, so equal colours in the two images mean
  // equal values.
  write_named(im, op_flow, of_min, of_max);
  write_named(im, angle_3d_error, 0, 15);
  write_named(im, sc_flow_error, 0, sf_max);
  write_named(im, sc_flow_gt, sf_min, sf_max);
  write_named(im, sc_flow, sf_min, sf_max);
  // Disparity errors span a tenth of the ground-truth range: disparities from 20 to 120 give a
  // scale of 0 to 10.
  write_named(im, z_error, 0, (d_max - d_min) / 10);
  write_named(im, z_gt, d_min, d_max);
  write_named(im, z_est, d_min, d_max);
  write_named(im, vz_error, 0, dz_max);
  write_named(im, vz_gt, dz_min, dz_max);
  write_named(im, vz_est, dz_min, dz_max);

  std::cout << "aae=" << sum_a3 << "/" << n_v << "=" << sum_a3 / n_v << std::endl;
  const double rms_vz = std::sqrt(sum_vz / n_v), rms_disp = std::sqrt(sum_d / n_v);
  const double rms_of = std::sqrt(sum_of / n_v), rms_sf = std::sqrt(sum_sf / n_v);
  // The share of valid ground-truth pixels that got a usable estimate: 900 scored and 100 missing
  // add 0.9. The cast prevents an integer division.
  coverage_sum += static_cast<double>(n_v) / (missing + n_v);
  rms_vz_pixels_sum += rms_vz * 0.25;
  // Normalised by the span of the disparity, not of its change, as the report's line for this
  // figure says.
  nrms_vz_sum += rms_vz / (d_max - d_min) * 250;
  rms_z_pixels_sum += rms_disp / 5;
  nrms_z_sum += rms_disp / (d_max - d_min) * 20;
  std::cout << "*** gt z max=" << d_max << " g_z_min=" << d_min << std::endl;
  rms_of_sum += rms_of / 60;
  nrms_of_sum += rms_of / (of_max - of_min) * 1.7;
  aae_of_sum += sum_a2 / n_v;
  aae_sf_sum += sum_a3 / n_v;
  rms_sf_sum += rms_sf / 60;
  say_line("Scene_flow_demo_system::image_plane_performance() : finished");
}

// Compares world units directly: the estimate's depth and velocity are set against the ground
// truth without any projection, so the reprojection check of the image-plane scoring has no
// counterpart here.
void Scene_flow_demo_system::real_performance() {
  say_line("Scene_flow_demo_system::gt_compare() : called");
  if (cameras.empty()) ZV_RAISE("Scene_flow_demo_system::real_performance() : no camera 0 to score against");
  const int width = cameras[0].width, height = cameras[0].height;
  prepare_images(metric_images, metric_names, metric_ground, metric_image_count, width, height);
  std::vector<error_image>& im = metric_images;

  double z_min = 1000000, z_max = -1000000, vx_min = 1000000, vx_max = -1000000;
  double vy_min = 1000000, vy_max = -1000000, vz_min = 1000000, vz_max = -1000000;
  double sum_z = 0, sum_x = 0, sum_y = 0, sum_vz = 0, sum_angle = 0;
  int n_v = 0, missed = 0;

  if (width > 0 && height > 0) {
    const int n = frames_scored;
    const matrix<double>& g_z = ground_truth.at(2).at(n, 0);
    const matrix<double>& g_x = ground_truth.at(3).at(n, 0);
    const matrix<double>& g_y = ground_truth.at(4).at(n, 0);
    const matrix<double>& g_vz = ground_truth.at(5).at(n, 0);
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) {
        const unsigned r = static_cast<unsigned>(x);
        const double z_gt = g_z[r][y], vx_gt = g_x[r][y], vy_gt = g_y[r][y], vz_gt = g_vz[r][y];
        // A depth of exactly 0 marks a pixel without ground truth; unlike the image-plane test
        // there is no tolerance.
        if (z_gt == 0) {
          ++invalid_pixels;
          continue;
        }
        mark(ground_written, x, y);
        set_value(im[gt_z].values, x, y, z_gt);
        set_value(im[gt_vx].values, x, y, vx_gt);
        set_value(im[gt_vy].values, x, y, vy_gt);
        set_value(im[gt_vz].values, x, y, vz_gt);
        widen(z_gt, z_min, z_max);
        widen(vx_gt, vx_min, vx_max);
        widen(vy_gt, vy_min, vy_max);
        widen(vz_gt, vz_min, vz_max);

        std::fill(estimate.begin(), estimate.end(), 0.0f);
        // With a filter configured, the six values come from the filter call, which is given the
        // estimator, instead of from a direct look-up; the code below treats both alike.
        if (flow_filter != nullptr)
          filter(estimator, flow_filter, x, y, estimate);
        else
          estimator->flow_lookup_2d(x, y, 0, estimate);
        if (std::fabs(estimate[2]) <= 1e-4f) {
          ++missed;
          continue;
        }
        mark(estimate_written, x, y);
        set_value(im[flow_z].values, x, y, estimate[2]);
        set_value(im[flow_vx].values, x, y, estimate[3]);
        set_value(im[flow_vy].values, x, y, estimate[4]);
        set_value(im[flow_vz].values, x, y, estimate[5]);
        const double ex = estimate[3], ey = estimate[4], ez = estimate[5];
        const double g_norm = std::sqrt(vx_gt * vx_gt + vy_gt * vy_gt + vz_gt * vz_gt);
        const double e_norm = std::sqrt(ex * ex + ey * ey + ez * ez);
        // The same damped angle as in the image-plane scoring, here between two velocity vectors.
        const double angle =
            clamped_acos((vx_gt * ex + vy_gt * ey + vz_gt * ez + 1) / (g_norm * e_norm + 1)) * kDegrees;
        const double e_z = z_gt - estimate[2], e_x = vx_gt - ex, e_y = vy_gt - ey, e_vz = vz_gt - ez;
        set_value(im[error_z].values, x, y, e_z);
        set_value(im[error_vx].values, x, y, e_x);
        set_value(im[error_vy].values, x, y, e_y);
        set_value(im[error_vz].values, x, y, e_vz);
        set_value(im[aae].values, x, y, angle);
        ++n_v;
        sum_z += e_z * e_z;
        sum_x += e_x * e_x;
        sum_y += e_y * e_y;
        sum_vz += e_vz * e_vz;
        sum_angle += angle;
      }
    }
  }

  std::cout << "z min " << z_min << "\n"
            << "z max " << z_max << "\n"
            << "vx min " << vx_min << "\n"
            << "vx max " << vx_max << "\n"
            << "vy min " << vy_min << "\n"
            << "vy max " << vy_max << "\n"
            << "vz min " << vz_min << "\n"
            << "vz max " << vz_max << std::endl;

  write_named(im, error_z, 0, z_max);
  // The ground truth and its estimate again share one range, so the two images can be compared by
  // colour.
  write_named(im, gt_z, z_min, z_max);
  write_named(im, flow_z, z_min, z_max);
  write_named(im, error_vx, 0, vx_max);
  write_named(im, gt_vx, vx_min, vx_max);
  write_named(im, flow_vx, vx_min, vx_max);
  write_named(im, error_vy, 0, vy_max);
  write_named(im, gt_vy, vy_min, vy_max);
  write_named(im, flow_vy, vy_min, vy_max);
  write_named(im, error_vz, 0, vz_max);
  write_named(im, gt_vz, vz_min, vz_max);
  write_named(im, flow_vz, vz_min, vz_max);
  write_named(im, aae, 0, 15);

  rms_vx_sum += std::sqrt(sum_x / n_v);
  rms_vy_sum += std::sqrt(sum_y / n_v);
  // Pixels without ground truth are in neither count, so they do not lower the coverage.
  coverage_sum += static_cast<double>(n_v) / (missed + n_v);
  rms_vz_metric_sum += std::sqrt(sum_vz / n_v);
  rms_z_metric_sum += std::sqrt(sum_z / n_v);
  aae_sf_sum += sum_angle / n_v;
  std::cout << "particles=" << n_v << " missed=" << missed << std::endl;
  std::cout << "tot cov=" << coverage_sum << std::endl;
  say_line("Scene_flow_demo_system::gt_compare() : finished");
}

// Alters the caller's matrix, so the values are no longer the original ones afterwards.
// write_named passes its scratch image, which is refilled for each call.
void Scene_flow_demo_system::write_error_image(std::string& path, cv::Mat& values, double min, double max) {
  std::cout << "min=" << min << " max=" << max << std::endl;
  values.convertTo(values, -1, 1, -min);
  cv::Mat mapped;
  // An empty range (a frame with one value, or none) maps everything to 0
  // rather than dividing by zero.
  const double scale = max > min ? 255.0 / (max - min) : 0.0;
  // The conversion saturates, so values outside the range take the end colours: with min = 2 and
  // max = 12 the scale is 25.5, a 12 maps to 255 and a 20 does too.
  values.convertTo(mapped, CV_8UC3, scale, 0);
  bool written = false;
  try {
    // A camera without width or height yields an empty image, which is not passed to OpenCV and is
    // reported below as not written.
    if (!mapped.empty()) {
      cv::applyColorMap(mapped, mapped, 4);
      written = cv::imwrite(path, mapped);
    }
  } catch (const cv::Exception& e) {
    // A failing image is only logged, so it does not end the run or cost the remaining scores.
    std::cerr << "Scene_flow_demo_system::write_error_image() : " << e.what() << std::endl;
  }
  if (!written) std::cerr << "Scene_flow_demo_system::write_error_image() : could not write " << path << std::endl;
}

}  // namespace zv
