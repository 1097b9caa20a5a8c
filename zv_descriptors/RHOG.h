#ifndef ZV_DESCRIPTORS_RHOG_H
#define ZV_DESCRIPTORS_RHOG_H

// Rectangular histograms of oriented gradients: every pixel's Sobel gradient
// magnitude goes into one of 8 orientation bins (22 degrees each, opposite
// gradients together), one integral image per bin gives each 11 x 11 cell's
// histogram in four lookups per bin, cells are L1-normalised, and blocks of
// 3 x 3 cells sliding by one cell are L1-normalised again. An image's
// descriptor is all its blocks, row by row: 72 values per block.
//
// Images are 8-bit with 1 or 3 channels and of the size given to init; other
// channel counts are refused, other depths fail in OpenCV's conversion. The
// object owns every image it holds. Not for use from two threads at once.

#include "zv_descriptors/feature_extractor.h"

#include <vector>

namespace zv {

class configuration;

class RHOG : public feature_extractor {
 public:
  RHOG();
  // The placeholder init below.
  explicit RHOG(configuration& cfg);
  // Deep copies; the source must be initialised (cloning its null images fails
  // with OpenCV's error, and the target is then unchanged).
  RHOG(const RHOG& other);
  RHOG& operator=(const RHOG& other);
  ~RHOG() override;

  // Reads no key (not even "feature_path"): prepares for 33 x 33 images and
  // says on standard error that it is a placeholder.
  void init(configuration& cfg) override;
  // Prepares every buffer for images of this image's size (nothing else of it
  // is used), releasing any earlier ones. Images under one block (33 pixels) in
  // either direction are refused, the object unchanged.
  void init(IplImage* image);
  // Processes one frame (calculateIntegralHOG) and counts it; a refused frame
  // is not counted.
  void update(IplImage* image);
  void calculateIntegralHOG(IplImage* image);
  // The L1-normalised 8-bin histogram of one rectangle, clipped to the image,
  // into the first 8 columns of `out` (a float row); a rectangle wholly outside
  // leaves `out` untouched.
  void calculateHOG_rect(CvRect cell, CvMat* out);
  // The block_length values of one block (its cells row by row), L1-normalised.
  void calculateHOG_block(CvRect block, CvMat* out);
  // The current frame's descriptor, descriptor_length values; the caller owns it.
  feature_vector* calculateHOG_window();

  // One descriptor per image, in order; the caller owns the result, the images
  // stay the caller's.
  std::vector<feature_vector*>* extract_features(std::vector<IplImage*>* images) override;
  // Not grouped: extract_features, after a warning; the count is ignored.
  std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int n) override;
  // True once a frame has been processed.
  bool features_ready() const override;

  // The block of 33 x 33 pixels centred on `centre` in the current frame;
  // `frame` > 0 must be the current frame. Cells wholly outside the image stay 0,
  // cells partly outside cover their inside part. The caller owns the result.
  feature_vector* local_features(const cv::Point& centre, int frame);
  // Draws a window descriptor of this object (descriptor_length values) onto
  // `canvas` as one glyph of 8 lines per cell; the rectangle is not used.
  void display(IplImage* canvas, CvRect unused, std::vector<double>& descriptor);
  // Releases every image; the object then reports that it is not initialised.
  void clear();

  IplImage* y_gradient;  // 16-bit signed Sobel derivatives of grey_image
  IplImage* x_gradient;  // null until init
  IplImage* grey_image;  // 8-bit, the current frame
  std::vector<IplImage*> orientation_images;  // 8 x 32-bit float: magnitude in its bin, else 0
  std::vector<IplImage*> integral_images;     // 8 x 64-bit float, (width + 1) x (height + 1)
  int cell_width;
  int cell_height;
  int block_width;   // cells
  int block_height;  // cells
  int block_length;  // values per block
  int cells_x;
  int cells_y;
  int blocks_x;
  int blocks_y;
  CvSize image_size;
  std::vector<std::vector<CvPoint>> bin_segments;  // 8 lines, relative to a cell centre
  int descriptor_length;
  int current_frame;  // -1 until the first update

 private:
  void allocate(const CvSize& size);
  void release_images();
  // Working rows of the window descriptor, sized by init.
  std::vector<float> cell_scratch_;
  std::vector<float> block_scratch_;
};

}  // namespace zv

#endif
