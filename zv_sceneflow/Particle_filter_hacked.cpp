/*
 * Tracks scene flow with particles that hold a 3-D position and a velocity, and keeps for each of
 * them the pixels it falls on in every camera and frame. A load turns a disparity image, a text
 * file of points or a depth image into positions and a new structure image, then fills the next
 * buffers and switches them in. A projection pass then writes the current particles' pixels into a
 * table and into a ray index that leads from a pixel back to its particles. Particles, weights,
 * table and index exist in a current and a next copy, which must be switched together. init has to
 * run before any load or projection, because it builds the cameras and sizes the tables.
 */
#include "zv_sceneflow/Particle_filter_hacked.h"
#include "zv_sceneflow/Particle_filter_hacked_detail.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_grouping/create_clusterer.h"
#include "zv_grouping/range_workers.h"
#include "zv_particles/brightness_consistency_detail.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_particles/fitness_function_patch_ssd.h"
#include "zv_particles/progress_lines.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"
#include "zv_smoothing/create_filter.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

namespace zv {

namespace {

const char* const kDefaultDepthConfig = "videos/scene_flow/Kinect/dep_param.txt";

// Particles per piece of a threaded projection pass, and the bands of pixel
// rows into which its recording of each view slot is split.
const int kProjectionPiece = 16384;
const int kIndexBands = 8;

using progress::say;
using progress::say_line;

// Channel 0 of pixel (x, y), already known to be inside, as a double.
inline double channel0(const cv::Mat& img, int x, int y) {
  double v = 0.0;
  bc_detail::read_pixel(img, x, y, 1, &v);
  return v;
}

inline bool inside(const cv::Mat& img, int x, int y) { return x >= 0 && y >= 0 && x < img.cols && y < img.rows; }

// Frees the heap positions of a load however it ends.
struct position_list {
  // The loads own the positions throughout: set_particle_positions only reads the list, so it can
  // be freed when the load returns or throws.
  std::vector<std::vector<double>*>* list = new std::vector<std::vector<double>*>();
  ~position_list() {
    for (auto* p : *list) delete p;
    delete list;
  }
  void add(double x, double y, double z) { list->push_back(new std::vector<double>{x, y, z}); }
};

// The running x, y, z ranges of a load.
struct ranges {
  // The limits start inverted so that the first point sets both ends. A load without points
  // therefore prints a range from 1e+06 to -1e+06.
  double lo[3] = {1000000.0, 1000000.0, 1000000.0};
  double hi[3] = {-1000000.0, -1000000.0, -1000000.0};
  void add(double x, double y, double z) {
    const double p[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  void print() const {
    std::ostringstream t;
    const char* names[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) t << names[k] << " range for loaded points = " << lo[k] << " to " << hi[k] << "\n";
    std::cout << t.str() << std::flush;
  }
};

// Checks the points of a load against the particle bounds of dimensions 0-2
// until the first point outside them, which is reported once; the point is kept.
class bound_check {
 public:
  bound_check(const std::vector<double>* lower, const std::vector<double>* upper) : lower_(lower), upper_(upper) {}
  // `describe` writes the pixel, the disparity and the point of the warning.
  template <class Describe>
  void check(double x, double y, double z, Describe describe) {
    // Without three lower and three upper bounds there is nothing to compare with, and the check
    // stays silent.
    if (done_ || lower_ == nullptr || upper_ == nullptr || lower_->size() < 3 || upper_->size() < 3) return;
    const double p[3] = {x, y, z};
    const char* names[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
      // A value exactly on a limit counts as inside. The dimensions are tried in the order x, y,
      // z, so a point outside in both x and z is reported for x.
      const bool below = p[k] < (*lower_)[static_cast<size_t>(k)];
      const bool above = p[k] > (*upper_)[static_cast<size_t>(k)];
      if (!below && !above) continue;
      std::ostringstream t;
      t << "gt position projected from pixel ";
      describe(t);
      t << ", and had " << names[k] << " value " << (below ? "below" : "above") << " pf limit "
        << (below ? (*lower_)[static_cast<size_t>(k)] : (*upper_)[static_cast<size_t>(k)]) << "\n";
      std::cerr << t.str() << std::flush;
      done_ = true;
      return;
    }
  }

 private:
  const std::vector<double>* lower_;
  const std::vector<double>* upper_;
  bool done_ = false;
};

// The comparison is case-sensitive: a path ending in ".TXT" is read as an image.
bool ends_in_txt(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".txt") == 0;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The first empty level of a colour model, or an empty string.
std::string empty_level(const Particle_filter_hacked::colour_model& m, size_t from) {
  // Entries before `from` were in the model ahead of this load and are not examined. Reported
  // numbers count from the first new entry: with `from` 2, an empty m[3] is called entry 1.
  if (m.size() <= from) return "the model holds no entries";
  for (size_t i = from; i < m.size(); ++i) {
    if (m[i].empty()) return "entry " + std::to_string(i - from) + " is empty";
    for (size_t j = 0; j < m[i].size(); ++j)
      if (m[i][j].empty()) return "entry " + std::to_string(i - from) + "," + std::to_string(j) + " is empty";
  }
  return "";
}

}  // namespace

// Starts every owned pointer as null, so that the destructor and the deletes inside init also work
// on a filter that has not been initialised.
Particle_filter_hacked::Particle_filter_hacked()
    : particle_filter(),
      projections(nullptr),
      ray_index(nullptr),
      next_projections(nullptr),
      next_ray_index(nullptr),
      noise_based_on_weight(false),
      randomly_spread_missing(false),
      ray_resampling(true),
      two_stage_pf(false),
      smoothness_weighting(false),
      inner_noise_loop(false),
      frames_per_cam(2),
      occlusion_aware(false),
      max_noise_loops(1),
      propagate_velocities(false),
      ray_resample_all_cameras(true),
      favour_skin_colour(false),
      noise_multiplier(1.0f),
      prev_disp(nullptr),
      curr_disp(nullptr),
      next_disp(nullptr),
      weight_prev_pos_conformancy(false),
      flow_file(nullptr),
      no_noise_on_best_per_ray(false),
      dont_copy_neighbour_rays(false),
      forward_est(false),
      forward_and_back(false),
      results_location(),
      clusterer(nullptr),
      depth_camera_config(kDefaultDepthConfig),
      depth_camera(nullptr),
      weight_filter(nullptr),
      ml_holistic_mean(false),
      ml_holistic_var(false),
      ml_holistic_color_hist(false),
      ml_holistic_mean_per_view(false),
      ml_holistic_var_per_view(false),
      ml_holistic_ssd(false),
      projection_workers(1),
      projection_key(3, -1),
      placed_unweighted(true),
      projection_team(nullptr) {}

// Once the delegated constructor has finished, the object counts as constructed. If init throws,
// the destructor still runs and frees whatever had been built by then.
Particle_filter_hacked::Particle_filter_hacked(configuration& cfg, int track_type) : Particle_filter_hacked() {
  init(cfg, track_type);
}

Particle_filter_hacked::~Particle_filter_hacked() {
  say_line("Particle_filter_hacked destructor called");
  if (flow_file != nullptr) {
    flow_file->close();
    delete flow_file;
  }
  delete next_disp;
  delete curr_disp;
  delete prev_disp;
  delete depth_camera;
  delete projections;
  delete ray_index;
  delete next_projections;
  delete next_ray_index;
  delete clusterer;
  delete weight_filter;
  delete projection_team;
  say_line("Particle_filter_hacked destructor complete");
}

// The order of the steps matters: the tables need the cameras and the final frames_per_cam, which
// in turn depends on the forward flags, and the learned and patch fitness steps need the
// fitness_type set up by the base class.
void Particle_filter_hacked::init(configuration& c, int track_type) {
  // Without a camera nothing below can work: refused before anything is built,
  // whichever fitness function would have noticed it first.
  std::vector<std::vector<double>*>* params = nullptr;
  c.get_copy("bumblebee_params", params);
  if (params == nullptr || params->empty())
    ZV_RAISE("Particle_filter_hacked::init() : bumblebee_params is not set in the configuration, but the filter "
             "needs at least one camera");

  // 1. Buffers, bounds, noise, dynamics and (but for the learned types) the fitness.
  particle_filter::init(c, track_type);

  // 2. Cameras.
  cameras.clear();
  // A camera's position in bumblebee_params is its number from here on: it selects the camera's
  // view slots, its colour model and its colour limit.
  for (size_t i = 0; i < params->size(); ++i) {
    cameras.emplace_back();
    cameras.back().init(c, static_cast<unsigned int>(i));
  }

  // 3. The filter's own keys.
  c.get_copy("sf_noise_based_on_weight", noise_based_on_weight);
  c.get_copy("sf_randomly_spread_missing", randomly_spread_missing);
  c.get_copy("sf_ray_resampling", ray_resampling);
  c.get_copy("sf_two_stage_pf", two_stage_pf);
  c.get_copy("sf_smoothness_weighting", smoothness_weighting);
  c.get_copy("sf_inner_noise_loop", inner_noise_loop);
  c.get_copy("sf_max_noise_loops", max_noise_loops);
  c.get_copy("sf_propagate_velocities", propagate_velocities);
  c.get_copy("sf_ray_resample_all_cameras", ray_resample_all_cameras);
  c.get_copy("sf_weight_prev_pos_conformancy", weight_prev_pos_conformancy);
  c.get_copy("sf_dont_copy_neighbour_rays", dont_copy_neighbour_rays);
  c.get_copy("sf_results_loc", results_location);
  c.get_copy("sf_favour_skin_colour", favour_skin_colour);
  c.get_copy("sf_no_noise_on_best_per_ray", no_noise_on_best_per_ray);

  // 4. The learned fitness needs the scene-flow inputs, so the filter builds it.
  if (fitness_type == "fitness_function_learned_bc") {
    // The new fitness is built before the old one is deleted, so a throwing constructor leaves the
    // member pointing at a live object.
    fitness_function* learned = new Fitness_function_learned_bc(c, track_type);
    delete fitness;
    fitness = learned;
  }

  // 5.
  c.get_copy("sf_occlusion_aware", occlusion_aware);

  // 6. The patch fitness reads the structure images through their addresses.
  if (fitness_type == "fitness_function_patch_ssd") {
    auto* patch = dynamic_cast<fitness_function_patch_ssd*>(fitness);
    // The members' addresses are passed, not the images, because rotate_structure puts other
    // images into these pointers at each load. A copy of the pointer value would dangle once
    // prev_disp has been deleted.
    if (patch != nullptr) patch->store_disp_ptrs(&prev_disp, &curr_disp, &next_disp);
  }

  // 7.
  if (fitness_type == "fitness_function_learned_bc_inverse" ||
      fitness_type == "fitness_function_brightness_consistency_inverse")
    ZV_RAISE("fitness function was specified as " << fitness_type << ", you almost certianly "
                                                  << "want to use the non-inverse version for motion estimation");

  // 8. Colour models.
  if (favour_skin_colour) {
    say_line("Particle_filter_hacked::init() Loading colour models");
    const int64 start = cv::getTickCount();
    std::vector<std::string>* locs = nullptr;
    c.get_copy("colour_model_locs", locs);
    if (locs == nullptr) ZV_RAISE("Particle_filter_hacked::init() : no colour model locations in conf file.");
    if (locs->size() != cameras.size())
      ZV_RAISE("Particle_filter_hacked::init() : " << cameras.size() << " cameras were loaded but only" << locs->size()
                                                   << " colour model locations are in conf file.");
    say("Particle_filter_hacked::init() %i models to be loaded\n", static_cast<int>(locs->size()));
    colour_models.clear();
    colour_models.resize(cameras.size());
    for (size_t i = 0; i < locs->size(); ++i) load_colour_vec((*locs)[i], colour_models[i]);
    const double per_us = cv::getTickFrequency() / 1e6;
    // Ticks are divided by ticks per microsecond and by 1000. At 1e9 ticks a second, per_us is
    // 1000 and 5,000,000 ticks print as 5 ms.
    say("Time to read all colour files: %fms\n", static_cast<double>(cv::getTickCount() - start) / (1000.0 * per_us));
    std::vector<double>* limits = nullptr;
    c.get_copy("colour_model_limits", limits);
    colour_model_limits.clear();
    // There is one limit per camera whatever the length of the configured list: with three cameras
    // and the list {0.5} the limits become 0.5, -1, -1.
    for (size_t i = 0; i < colour_models.size(); ++i)
      colour_model_limits.push_back(limits != nullptr && i < limits->size() ? (*limits)[i] : -1.0);
  }

  // 9.
  trajectory_tracker.init(c);

  // 10.
  c.get_copy("sf_forward_and_back", forward_and_back);
  c.get_copy("sf_forward_est", forward_est);
  // With forward_est set, project_slots returns before it reaches the backward views, so with both
  // modes on, the backward slots would stay unfilled.
  if (forward_and_back && forward_est)
    ZV_RAISE("Particle_filter_hacked::init() : in configuration f+b mode is specified, but forward only mode is also "
             "specified. These modes are incompatible.");

  // 11.
  Cluster_interface* made = create_clusterer(c);
  delete clusterer;
  clusterer = made;
  mean_shift.init(c);

  // 12.
  if (forward_and_back || forward_est) frames_per_cam = 3;

  // 13-14. Tables: one entry per particle of the capacity, one slot per view.
  const int slots = static_cast<int>(cameras.size()) * frames_per_cam;
  // Slot c * frames_per_cam + frame belongs to camera c, where frame 0 is the current position, 1
  // the step back and 2 the step forward. Two cameras with three frames need 6 slots, and the
  // forward slot of camera 1 is number 5.
  const size_t N = static_cast<size_t>(num_particles);
  delete projections;
  delete next_projections;
  // The pointers are cleared before the allocations: if one of them throws, the destructor meets
  // null and not a table that is already freed.
  projections = nullptr;
  next_projections = nullptr;
  projections = new projection_table(N, std::vector<std::pair<double, double>>(static_cast<size_t>(slots)));
  next_projections = new projection_table(N, std::vector<std::pair<double, double>>(static_cast<size_t>(slots)));
  // All slots share one grid size, so the index takes the largest width and the largest height
  // found among the cameras, which may come from different ones.
  int width = 0, height = 0;
  for (const Camera& cam : cameras) {
    width = std::max(width, cam.width);
    height = std::max(height, cam.height);
  }
  delete ray_index;
  delete next_ray_index;
  ray_index = nullptr;
  next_ray_index = nullptr;
  ray_index = new ray_index_table(width, height, slots);
  next_ray_index = new ray_index_table(width, height, slots);
  // A particle adds at most one ray to a slot in a pass, so room for N rays per slot covers a pass
  // over a full filter.
  ray_index->reserve_per_slot(N);
  next_ray_index->reserve_per_slot(N);

  // 15. The colours the brightness-consistency family publishes per particle.
  g_particle_colours.resize(N);
  for (auto& row : g_particle_colours) row.resize(static_cast<size_t>(slots));

  // 16.
  bool filter_weights = false;
  c.get_copy("filter_sf_weights_3d", filter_weights);
  if (filter_weights) {
    Filter_interface* f = create_filter(c);
    delete weight_filter;
    weight_filter = f;
  }

  // 17.
  c.get_copy("sf_ml_holistic_mean", ml_holistic_mean);
  c.get_copy("sf_ml_holistic_var", ml_holistic_var);
  c.get_copy("sf_ml_holistic_color_hist", ml_holistic_color_hist);
  c.get_copy("sf_ml_holistic_mean_per_view", ml_holistic_mean_per_view);
  c.get_copy("sf_ml_holistic_var_per_view", ml_holistic_var_per_view);
  c.get_copy("sf_ml_holistic_ssd", ml_holistic_ssd);
  // Only the path is read here. The depth camera itself is built by the first call of
  // load_kinect_positions.
  c.get_copy("depth_camera_config", depth_camera_config);

  say_line("Particle_filter_hacked::init() complete");
}

int Particle_filter_hacked::draw(int ms) { return particle_filter::draw(ms); }

// Answers null when the fitness in use is not of the brightness-consistency family, so a caller
// has to test the result.
fitness_function_brightness_consistency* Particle_filter_hacked::bc_fitness() const {
  return dynamic_cast<fitness_function_brightness_consistency*>(fitness);
}

// Clears only the next ray index, the one that becomes current at the coming switch. The current
// index keeps its rays until then.
void Particle_filter_hacked::setup_containers() {
  say_line("Particle_filter_hacked::setup_containers(): called");
  if (next_ray_index != nullptr) next_ray_index->clear();
  say_line("Particle_filter_hacked::setup_containers(): returning");
}

// New entries are expected behind those already in the model. If reading throws or a new level is
// empty, the model is cut back to its size on entry before the exception leaves, so no partial
// load remains.
void Particle_filter_hacked::load_colour_vec(std::string path, colour_model& model) {
  say("Reading skin/BG colour file from %s\n", path.c_str());
  std::ifstream in(path.c_str());
  if (!in.is_open()) ZV_RAISE("Couldn't open the colour models file from " << path);
  const size_t before = model.size();
  try {
    in >> model;
  } catch (...) {
    model.resize(before);
    throw;
  }
  const std::string fault = empty_level(model, before);
  if (!fault.empty()) {
    model.resize(before);
    ZV_RAISE("Particle_filter_hacked::load_colour_vec() : the colour model in " << path << " has an empty level ("
                                                                              << fault << ")");
  }
  say_line("colour file read.");
}

// ---------------------------------------------------------------- structure

void Particle_filter_hacked::rotate_structure(cv::Mat* fresh) {
  // Takes ownership of `fresh` and drops the oldest image. After loading A, B and C in turn, the
  // forward modes hold A as previous, B as current and C as next, while otherwise B is previous
  // and C current. In the forward modes curr_disp is still null after the first load, which its
  // readers must allow for.
  delete prev_disp;
  prev_disp = curr_disp;
  if (forward_and_back || forward_est) {
    curr_disp = next_disp;
    next_disp = fresh;
  } else {
    curr_disp = fresh;
  }
}

// Both kinds of input end the same way: a list of 3-D points for the particles and one structure
// image of disparities. Neither the particles nor the structure images change until the whole
// input has been read, so an unreadable file leaves the filter as it was.
void Particle_filter_hacked::load_positions(std::string& path) {
  say_line("Particle_filter_hacked::load_positions() : called ");
  say("Particle_filter_hacked::load_positions() : called for loc %s\n", path.c_str());
  if (cameras.empty()) ZV_RAISE("Particle_filter_hacked::load_positions() : no cameras: init has not been called");
  const Camera& cam0 = cameras[0];
  position_list positions;
  bound_check bounds(lower_bounds, upper_bounds);
  std::unique_ptr<cv::Mat> fresh;

  if (!ends_in_txt(path)) {
    cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (img.empty())
      ZV_RAISE("Particle_filter_hacked::load_positions() : disparity image " << path << " could not be read");
    say("Particle_filter_hacked::load_positions() : loading from a disparity image of size %i,%i and type %i\n",
        img.cols, img.rows, img.type());
    // The whole path is searched, so a matching directory name is enough. A stored value of 64
    // becomes 16 with divisor 4 and 8 with divisor 8. The conversion to double keeps the fractions
    // that an integer image would lose.
    if (has(path, "Basha") || has(path, "basha")) {
      const double divisor = (has(path, "Venus") || has(path, "venus")) ? 8.0 : 4.0;
      say("Particle_filter_hacked::load_positions() : disp image appears to be from Basha data, scaling disp values "
          "down by %lf\n",
          divisor);
      cv::Mat scaled;
      img.convertTo(scaled, CV_64F);
      scaled /= divisor;
      img = scaled;
    }
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x) {
        const double d = channel0(img, x, y);
        // Only a positive disparity is a point in front of the camera, and only
        // a pixel of camera 0's grid has a ray (beyond it the back-projection
        // would answer the origin).
        if (!(d > 1e-4) || x >= cam0.width || y >= cam0.height) continue;
        double X, Y, Z;
        cam0.unproject(x, y, d, X, Y, Z);
        positions.add(X, Y, Z);
        bounds.check(X, Y, Z, [&](std::ostream& t) {
          t << x << "," << y << " with disparity " << d << ", projected back to point "
            << Three_d_point(X, Y, Z, 0, 0, 0);
        });
      }
    // Copying a cv::Mat header shares the reference-counted pixels, so they outlive `img`. The
    // structure image holds the scaled disparities if they were scaled, including pixels that gave
    // no position.
    fresh.reset(new cv::Mat(img));
  } else {
    std::ifstream in(path.c_str());
    if (!in.is_open())
      ZV_RAISE("Particle_filter_hacked::load_positions() : file " << path << " could not be opened");
    say_line("Particle_filter_hacked::load_positions() : loading from a text file");
    // Points carry no image with them, so one of camera 0's size is started at 0, which stands for
    // "no structure", and filled from the projected points.
    fresh.reset(new cv::Mat(cam0.height, cam0.width, CV_64F, cv::Scalar(0.0)));
    while (in.good()) {
      double p[3];
      int k = 0;
      while (k < 3 && (in >> p[k])) ++k;
      // At an ordinary end of the file k is 0 and reading stops silently. Other short reads are
      // reported, and the points read before them are still used.
      if (k < 3) {
        if (!in.eof())
          std::cerr << "Particle_filter_hacked::load_positions() : file " << path
                    << " holds a token that is not a number after " << positions.list->size()
                    << " points; reading stopped there" << std::endl;
        else if (k > 0)
          std::cerr << "Particle_filter_hacked::load_positions() : file " << path << " ends with a partial point of "
                    << k << " numbers, which is dropped" << std::endl;
        break;
      }
      double u, v, d;
      cam0.project(p[0], p[1], p[2], u, v, d);
      // Written as a negated comparison so that a NaN disparity is dropped too. A dropped point
      // gives neither a pixel nor a position.
      if (!(d > 1e-4)) continue;
      // Rounds to the nearest pixel, with an exact half going down: 10.6 becomes 11, but 10.5
      // becomes 10.
      const int col = static_cast<int>(u + 0.499999), row = static_cast<int>(v + 0.499999);
      if (!inside(*fresh, col, row)) continue;
      double& pix = fresh->at<double>(row, col);
      // The pixel keeps the smallest disparity of the points falling on it.
      if (std::fabs(pix) <= 1e-4 || pix > d) pix = d;
      // The point becomes a position even when its pixel keeps another point's disparity, so there
      // can be more positions than filled pixels.
      positions.add(p[0], p[1], p[2]);
      bounds.check(p[0], p[1], p[2], [&](std::ostream& t) {
        t << static_cast<int>(u + 0.5) << "," << static_cast<int>(v + 0.5) << " with disparity " << d
          << ", projected back to point " << p[0] << "," << p[1] << "," << p[2];
      });
    }
  }
  // The structure must be rotated first: set_particle_positions may snap the carried-over
  // particles to curr_disp, and that has to be the image belonging to the new frame.
  rotate_structure(fresh.release());
  set_particle_positions(positions.list);
  say_line("Particle_filter_hacked::load_positions() : returning");
}

// Lifts each measured depth pixel to a 3-D point with the depth camera, then projects that point
// into camera 0 to draw the structure image. The two cameras have separate calibrations, so a
// point's pixel in one is generally not its pixel in the other.
void Particle_filter_hacked::load_kinect_positions(cv::Mat& depth) {
  say_line("Particle_filter_hacked::load_kinect_positions() : called ");
  if (cameras.size() != 1)
    ZV_RAISE("Particle_filter_hacked::load_kinect_positions() : "
             << cameras.size() << " cameras were specified in config file. But when using the kinect only 1"
             << " should be specified (the app camera). The depth camera will be read from " << kDefaultDepthConfig
             << ".");
  // The depth camera is built once and kept, so a later change of depth_camera_config has no
  // effect on this filter.
  if (depth_camera == nullptr) {
    if (depth_camera_config == kDefaultDepthConfig)
      std::cerr << "WARNING: Using default (kinect_ depth camera from " << depth_camera_config
                << " it must not be set in the config file" << std::endl;
    configuration depth_cfg(depth_camera_config);
    // Held by a unique_ptr until init succeeds. If init throws, depth_camera stays null and the
    // next call tries again.
    std::unique_ptr<Camera> cam(new Camera());
    cam->init(depth_cfg, 0);
    depth_camera = cam.release();
  }
  const Camera& cam0 = cameras[0];
  position_list positions;
  ranges r;
  std::unique_ptr<cv::Mat> fresh(new cv::Mat(depth.rows, depth.cols, CV_64F, cv::Scalar(0.0)));
  for (int y = 0; y < depth.rows; ++y)
    for (int x = 0; x < depth.cols; ++x) {
      const double z_in = channel0(depth, x, y);
      if (!(z_in > 0.0)) continue;  // no measurement
      // The call is given a depth here, and its result is used as the disparity that unproject
      // takes.
      const double disp = depth_camera->switch_disp_to_z(z_in);
      double X, Y, Z;
      depth_camera->unproject(x, y, disp, X, Y, Z);
      if (std::fabs(Z) <= 1e-4) continue;
      r.add(X, Y, Z);
      double u, v, d;
      cam0.project(X, Y, Z, u, v, d);
      // A point camera 0 does not see has no pixel of the structure image.
      if (d > 0.0) {
        const int col = static_cast<int>(u + 0.499999), row = static_cast<int>(v + 0.499999);
        // When several points fall on one pixel, the last in scan order stays, unlike the text
        // load, which keeps the smallest disparity.
        if (inside(*fresh, col, row)) fresh->at<double>(row, col) = d;
      }
      // Points that camera 0 does not see still become positions; they are missing only from the
      // structure image.
      positions.add(X, Y, Z);
    }
  r.print();
  rotate_structure(fresh.release());
  set_particle_positions(positions.list);
  say_line("Particle_filter_hacked::load_kinect_positions() : returning ");
}

// Moves the current particles onto the new surface. Each is projected into camera 0, given a
// disparity found in curr_disp near its pixel, and projected back to 3-D; its velocity and weight
// are carried over. Results go to the front of the next buffers without gaps, and particles with
// no structure nearby are left out. The return value is the number written, where the caller goes
// on filling.
int Particle_filter_hacked::snap_particles() {
  const Camera& cam0 = cameras.at(0);
  int count = 0;
  for (int i = 0; i < active_particles; ++i) {
    const std::vector<float>& p = (*particles)[static_cast<size_t>(i)];
    Three_d_point out;
    cam0.project(Three_d_point(p[0], p[1], p[2], 0, 0, 0), out);
    // For a projected point, x and y are the pixel and z is the disparity, not a depth.
    const double d = out.z;
    if (!(d > 1e-4) || curr_disp == nullptr) continue;
    const int col = static_cast<int>(out.x + 0.499999), row = static_cast<int>(out.y + 0.499999);
    int best_x = -1, best_y = -1;
    double best_v = 0.0, best_diff = 0.0;
    auto consider = [&](int x, int y) {
      if (!inside(*curr_disp, x, y)) return;
      const double v = channel0(*curr_disp, x, y);
      if (std::fabs(v) <= 1e-4) return;
      const double diff = std::fabs(v - d);
      // The strict comparison keeps the first candidate on a tie. For a particle of disparity 20
      // with neighbours at 18 and 25, the differences are 2 and 5, so 18 is taken.
      if (best_x < 0 || diff < best_diff) {
        best_x = x;
        best_y = y;
        best_v = v;
        best_diff = diff;
      }
    };
    // The particle's own pixel wins whenever it holds a disparity, even if a neighbour's is
    // closer. The eight neighbours are looked at only when it is empty.
    consider(col, row);
    if (best_x < 0)
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          if (dx != 0 || dy != 0) consider(col + dx, row + dy);
    if (best_x < 0) continue;
    double X, Y, Z;
    cam0.unproject(best_x, best_y, best_v, X, Y, Z);
    std::vector<float>& q = (*next_particles)[static_cast<size_t>(count)];
    if (q.size() < 6) q.resize(6);
    q[0] = static_cast<float>(X);
    q[1] = static_cast<float>(Y);
    q[2] = static_cast<float>(Z);
    q[3] = p[3];
    q[4] = p[4];
    q[5] = p[5];
    (*next_weights)[static_cast<size_t>(count)] = (*weights)[static_cast<size_t>(i)];
    ++count;
  }
  return count;
}

// Fills the next buffers with snapped particles first, if velocities are propagated, and then with
// new ones at the given positions with random velocities, and finally switches the buffers in. The
// list stays the caller's.
void Particle_filter_hacked::set_particle_positions(std::vector<std::vector<double>*>* positions) {
  say_line("Particle_filter_hacked::set_particle_positions() : called ");
  setup_containers();
  const size_t n = positions == nullptr ? 0 : positions->size();
  say("Particle_filter_hacked::set_particle_positions() : setting %lu positions\n", static_cast<unsigned long>(n));
  const int capacity = num_particles;
  if (lower_bounds == nullptr || upper_bounds == nullptr || projections == nullptr)
    ZV_RAISE("Particle_filter_hacked::set_particle_positions() : init has not been called");
  if (static_cast<int>(std::min(next_particles->size(), next_weights->size())) < capacity)
    ZV_RAISE("Particle_filter_hacked::set_particle_positions() : the next buffers hold "
             << next_particles->size() << " particles and " << next_weights->size() << " weights, but "
             << capacity << " are needed: init has not been called");
  int count = 0;
  if (propagate_velocities && current_frame != 0) {
    say("Particle_filter_hacked::set_particle_positions() : clamping %lu particles to new structure\n",
        static_cast<unsigned long>(active_particles));
    count = snap_particles();
  }
  // The share is rarely whole, so its fraction is carried from one position to the next. Capacity
  // 10 over 4 positions gives 2.5, and they receive 2, 3, 2 and 3 particles. With no positions the
  // division gives no finite number, but the loop does not run and the value is only printed.
  const double share = static_cast<double>(capacity) / static_cast<double>(n);
  say("Particle_filter_hacked::set_particle_positions() : creating %f random veloc particles per position\n", share);
  // Bounds 3 to 5 limit the velocity; at() throws if there are fewer than six. With bounds -2 and
  // 6 the span is 8, and a random fraction of 0.25 gives a velocity of 0.
  const double lo3 = lower_bounds->at(3), lo4 = lower_bounds->at(4), lo5 = lower_bounds->at(5);
  const double span3 = upper_bounds->at(3) - lo3, span4 = upper_bounds->at(4) - lo4,
               span5 = upper_bounds->at(5) - lo5;
  ranges r;
  double running = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const std::vector<double>* pos = (*positions)[i];
    if (pos == nullptr || pos->size() < 3)
      ZV_RAISE("Particle_filter_hacked::set_particle_positions() : position " << i << " holds "
                                                                            << (pos == nullptr ? 0 : pos->size())
                                                                            << " values, but x, y and z are needed");
    const double x = (*pos)[0], y = (*pos)[1], z = (*pos)[2];
    r.add(x, y, z);
    const double total = running + share;
    // A position gets all its particles or none. The share is taken from the full capacity, so
    // snapped particles use up room: with 4 of 10 places taken and a share of 2.5, two positions
    // add 2 and 3, and the third, needing 2 more than 9, ends the loop.
    const int own = static_cast<int>(total);
    // Stop only when this position's own particles do not fit.
    if (count + own > capacity) {
      say_line("Particle_filter_hacked::set_particle_positions() : breaking out of random particle creation as "
               "system full");
      break;
    }
    running = total - own;
    // New particles take DBL_MIN as their weight, which is tiny but still positive, whereas
    // snapped ones keep the weight they had.
    for (int k = 0; k < own; ++k, ++count) {
      std::vector<float>& q = (*next_particles)[static_cast<size_t>(count)];
      if (q.size() < 6) q.resize(6);
      q[0] = static_cast<float>(x);
      q[1] = static_cast<float>(y);
      q[2] = static_cast<float>(z);
      q[3] = static_cast<float>(lo3 + rand_frac() * span3);
      q[4] = static_cast<float>(lo4 + rand_frac() * span4);
      q[5] = static_cast<float>(lo5 + rand_frac() * span5);
      (*next_weights)[static_cast<size_t>(count)] = DBL_MIN;
    }
  }
  r.print();
  // Only the first `count` entries become active. The ray index emptied by setup_containers
  // becomes current in the same switch, so no ray leads to a particle of the old set.
  switch_particles(count);
  placed_unweighted = true;
  say_line("Particle_filter_hacked::set_particle_positions() : returning");
}

// Here point.z is a disparity. The result is the map's disparity closest to it at the point's
// pixel or, if that is empty, among the eight neighbours. 1000000 means that nothing was found,
// also for a null map or a point without positive disparity, so callers must test for it.
double Particle_filter_hacked::closest_disp_search(cv::Mat* map, Three_d_point& point) {
  double best = 1000000.0;
  if (std::fabs(point.z) <= 1e-4 || !(point.z > 0.0)) return best;
  const int col = static_cast<int>(point.x + 0.4999999), row = static_cast<int>(point.y + 0.4999999);
  bool found = false;
  auto consider = [&](int x, int y) {
    if (map == nullptr || !inside(*map, x, y)) return;
    const double v = channel0(*map, x, y);
    if (std::fabs(v) <= 1e-4) return;
    // The starting value is far from any ordinary disparity, so the first filled pixel replaces
    // it. For a point at 12 with neighbours 15 and 10, the result is 10.
    if (std::fabs(v - point.z) < std::fabs(best - point.z)) {
      best = v;
      found = true;
    }
  };
  consider(col, row);
  if (!found)
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (dx != 0 || dy != 0) consider(col + dx, row + dy);
  return best;
}

// ---------------------------------------------------------------- projection

void Particle_filter_hacked::perform_projections() {
  say_line("Particle_filter_hacked::perform_projections() : called");
  setup_containers();
  if (active_particles > 0 && (projections == nullptr || ray_index == nullptr))
    ZV_RAISE("Particle_filter_hacked::perform_projections() : init has not been called");
  // The pass fills ray_index: it must start empty, or a pass without a switch
  // before it would list every particle twice.
  if (ray_index != nullptr) ray_index->clear();
  // Passing false fills all view slots in use, not just those outside the resampled ones.
  project_range(0, active_particles, false);
  say_line("Particle_filter_hacked::perform_projections() : returning");
}

// True for the current-frame slot of the first resampled_cameras() cameras. With three frames per
// camera, slot 3 is frame 0 of camera 1 and qualifies if at least two cameras are resampled; slot
// 5 is a forward view and does not.
bool Particle_filter_hacked::resampled_slot(int slot) const {
  return slot % frames_per_cam == 0 && slot / frames_per_cam < resampled_cameras();
}

// Covers exactly the slots that project_range leaves out when unresampled_only is true. Used
// together on a particle, the two fill each slot in use once; a full projection on top would list
// its rays twice.
void Particle_filter_hacked::record_in_resampled_slots(int particle) {
  project_slots(particle, [this](int slot) { return resampled_slot(slot); }, [&](int col, int row, int slot) {
    if (col >= 0 && row >= 0) ray_index->append(col, row, slot, particle);
  });
}

void Particle_filter_hacked::project_range(int first, int last, bool unresampled_only) {
  auto keep = [this, unresampled_only](int slot) { return !unresampled_only || !resampled_slot(slot); };
  const int workers = std::max(1, projection_workers);
  // Threads are used only from two particles per worker upwards: with 4 workers, 7 particles run
  // on the calling thread and 8 are shared out. Both ways leave the same table and the same ray
  // order.
  if (workers > 1 && last - first >= 2 * workers) {
    project_in_shares(workers, first, last, unresampled_only);
    return;
  }
  for (int p = first; p < last; ++p) {
    // Particles and their table entries are separate heap blocks: fetch a few
    // ahead so the pass is not bound by their latency.
    if (p + 8 < last) {
      __builtin_prefetch((*particles)[static_cast<size_t>(p + 8)].data());
      __builtin_prefetch((*projections)[static_cast<size_t>(p + 8)].data(), 1);
    }
    project_slots(p, keep, [&](int col, int row, int slot) {
      // An unseen view still gets its (-1, -1) in the table, but no ray, since there is no pixel
      // to list it under.
      if (col >= 0 && row >= 0) ray_index->append(col, row, slot, p);
    });
  }
}

// Works in three steps: workers project pieces into separate lists, one thread reserves room in
// the ray index, and workers copy the lists into it. Each step needs the one before it to be
// complete, because the list sizes decide where every ray goes.
void Particle_filter_hacked::project_in_shares(int workers, int first, int last, bool unresampled_only) {
  auto keep = [this, unresampled_only](int slot) { return !unresampled_only || !resampled_slot(slot); };
  const int slots = static_cast<int>(cameras.size()) * frames_per_cam;
  const int height = std::max(1, ray_index->get_size(1));
  const int n = last - first;
  // Rounds up: 40000 particles make three pieces, of 16384, 16384 and 7232. The number of workers
  // plays no part, so the lists come out the same for any team size.
  const int pieces = (n + kProjectionPiece - 1) / kProjectionPiece;
  // Lists per piece, view slot and band of pixel rows; they keep their capacity
  // from pass to pass.
  const int lists = slots * kIndexBands;
  // Never shrunk: a short pass (the refilling's copies) keeps the lists of a full one.
  if (share_rays.size() < static_cast<size_t>(pieces)) share_rays.resize(static_cast<size_t>(pieces));
  for (int i = 0; i < pieces; ++i) share_rays[static_cast<size_t>(i)].resize(static_cast<size_t>(lists));
  // Each piece of particles (a fixed range, whoever runs it) is projected into
  // its own table entries and lists its rays in particle order.
  auto project_piece = [&](int piece) {
    const int begin = first + piece * kProjectionPiece, end = std::min(last, begin + kProjectionPiece);
    std::vector<std::vector<recorded_ray>>& out = share_rays[static_cast<size_t>(piece)];
    for (auto& list : out) list.clear();
    for (int p = begin; p < end; ++p) {
      if (p + 8 < end) {
        __builtin_prefetch((*particles)[static_cast<size_t>(p + 8)].data());
        __builtin_prefetch((*projections)[static_cast<size_t>(p + 8)].data(), 1);
      }
      project_slots(p, keep, [&](int col, int row, int slot) {
        // The band is the row scaled to kIndexBands: at height 480, rows 0 to 59 fall in band 0
        // and row 479 in band 7. The row is capped first, so one below the grid goes into the last
        // band and not into the next slot's lists.
        if (col >= 0 && row >= 0)
          out[static_cast<size_t>(slot * kIndexBands + std::min(row, height - 1) * kIndexBands / height)].push_back(
              {col, row, p});
      });
    }
  };
  // Every (view slot, band) owns a range of its slot's entries and the rays of
  // its rows; it links the lists of every piece in piece order, which is
  // exactly the recording order of one thread.
  std::vector<int>& starts = share_starts;
  starts.assign(static_cast<size_t>(lists), 0);
  // A running total places each band behind the one before, then the base returned for the slot is
  // added. Bands holding 3, 0 and 5 rays start at 0, 3 and 3, or at 100, 103 and 103 with base
  // 100.
  auto make_room = [&] {
    for (int slot = 0; slot < slots; ++slot) {
      size_t total = 0;
      for (int band = 0; band < kIndexBands; ++band) {
        starts[static_cast<size_t>(slot * kIndexBands + band)] = static_cast<int>(total);
        for (int i = 0; i < pieces; ++i)
          total += share_rays[static_cast<size_t>(i)][static_cast<size_t>(slot * kIndexBands + band)].size();
      }
      const int base = ray_index->make_room(slot, total);
      for (int band = 0; band < kIndexBands; ++band) starts[static_cast<size_t>(slot * kIndexBands + band)] += base;
    }
  };
  // Lists differ in slot or in band, so no two of them touch the same pixel cell or the same
  // entry. That is what lets several workers run this at once without a lock.
  auto index_list = [&](int list) {
    const int slot = list / kIndexBands;
    int at = starts[static_cast<size_t>(list)];
    for (int i = 0; i < pieces; ++i)
      for (const recorded_ray& r : share_rays[static_cast<size_t>(i)][static_cast<size_t>(list)])
        ray_index->record_at(r.col, r.row, slot, at++, r.particle);
  };
  cycle_state* cs = cycle.get();
  if (cs != nullptr && cs->pool) {
    // The cycle's pool hands out pieces and lists as its workers come free.
    auto pieces_job = [&](int, int begin, int end) {
      for (int i = begin; i < end; ++i) project_piece(i);
    };
    cs->pool->run_blocks(pieces, 1, pieces_job);
    make_room();
    auto lists_job = [&](int, int begin, int end) {
      for (int i = begin; i < end; ++i) index_list(i);
    };
    cs->pool->run_blocks(lists, 1, lists_job);
    return;
  }
  // The team is kept between passes and rebuilt only when the number of workers changes. The
  // pointer is cleared before the new team is made, so a failure there leaves nothing dangling.
  if (projection_team == nullptr || projection_team->size() != workers) {
    delete projection_team;
    projection_team = nullptr;
    projection_team = new range_workers(workers);
  }
  // Worker t takes every workers-th piece: of 8 pieces and 3 workers, worker 1 takes 1, 4 and 7.
  auto project_job = [&](int t) {
    for (int i = t; i < pieces; i += workers) project_piece(i);
  };
  projection_team->run(project_job);
  make_room();
  auto index_job = [&](int t) {
    for (int i = t; i < lists; i += workers) index_list(i);
  };
  projection_team->run(index_job);
}

// Projects one particle into the slots that `keep` accepts, writes each pixel to the table and
// hands it to `sink`. It touches only this particle's table entry, so threads may run it for
// different particles as long as their sinks do not share state.
template <class Keep, class Sink>
void Particle_filter_hacked::project_slots(int particle, Keep&& keep, Sink&& sink) {
  if (particle < 0 || particle >= num_particles) raise_beyond_capacity(particle);
  const std::vector<float>& q = (*particles)[static_cast<size_t>(particle)];
  if (q.size() < 6)
    ZV_RAISE("Particle_filter_hacked::project_and_record() : particle " << particle << " has " << q.size()
                                                                      << " entries, but scene flow needs 6");
  std::vector<std::pair<double, double>>& entry = (*projections)[static_cast<size_t>(particle)];
  const int cams = static_cast<int>(cameras.size());
  if (entry.size() < static_cast<size_t>(cams * frames_per_cam))
    ZV_RAISE("Particle_filter_hacked::project_and_record() : the projection table holds "
             << entry.size() << " view slots for particle " << particle << ", but there are "
             << cams * frames_per_cam);
  const double x = q[0], y = q[1], z = q[2], dx = q[3], dy = q[4], dz = q[5];
  // One view slot: the pixel when the camera sees the point, else (-1, -1).
  auto project_into = [&](int c, double px, double py, double pz, int frame) {
    // A refused slot keeps its old table entry and does not reach the sink.
    if (!keep(c * frames_per_cam + frame)) return;
    double u, v, d;
    cameras[static_cast<size_t>(c)].project(px, py, pz, u, v, d);
    // A disparity that is zero, negative or NaN gives -1. Otherwise the pixel is rounded with
    // halves going up, so 10.5 becomes 11.
    const int col = d > 0 ? static_cast<int>(u + 0.5) : -1;
    const int row = d > 0 ? static_cast<int>(v + 0.5) : -1;
    const int slot = c * frames_per_cam + frame;
    std::pair<double, double>& e = entry[static_cast<size_t>(slot)];
    e.first = col;
    e.second = row;
    sink(col, row, slot);
  };
  // Current views come first for all cameras, then forward, then backward. For x = 1 and dx = 0.2
  // the projected x values are 1, 1.2 and 0.8. Two cameras with three frames in use are visited as
  // slots 0, 3, 2, 5, 1, 4.
  for (int c = 0; c < cams; ++c) project_into(c, x, y, z, 0);
  if (forward_and_back || forward_est) {
    for (int c = 0; c < cams; ++c) project_into(c, x + dx, y + dy, z + dz, 2);
    if (forward_est) return;
  }
  for (int c = 0; c < cams; ++c) project_into(c, x - dx, y - dy, z - dz, 1);
}

// Projects into all slots in use and leaves in `key` the column, row and slot of the last one
// visited, with -1 for the pixel if it was not seen. Two cameras in forward-and-back mode end on
// slot 4.
void Particle_filter_hacked::project_and_record(const int& particle, std::vector<int>& key) {
  if (key.size() != 3) key.assign(3, -1);
  project_slots(particle, [](int) { return true; }, [&](int col, int row, int slot) {
    if (col >= 0 && row >= 0) ray_index->append(col, row, slot, particle);
    key[0] = col;
    key[1] = row;
    key[2] = slot;
  });
}

void Particle_filter_hacked::raise_beyond_capacity(int particle) const {
  ZV_RAISE("Particle_filter_hacked::record_measurement() : tried to record indexing of particle "
           << particle << " but max num_particles is " << num_particles);
}

// Records a pixel that is already known, with `key` as column, row and slot. The at() calls throw
// on a short key or an unknown slot before anything is written. The particle is checked against
// the capacity, not the active count, so inactive places are accepted.
void Particle_filter_hacked::record_measurement(const std::vector<int>& key, const int& particle) {
  if (particle < 0 || particle >= num_particles) raise_beyond_capacity(particle);
  std::pair<double, double>& slot =
      projections->at(static_cast<size_t>(particle)).at(static_cast<size_t>(key.at(2)));
  slot.first = key[0];
  slot.second = key[1];
  if (key[0] >= 0 && key[1] >= 0) ray_index->append(key[0], key[1], key[2], particle);
}

// The table and the ray index refer to particles by number, so they have to change over with the
// particle buffers. Only pointers are swapped: the former current table and index become the next
// ones and keep their old contents until they are cleared or overwritten.
void Particle_filter_hacked::switch_particles(const int& count) {
  particle_filter::switch_particles(count);
  std::swap(projections, next_projections);
  std::swap(ray_index, next_ray_index);
}

}  // namespace zv
