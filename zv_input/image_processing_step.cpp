/*
 * Provides the neutral base step and the ownership helpers that the concrete steps build their
 * batches with.
 */
#include "zv_input/image_processing_step.h"

namespace zv {

image_processing_step::image_processing_step() {}

image_processing_step::image_processing_step(configuration&) {}

image_processing_step::~image_processing_step() {}

void image_processing_step::init(configuration&) {}

std::vector<IplImage*>* image_processing_step::process(std::vector<IplImage*>*) { return nullptr; }

void release_batch(std::vector<IplImage*>* batch) {
  if (!batch) return;
  for (IplImage*& image : *batch) cvReleaseImage(&image);
  delete batch;
}

batch_builder::batch_builder(std::size_t expected_size) : batch_(new std::vector<IplImage*>) {
  batch_->reserve(expected_size);
}

batch_builder::~batch_builder() { release_batch(batch_); }

IplImage* batch_builder::add(IplImage* image) {
  try {
    batch_->push_back(image);
  } catch (...) {
    // The vector did not take the image, so the destructor would not free it.
    cvReleaseImage(&image);
    throw;
  }
  return image;
}

std::vector<IplImage*>* batch_builder::release() {
  std::vector<IplImage*>* batch = batch_;
  // Leaves the destructor nothing to free; `images` must not be called after this.
  batch_ = nullptr;
  return batch;
}

cv::Mat whole_image_mat(const IplImage* image) {
  // cvarrToMat honours a region of interest, so it is cleared in a copy, leaving the caller's
  // header unchanged.
  IplImage header = *image;
  header.roi = nullptr;
  return cv::cvarrToMat(&header);
}

}  // namespace zv
