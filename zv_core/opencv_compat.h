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
#include <opencv2/imgcodecs.hpp>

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

// cv::imread as the 2.4 loader read: the 2.4 loader never applied a file's EXIF
// orientation, cv::imread does unless told not to. `flags` as for cv::imread
// (not IMREAD_UNCHANGED, which takes no further flags).
inline cv::Mat load_image_like_2_4(const std::string& path, int flags) {
  return cv::imread(path, flags | cv::IMREAD_IGNORE_ORIENTATION);
}

// The border the 2.4 pyramid calls used.
constexpr int pyramid_border = cv::BORDER_REPLICATE;

}  // namespace cv_compat
}  // namespace zv

// Renamed constants: the 2.4 C macros survive only in part, so code names the
// 4.6 enums directly, e.g.
//   CV_INTER_LINEAR -> cv::INTER_LINEAR        CV_GAUSSIAN -> cv::GaussianBlur
//   CV_MOP_CLOSE    -> cv::MORPH_CLOSE          CV_BGR2GRAY -> cv::COLOR_BGR2GRAY
//   CV_LOAD_IMAGE_* -> cv::IMREAD_*             CV_CAP_PROP_* -> cv::CAP_PROP_*
//   CV_FONT_HERSHEY_* -> cv::FONT_HERSHEY_*     CV_AA -> cv::LINE_AA
//   CV_FOURCC(...)  -> cv::VideoWriter::fourcc(...)
// The IPL_DEPTH_* values and the IplImage/CvRect layouts are unchanged.

namespace zv {
namespace cv_compat {

// IplConvKernel has no C++ counterpart: its shape as a CV_8U structuring
// element (non-zero where the kernel value is non-zero) and its anchor.
inline cv::Mat kernel_as_mat(const IplConvKernel& kernel, cv::Point& anchor) {
  cv::Mat element(kernel.nRows, kernel.nCols, CV_8U);
  for (int i = 0; i < kernel.nRows * kernel.nCols; ++i)
    element.data[i] = kernel.values[i] != 0 ? 1 : 0;
  anchor = cv::Point(kernel.anchorX, kernel.anchorY);
  return element;
}

// cvarrToMat honours the ROI, but the byte-addressed image functions count
// positions from the start of the whole buffer: a header over all of it.
inline cv::Mat as_whole_mat(const IplImage* image) {
  IplImage whole = *image;
  whole.roi = nullptr;
  return cv::cvarrToMat(&whole);  // refers to imageData only, not to `whole`
}

// cvMorphologyEx / cvErode / cvDilate: the C calls took an IplConvKernel and
// used a replicate border, which cv::morphologyEx does not by default.
inline void morphology_like_2_4(const cv::Mat& src, cv::Mat& dst, int op,
                                const IplConvKernel& kernel, int iterations) {
  cv::Point anchor;
  const cv::Mat element = kernel_as_mat(kernel, anchor);
  cv::morphologyEx(src, dst, op, element, anchor, iterations, cv::BORDER_REPLICATE);
}

// cvSobel used a replicate border; cv::Sobel defaults to a reflected one.
// (cvCalcOpticalFlowFarneback is gone too: cv::calcOpticalFlowFarneback takes
// the same parameters, its level count including the full-size image as before.)
inline void sobel_like_2_4(const cv::Mat& src, cv::Mat& dst, int ddepth, int dx, int dy, int aperture) {
  cv::Sobel(src, dst, ddepth, dx, dy, aperture, 1, 0, cv::BORDER_REPLICATE);
}

}  // namespace cv_compat
}  // namespace zv

#endif
