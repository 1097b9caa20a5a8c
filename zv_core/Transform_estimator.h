#ifndef ZV_CORE_TRANSFORM_ESTIMATOR_H
#define ZV_CORE_TRANSFORM_ESTIMATOR_H

#include "zv_core/matrix.h"

#include <vector>

namespace zv {

// Least-squares 4x4 projective transform of 3-D space from point
// correspondences. Point i of `original` corresponds to point i of `target`;
// the first three coordinates (x, y, z) of each are used.
//
// The result H (row by row, H[3][3] = 1) maps a target point t to its original
// point o in homogeneous coordinates: o_x = (H[0][0] t_x + H[0][1] t_y +
// H[0][2] t_z + H[0][3]) / w with w = H[3][0] t_x + H[3][1] t_y + H[3][2] t_z + 1,
// and likewise o_y and o_z with rows 1 and 2. The 15 unknowns are solved by SVD
// on the coordinates as given (no centring or scaling).
//
// Refused with exception_l: different point counts, fewer than three points,
// corresponding points of different dimension, points of fewer than 3
// coordinates (and null pointers in the pointer form).
class Transform_estimator {
 public:
  Transform_estimator();
  virtual ~Transform_estimator();

  const matrix<double> estimate_transform(std::vector<std::vector<double> >& original,
                                          std::vector<std::vector<double> >& target);
  const matrix<double> estimate_transform(std::vector<std::vector<double>*>* original,
                                          std::vector<std::vector<double>*>* target);
  // One point per matrix row.
  const matrix<double> estimate_transform(matrix<double> original, matrix<double> target);
};

}  // namespace zv

#endif
