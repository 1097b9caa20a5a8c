#ifndef ZV_SMOOTHING_FILTER_INTERFACE_H
#define ZV_SMOOTHING_FILTER_INTERFACE_H

#include "zv_core/configuration.h"
#include "zv_core/tensor.h"

#include <opencv2/core/mat.hpp>

#include <vector>

namespace zv {

// A smoothing filter evaluated at one position of a tensor of float vectors: the
// one-, two- and three-coordinate forms each return the filtered vector of that
// position and only read the tensor. The image form is part of the interface for
// callers that hold images, but no filter here processes pixels. Filters made by
// create_filter belong to the caller and are deleted through this interface.
class Filter_interface {
 public:
  virtual ~Filter_interface() {}
  virtual void init(configuration& cfg) = 0;
  virtual void filter(cv::Mat& img) = 0;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x) const = 0;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y) const = 0;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                          const int& z) const = 0;
  // The window extent per dimension; callers fill a window tensor of this many
  // elements per dimension and filter at its centre, width() / 2.
  virtual int width() = 0;
};

}  // namespace zv

#endif
