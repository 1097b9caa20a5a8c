/*
 * Feeds images to a scene-flow estimator and shows the resulting flow while the next images are
 * processed. Each update waits for the running averaging pass, advances the estimator and then
 * usually starts a new pass on its own thread. That pass gathers the flow found at camera 0's
 * pixels into a buffer, which a separate display thread reads under the shared mutex. init has to
 * run before update, because it sizes the buffer and sets up the estimator. An exception in a pass
 * reaches the caller at the next join.
 */
#include "zv_sceneflow/Particle_scene_flow_demo.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_glview/visualise.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <iostream>

namespace zv {

Particle_scene_flow_demo::Particle_scene_flow_demo()
    : averaged_ptr(&averaged),
      display_weights_ptr(&display_weights),
      averaged_count(0),
      dimensions(6),
      update_count(0),
      display_thread(nullptr),
      averaging_thread(nullptr),
      upper_bounds(nullptr),
      lower_bounds(nullptr),
      stop_drawing(false),
      frame_ready(false) {}

// The object counts as built once the delegated constructor has returned, so a
// failing init still runs the destructor, which ends any thread.
Particle_scene_flow_demo::Particle_scene_flow_demo(configuration& cfg) : Particle_scene_flow_demo() { init(cfg); }

Particle_scene_flow_demo::~Particle_scene_flow_demo() { release_threads(); }

// Both threads work on members through pointers, so they must end before the object does. An
// averaging error still pending is dropped here, as only join_averaging rethrows it.
void Particle_scene_flow_demo::release_threads() {
  if (display_thread != nullptr) {
    frame_ready = true;
    stop_drawing = true;
    end_visualise();
    while (!display_thread->timed_join(boost::posix_time::seconds(1))) {
      end_visualise();
      std::cout << "Waiting for display thread to join" << std::endl;
    }
    delete display_thread;
    display_thread = nullptr;
  }
  if (averaging_thread != nullptr) {
    while (!averaging_thread->timed_join(boost::posix_time::seconds(1)))
      std::cout << "Waiting for averaging thread to join" << std::endl;
    delete averaging_thread;
    averaging_thread = nullptr;
  }
}

void Particle_scene_flow_demo::init(configuration& cfg) {
  cfg.get_copy("value_hypothesis_dimensions", dimensions);
  std::vector<std::vector<double>*>* camera_params = nullptr;
  cfg.get_copy("bumblebee_params", camera_params);
  if (camera_params == nullptr || camera_params->empty())
    ZV_RAISE("Particle_scene_flow_demo::init() : no cameras (bumblebee_params) in the configuration; the averaged "
             "flow is laid out on camera 0's pixels");
  cameras.clear();
  create_camera_vector(cameras, cfg);
  const Camera& camera = cameras.at(0);
  // Clamped before the conversion, since a negative size would turn into a huge unsigned one. A
  // 640 by 480 camera gives 307200 entries.
  const size_t pixels = static_cast<size_t>(std::max(camera.width, 0)) * static_cast<size_t>(std::max(camera.height, 0));
  {
    boost::lock_guard<boost::mutex> guard(mutex);
    averaged.assign(pixels, std::vector<float>(6, 0.0f));
    display_weights.assign(pixels, 0.0);
    averaged_count = 0;
  }
  cfg.get_copy("object_extractor", object_extractor_type);
  cfg.get_copy("value_particle_upper_bounds", upper_bounds);
  cfg.get_copy("value_particle_lower_bounds", lower_bounds);
  estimator.init(cfg);
}

void Particle_scene_flow_demo::join_averaging() {
  if (averaging_thread != nullptr) {
    averaging_thread->join();
    delete averaging_thread;
    averaging_thread = nullptr;
  }
  if (averaging_error) {
    // The join above makes this read safe without a lock. Clearing the member before the rethrow
    // reports each error once and lets later updates go on.
    std::exception_ptr error = averaging_error;
    averaging_error = nullptr;
    std::rethrow_exception(error);
  }
}

void Particle_scene_flow_demo::update_estimator(std::vector<cv::Mat>* images) { estimator.update(images); }

void Particle_scene_flow_demo::update(std::vector<cv::Mat>* images) {
  // The previous pass reads the filter the update is about to rewrite.
  join_averaging();
  update_estimator(images);
  // With "live_kinect" every second update is averaged: the first finds count 0, raises it to 1
  // and returns, the second finds 1, starts a pass and resets it to 0.
  if (object_extractor_type == "live_kinect" && update_count != 1) {
    ++update_count;
    return;
  }
  call_update_avg_particles();
  update_count = 0;
}

void Particle_scene_flow_demo::call_update_avg_particles() {
  // update has already waited; a direct call waits here.
  join_averaging();
  averaging_thread = new boost::thread([this] {
    try {
      // An exception leaving the thread function would terminate the program, so it is stored for
      // join_averaging.
      average_pass();
    } catch (...) {
      averaging_error = std::current_exception();  // read only after the join
    }
  });
}

void Particle_scene_flow_demo::average_pass() {
  update_avg_particles(&cameras, &estimator, &averaged, &frame_ready, &averaged_count, &mutex);
}

void update_avg_particles(std::vector<Camera>* cameras, Particle_scene_flow_estimator* estimator,
                          std::vector<std::vector<float>>* averaged, std::atomic<bool>* frame_ready, int* count,
                          boost::mutex* mutex) {
  // The particle lock comes before the display mutex, and both are held for the whole pass. Code
  // that needs both must keep this order to avoid a deadlock.
  estimator->pf.lock_particles();
  // The display holds the mutex only while it draws a set.
  while (!mutex->try_lock()) boost::this_thread::sleep(boost::posix_time::seconds(1));
  try {
    int n = 0;
    const Camera& camera = cameras->at(0);
    const int limit = static_cast<int>(averaged->size());
    if (estimator->pf.ray_index != nullptr) {
      // n moves on only when a lookup succeeds, so hits are packed at the front: with hits at the
      // first and third pixel, entries 0 and 1 are filled and the count is 2. Entries beyond the
      // count are not part of the set.
      for (int x = 0; x < camera.width && n < limit; ++x)
        for (int y = 0; y < camera.height && n < limit; ++y)
          if (estimator->flow_lookup_2d(x, y, 0, (*averaged)[static_cast<size_t>(n)])) ++n;
    }
    *count = n;
    *frame_ready = true;
  } catch (...) {
    // No guard objects hold these locks, so they are released by hand before the rethrow;
    // otherwise the display would wait forever.
    estimator->pf.unlock_particles();
    mutex->unlock();
    throw;
  }
  estimator->pf.unlock_particles();
  mutex->unlock();
}

// Starts the display thread if none is running, else just sleeps. The wait is cut to whole
// seconds: 2500 ms gives 2, 999 gives 0.
int Particle_scene_flow_demo::draw(int ms) {
  if (display_thread != nullptr) {
    if (!display_thread->timed_join(boost::posix_time::microseconds(5))) {
      boost::this_thread::sleep(boost::posix_time::seconds(ms / 1000));
      return -1;
    }
    std::cout << "deleting display_thread" << std::endl;
    delete display_thread;
    display_thread = nullptr;
  }
  std::cout << "Creating display thread" << std::endl;
  // The bounds pointers and dimensions are copied at this point, so a later init does not change
  // them for a running display.
  display_thread = new boost::thread(visualise_thread, &averaged_ptr, &display_weights_ptr, lower_bounds, upper_bounds,
                                     &stop_drawing, &mutex, &frame_ready, static_cast<unsigned int>(dimensions),
                                     &averaged_count);
  boost::this_thread::sleep(boost::posix_time::seconds(ms / 1000));
  return -1;
}

bool Particle_scene_flow_demo::flow_lookup_3d(const double& x, const double& y, const double& z,
                                              std::vector<float>& flow) const {
  return estimator.flow_lookup_3d(x, y, z, flow);
}

bool Particle_scene_flow_demo::flow_lookup_2d(const int& x, const int& y, const int& camera,
                                              std::vector<float>& flow) const {
  return estimator.flow_lookup_2d(x, y, camera, flow);
}

}  // namespace zv
