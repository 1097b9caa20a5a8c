#ifndef ZV_SCENEFLOW_PARTICLE_SCENE_FLOW_DEMO_H
#define ZV_SCENEFLOW_PARTICLE_SCENE_FLOW_DEMO_H

// The estimator "particles_demo": a particle scene-flow estimator whose
// particles, after each update, are averaged into one flow per camera-0 pixel in
// a thread of its own, so that a live display (draw) can show the averaged
// field while the next frame is processed. Look-ups are the wrapped
// estimator's.
//
// Threads: at most one averaging pass runs at a time. Every update first waits
// for the previous pass to end, so no pass reads the filter while the next
// update rewrites it; an error of a pass reaches the caller of that next update
// (or of join_averaging). The display thread draws the first averaged_count
// entries of `averaged` under `mutex`.

#include "zv_core/Camera.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"
#include "zv_sceneflow/Scene_flow_estimator.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

namespace zv {

class configuration;

class Particle_scene_flow_demo : public Scene_flow_estimator {
 public:
  Particle_scene_flow_demo();
  // Then init; a refused configuration releases what was built.
  explicit Particle_scene_flow_demo(configuration& cfg);
  // Ends the display, then the averaging pass, each with its waiting lines.
  ~Particle_scene_flow_demo() override;

  // value_hypothesis_dimensions, the cameras (bumblebee_params must be set:
  // exception_l otherwise), the averaged buffer of camera 0's width x height
  // six-float entries, object_extractor, the particle bounds, then the wrapped
  // estimator's init.
  void init(configuration& cfg) override;
  // Waits for the previous pass (rethrowing its error), updates the wrapped
  // estimator and, except on the odd updates with the live depth camera,
  // starts an averaging pass.
  void update(std::vector<cv::Mat>* images) override;
  // Starts the display of the averaged field if it is not running; sleeps
  // ms / 1000 whole seconds; -1.
  int draw(int ms) override;
  bool flow_lookup_3d(const double& x, const double& y, const double& z, std::vector<float>& flow) const override;
  bool flow_lookup_2d(const int& x, const int& y, const int& camera, std::vector<float>& flow) const override;

  // Starts one averaging pass in a new thread, after the previous one ended.
  virtual void call_update_avg_particles();
  // Blocks until the running pass (if any) has ended; rethrows its error once.
  void join_averaging();

  Particle_scene_flow_estimator estimator;
  std::vector<std::vector<float>> averaged;  // packed: 0 .. averaged_count - 1 valid
  std::vector<std::vector<float>>* averaged_ptr;
  std::vector<double> display_weights;
  std::vector<double>* display_weights_ptr;
  int averaged_count;
  int dimensions;
  int update_count;
  std::string object_extractor_type;
  std::vector<Camera> cameras;
  boost::thread* display_thread;    // owned, may be null
  boost::thread* averaging_thread;  // owned, may be null
  std::vector<double>* upper_bounds;  // the configuration's; not owned
  std::vector<double>* lower_bounds;
  std::atomic<bool> stop_drawing;
  std::atomic<bool> frame_ready;
  boost::mutex mutex;

 protected:
  // The wrapped estimator's update (a seam for tests of the averaging rule).
  virtual void update_estimator(std::vector<cv::Mat>* images);
  // The body of one pass, run in the averaging thread.
  virtual void average_pass();

 private:
  void release_threads();
  std::exception_ptr averaging_error;  // written by the pass, read after its join
};

// One averaging pass: takes the filter's particle lock, then `mutex`; packs the
// successful camera-0 look-ups (x outer, y inner) at the front of `averaged`;
// sets *count and *frame_ready; releases both, also when a look-up raises (the
// error then passes on).
void update_avg_particles(std::vector<Camera>* cameras, Particle_scene_flow_estimator* estimator,
                          std::vector<std::vector<float>>* averaged, std::atomic<bool>* frame_ready, int* count,
                          boost::mutex* mutex);

}  // namespace zv

#endif
