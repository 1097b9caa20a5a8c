/*
 * Builds batches of matching appearance and depth images from two successive fetches of the
 * embedded cropper. Both fetched batches are held by owning pointers while the images are
 * optionally segmented as pairs and then moved, alternately, into the result. An early return or a
 * throw thus frees whatever has not been handed over.
 */
#include "zv_input/dep_and_app_extractor.h"

#include "zv_core/configuration.h"
#include "zv_core/image_utils.h"
#include "zv_input/image_processing_step.h"

#include <iostream>
#include <memory>

namespace zv {

dep_and_app_extractor::dep_and_app_extractor() {}

// Delegating to the default constructor makes the object count as constructed before init runs, so
// the destructor is run even if init throws.
dep_and_app_extractor::dep_and_app_extractor(configuration& cfg) : dep_and_app_extractor() {
  init(cfg);
}

void dep_and_app_extractor::init(configuration& cfg) {
  object_extractor::init(cfg);
  cfg.get_copy("closing_kernel", closing_kernel);
  cfg.get_copy("x_search_expansion", x_search_expansion);
  cfg.get_copy("y_search_expansion", y_search_expansion);
  cfg.get_copy("class_vector", class_vector);
  cfg.get_copy("output_parameters", output_parameters);
  // The cropper reads the same configuration, and so works from the same sample settings as this
  // extractor.
  cropper.init(cfg);
}

void dep_and_app_extractor::update_detector(IplImage*&) {
  std::cerr << "dep_and_app_extractor::update_detector: function is not implemented for this "
               "extractor type"
            << std::endl;
}

namespace {
struct batch_releaser {
  void operator()(std::vector<IplImage*>* batch) const { release_batch(batch); }
};
using owned_batch = std::unique_ptr<std::vector<IplImage*>, batch_releaser>;
}  // namespace

bool dep_and_app_extractor::obtain_object_image(std::vector<IplImage*>*& batch,
                                                std::vector<CvRect*>* rects) {
  if (!cropper_has_sample("dep_and_app_extractor", mode, samples, current_sample)) return false;

  std::vector<IplImage*>* got = nullptr;
  if (!cropper.obtain_object_image(got, rects)) return false;
  owned_batch appearance(got);
  // Cleared because the first batch now belongs to appearance; the second fetch must not see that
  // pointer.
  got = nullptr;
  if (!cropper.obtain_object_image(got, rects)) return false;
  owned_batch depth(got);

  const std::size_t total = appearance->size() + depth->size();
  // Only the parity of the sum is tested, and the work goes on after the message. With 2
  // appearance and 4 depth images nothing is printed and two pairs result. With 3 and 2 the
  // message appears, and depth->at(2) then throws std::out_of_range.
  if (total % 2 != 0)
    std::cerr << "dep_and_app_extractor is designed to operate on a set of appearance and "
                 "depth images, but "
              << total << " images were loaded." << std::endl;

  batch_builder pairs(2 * appearance->size());
  for (std::size_t i = 0; i < appearance->size(); ++i) {
    // References to the batch slots, not copies: setting them to null below takes the image out of
    // its old batch.
    IplImage*& app = (*appearance)[i];
    IplImage*& dep = depth->at(i);
    if (dep_seg_thresh != 0)
      segment_and_recentre(app, dep, dep_seg_thresh, x_search_expansion, y_search_expansion,
                           closing_kernel, 1, -1);
    // Moved one at a time, so that every image has exactly one owner whatever
    // throws; depth images beyond the appearance images are released with
    // their batch.
    pairs.add(app);
    app = nullptr;
    pairs.add(dep);
    dep = nullptr;
  }
  batch = pairs.release();
  // Reached only with a complete batch. With output_parameters at 3 the index runs 0, 3, 6.
  label_index += output_parameters;
  ++current_sample;
  return true;
}

void dep_and_app_extractor::rewind() {
  object_extractor::rewind();
  label_index = 0;
}

}  // namespace zv
