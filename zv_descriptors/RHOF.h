#ifndef ZV_DESCRIPTORS_RHOF_H
#define ZV_DESCRIPTORS_RHOF_H

// Rectangular histograms of optical flow, the twin of RHOG over motion: the
// dense Farneback flow from the previous frame to this one, every pixel's flow
// magnitude in one of 10 direction bins (18 degrees each, opposite directions
// together), one integral image per bin, 11 x 11 cells and blocks of 3 x 3
// cells sliding by one cell, cells and blocks L2-normalised: 90 values per block.
//
// Only init(IplImage*) prepares it: the factory's RHOF (whose init is the base's)
// answers "System not yet initialised!" until its owner calls that with a frame
// of the stream's size. The first frame's flow runs from a black frame. The
// object owns every image it holds; it is not copied, and not for use from two
// threads at once.

#include "zv_descriptors/feature_extractor.h"

#include <vector>

namespace zv {

class RHOF : public feature_extractor {
 public:
  RHOF();
  RHOF(const RHOF&) = delete;
  RHOF& operator=(const RHOF&) = delete;
  ~RHOF() override;

  // Prepares every buffer for frames of this image's size (nothing else of it is
  // used), releasing any earlier ones. Images under one block (33 pixels) in
  // either direction are refused, the object unchanged.
  void init(IplImage* image);
  using feature_extractor::init;
  // Processes one frame (calculateIntegralHOF) and counts it; a refused frame
  // is not counted and leaves the previous frame in place.
  void update(IplImage* image);
  void calculateIntegralHOF(IplImage* image);
  // The L2-normalised 10-bin histogram of one rectangle, clipped to the image,
  // into the first 10 columns of `out` (a float row); a rectangle wholly
  // outside leaves `out` untouched.
  void calculateHOF_rect(CvRect cell, CvMat* out);
  // The values of one block (its cells row by row), L2-normalised.
  void calculateHOF_block(CvRect block, CvMat* out);
  // The current frame's descriptor, descriptor_length values; the caller owns it.
  feature_vector* calculateHOF_window();

  // One descriptor per image, in order, then "RHOG perform finished" on standard
  // output; the caller owns the result, the images stay the caller's.
  std::vector<feature_vector*>* extract_features(std::vector<IplImage*>* images) override;
  // Not grouped: extract_features, after a warning; the count is ignored.
  std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int n) override;
  // True once a frame has been processed.
  bool features_ready() const override;

  // The block of 33 x 33 pixels centred on `centre` in the current frame;
  // `frame` > 0 must be the current frame. Cells wholly outside the image stay 0,
  // cells partly outside cover their inside part. The caller owns the result.
  feature_vector* local_features(const cv::Point& centre, int frame);
  // Prints "HOF " and the largest per-cell sum m, then draws a window descriptor
  // of this object onto `canvas`, scaled so that m is 255 (nothing is drawn when
  // m is 0); the rectangle is not used.
  void display(IplImage* canvas, CvRect unused, std::vector<double>& descriptor);
  // Releases every image; the object then reports that it is not initialised.
  void clear();

  IplImage* previous_image;  // 8-bit grey, the previous frame
  IplImage* y_flow;          // 32-bit float
  IplImage* x_flow;          // 32-bit float
  IplImage* current_image;   // 8-bit grey
  IplImage* flow_image;      // 32-bit float, 2 channels (x, y)
  std::vector<IplImage*> orientation_images;  // 10 x 32-bit float; empty until init
  std::vector<IplImage*> integral_images;     // 10 x 64-bit float; empty means not initialised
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
  std::vector<std::vector<CvPoint>> bin_segments;  // 10 lines, relative to a cell centre
  int descriptor_length;
  int current_frame;  // -1 until the first update

 private:
  void allocate(const CvSize& size);
  std::vector<float> cell_scratch_;
  std::vector<float> block_scratch_;
};

}  // namespace zv

#endif
