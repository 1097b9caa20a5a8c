#ifndef ZV_SCENEFLOW_PARTICLE_FILTER_HACKED_H
#define ZV_SCENEFLOW_PARTICLE_FILTER_HACKED_H

// The particle filter that estimates scene flow. A particle is (x, y, z, dx,
// dy, dz): its position in the current frame and its motion from the previous
// one. Every particle is tied to camera rays: per view slot (camera x
// frames_per_cam + frame; frame 0 the position, 1 the position minus the
// motion, 2 the position plus the motion in the forward modes) the projection
// table holds the pixel it falls on and the ray index the particles of every
// pixel. Both are double-buffered with the base's particle buffers.
//
// Structure (disparities in camera 0's pixel grid) comes per frame from a
// disparity image, a point list or a depth frame; each load re-seeds the
// particle set on the new points.
//
// Progress lines go to standard output, flushed; warnings to standard error.

#include "zv_core/Camera.h"
#include "zv_core/Three_d_point.h"
#include "zv_grouping/Cluster_interface.h"
#include "zv_grouping/Mean_shift.h"
#include "zv_particles/Trajectory_tracker.h"
#include "zv_particles/particle_filter.h"
#include "zv_sceneflow/ray_index_table.h"
#include "zv_smoothing/filter_interface.h"

#include <opencv2/core/mat.hpp>

#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv {

class configuration;
class fitness_function_brightness_consistency;
class range_workers;

// Orders depth pairs nearest first; false when either second is not a number.
template <typename A, typename B>
bool pair_less_than_second(const std::pair<A, B>& a, const std::pair<A, B>& b) {
  return a.second < b.second;
}

class Particle_filter_hacked : public particle_filter {
 public:
  using projection_table = std::vector<std::vector<std::pair<double, double>>>;
  using colour_model = std::vector<std::vector<std::vector<double>>>;

  // The base's constructor and the presets; no table is allocated.
  Particle_filter_hacked();
  // The same, then init(cfg, track_type).
  Particle_filter_hacked(configuration& cfg, int track_type);
  ~Particle_filter_hacked() override;
  // The patch fitness keeps the addresses of the structure members.
  Particle_filter_hacked(const Particle_filter_hacked&) = delete;
  Particle_filter_hacked& operator=(const Particle_filter_hacked&) = delete;

  // Not transactional: a failing step leaves what the steps before it set; the
  // destructor frees whatever was allocated.
  void init(configuration& cfg, int track_type) override;
  int draw(int ms) override;

  // Empties every ray of next_ray_index.
  void setup_containers();
  // Appends the colour model in `path` (nested vector text form) to `model`. A
  // model with an empty level is refused, naming the file.
  void load_colour_vec(std::string path, colour_model& model);

  // Structure loading and placement.
  void load_positions(std::string& path);
  void load_kinect_positions(cv::Mat& depth);
  void set_particle_positions(std::vector<std::vector<double>*>* positions);
  double closest_disp_search(cv::Mat* map, Three_d_point& point);

  // Projection and ray index.
  void perform_projections();
  void project_and_record(const int& particle, std::vector<int>& key);
  void record_measurement(const std::vector<int>& key, const int& particle);
  // The base's switch, then the projection tables and ray indices are exchanged.
  void switch_particles(const int& count);

  // The fitness function as the brightness-consistency family (null when the
  // configured one is of another family): the filter stores its occlusion
  // scores and sets the stage through it.
  fitness_function_brightness_consistency* bc_fitness() const;

  // Filter cycle. One update runs its passes (stage, noise loop, pyramid level,
  // coarsest level first) on `level_lists`, a std::vector<std::vector<cv::Mat>*>*.
  void update(void* level_lists, const int& frame, int unused);
  using particle_filter::update;
  void resample();
  double ray_resample(int& produced);
  int calc_children(std::vector<int>& children) const;
  double calc_ray_population();
  int calc_rr_children(std::vector<int>& children, std::vector<bool>& best, const double& population) const;
  void make_child(const int& parent, const int& child);
  void find_empty_rays();
  void fill_empty_rays();
  bool copy_neighbouring_particle(int x, int y, int slot, int copies, int& next, double& weight_sum);
  void add_noise(int stage);
  const std::vector<float>* particle(unsigned int i);
  double weight(unsigned int i) const;

  // Weighting and occlusion.
  void weight_particles(void* images, int stage);
  void calculate_image_normalisation(std::vector<cv::Mat>* images);
  double filter_weights();
  void weight_by_gt_pos_dist(const int& particle, double& weight);
  void weight_by_skin_colour(const int& particle, double& weight);
  void smoothness_weight(const int& particle, double& weight, int stage, int radius);
  std::vector<float> calculate_holistic_features(std::vector<cv::Mat>* images);
  void calculate_occlusion_scores();

  // Flow averages, look-ups and result files.
  bool calculate_weighted_average(const std::vector<int>& ray, std::vector<float>& flow) const;
  bool calculate_ray_mean_shift(const std::vector<int>& ray, std::vector<float>& flow) const;
  bool flow_lookup_3d(const double& x, const double& y, const double& z, std::vector<float>& flow) const;
  void write_flow_frame();
  void write_clustered_flow();

  // Projection, resampling, noise, weighting and flow averaging run on `workers`
  // threads (the caller's included), each with a fitness object of its own built
  // from `cfg`; 1 keeps everything on the caller's thread. The learned fitness's
  // copies each load their own classifier. Results do not depend on the
  // count: the noise draws from one generator stream per fixed block of
  // particles, each seeded in block order from the run's generator.
  void set_workers(configuration& cfg, int track_type, int workers);
  int worker_count() const;

  projection_table* projections;
  ray_index_table* ray_index;
  projection_table* next_projections;
  ray_index_table* next_ray_index;
  bool noise_based_on_weight;
  bool randomly_spread_missing;
  std::list<Three_d_point> empty_rays;
  bool ray_resampling;
  bool two_stage_pf;
  bool smoothness_weighting;
  bool inner_noise_loop;
  int frames_per_cam;
  Mean_shift mean_shift;
  bool occlusion_aware;
  std::vector<std::vector<double>> occlusion_scores;
  int max_noise_loops;
  bool propagate_velocities;
  bool ray_resample_all_cameras;
  std::vector<Camera> cameras;
  bool favour_skin_colour;
  std::vector<colour_model> colour_models;
  float noise_multiplier;
  std::vector<bool> best_particles;
  cv::Mat* prev_disp;
  cv::Mat* curr_disp;
  cv::Mat* next_disp;
  bool weight_prev_pos_conformancy;
  std::ofstream* flow_file;
  bool no_noise_on_best_per_ray;
  bool dont_copy_neighbour_rays;
  bool forward_est;
  bool forward_and_back;
  std::string results_location;
  Trajectory_tracker trajectory_tracker;
  Cluster_interface* clusterer;
  std::vector<double> colour_model_limits;
  std::string depth_camera_config;
  Camera* depth_camera;
  Filter_interface* weight_filter;
  bool ml_holistic_mean;
  bool ml_holistic_var;
  bool ml_holistic_color_hist;
  bool ml_holistic_mean_per_view;
  bool ml_holistic_var_per_view;
  bool ml_holistic_ssd;
  // Threads of a projection pass (1: the caller alone). The index and the
  // table come out the same for every count.
  int projection_workers;

 private:
  // The new structure image becomes the newest of prev/curr/next_disp.
  void rotate_structure(cv::Mat* fresh);
  // Snaps the current particles onto curr_disp into the next buffer from 0;
  // returns how many were kept.
  int snap_particles();
  [[noreturn]] void raise_beyond_capacity(int particle) const;
  // Projects one particle into the view slots `keep` accepts and hands each
  // (column, row, slot) to `sink`.
  template <class Keep, class Sink>
  void project_slots(int particle, Keep&& keep, Sink&& sink);
  // Projects and records particles [first, last): into every view slot, or with
  // `unresampled_only` into the slots the refilling does not read.
  void project_range(int first, int last, bool unresampled_only);
  void project_in_shares(int workers, int first, int last, bool unresampled_only);
  // A current-frame slot of a resampled camera: the rays that are resampled,
  // counted and refilled.
  bool resampled_slot(int slot) const;
  // Projects and records one particle into the resampled slots alone.
  void record_in_resampled_slots(int particle);
  // copy_neighbouring_particle; with `defer` the copies are recorded only in
  // the resampled slots, the rest being left to project_range.
  bool copy_into_ray(int x, int y, int slot, int copies, int& next, double& weight_sum, bool defer);
  // Copies parent i < `parents` into children[i] places of the next buffer,
  // parent after parent from place 0, up to the capacity; returns how many.
  int spawn_children(const std::vector<int>& children, int parents);

  struct recorded_ray {
    int col, row, particle;
  };
  std::vector<int> projection_key;  // the ray key of a projection pass, kept between passes
  // The active particles were placed (by init's spread or a structure load) and
  // have not been weighed since: their weights are all the same token value.
  bool placed_unweighted;

  // Work buffers of the cycle, kept so that a pass allocates nothing once sized.
  struct cycle_state;
  struct cycle_deleter {
    void operator()(cycle_state* c) const;
  };
  std::unique_ptr<cycle_state, cycle_deleter> cycle;  // built on first use
  cycle_state& cycle_buffers();
  // One weighting attempt; `retry` marks the one after a respread.
  void weight_pass(std::vector<cv::Mat>* images, int stage, bool retry);
  // The resampled view slots (camera x frames_per_cam) and their camera count.
  int resampled_cameras() const;
  range_workers* projection_team;   // owned; made by the first threaded pass
  // Per piece of a threaded projection pass, per view slot and band of rows:
  // the rays recorded; kept between passes.
  std::vector<std::vector<std::vector<recorded_ray>>> share_rays;
  std::vector<int> share_starts;  // per view slot and band: its first entry in the slot
};

}  // namespace zv

#endif
