#ifndef ZV_SMOOTHING_KERNEL_FILTER_H
#define ZV_SMOOTHING_KERNEL_FILTER_H

#include "zv_core/configuration.h"
#include "zv_core/tensor.h"
#include "zv_smoothing/filter_interface.h"

#include <cstddef>
#include <vector>

namespace zv {

// The number of kernel dimensions that `n` listed weights of width `w` suggest:
// log10f(n) / log10f(w) + 0.5f truncated, all in float, as the stored kernels
// were sized. A quotient that is not finite (no weights, or width 1) counts as
// 0 dimensions, which init refuses.
int estimate_kernel_dimensions(std::size_t n, int w);

// An explicit kernel from `kernel_width` and `kernel_vals` (flat, last index
// fastest), applied at one position of a tensor of float vectors. Kernel index
// c pairs with coordinate c: the neighbour of index (i, j) at (x, y) is
// (x + i - w/2, y + j - w/2). Element e of a result is the float sum, i outer,
// j inner (k innermost in 3-D), of float(double(v_e) * weight); results that
// are stored elsewhere depend on these bits, so the order is kept.
//
// The one- and two-coordinate forms refuse a window that leaves the tensor (the
// tensor's index error); the three-coordinate form repeats the border elements.
// Every neighbour must have the length of the first, else the vector sum's
// length error. A call allocates only the vector it returns.
class Kernel_filter : public Filter_interface {
 public:
  Kernel_filter();
  explicit Kernel_filter(configuration& cfg);
  virtual ~Kernel_filter();

  // Builds the kernel from nothing: reads the width (odd) and the weight list;
  // their count must be a power w^d of the width. On a refusal the filter is
  // left without a kernel (width() keeps the width read).
  virtual void init(configuration& cfg);
  // Always refused: the filter works on tensors only.
  virtual void filter(cv::Mat& img);
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x) const;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y) const;
  virtual const std::vector<float> filter(const tensor<std::vector<float> >& t, const int& x, const int& y,
                                          const int& z) const;
  virtual int width();

  // The 2-D kernel applied to a w x w grid of single values, grid[i * w + j]
  // being the value of kernel index (i, j): the bits of filter(t, w/2, w/2) on a
  // w x w tensor of one-float vectors, without a tensor or any allocation (the
  // per-sample form of the gradient fitness functions). A kernel that is not
  // 2-D raises the 2d message.
  float filter_grid_2d(const float* grid) const;

  // The weights as built by init (no dimensions before).
  const tensor<double>& weights() const { return kernel; }
  // One entry per kernel dimension, each the width (empty before init).
  const std::vector<int>& sizes() const { return kernel_sizes; }

 private:
  int kernel_width;
  tensor<double> kernel;
  std::vector<int> kernel_sizes;
};

}  // namespace zv

#endif
