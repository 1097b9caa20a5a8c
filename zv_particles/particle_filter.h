#ifndef ZV_PARTICLES_PARTICLE_FILTER_H
#define ZV_PARTICLES_PARTICLE_FILTER_H

#include "zv_core/Point_cloud.h"
#include "zv_core/matrix.h"
#include "zv_particles/fitness_function.h"
#include "zv_particles/tracker_interface.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// The generic particle filter: a population of float state vectors inside
// per-dimension bounds, moved by a linear dynamics matrix, weighed by a
// pluggable fitness_function, resampled deterministically in proportion to the
// weights, perturbed with bounded Gaussian noise and summarised by the best of
// them as the prediction.
//
// Particles are double-buffered: `particles`/`weights` are current,
// `next_particles`/`next_weights` the set being built; switch_particles swaps
// the pointers under `particle_mutex`, so a display thread that holds the
// addresses of the pointer members always follows the current set. The scene-
// flow filter derives from this class and drives the members directly: all are
// public and keep this order. Operations other than the interface's are not
// virtual (a derived filter hides them).
//
// Progress lines go to standard output, flushed at once; warnings to standard
// error. Errors are exception_l, but for the bound order of init
// (std::logic_error) and missing bound entries (std::out_of_range).
class particle_filter : public tracker_interface {
 public:
  // Empty buffers, no scorer, no keys read; reseeds the C library generator from
  // the time.
  particle_filter();
  // The same, then init(cfg, track_type).
  particle_filter(configuration& cfg, int track_type);
  // Stops a display thread, frees the four buffers and deletes `fitness`.
  ~particle_filter() override;
  particle_filter(const particle_filter&) = delete;
  particle_filter& operator=(const particle_filter&) = delete;

  // Reads the keys of the track type (0 value_, 1 object_), narrows entries 3-5
  // of the configuration's own bound lists to the middle 30 % of their range
  // (every init from the same configuration narrows them again), sizes both
  // buffers to N particles of D floats, spreads N particles and makes them
  // current, and builds the scorer named by the fitness type.
  void init(configuration& cfg, int track_type) override;
  // Prints a line, forms the prediction and returns the address of `prediction`.
  void* get_current_prediction() override;
  // The interface's update(void*), which does nothing, stays callable beside the
  // filter's own cycle.
  using tracker_interface::update;
  // One cycle: dynamics to the next frame (none when refining), weighting,
  // resampling, noise.
  void update(void* inputs, bool refine);
  void refine(void* inputs) override;  // update(inputs, true)
  // Makes sure a display thread shows the current set (starting one, or a new
  // one when the last window was closed), waits ms milliseconds, returns -1.
  int draw(int ms) override;

  // Moves the active particles to `frame`: the current frame or -1 do nothing,
  // the next frame steps every particle by I + dt A, any other frame raises.
  void run_dynamics(const int& frame);
  // Weighs the active particles; when none lies inside the bounds the whole set
  // is spread again once and weighed again, and raises if still none is inside.
  void weight_particles(void* inputs);
  // Builds the next set from the current one, copies in proportion to the
  // weights, fills the rest with spread particles and switches (N active).
  void resample();
  // Adds zero-mean bounded Gaussian noise, scaled per dimension by
  // `noise_level`, to the active particles.
  void add_noise();
  // Fills slots from .. to-1 of the next buffer uniformly within the bounds,
  // each with weight DBL_MIN (an unproven particle).
  void randomly_spread_particles(const int& from, const int& to);
  // The mean or median of the top 10 % (at least one) particles by weight.
  void update_best_prediction();
  // Particle i of the current set, i below active_particles.
  const std::vector<float>* particle(unsigned int i);
  unsigned int size() const;
  // Empties a particle buffer and a weight vector (null: the current ones).
  void clear(std::vector<std::vector<float>>* particle_set = nullptr, std::vector<double>* weight_set = nullptr);
  // Loads the cloud's positions and the weights into the next buffer and makes
  // them current.
  void assign_particles(const Point_cloud<double>& cloud, const std::vector<double>& w);
  // Takes and releases the particle lock. Taking it raises `locked` first, waits
  // (up to 10 s) for a running display to record the pending frame, then blocks
  // on the mutex.
  void lock_particles();
  void unlock_particles();
  // Makes the next buffers current with n active particles.
  void switch_particles(const int& n);

  fitness_function* fitness;  // owned; null until init builds one (never for the learned types)
  std::string fitness_type;
  int current_frame;          // raised by each dynamics step
  int num_particles;          // N: both buffers hold N particles
  int dimensions;             // D: the length of every particle
  int64_t last_tick;          // tick count of the last dynamics step, update or init
  double measured_dt;         // seconds of the last measured step (frame_interval 0)
  std::vector<double> prediction;
  std::vector<double>* upper_bounds;  // the configuration's own lists: not owned
  std::vector<double>* lower_bounds;
  std::vector<double>* noise_level;
  double frame_interval;  // seconds; 0 means measured
  // Shared with the display thread outside the mutex, hence atomic.
  std::atomic<bool> locked;       // set while the owner holds or acquires the lock; the display's stop flag
  std::atomic<bool> frame_ready;  // a switched-in set the display has not yet written to video
  matrix<double> dynamics;  // D x D
  std::string peak_extractor;  // "mean", "median" or "meanshift"
  boost::thread* display_thread;  // owned, or null; runs visualise_thread of zv_glview
  std::vector<std::vector<float>>* particles;       // current set, owned
  std::vector<double>* weights;                     // its weights, owned
  std::vector<std::vector<float>>* next_particles;  // set being built, owned
  std::vector<double>* next_weights;                // its weights, owned
  int active_particles;  // particles 0 .. active_particles-1 of the current set are in use
  boost::mutex particle_mutex;
};

}  // namespace zv

#endif
