/*
 * Turns a stream of equally sized frames into histograms of motion direction. init fixes the grid
 * layout and allocates the buffers; each update then computes the flow from the previous grey
 * frame, sorts it into one plane per direction bin and integrates the planes. Rectangle, block,
 * window and local queries read just those integral images, so they describe the last frame
 * processed. A non-empty integral_images list is the sign of an initialised object. The scratch
 * vectors are shared by the window and local queries, which therefore must not overlap.
 */
#include "zv_descriptors/RHOF.h"

#include "zv_core/Opencv_io.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_descriptors/orientation_bins.h"
#include "zv_descriptors/rect_histograms.h"

#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

namespace zv {

namespace {

constexpr int bins = orientation_bins::flow_bins;

// Lines at 90, 108, 126 ... degrees from the x axis, with the drawings'
// truncations.
const rect_histograms::segment_row segment_table[bins] = {
    {true, 11594673.751449639},
    {true, -3.0776842597234437},
    {true, -1.3763820702517087},
    {false, -0.7265425807145311},
    {false, -0.3249197153032629},
    {false, 0.0},
    {false, 0.3249197153032629},
    {false, 0.7265425807145311},
    {true, 1.3763820702517087},
    {true, 3.0776842597234437},
};

using rect_histograms::release;

// The histogram functions write through data.fl as plain consecutive floats, so a wrong type, a
// second row or too few columns must be refused before the first write.
void check_row(const CvMat* out, int values) {
  if (out == nullptr || CV_MAT_TYPE(out->type) != CV_32FC1 || out->rows != 1 || out->cols < values)
    ZV_RAISE("Output must be a single-precision row of at least " << values << " columns");
}

}  // namespace

RHOF::RHOF()
    : previous_image(nullptr),
      y_flow(nullptr),
      x_flow(nullptr),
      current_image(nullptr),
      flow_image(nullptr),
      cell_width(-1),
      cell_height(-1),
      block_width(-1),
      block_height(-1),
      block_length(-1),
      cells_x(-1),
      cells_y(-1),
      blocks_x(-1),
      blocks_y(-1),
      image_size(cvSize(-1, -1)),
      descriptor_length(-1),
      current_frame(-1) {}

RHOF::~RHOF() { clear(); }

void RHOF::init(IplImage* image) {
  if (image == nullptr) ZV_RAISE("Passed image was null");
  const CvSize size = cvGetSize(image);
  // Smaller images would give no block, or a length covering blocks that the
  // window never computes.
  if (size.width < rect_histograms::block_pixels || size.height < rect_histograms::block_pixels)
    ZV_RAISE("Image of size " << cv::Size(size.width, size.height) << " is smaller than one block of "
                              << rect_histograms::block_pixels << "x" << rect_histograms::block_pixels << " pixels");
  // The old buffers go after both checks have passed, which is what leaves the object usable when
  // an image is refused.
  clear();
  try {
    allocate(size);
  } catch (...) {
    clear();  // never half initialised
    throw;
  }
}

void RHOF::allocate(const CvSize& size) {
  // Must come first: the scratch sizes at the end of this function are computed from cells_x,
  // cells_y and block_length, which are still -1 on a new object.
  rect_histograms::set_layout(*this, size, bins, segment_table);
  previous_image = cvCreateImage(size, IPL_DEPTH_8U, 1);
  cvZero(previous_image);  // the first frame's flow runs from a black frame
  current_image = cvCreateImage(size, IPL_DEPTH_8U, 1);
  y_flow = cvCreateImage(size, IPL_DEPTH_32F, 1);
  x_flow = cvCreateImage(size, IPL_DEPTH_32F, 1);
  flow_image = cvCreateImage(size, IPL_DEPTH_32F, 2);
  rect_histograms::allocate_bins(size, bins, orientation_images, integral_images);
  cell_scratch_.assign(static_cast<size_t>(cells_x) * cells_y * bins, 0.0f);
  block_scratch_.assign(block_length, 0.0f);
}

void RHOF::update(IplImage* image) {
  // A refused frame leaves by exception here, before the counter moves. The counter starts at -1,
  // so the first accepted frame is number 0.
  calculateIntegralHOF(image);
  ++current_frame;
}

void RHOF::calculateIntegralHOF(IplImage* image) {
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  if (image == nullptr) ZV_RAISE("Passed image was null");
  const CvSize size = cvGetSize(image);
  if (size.width != image_size.width || size.height != image_size.height)
    ZV_RAISE("Inconsistent sizes. RHOG was initialised with size of "
             << cv::Size(image_size.width, image_size.height) << " but input image had size " << size.width << ","
             << size.height);
  // The C calls refuse an image of another depth instead of reallocating the
  // grey buffer as the C++ ones would.
  if (image->nChannels == 3)
    cvCvtColor(image, current_image, cv::COLOR_BGR2GRAY);
  else if (image->nChannels == 1)
    cvCopy(image, current_image);
  else
    ZV_RAISE("image passed to RHOF::calculateIntegralHOF() contained " << image->nChannels << " channels");

  // The buffer already has the frame size and the two-channel float type that the flow call
  // produces, so OpenCV writes into it and allocates nothing per frame.
  cv::Mat flow = cv_compat::as_mat(flow_image);
  // In order: pyramid scale 0.5, 2 pyramid levels, window size 3, 2 iterations, polynomial
  // neighbourhood 5 and its sigma 1.1. A change to one of them alters the flow and with it the
  // descriptors, so classifiers trained on earlier values would no longer match.
  cv::calcOpticalFlowFarneback(cv_compat::as_mat(previous_image), cv_compat::as_mat(current_image), flow, 0.5, 2, 3,
                               2, 5, 1.1, cv::OPTFLOW_FARNEBACK_GAUSSIAN);
  cv::Mat components[2] = {cv_compat::as_mat(x_flow), cv_compat::as_mat(y_flow)};
  cv::split(flow, components);
  // Has to follow the flow computation: copied earlier, both inputs would be the same frame and
  // the motion would vanish. As the last use of the grey frame, it makes this frame the starting
  // point of the next call.
  cvCopy(current_image, previous_image);

  // The flow is binned row by row, each call receiving the x and y components of row y and one
  // output pointer per bin. All planes must be complete before integrate sums them.
  rect_histograms::fill_planes<bins>(orientation_images.data(), image_size.height, [&](int y, float** planes) {
    orientation_bins::bin_flow_row(components[0].ptr<float>(y), components[1].ptr<float>(y), image_size.width,
                                   planes);
  });
  rect_histograms::integrate(orientation_images.data(), integral_images.data(), bins);
}

// Clipped like the gradient descriptor's cells, so that a block near the border
// never reads outside the integral images.
void RHOF::calculateHOF_rect(CvRect cell, CvMat* out) {
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  check_row(out, bins);
  // Integral images have one column and one row more than the frame, hence the + 1: a 640 x 480
  // frame has 641 x 481 entries, and a cell may end at x = 640.
  if (!rect_histograms::clip_to_integral(cell, image_size.width + 1, image_size.height + 1)) return;
  rect_histograms::cell_sums(integral_images.data(), bins, cell.x, cell.y, cell.width, cell.height, out->data.fl);
  orientation_bins::normalise_l2(out->data.fl, bins);
}

void RHOF::calculateHOF_block(CvRect block, CvMat* out) {
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  // Counts the whole cells that fit: 33 pixels with 11-pixel cells give (33 - 11) / 11 + 1 = 3.
  // The test for a block smaller than a cell is needed because integer division truncates towards
  // zero: a height of 5 would give (5 - 11) / 11 + 1 = 1 instead of 0.
  const int rows = block.height < cell_height ? 0 : (block.height - cell_height) / cell_height + 1;
  const int cols = block.width < cell_width ? 0 : (block.width - cell_width) / cell_width + 1;
  check_row(out, rows * cols * bins);
  int n = 0;
  for (int y = block.y; y <= block.y + block.height - cell_height; y += cell_height)
    for (int x = block.x; x <= block.x + block.width - cell_width; x += cell_width) {
      CvMat columns;
      // cvGetCols makes a header over columns n to n + bins - 1 of the row without copying, so the
      // cell's histogram lands directly in `out`.
      cvGetCols(out, &columns, n, n + bins);
      calculateHOF_rect(cvRect(x, y, cell_width, cell_height), &columns);
      n += bins;
    }
  // Second normalisation, over the already normalised cells. It spans the full width of `out`, so
  // columns that no cell wrote still count towards the norm; the caller should pass an exact-width
  // or zeroed row.
  orientation_bins::normalise_l2(out->data.fl, out->cols);
}

feature_vector* RHOF::calculateHOF_window() {
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  const rect_histograms::grid g = rect_histograms::grid_of(*this, bins, orientation_bins::normalise_l2);
  // Held by a unique_ptr until the return, so the vector is freed if the window computation
  // throws.
  std::unique_ptr<feature_vector> descriptor(new feature_vector(descriptor_length));
  rect_histograms::window(integral_images.data(), g, cell_scratch_.data(), block_scratch_.data(),
                          descriptor->values);
  return descriptor.release();
}

std::vector<feature_vector*>* RHOF::extract_features(std::vector<IplImage*>* images) {
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  if (images == nullptr) ZV_RAISE("Passed image vector was null");
  if (images->empty()) ZV_RAISE("Passed image vector was empty");
  // The slots start as null, so if a frame is refused midway each one holds either a finished
  // descriptor or null.
  rect_histograms::descriptor_list result(new std::vector<feature_vector*>(images->size(), nullptr));
  try {
    for (size_t i = 0; i < images->size(); ++i) {
      // The order of the images matters: descriptor i shows the motion from image i - 1 to image
      // i. Image 0 is compared with the last frame of an earlier call, or with the black frame if
      // there was none since init.
      update((*images)[i]);
      (*result)[i] = calculateHOF_window();
    }
  }
  ZV_CATCH_ADD_CONTEXT("")
  std::cout << "RHOG perform finished" << std::endl;
  return result.release();
}

std::vector<feature_vector*>* RHOF::extract_concatenated_features(std::vector<IplImage*>* images, int) {
  std::cerr << "Warning, RHOG concatenated is not implemented, just calling standard non-concat" << std::endl;
  return extract_features(images);
}

bool RHOF::features_ready() const { return current_frame != -1; }

feature_vector* RHOF::local_features(const cv::Point& centre, int frame) {
  if (frame > 0 && frame != current_frame)
    ZV_RAISE("Frame mismatch. RHOF system is currently on frame " << current_frame
                                                                  << " but features were requested for frame "
                                                                  << frame);
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  const cv::Rect r = centred_rect(centre, cv::Size(cell_width * block_width, cell_height * block_height));
  // Cells wholly outside the image are skipped without a write, so values left by an earlier query
  // would show through if the scratch were not zeroed.
  std::fill(block_scratch_.begin(), block_scratch_.end(), 0.0f);
  // A header over the scratch memory, not a copy: what calculateHOF_block writes is read back from
  // block_scratch_ below.
  CvMat row = cvMat(1, block_length, CV_32FC1, block_scratch_.data());
  calculateHOF_block(cvRect(r.x, r.y, r.width, r.height), &row);
  std::unique_ptr<feature_vector> result(new feature_vector(block_length));
  for (int i = 0; i < block_length; ++i) result->values[i] = block_scratch_[i];
  return result.release();
}

void RHOF::display(IplImage* canvas, CvRect, std::vector<double>& descriptor) {
  if (integral_images.empty()) ZV_RAISE("System not yet initialised!");
  if (canvas == nullptr) ZV_RAISE("Passed image was null");
  if (static_cast<int>(descriptor.size()) != descriptor_length)
    ZV_RAISE("Descriptor of " << descriptor.size() << " values given, but this extractor's descriptors have "
                              << descriptor_length);
  const rect_histograms::grid g = rect_histograms::grid_of(*this, bins, orientation_bins::normalise_l2);
  std::vector<double> cells = rect_histograms::accumulate_cells(g, descriptor);
  double largest = 0;
  for (double v : cells) largest = std::max(largest, v);
  std::cout << "HOF " << largest << std::endl;
  if (largest == 0) {
    // Nothing to scale against: an empty canvas.
    cv_compat::as_mat(canvas).setTo(cv::Scalar::all(0));
    return;
  }
  // Scales relative to the largest cell sum: with a largest of 4, a cell of 1 becomes 1 * 255 / 4
  // = 63.75. The zero case has returned above, so the division is defined.
  for (double& v : cells) v = v * 255 / largest;
  rect_histograms::draw_cells(canvas, g, cells, bin_segments, 40.0);
}

// The lists are emptied too: an empty list is what "not initialised" means here.
void RHOF::clear() {
  release(previous_image);
  release(y_flow);
  release(x_flow);
  release(current_image);
  release(flow_image);
  for (IplImage*& image : orientation_images) release(image);
  for (IplImage*& image : integral_images) release(image);
  orientation_images.clear();
  integral_images.clear();
}

}  // namespace zv
