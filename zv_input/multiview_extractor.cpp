/*
 * Builds one batch per frame by asking an inner extractor for one view after another, once per
 * camera, and joining the results. The inner extractor keeps its own place in the sample list, so
 * consecutive calls here continue where the last one stopped. init has to succeed before images
 * are requested.
 */
#include "zv_input/multiview_extractor.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <memory>

namespace zv {

multiview_extractor::multiview_extractor() : inner(nullptr) {}

// Once the delegated constructor has finished, the destructor runs even if init raises, so an
// inner extractor already made is freed.
multiview_extractor::multiview_extractor(configuration& cfg) : multiview_extractor() {
  multiview_extractor::init(cfg);
}

multiview_extractor::~multiview_extractor() { delete inner; }

void multiview_extractor::init(configuration& cfg) {
  object_extractor::init(cfg);
  delete inner;
  inner = create_extractor(cfg, true);
  if (inner == nullptr) {
    std::string type;
    cfg.get_copy("object_extractor", type);
    ZV_RAISE("multiview_extractor::init() : no extractor of type \"" << type
                                                                     << "\" to gather views from");
  }
}

bool multiview_extractor::obtain_object_image(std::vector<IplImage*>*& batch,
                                              std::vector<CvRect*>* rects) {
  if (inner == nullptr)
    ZV_RAISE("multiview_extractor::obtain_object_image() : not initialised, no inner extractor");
  batch = new std::vector<IplImage*>();
  try {
    for (int cam = 0; cam < num_cams; ++cam) {
      std::vector<IplImage*>* view = nullptr;
      if (!inner->obtain_object_image(view, rects)) return false;
      // Only the view's vector is freed here; its image pointers pass to the batch.
      std::unique_ptr<std::vector<IplImage*>> owned(view);
      if (owned) batch->insert(batch->end(), owned->begin(), owned->end());
    }
  } catch (...) {
    // An inner extractor that raises (an image that does not load) leaves no
    // half-gathered frame behind.
    for (IplImage*& image : *batch) cvReleaseImage(&image);
    delete batch;
    batch = nullptr;
    throw;
  }
  return true;
}

void multiview_extractor::rewind() {
  object_extractor::rewind();
  if (inner != nullptr) inner->rewind();
}

}  // namespace zv
