#ifndef ZV_INPUT_IMAGE_PROCESSOR_H
#define ZV_INPUT_IMAGE_PROCESSOR_H

#include "zv_input/image_processing_step.h"

#include <vector>

namespace zv {

class configuration;

// The chain of image-processing steps named, in order, by the list key
// `ip_step`. Every batch a run mode takes from its object extractor passes
// through `process` before it is used.
class image_processor {
 public:
  image_processor();
  explicit image_processor(configuration& cfg);
  virtual ~image_processor();  // deletes the steps, first to last
  image_processor(const image_processor&) = delete;
  image_processor& operator=(const image_processor&) = delete;

  // Appends one step per recognised `ip_step` entry, each built from `cfg`
  // (reading its keys now); unknown names are reported and skipped. The list
  // stays the configuration's.
  void init(configuration& cfg);

  // Runs a heap batch through the steps. With no steps the same batch comes
  // back untouched. Otherwise the chain takes the batch: each batch in hand is
  // released once the next step has made its successor, and the caller owns
  // only the returned batch. When a step fails, the batch in hand is released
  // too and the error leaves as exception_l.
  std::vector<IplImage*>* process(std::vector<IplImage*>& batch);

  std::vector<image_processing_step*> steps;  // owned
};

}  // namespace zv

#endif
