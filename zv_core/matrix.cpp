#include "zv_core/matrix.h"

#include <opencv2/core.hpp>

namespace zv {
namespace matrix_detail {

void invert_svd(const double* in, int rows, int cols, double* out) {
  const cv::Mat source(rows, cols, CV_64FC1, const_cast<double*>(in));
  cv::Mat inverse;
  cv::invert(source, inverse, cv::DECOMP_SVD);  // the condition value is not needed
  cv::Mat target(cols, rows, CV_64FC1, out);
  inverse.copyTo(target);  // same size and type: copies into `out`
}

}  // namespace matrix_detail
}  // namespace zv
