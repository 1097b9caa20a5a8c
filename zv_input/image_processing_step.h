#ifndef ZV_INPUT_IMAGE_PROCESSING_STEP_H
#define ZV_INPUT_IMAGE_PROCESSING_STEP_H

#include "zv_core/opencv_compat.h"

#include <cstddef>
#include <vector>

namespace zv {

class configuration;

// A heap batch of images (std::vector<IplImage*>*) belongs, with every image in
// it, to whoever holds it.
//
// One step of the image-processing chain. `process` leaves the batch it is
// given as it was (it frees, reorders and resizes nothing) and returns a new
// heap batch of new images, owned by the caller, so that the chain can release
// the given batch whole. A step keeps nothing between calls but its settings.
class image_processing_step {
 public:
  image_processing_step();
  // Does not call init: each concrete step's own constructor does.
  explicit image_processing_step(configuration& cfg);
  virtual ~image_processing_step();

  // Reads the step's settings; the base reads none.
  virtual void init(configuration& cfg);
  // The base yields no batch (null).
  virtual std::vector<IplImage*>* process(std::vector<IplImage*>* batch);
};

// Releases every image of `batch` and then the vector; null is ignored.
void release_batch(std::vector<IplImage*>* batch);

// The batch a step is building. It owns its images from the moment they are
// added, so an error raised while an image is being filled leaks nothing; the
// batch is handed out with `release`.
class batch_builder {
 public:
  explicit batch_builder(std::size_t expected_size = 0);
  ~batch_builder();
  batch_builder(const batch_builder&) = delete;
  batch_builder& operator=(const batch_builder&) = delete;

  // Takes ownership of `image` (also when growing the vector fails) and
  // returns it for filling.
  IplImage* add(IplImage* image);
  // The images added so far, still owned by the builder.
  const std::vector<IplImage*>& images() const { return *batch_; }
  // The finished batch, now owned by the caller.
  std::vector<IplImage*>* release();

 private:
  std::vector<IplImage*>* batch_;
};

// A cv::Mat header over the whole of `image` (its region of interest ignored),
// sharing the pixels.
cv::Mat whole_image_mat(const IplImage* image);

// Builds a batch with `convert(image, out)` called on each image of `batch` in
// order; `convert` adds what the image gives (nothing, one image or several).
template <typename Convert>
std::vector<IplImage*>* each_image(const std::vector<IplImage*>& batch, Convert&& convert) {
  batch_builder out(batch.size());
  for (IplImage* image : batch) convert(image, out);
  return out.release();
}

}  // namespace zv

#endif
