#ifndef ZV_SCENEFLOW_SF_FROM_OF_PRECOMPUTED_H
#define ZV_SCENEFLOW_SF_FROM_OF_PRECOMPUTED_H

// Sf_from_of whose optical flow is read, one Middlebury .flo file per frame
// pair, from the files listed by "precomputed_of_paths" (entry k: frame k to
// frame k + 1) instead of being computed. Structure loading, lifting and the
// look-up are the base estimator's.
//
// Every error of the update and of the reader is an exception_l: the reader's
// own errors arrive one level deep, two through the update; other standard
// exceptions (the short structure list's std::logic_error) are wrapped at level 0.

#include "zv_sceneflow/sf_from_of.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace zv {

class Sf_from_of_precomputed : public Sf_from_of {
 public:
  Sf_from_of_precomputed();
  // The base's default construction, then this init (the base's init runs once).
  explicit Sf_from_of_precomputed(configuration& cfg);
  ~Sf_from_of_precomputed() override;

  // Sf_from_of::init, then precomputed_of_paths, which must be set.
  void init(configuration& cfg) override;
  void update(std::vector<cv::Mat>* images) override;
  int draw(int milliseconds) override;
  bool flow_lookup_3d(const double& x, const double& y, const double& z,
                            std::vector<float>& flow) const override;
  bool flow_lookup_2d(const int& x, const int& y, const int& camera,
                            std::vector<float>& flow) const override;

  // File `frame_index` of the list into `flow` as CV_64FC2, rows = the file's
  // height, channel 0 u and channel 1 v in pixels. The header and the file's
  // length are checked before anything is allocated; a file whose size is not
  // camera 0's resolution is refused. A refused file leaves `flow` unchanged.
  void load_precomputed_flows(cv::Mat& flow);

  std::vector<std::string>* flow_paths;  // the configuration's own list

 protected:
  void pair_flow(const cv::Mat& previous_grey, const cv::Mat& current_grey, cv::Mat& flow) override;

 private:
  std::vector<float> row_buffer;  // one file row, reused from file to file
};

}  // namespace zv

#endif
