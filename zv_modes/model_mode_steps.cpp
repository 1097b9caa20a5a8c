/*
 * Turns one batch from the extractor into a posed sample: cloned images, rectangles and the
 * classifier's pose. The batch itself goes on into the processing chain, while the clones stay
 * with the sample, whose destructor frees them. The feature vectors live only as long as the call.
 */
#include "zv_modes/model_mode_steps.h"

#include "zv_descriptors/feature_vector.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/classifier.h"
#include "zv_modes/recognition_pipeline.h"
#include "zv_modes/system_interface.h"

#include <iostream>

namespace zv {

posed_sample::~posed_sample() {
  for (IplImage*& image : clones) cvReleaseImage(&image);
  for (CvRect* r : rects) delete r;
}

bool next_posed_sample(system_interface& mode, int counter, posed_sample& out) {
  std::vector<IplImage*>* batch = nullptr;
  if (!mode.extractor->obtain_object_image(batch, &out.rects)) {
    release_batch(batch);
    return false;
  }
  std::cout << "image " << counter << " loaded" << std::endl;
  // The processing chain frees the batch it is given: the model needs the
  // images as they came.
  try {
    for (IplImage* image : *batch) out.clones.push_back(cvCloneImage(image));
  } catch (...) {
    release_batch(batch);
    throw;
  }
  std::vector<IplImage*>* processed = mode.processor->process(*batch);
  std::cout << "images processed" << std::endl;
  std::vector<feature_vector*> vectors;
  // A local owner, so that the vectors are deleted on every way out, including an exception from
  // extraction, from at(0) or from classify.
  struct vectors_release {
    std::vector<feature_vector*>& v;
    ~vectors_release() {
      for (feature_vector* f : v) delete f;
    }
  } release{vectors};
  extract_into(mode, processed, -1, vectors);
  std::cout << "features created" << std::endl;
  // Only the first vector gives the pose; a null result is kept as a null pose and prints no
  // values.
  out.pose.reset(mode.learner->classify(vectors.at(0), false));
  for (size_t j = 0; out.pose && j < out.pose->size(); ++j)
    std::cout << "classified value " << j << "=" << (*out.pose)[j] << std::endl;
  return true;
}

}  // namespace zv
