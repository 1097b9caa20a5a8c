#ifndef ZV_CORE_IMAGE_UTILS_H
#define ZV_CORE_IMAGE_UTILS_H

// Free functions on OpenCV images: region copy with clipping, recentring,
// cutting an object out of an appearance/depth pair by its depth, depth-map
// merging, binarising, region median and centroid, a smoothed image stack,
// titles, a viewing window, and mosaics of several images.
//
// Conventions:
// - An `IplImage*&` parameter may be replaced: the old image is released and
//   the caller's pointer receives the new one, which the caller owns.
// - The depth-based functions read channel 0 of each pixel as an unsigned byte
//   (of a signed 8-bit image too), with positions counted from the start of the
//   whole buffer (not from the ROI), and refuse images that are not 8-bit with
//   exception_l.
// - Some functions set an ROI on an image they are given and leave it set; each
//   says so.

#include "zv_core/matrix.h"
#include "zv_core/opencv_compat.h"

#include <string>
#include <vector>

namespace zv {

// Shows the image in a window "Image check" and waits for a key press.
void check_image(cv::Mat& image);
void check_image(IplImage* image);

// Replaces image by a zero-padded copy (same depth and channels, no ROI) whose
// centre is the old image's point (x, y).
void recenter_image(int x, int y, IplImage*& image);

// Where a's first byte is above 240 (no depth), takes b's when that is 240 or
// less, else 255. Images of different size, depth or channel count are reported
// on standard error and left unchanged.
void combine_depth_maps(IplImage* a, IplImage* b);

// In place, every byte >= threshold becomes 255 and every other 0. An image
// that is not 8-bit unsigned is reported on standard error and left unchanged.
void binary_image_convert(IplImage*& image, int threshold);

// Centroid (x, y) of the non-zero pixels inside the ROI (the ROI's centre when
// there are none). Without an ROI the whole image becomes the ROI, left set.
// With a kernel the pixels are taken from the binarised image after a
// morphological closing with `iterations`.
void find_object_center(int& x, int& y, IplImage* image, IplConvKernel* kernel,
                        int iterations);

// Keeps the depth band (lower, upper] (lower raised to 0): other depth pixels
// become 0, and so does every channel of the appearance pixels there (after a
// closing of the binarised band with the kernel, when one is given). The depth
// image must have one channel (else reported on standard error, nothing
// changes); the appearance image must be at least as large as the depth image.
void threshold_image_pair(int upper, int lower, IplImage*& appearance, IplImage*& depth,
                          IplConvKernel* kernel, int iterations);

// Median (element n/2 of the n sorted values) of the first bytes in the ROI,
// leaving out 0 and 255 with ignore_extremes; 0 for fewer than 3 values.
// Without an ROI the whole image becomes the ROI, left set.
int image_median(IplImage* image, bool ignore_extremes);

// Cuts the object out of an appearance/depth pair by the depth band
// (1 +- band) x depth_value (the median depth of the depth ROI when
// depth_value < 1), recentres both images on the object and leaves on both an
// ROI of the object's size around the centre. A depth image without ROI is
// taken whole.
void segment_and_recentre(IplImage*& appearance, IplImage*& depth, double band,
                          double scale_x, double scale_y, IplConvKernel* kernel,
                          int iterations, int depth_value);

// Clears target, clips the two rectangles against both images (changing them
// in place) and copies the source region into the target region; both ROIs
// stay set. A source rectangle starting beyond the source image throws
// std::logic_error; OpenCV refuses impossible ROIs and regions of unequal size.
void image_region_copy(IplImage* source, IplImage* target, CvRect& source_rect,
                       CvRect& target_rect);

// Writes text centred at the top of the image (baseline at text height + 10),
// thickness 1; warns on standard error when it is larger than the image.
void image_title(cv::Mat& image, const std::string& text, int font, double scale,
                 cv::Scalar colour);

// A new integral image owned by the caller: one row per image column, one
// column per image row, element [x][y] the sum of the bytes of all pixels
// (x', y') with x' <= x and y' <= y. A multi-channel image is reported on
// standard error and gives null.
matrix<double>* create_integral_image(IplImage* image);

// Sum of the pixels with left < x <= right and top < y <= bottom (a sum that
// includes column or row 0 needs index -1, which the matrix refuses).
double region_contents(matrix<double>* integral, int top, int left, int bottom, int right);

// The box (size, x, y) whose inside, of size x (size * aspect), is densest in
// non-zero pixels against the ring around it, over every position and the box
// sizes start_size, start_size * step, ... that fit the single-channel image.
// The box found covers columns x + 1 .. x + size; size, x and y are 0 when no
// box fits. start_size < 1 or step <= 1 with a box that fits raise exception_l.
void centre_surround_check(IplImage*& image, double aspect, int& size, int& x, int& y,
                           int start_size, double step);

// Appends to `pyramid` (expected empty) levels + 1 levels of new images, one
// per input image: level 0 clones, level i the inputs smoothed with a Gaussian
// of sigma sqrt(scale^(i-1)) at full size. The caller owns the level vectors
// and their images.
void create_image_pyramid(std::vector<IplImage*>* images,
                          std::vector<std::vector<IplImage*>*>* pyramid,
                          const unsigned int& levels, const double& scale);

// Mosaics. Each result is a new CV_8UC3 image on a black canvas; the inputs must
// be CV_8UC3 (or empty) and are not changed. `centre` centres each image in the
// space its row or column offers; `to_4_3` letterboxes the finished mosaic to
// the smallest 4:3 canvas that holds it.

// Letterboxes image to its 4:3 canvas and resizes it to width x height
// (bilinear), in place.
void convert_res(cv::Mat& image, int width, int height);

const cv::Mat join_images_side_by_side(const cv::Mat& a, const cv::Mat& b, bool centre,
                                       bool to_4_3);
const cv::Mat join_images_on_top(const cv::Mat& a, const cv::Mat& b, bool centre,
                                 bool to_4_3);
// Side by side when its 4:3 canvas is strictly smaller, else on top.
const cv::Mat join_images(const cv::Mat& a, const cv::Mat& b, bool centre, bool to_4_3);
// Joins pairs with join_images pass after pass (to_4_3 only in the last pass);
// a single image is returned as it is, sharing its pixels.
const cv::Mat join_images_unordered(const std::vector<cv::Mat>& images, bool centre,
                                    bool to_4_3);
// A grid in reading order whose shape is closest to 4:3 (1 to n - 1 columns);
// fewer than two images give an empty image. Throws exception_l when the rows
// do not line up with the widest image of every column, and when no grid has a
// usable shape (all images empty, or every ratio 100000 or more from 4:3).
const cv::Mat join_images_ordered(const std::vector<cv::Mat>& images, bool centre,
                                  bool to_4_3);

}  // namespace zv

#endif
