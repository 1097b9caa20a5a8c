#ifndef ZV_CORE_OPENCV_COMPAT_H
#define ZV_CORE_OPENCV_COMPAT_H

// Everything that changed between the OpenCV 2.4 interfaces this system keeps
// (IplImage batches, CvRect, IplConvKernel) and the OpenCV 4.6 it is built on,
// gathered here so that no other file works around it.
//
// - The C structures and the cvCreateImage family still exist but live in the
//   *_c.h headers, which opencv.hpp no longer includes.
// - cv::Mat(IplImage*) is gone: cv::cvarrToMat shares the data (keeping ROI and
//   row step); to_ipl_copy makes a C-owned copy of a cv::Mat.
// - cvLoadImage/cvSaveImage, cvLoad/cvHaarDetectObjects and the C capture calls
//   are gone or return nothing: use cv::imread (load_image_like_2_4), cv::imwrite,
//   cv::CascadeClassifier and cv::VideoCapture.
// - CV_RGB yields a cv::Scalar; C calls need cvScalar(CV_RGB(...)).
// - Pyramids only match the old border results with a replicate border.

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <string>

namespace zv {
namespace cv_compat {

// A cv::Mat header over an IplImage's data (no copy; honours ROI and row step).
inline cv::Mat as_mat(const IplImage* image) { return cv::cvarrToMat(image); }

// A new IplImage owned by the caller (release with cvReleaseImage) holding a copy
// of `mat`.
inline IplImage* to_ipl_copy(const cv::Mat& mat) {
  IplImage header = cvIplImage(mat);
  return cvCloneImage(&header);
}

// The border the 2.4 pyramid calls used.
constexpr int pyramid_border = cv::BORDER_REPLICATE;

}  // namespace cv_compat
}  // namespace zv

#endif
