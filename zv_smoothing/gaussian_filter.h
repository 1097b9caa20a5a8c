#ifndef ZV_SMOOTHING_GAUSSIAN_FILTER_H
#define ZV_SMOOTHING_GAUSSIAN_FILTER_H

#include "zv_core/configuration.h"
#include "zv_core/tensor.h"
#include "zv_smoothing/filter_interface.h"
#include "zv_smoothing/kernel_filter.h"

#include <string>
#include <vector>

namespace zv {

// A normalised Gaussian of odd width `kernel_width` and standard deviation
// width / 6, held as three kernel filters (1-D, 2-D, 3-D) to which the filter
// forms are forwarded: neighbour order, sums, borders and errors are those of
// Kernel_filter. The kernels reach their filters as six-digit text through
// private configurations, so the weights in use are the six-digit values (they
// add up to 1 only within that rounding); kernels stored by earlier runs depend
// on this, so it is kept.
class Gaussian_filter : public Filter_interface {
 public:
  Gaussian_filter();
  explicit Gaussian_filter(configuration& cfg);
  virtual ~Gaussian_filter();

  // Reads the width and configures the 1-D, 2-D and 3-D filters in that order;
  // a refusal leaves the later ones unconfigured.
  virtual void init(configuration& cfg);
  // Always refused: the filter works on tensors only.
  virtual void filter(cv::Mat& img);
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x) const;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y) const;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                          const int& z) const;
  virtual int width();

  // The kernel filter of each dimension (unconfigured before init).
  const Kernel_filter& kernel_1d() const { return filter_1d; }
  const Kernel_filter& kernel_2d() const { return filter_2d; }
  const Kernel_filter& kernel_3d() const { return filter_3d; }

  // The weight texts handed to the kernel filters for width w (odd, from 3):
  // index 0 the 1-D, 1 the 2-D and 2 the 3-D kernel, flat, joined by "|".
  static std::vector<std::string> kernel_texts(int w);

 private:
  int kernel_width;
  Kernel_filter filter_1d;
  Kernel_filter filter_2d;
  Kernel_filter filter_3d;
};

}  // namespace zv

#endif
