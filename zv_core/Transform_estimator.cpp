/*
 * Builds a linear system from matching 3-D points and solves it for the 15 free entries of a 4x4
 * projective transform. The overload taking vectors by reference does the work; the pointer and
 * matrix overloads check their own input, copy the points into vectors and call it. Points are
 * validated while the system is filled, and the solver runs only after the last of them has
 * passed.
 */
#include "zv_core/Transform_estimator.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/exception_l.h"

#include <opencv2/core.hpp>

namespace zv {

Transform_estimator::Transform_estimator() {}

Transform_estimator::~Transform_estimator() {}

const matrix<double> Transform_estimator::estimate_transform(
    std::vector<std::vector<double> >& original, std::vector<std::vector<double> >& target) {
  const size_t n = original.size();
  if (n != target.size())
    ZV_RAISE("Transform_estimator::estimate_transform() : mismatch on number of points. "
             "original size="
             << n << " while target size=" << target.size());
  // Each point adds three rows, one per original coordinate. The zero fill matters because a row
  // sets only 7 of its 15 columns.
  cv::Mat a(static_cast<int>(3 * n), 15, CV_64F, cv::Scalar(0));
  cv::Mat b(static_cast<int>(3 * n), 1, CV_64F, cv::Scalar(0));
  for (size_t i = 0; i < n; ++i) {
    const std::vector<double>& o = original[i];
    const std::vector<double>& t = target[i];
    if (o.size() != t.size())
      ZV_RAISE("Transform_estimator::estimate_transform() : mismatch on dimensionality of point "
               << i << ". original dims=" << o.size() << " while target dims=" << t.size());
    if (o.size() < 3)
      ZV_RAISE("Transform_estimator::estimate_transform() : point "
               << i << " has " << o.size() << " coordinates but at least 3 are needed");
    // Rows 3i + k: t in columns 4k..4k+3 (with 1), -t o_k in 12..14, b = o_k.
    for (int k = 0; k < 3; ++k) {
      // Multiplying o_k = (row k of H applied to t) / w by w and moving the unknown terms to one
      // side makes the equation linear. For i = 1, k = 2 this is row 5: t in columns 8 to 10, 1 in
      // column 11, and -t o_z in 12 to 14. The pixel accessor takes the column before the row.
      const int row = static_cast<int>(3 * i) + k;
      for (int c = 0; c < 3; ++c) {
        get_pix<double>(a, 4 * k + c, row, 0) = t[c];
        get_pix<double>(a, 12 + c, row, 0) = -t[c] * o[k];
      }
      get_pix<double>(a, 4 * k + 3, row, 0) = 1;
      get_pix<double>(b, 0, row, 0) = o[k];
    }
  }
  // Each point gives three equations for the 15 unknowns; fewer than three
  // points leave the solver nothing sensible to return. Tested after the
  // points themselves, whose refusals come first.
  if (n < 3)
    ZV_RAISE("Transform_estimator::estimate_transform() : at least 3 points are needed, but "
             << n << " were given");
  // Five points give 15 equations, as many as there are unknowns; with more, SVD gives the
  // least-squares solution. The error minimised is that of the equations multiplied by w, not the
  // distance between points.
  cv::Mat h;
  cv::solve(a, b, h, cv::DECOMP_SVD);
  matrix<double> transform;
  transform.set_size(4, 4);
  // Entry (r, c) is unknown 4r + c, so (1, 2) is unknown 6. The corner would be number 15, past
  // the end of h, so it is set to 1 without a lookup.
  for (unsigned int r = 0; r < 4; ++r)
    for (unsigned int c = 0; c < 4; ++c)
      transform.set(r, c, r == 3 && c == 3 ? 1.0 : get_pix<double>(h, 0, 4 * r + c, 0));
  return transform;
}

const matrix<double> Transform_estimator::estimate_transform(
    std::vector<std::vector<double>*>* original, std::vector<std::vector<double>*>* target) {
  if (original == nullptr || target == nullptr)
    ZV_RAISE("Transform_estimator::estimate_transform() : null point list given");
  // The loop below uses one index for both lists, so their lengths must agree first.
  if (original->size() != target->size())
    ZV_RAISE("Transform_estimator::estimate_transform() : mismatch on number of points. "
             "original size="
             << original->size() << " while target size=" << target->size());
  std::vector<std::vector<double> > o, t;
  for (size_t i = 0; i < original->size(); ++i) {
    if ((*original)[i] == nullptr || (*target)[i] == nullptr)
      ZV_RAISE("Transform_estimator::estimate_transform() : null point " << i << " given");
    o.push_back(*(*original)[i]);
    t.push_back(*(*target)[i]);
  }
  // The points are copied into named vectors because the called overload takes non-const
  // references, which cannot bind to temporaries.
  return estimate_transform(o, t);
}

const matrix<double> Transform_estimator::estimate_transform(matrix<double> original,
                                                             matrix<double> target) {
  if (original.rows() != target.rows())
    ZV_RAISE("Transform_estimator::estimate_transform() : mismatch on number of points. "
             "original size="
             << original.rows() << " while target size=" << target.rows());
  // All rows of a matrix have the same width, so one comparison covers every point. Empty matrices
  // skip it and are refused later for having too few points.
  if (original.rows() > 0 && original.cols() != target.cols())
    ZV_RAISE("Transform_estimator::estimate_transform() : mismatch on dimension of point "
             << 0 << ". original size=" << original.cols()
             << " while target size=" << target.cols());
  std::vector<std::vector<double> > o, t;
  for (unsigned int i = 0; i < original.rows(); ++i) {
    o.push_back(original.get_row(i));
    t.push_back(target.get_row(i));
  }
  return estimate_transform(o, t);
}

}  // namespace zv
