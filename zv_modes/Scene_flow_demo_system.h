#ifndef ZV_MODES_SCENE_FLOW_DEMO_SYSTEM_H
#define ZV_MODES_SCENE_FLOW_DEMO_SYSTEM_H

// The run mode "scene_flow_demo": feeds synchronised multi-camera frames to a
// scene-flow estimator and, with a ground-truth file (sf_gt_loc), scores every
// frame from the second on against it, writes colour-mapped error images per
// scored frame and a report ("results.txt") after the last one. The
// evaluation and training modes derive from it for its members, its init and
// its frame assembly.
//
// Ground truth: six tensors of matrix<double> indexed (scored frame, camera);
// each matrix is indexed [x][y] over camera 0's image. Only camera 0 is scored.

#include "zv_core/Camera.h"
#include "zv_core/matrix.h"
#include "zv_core/tensor.h"
#include "zv_modes/system_interface.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace zv {

class Filter_interface;
class Scene_flow_estimator;

class Scene_flow_demo_system : public system_interface {
 public:
  // Presets only: no component, image-plane units, ground truth on, no forward
  // flags; init replaces every flag from the configuration.
  Scene_flow_demo_system();
  // The presets, then init. When init raises, what it built is freed and the
  // error passes on.
  explicit Scene_flow_demo_system(configuration& cfg);
  ~Scene_flow_demo_system() override;

  // Builds the extractor, image processor, estimator and cameras, checks
  // num_viewpoints and, with ground truth, loads it and prepares the results
  // folder (exception_l for each refused setting).
  void init(configuration& cfg) override;
  // Reads the six ground-truth tensors. Refused (exception_l naming the file,
  // the tensor and its sizes): a tensor that is not two-dimensional, or a
  // matrix smaller than camera 0's width x height when cameras are set.
  void load_gt(std::string& path);
  // The frame loop; with ground truth the scoring of every frame from the second
  // (third with a forward flag) and the report. Fewer than two frames raise.
  void run() override;

  // Scores the latest frame in the configured units and counts it.
  void calculate_performance();
  void image_plane_performance();
  void real_performance();
  // Shifts `values` by -min in place, maps [min, max] onto 0..255 (all 0 when
  // max <= min), applies the rainbow colour map and writes it to `path`. A file
  // that cannot be written is reported with its path on standard error.
  void write_error_image(std::string& path, cv::Mat& values, double min, double max);

  // The report of the scored frames, as printed and written to results.txt.
  std::string compose_report(int frames) const;

  // The presets are the members' initialisers, so that the configuring
  // constructor need not delegate (a delegated-to constructor would make a
  // failing init run this class's destructor).
  std::vector<tensor<matrix<double>>> ground_truth = std::vector<tensor<matrix<double>>>(6);  // file order

  // Per-measure sums over the scored frames.
  double rms_vx_sum = 0, rms_vy_sum = 0, coverage_sum = 0, rms_vz_metric_sum = 0, rms_vz_pixels_sum = 0,
         nrms_vz_sum = 0, rms_z_metric_sum = 0, rms_z_pixels_sum = 0, nrms_z_sum = 0, rms_of_sum = 0,
         nrms_of_sum = 0, aae_of_sum = 0, aae_sf_sum = 0, rms_sf_sum = 0;

  int frames_scored = 0;
  int invalid_pixels = 0;
  int images_read = 0;
  double frame_interval = 0.0;
  double total_iteration_time = 0.0;  // ms, over the timed iterations
  Scene_flow_estimator* estimator = nullptr;  // owned, may be null
  std::vector<Camera> cameras;
  std::string results_location;
  bool image_plane = true;
  std::vector<double>* particle_upper_bounds = nullptr;  // the configuration's; not owned
  std::vector<double>* particle_lower_bounds = nullptr;
  bool gt_compare = true;
  bool forward_and_back = false;
  bool forward_est = false;
  Filter_interface* flow_filter = nullptr;  // owned, may be null
  // The error images of each scored frame are written; off only where the
  // scoring itself is measured.
  bool write_images = true;

 private:
  // One colour-mapped image of camera 0's size. The pixel loop writes one
  // channel; the images are three-channel with the preset (99999999, 0, 0)
  // where nothing was written only when they are written out, which keeps the
  // loop's memory traffic to a third.
  struct error_image {
    const char* name;
    cv::Mat values;          // CV_64F, [x][y]; meaningful where `written`
    const cv::Mat* written;  // CV_8U mask: ground_written or estimate_written
  };
  // Sizes the images of one kind (the buffers are kept from frame to frame)
  // and clears both masks.
  void prepare_images(std::vector<error_image>& images, const char* const* names, const bool* ground, int count,
                      int width, int height);
  void write_named(std::vector<error_image>& images, int index, double min, double max);
  void release_members();

  std::vector<error_image> plane_images;   // the 14 image-plane images
  std::vector<error_image> metric_images;  // the 13 metric images
  cv::Mat ground_written;    // pixels whose ground truth is valid, [x][y]
  cv::Mat estimate_written;  // pixels also scored against an estimate
  cv::Mat expanded;          // the three-channel image being written
  std::vector<float> estimate = std::vector<float>(6);  // one look-up's six values
};

}  // namespace zv

#endif
