/*
 * Turns each frame into histograms of gradient direction over a grid of cells and overlapping
 * blocks. init with an image fixes the frame size and allocates; update converts a frame to grey,
 * takes its x and y derivatives, sorts them into one plane per direction and integrates the
 * planes. Queries then read the integral images of the latest frame: the rectangle, block and
 * local functions go cell by cell, while the window function computes the full descriptor in one
 * pass. A non-null x_gradient marks the object as initialised, and cells and blocks are both
 * L1-normalised.
 */
#include "zv_descriptors/RHOG.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/Opencv_io.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_descriptors/orientation_bins.h"
#include "zv_descriptors/rect_histograms.h"

#include <iostream>
#include <memory>

namespace zv {

namespace {

constexpr int bins = orientation_bins::gradient_bins;

// Lines at 0, 22.5, 45 ... degrees from the x axis, with the truncations that
// the drawings have always had (bins 2 and 6 lose a pixel of their diagonal).
const rect_histograms::segment_row segment_table[bins] = {
    {false, 0.0},
    {false, 0.41421358763410954},
    {true, 1.000000086246501},
    {true, 2.4142140040691054},
    {true, -11594673.751449639},
    {true, -2.4142128262133844},
    {false, -0.9999997412605416},
    {false, -0.4142133855460065},
};

using rect_histograms::release;

// A float row of at least `values` columns, written from data.fl.
void check_row(const CvMat* out, int values) {
  if (out == nullptr || CV_MAT_TYPE(out->type) != CV_32FC1 || out->rows != 1 || out->cols < values)
    ZV_RAISE("Output must be a single-precision row of at least " << values << " columns");
}

cv::Size size_of(const CvSize& s) { return cv::Size(s.width, s.height); }

}  // namespace

// The two image lists have one null entry per bin from the start, so indexing them is valid before
// init. Their length therefore says nothing about readiness, and the methods test x_gradient
// instead.
RHOG::RHOG()
    : y_gradient(nullptr),
      x_gradient(nullptr),
      grey_image(nullptr),
      orientation_images(bins, nullptr),
      integral_images(bins, nullptr),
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

RHOG::RHOG(configuration& cfg) : RHOG() { init(cfg); }

// Delegating first sets every pointer to null, which the assignment needs because it releases the
// target's images. It also means the destructor runs if the assignment throws, as the object
// counts as constructed by then.
RHOG::RHOG(const RHOG& other) : RHOG() { *this = other; }

RHOG& RHOG::operator=(const RHOG& other) {
  if (this == &other) return *this;
  // Every clone is made before anything of this object is released, so a
  // source without images leaves the target as it was.
  std::vector<IplImage*> clones;
  try {
    // The order of these pushes is the contract with the index arithmetic below: y gradient, x
    // gradient, grey, then the orientation planes, then the integral images.
    clones.push_back(cvCloneImage(other.y_gradient));
    clones.push_back(cvCloneImage(other.x_gradient));
    clones.push_back(cvCloneImage(other.grey_image));
    for (int k = 0; k < bins; ++k) clones.push_back(cvCloneImage(other.orientation_images.at(k)));
    for (int k = 0; k < bins; ++k) clones.push_back(cvCloneImage(other.integral_images.at(k)));
  } catch (...) {
    for (IplImage*& image : clones) release(image);
    throw;
  }
  // Nothing was changed up to this point. From here the raw pointers in clones pass to the
  // members, and the local vector ends without releasing them.
  release_images();
  y_gradient = clones[0];
  x_gradient = clones[1];
  grey_image = clones[2];
  // With 8 bins, entries 3 to 10 are the orientation planes and entries 11 to 18 the integral
  // images, 19 clones in total.
  orientation_images.assign(clones.begin() + 3, clones.begin() + 3 + bins);
  integral_images.assign(clones.begin() + 3 + bins, clones.end());
  current_frame = other.current_frame;
  descriptor_length = other.descriptor_length;
  cell_width = other.cell_width;
  cell_height = other.cell_height;
  block_width = other.block_width;
  block_height = other.block_height;
  block_length = other.block_length;
  cells_x = other.cells_x;
  cells_y = other.cells_y;
  blocks_x = other.blocks_x;
  blocks_y = other.blocks_y;
  bin_segments = other.bin_segments;
  image_size = other.image_size;
  // Working space is matched in size but its contents are not copied.
  cell_scratch_.resize(other.cell_scratch_.size());
  block_scratch_.resize(other.block_scratch_.size());
  return *this;
}

RHOG::~RHOG() { release_images(); }

// Prepares the object for frames of exactly one block, the smallest size that init accepts. Frames
// of another size are refused until init is called with an image of the real size.
void RHOG::init(configuration&) {
  std::cerr << "Warning: RHOG::init() is not implemented, the currently running code is a placeholder"
            << std::endl;
  // The pixels are left unset, since init reads nothing but the size; the deleter releases the
  // image when this function ends, also by exception.
  std::unique_ptr<IplImage, void (*)(IplImage*)> placeholder(
      cvCreateImage(cvSize(rect_histograms::block_pixels, rect_histograms::block_pixels), IPL_DEPTH_8U, 1),
      [](IplImage* image) { cvReleaseImage(&image); });
  init(placeholder.get());
}

void RHOG::init(IplImage* image) {
  if (image == nullptr) ZV_RAISE("Passed image was null");
  const CvSize size = cvGetSize(image);
  try {
    // Smaller images would give no block, or a length covering blocks that the
    // window never computes.
    if (size.width < rect_histograms::block_pixels || size.height < rect_histograms::block_pixels)
      ZV_RAISE("Image of size " << size_of(size) << " is smaller than one block of "
                                << rect_histograms::block_pixels << "x" << rect_histograms::block_pixels
                                << " pixels");
    // Reached after the size check, so an image that is too small leaves the earlier buffers in
    // place. A failure inside allocate, by contrast, leaves the object uninitialised.
    release_images();
    allocate(size);
  }
  ZV_CATCH_ADD_CONTEXT("image size=" << size.width << "," << size.height)
}

void RHOG::allocate(const CvSize& size) {
  try {
    // Sets cells_x, cells_y and block_length, from which the scratch sizes below are computed, so
    // it has to run before them.
    rect_histograms::set_layout(*this, size, bins, segment_table);
    // Signed 16-bit, because derivatives of 8-bit pixels can be negative and exceed a byte: a 3 x
    // 3 Sobel kernel reaches 4 * 255 = 1020 in either direction.
    y_gradient = cvCreateImage(size, IPL_DEPTH_16S, 1);
    x_gradient = cvCreateImage(size, IPL_DEPTH_16S, 1);
    grey_image = cvCreateImage(size, IPL_DEPTH_8U, 1);
    rect_histograms::allocate_bins(size, bins, orientation_images, integral_images);
    cell_scratch_.assign(static_cast<size_t>(cells_x) * cells_y * bins, 0.0f);
    block_scratch_.assign(block_length, 0.0f);
  } catch (...) {
    release_images();  // never half initialised
    throw;
  }
}

void RHOG::update(IplImage* image) {
  // Throws on a refused frame, so the counter below advances only for frames whose integral images
  // are complete; the first one is frame 0.
  calculateIntegralHOG(image);
  ++current_frame;
}

void RHOG::calculateIntegralHOG(IplImage* image) {
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  if (image == nullptr) ZV_RAISE("Passed image was null");
  const CvSize size = cvGetSize(image);
  // Every buffer and the grid layout were sized in init, and the loops below run over image_size,
  // so another size cannot be accepted here.
  if (size.width != image_size.width || size.height != image_size.height)
    ZV_RAISE("Inconsistent sizes. RHOG was initialised with size of " << size_of(image_size)
                                                                       << " but input image had size "
                                                                       << size.width << "," << size.height);
  // The C calls refuse an image of another depth instead of reallocating the
  // grey buffer as the C++ ones would.
  if (image->nChannels == 3)
    cvCvtColor(image, grey_image, cv::COLOR_BGR2GRAY);
  else if (image->nChannels == 1)
    cvCopy(image, grey_image);
  else
    ZV_RAISE("image passed to RHOG::calculateIntegralHOG() contained " << image->nChannels << " channels");

  const cv::Mat grey = cv_compat::as_mat(grey_image);
  // Headers over the buffers from allocate, which already have the size and type asked for below,
  // so the derivatives are written without a new allocation.
  cv::Mat gx = cv_compat::as_mat(x_gradient), gy = cv_compat::as_mat(y_gradient);
  cv_compat::sobel_like_2_4(grey, gx, CV_16S, 1, 0, 3);
  cv_compat::sobel_like_2_4(grey, gy, CV_16S, 0, 1, 3);

  // Each row's two derivatives are distributed over the bin planes through one output pointer per
  // bin. The integral images built next depend on all rows being done.
  rect_histograms::fill_planes<bins>(orientation_images.data(), image_size.height, [&](int y, float** planes) {
    orientation_bins::bin_gradient_row(gx.ptr<short>(y), gy.ptr<short>(y), image_size.width, planes);
  });
  rect_histograms::integrate(orientation_images.data(), integral_images.data(), bins);
}

void RHOG::calculateHOG_rect(CvRect cell, CvMat* out) {
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  check_row(out, bins);
  // One more than the frame in both directions, the size of an integral image, so a cell may end
  // exactly at the frame's right or bottom edge.
  const int W = image_size.width + 1, H = image_size.height + 1;
  // A rectangle with no part inside returns here with `out` unwritten and not normalised; callers
  // that need zeros must clear the row first.
  if (!rect_histograms::clip_to_integral(cell, W, H)) return;
  float* values = out->data.fl;
  try {
    for (int k = 0; k < bins; ++k) {
      IplImage& I = *integral_images[k];
      // Four corners give the sum over the cell, since entry (x, y) covers the pixels left of x
      // and above y. If every pixel held 1, an 11 x 11 cell at (11, 22) would read a = 242, d =
      // 726, b = 484 and c = 363, so 968 - 847 = 121. Each corner is rounded to float before the
      // sum, so summing in double could change the last digits of a descriptor.
      const float a = static_cast<float>(get_pix<double>(I, cell.x, cell.y, 0));
      const float d = static_cast<float>(get_pix<double>(I, cell.x + cell.width, cell.y + cell.height, 0));
      const float b = static_cast<float>(get_pix<double>(I, cell.x + cell.width, cell.y, 0));
      const float c = static_cast<float>(get_pix<double>(I, cell.x, cell.y + cell.height, 0));
      values[k] = (a + d) - (b + c);
    }
  }
  ZV_CATCH_ADD_CONTEXT("Image clamped cell=" << cell)
  orientation_bins::normalise_l1(values, bins);
}

void RHOG::calculateHOG_block(CvRect block, CvMat* out) {
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  // Cells whose whole extent fits in the block, counted before anything is
  // written so that the row is never overrun.
  const int rows = block.height < cell_height ? 0 : (block.height - cell_height) / cell_height + 1;
  const int cols = block.width < cell_width ? 0 : (block.width - cell_width) / cell_width + 1;
  const int count = rows * cols;
  // The block must hold exactly the configured cells, or the values would not line up with
  // block_length. With 11-pixel cells and 3 x 3 cells per block, a block 33 wide and 22 high gives
  // 2 * 3 = 6 cells and is refused.
  if (count != block_width * block_height)
    ZV_RAISE("When analysing block at " << block << " only " << count << " were analysed, but system specified "
                                        << block_width * block_height << " cells of size " << cell_width << ","
                                        << cell_height << ". Image dimensions were " << image_size.width + 1
                                        << "," << image_size.height + 1);
  check_row(out, count * bins);
  int n = 0;
  for (int y = block.y; y <= block.y + block.height - cell_height; y += cell_height)
    for (int x = block.x; x <= block.x + block.width - cell_width; x += cell_width) {
      const CvRect cell = cvRect(x, y, cell_width, cell_height);
      try {
        CvMat columns;
        // A view into `out`, not a copy. n advances even when the cell lies outside the image and
        // writes nothing, so each cell keeps its fixed place in the row: the fifth cell starts at
        // column 4 * 8 = 32.
        cvGetCols(out, &columns, n, n + bins);
        calculateHOG_rect(cell, &columns);
      }
      ZV_CATCH_ADD_CONTEXT("cell=" << cell)
      n += bins;
    }
  // Rescales the cells against each other after each was normalised by itself. The full width of
  // `out` takes part, so spare columns should hold zeros.
  orientation_bins::normalise_l1(out->data.fl, out->cols);
}

feature_vector* RHOG::calculateHOG_window() {
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  // Bundles the layout fields with the bin count and the normaliser; the L1 function passed here
  // must stay the one used by the rectangle and block functions, or the two ways of computing a
  // block would disagree.
  const rect_histograms::grid g = rect_histograms::grid_of(*this, bins, orientation_bins::normalise_l1);
  // The unique_ptr frees the vector if the computation throws; release hands it to the caller.
  std::unique_ptr<feature_vector> descriptor(new feature_vector(descriptor_length));
  rect_histograms::window(integral_images.data(), g, cell_scratch_.data(), block_scratch_.data(),
                          descriptor->values);
  return descriptor.release();
}

std::vector<feature_vector*>* RHOG::extract_features(std::vector<IplImage*>* images) {
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  if (images == nullptr) ZV_RAISE("Passed image vector was null");
  if (images->empty()) ZV_RAISE("Passed image vector was empty");
  // One null slot per image, replaced in order, so a failure midway leaves no slot with an
  // undefined pointer.
  rect_histograms::descriptor_list result(new std::vector<feature_vector*>(images->size(), nullptr));
  try {
    for (size_t i = 0; i < images->size(); ++i) {
      // The integral images are overwritten by each frame, so its descriptor has to be taken
      // before the next update. Unlike flow, a gradient descriptor depends on its own image alone.
      update((*images)[i]);
      (*result)[i] = calculateHOG_window();
    }
  }
  ZV_CATCH_ADD_CONTEXT("")
  return result.release();
}

std::vector<feature_vector*>* RHOG::extract_concatenated_features(std::vector<IplImage*>* images, int) {
  std::cerr << "Warning, RHOG concatenated is not implemented, just calling standard non-concat" << std::endl;
  return extract_features(images);
}

bool RHOG::features_ready() const { return current_frame != -1; }

feature_vector* RHOG::local_features(const cv::Point& centre, int frame) {
  // Only the latest frame's integral images are kept, so a request for an earlier frame cannot be
  // answered from them.
  if (frame > 0 && frame != current_frame)
    ZV_RAISE("Frame mismatch. RHOG system is currently on frame " << current_frame
                                                                  << " but features were requested for frame "
                                                                  << frame);
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  const cv::Rect r = centred_rect(centre, cv::Size(cell_width * block_width, cell_height * block_height));
  const CvRect block = cvRect(r.x, r.y, r.width, r.height);
  std::unique_ptr<feature_vector> result;
  try {
    // Cells outside the image are left unwritten by calculateHOG_rect; zeroing makes them
    // contribute nothing, rather than the values of an earlier query.
    std::fill(block_scratch_.begin(), block_scratch_.end(), 0.0f);
    // Wraps the scratch memory without copying, so the block's values appear in block_scratch_ and
    // are then copied into the result.
    CvMat row = cvMat(1, block_length, CV_32FC1, block_scratch_.data());
    calculateHOG_block(block, &row);
    result.reset(new feature_vector(block_length));
    for (int i = 0; i < block_length; ++i) result->values[i] = block_scratch_[i];
  }
  ZV_CATCH_ADD_CONTEXT("centre=" << centre << " block=" << block << " image size=" << image_size.width + 1
                                 << "," << image_size.height + 1)
  return result.release();
}

void RHOG::display(IplImage* canvas, CvRect, std::vector<double>& descriptor) {
  if (x_gradient == nullptr) ZV_RAISE("System not yet initialised!");
  if (canvas == nullptr) ZV_RAISE("Passed image was null");
  // The grid helpers walk the descriptor by this object's layout, so a vector made with another
  // frame size must be refused.
  if (static_cast<int>(descriptor.size()) != descriptor_length)
    ZV_RAISE("Descriptor of " << descriptor.size() << " values given, but this extractor's descriptors have "
                              << descriptor_length);
  const rect_histograms::grid g = rect_histograms::grid_of(*this, bins, orientation_bins::normalise_l1);
  // The values of each cell are gathered from the descriptor and drawn as they are, without
  // scaling to the largest one.
  rect_histograms::draw_cells(canvas, g, rect_histograms::accumulate_cells(g, descriptor), bin_segments, 100.0);
}

void RHOG::clear() { release_images(); }

// The lists keep their length here, unlike the flow class, which empties them; only the pointers
// are released, so indexing by bin stays valid afterwards.
void RHOG::release_images() {
  release(y_gradient);
  release(x_gradient);
  release(grey_image);
  for (IplImage*& image : orientation_images) release(image);
  for (IplImage*& image : integral_images) release(image);
}

}  // namespace zv
