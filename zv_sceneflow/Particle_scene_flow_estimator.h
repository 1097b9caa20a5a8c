#ifndef ZV_SCENEFLOW_PARTICLE_SCENE_FLOW_ESTIMATOR_H
#define ZV_SCENEFLOW_PARTICLE_SCENE_FLOW_ESTIMATOR_H

// The scene-flow estimator built on the scene-flow particle filter. Per frame it
// feeds the filter the frame's structure (disparity or point files, an OpenNI
// recording, or the live depth image), builds an image pyramid of every camera
// image, hands the filter the current and previous (and, in the forward modes,
// next) images level by level, coarsest first, and writes the filter's result
// files. Flow is looked up by camera pixel or by 3-D point; with
// filter_sf_vals_3d the flow is also smoothed in 3-D into a per-pixel cloud.
//
// Timeline: the first update only loads structure and builds pyramids; every
// later one filters the pair (previous, current). In the forward modes the
// current pyramid lags one update, so filtering starts on the third update.

#include "zv_core/Camera.h"
#include "zv_core/tensor.h"
#include "zv_sceneflow/Particle_filter_hacked.h"
#include "zv_sceneflow/Scene_flow_estimator.h"
#include "zv_smoothing/filter_interface.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace zv {

class ImageReaderONI;
class configuration;

class Particle_scene_flow_estimator : public Scene_flow_estimator {
 public:
  Particle_scene_flow_estimator();
  explicit Particle_scene_flow_estimator(configuration& cfg);
  ~Particle_scene_flow_estimator() override;

  void init(configuration& cfg) override;
  void update(std::vector<cv::Mat>* images) override;
  int draw(int milliseconds) override;
  bool flow_lookup_3d(const double& x, const double& y, const double& z, std::vector<float>& flow) const override;
  bool flow_lookup_2d(const int& x, const int& y, const int& camera, std::vector<float>& flow) const override;

  const std::vector<float>* particle(unsigned int i);
  double weight(unsigned int i) const;
  void create_3d_smoothed_cloud();

  Particle_filter_hacked pf;
  std::vector<Camera> cameras;
  ImageReaderONI* oni_reader;  // owned
  int frame_number;
  int kinect_start_frame;
  std::vector<std::string>* structure_locations;  // the configuration's own list
  bool forward_and_back;
  bool forward_est;
  bool write_traj;
  bool write_flows;
  int frames_per_cam;
  std::string object_extractor_type;
  bool live_structure_loaded;
  Filter_interface* value_filter;                 // owned
  tensor<std::vector<float>>* smoothed_cloud;     // owned

 protected:
  // Opens the structure recording; tests hand a reader over their own frames.
  virtual ImageReaderONI* open_structure_recording(const std::string& path);
};

// 2-D smoothing at camera-0 pixel (x, y): f over a window of look-ups.
void filter(Scene_flow_estimator* estimator, Filter_interface* f, const int& x, const int& y, std::vector<float>& flow);
// 3-D smoothing at a point from the filter's 3-D look-ups.
void filter(Particle_filter_hacked& pf, Filter_interface* f, const float& x, const float& y, const float& z,
            std::vector<float>& flow);
// The 3-D form on a particle estimator's own filter.
void filter(Scene_flow_estimator* estimator, Filter_interface* f, const float& x, const float& y, const float& z,
            std::vector<float>& flow);

}  // namespace zv

#endif
