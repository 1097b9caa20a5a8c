#ifndef ZV_SCENEFLOW_SF_FROM_OF_H
#define ZV_SCENEFLOW_SF_FROM_OF_H

// Scene flow without particles: dense optical flow of one camera from the
// previous grey frame to the current one, each vector lifted to 3-D with the
// disparity maps of both frames through camera 0's back-projection.
//
// The disparity maps come from one structure file per frame, listed by
// "sf_gt_disp_loc" from the first frame on: disparity images (the stored
// values; a path marked "Basha"/"basha" is divided by 4, by 8 when also marked
// "Venus"/"venus"), ".txt" lists of world points, or an ".oni" recording.
//
// Sizes: camera 0's resolution is the one size of the grey images, the maps and
// `flows`; an image or map of another size is refused before a pixel is read.
//
// Progress lines go to standard output (flushed), the "not implemented" notes
// to standard error.

#include "zv_sceneflow/Scene_flow_estimator.h"

#include "zv_core/Camera.h"
#include "zv_core/tensor.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace zv {

class configuration;
class ImageReaderONI;

class Sf_from_of : public Scene_flow_estimator {
 public:
  Sf_from_of();
  // Then init; a refused configuration releases what init had made.
  explicit Sf_from_of(configuration& cfg);
  ~Sf_from_of() override;

  // Reads sf_pyramid_levels and sf_pyramid_scale_factor (the base), then
  // sf_gt_pos_kinect_start, sf_gt_disp_loc (opening an ".oni" first entry and
  // dropping the start frames), bumblebee_params (one camera per entry; without
  // a camera 0 exception_l) and sf_write_flows.
  void init(configuration& cfg) override;
  // One frame of exactly one image, grey or BGR (replaced in the vector by its
  // grey version). From the second frame on, `flows` holds the lifted flow of
  // the latest frame pair. A refused or failed frame changes no map, pyramid or
  // frame count (the grey replacement aside).
  void update(std::vector<cv::Mat>* images) override;
  // Notes on standard error: -1 and false.
  int draw(int milliseconds) override;
  bool flow_lookup_3d(const double& x, const double& y, const double& z,
                            std::vector<float>& flow) const override;
  // Elements 0..5 of `flow` (grown to six when shorter): end point X, Y, Z and
  // motion dX, dY, dZ of the one vector that ended at pixel (x, y), six zeros
  // when none or several did; true. Before the first flow step, or outside the
  // image or camera 0, the tensor's index error.
  bool flow_lookup_2d(const int& x, const int& y, const int& camera,
                            std::vector<float>& flow) const override;

  // The next frame's map from a path: the current map becomes the previous one.
  // Unreadable, empty or wrongly sized maps raise and change nothing; a point
  // list that does not open raises std::logic_error, a path under four
  // characters std::out_of_range.
  void load_structure(const std::string& path);
  // The recording route: reads the next depth frame; turning it into a map of
  // camera 0's grid is not supported and raises exception_l after the read.
  void load_structure(ImageReaderONI& reader);

  std::vector<Camera> cameras;                        // only camera 0 is used
  std::vector<std::vector<double>*>* camera_params;   // the configuration's own list
  cv::Mat* prev_disp;                                 // owned; null until loaded
  cv::Mat* curr_disp;
  Camera* depth_camera;                               // owned; the recording route's
  ImageReaderONI* oni_reader;                         // owned; null without a recording
  int frame_index;                                    // last finished frame, -1 before
  int kinect_start_frame;
  std::vector<std::string>* gt_disp_locs;             // the configuration's own list
  bool write_flows;
  // (width, height, 1): per end pixel the six values of every vector that ended
  // there, in arrival order. Entries keep their capacity from frame to frame.
  tensor<std::vector<double> > flows;

 protected:
  // The frame step both estimators share. `name` begins every message; each
  // message is raised through `fail`, which each estimator's own source gives.
  typedef void (*failure)(const std::string& details);
  void run_update(std::vector<cv::Mat>* images, const char* name, failure fail);
  // The flow of the frame pair, as CV_32FC2 or CV_64FC2 of camera 0's size:
  // Farneback here; the precomputed estimator reads it from file.
  virtual void pair_flow(const cv::Mat& previous_grey, const cv::Mat& current_grey, cv::Mat& flow);

  // The map at `path`, checked; no member changes.
  cv::Mat* read_structure(const std::string& path) const;
  // The new map becomes the current one, the current one the previous one.
  void adopt_structure(cv::Mat* map);
  // Camera 0 or exception_l through `fail`.
  const Camera& camera_zero(const char* name, failure fail) const;
  void release_owned();

  cv::Mat flow_buffer;  // the pair's flow, kept so that its buffer is reused

 private:
  template <typename T>
  void lift_flow(const cv::Mat& flow, const cv::Mat& previous_map, const cv::Mat& current_map,
                 const Camera& camera, int& invalid_start, int& invalid_end);
};

}  // namespace zv

#endif
