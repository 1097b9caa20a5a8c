#ifndef ZV_SCENEFLOW_SCENE_FLOW_ESTIMATOR_H
#define ZV_SCENEFLOW_SCENE_FLOW_ESTIMATOR_H

// The one interface through which run modes drive a scene-flow method frame by
// frame and read its result back. A flow is six floats: the scene point's x, y, z
// and its motion dx, dy, dz from the previous to the current frame, in the world
// frame of the calibrated cameras.

#include <opencv2/core/mat.hpp>

#include <vector>

namespace zv {

class configuration;

class Scene_flow_estimator {
 public:
  // One pyramid per input image of a frame (camera order), each full resolution
  // first; the outer vector and every non-null entry are heap objects.
  using pyramid_set = std::vector<std::vector<cv::Mat>*>;

  // pyramid_levels 1, pyramid_scale_factor 32.0, no pyramids.
  Scene_flow_estimator();
  // The same presets, then this class's init.
  explicit Scene_flow_estimator(configuration& cfg);
  // Prints its two progress lines around clearing current_pyramid, then
  // previous_pyramid.
  virtual ~Scene_flow_estimator();

  // The pyramids are owned: a copy would free them twice.
  Scene_flow_estimator(const Scene_flow_estimator&) = delete;
  Scene_flow_estimator& operator=(const Scene_flow_estimator&) = delete;

  // Reads sf_pyramid_levels and sf_pyramid_scale_factor (registered defaults 0
  // and 0.5, which replace the constructor's presets).
  virtual void init(configuration& cfg);
  // One call per frame with one image per camera, in camera order. The base
  // ignores it.
  virtual void update(std::vector<cv::Mat>* images);
  // Shows the estimator's state for `milliseconds`; returns the display's
  // status. The base raises exception_l.
  virtual int draw(int milliseconds);
  // The flow at or nearest to the 3-D point (x, y, z) into `flow`; false when
  // there is none. The base raises exception_l rather than answering false.
  virtual bool flow_lookup_3d(const double& x, const double& y, const double& z,
                                    std::vector<float>& flow) const;
  // The flow of the scene point seen at column x, row y of camera `camera`'s
  // current image; as flow_lookup_3d otherwise.
  virtual bool flow_lookup_2d(const int& x, const int& y, const int& camera,
                                    std::vector<float>& flow) const;

  // Frees a pyramid slot: every non-null entry and the outer vector; the slot is
  // left null. A null slot is left alone.
  void clear_pyramid(pyramid_set*& slot);

  int pyramid_levels;           // levels built above each input image
  double pyramid_scale_factor;  // kept for derived estimators; pyramids halve per level
  pyramid_set* previous_pyramid;
  pyramid_set* current_pyramid;
};

// The estimator named by sf_estimator, built from `cfg` and owned by the caller.
// Any other name (the empty default included) is reported on standard error as
// "Unrecognised Scene flow estimator type: <name>" and gives null. An error of
// the estimator's constructor passes through with nothing left allocated.
Scene_flow_estimator* create_sf_estimator(configuration& cfg);

}  // namespace zv

#endif
