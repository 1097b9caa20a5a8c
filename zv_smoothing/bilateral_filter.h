#ifndef ZV_SMOOTHING_BILATERAL_FILTER_H
#define ZV_SMOOTHING_BILATERAL_FILTER_H

#include "zv_core/configuration.h"
#include "zv_core/tensor.h"
#include "zv_smoothing/filter_interface.h"

#include <vector>

namespace zv {

// Edge-preserving smoothing at one tensor position: element e of every
// neighbour in the w-wide window is weighted by a spatial Gaussian of its offset
// (variance (w/6)^2) times a value Gaussian of its difference from element e of
// the centre (variance `bilateral_value_variance`); element e of the result is
// the weighted mean, both sums in float in window order (first coordinate
// outermost). Weights are computed per call, in float with expf and sqrtf.
//
// No form clamps: a window that leaves the tensor raises the tensor's index
// error. Every neighbour must be at least as long as the centre and as long as
// the first neighbour. A call allocates only the vector it returns.
class Bilateral_filter : public Filter_interface {
 public:
  Bilateral_filter();
  explicit Bilateral_filter(configuration& cfg);
  virtual ~Bilateral_filter();

  // Reads the width (1 or more) and the value variance (above 0 as a float);
  // each is stored before it is tested.
  virtual void init(configuration& cfg);
  // Always refused: the filter works on tensors only.
  virtual void filter(cv::Mat& img);
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x) const;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y) const;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                          const int& z) const;
  virtual int width();

 private:
  void check_configured() const;

  int kernel_width;
  float spatial_variance;
  float value_variance;
};

}  // namespace zv

#endif
