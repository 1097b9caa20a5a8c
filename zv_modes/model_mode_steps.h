#ifndef ZV_MODES_MODEL_MODE_STEPS_H
#define ZV_MODES_MODEL_MODE_STEPS_H

// The per-sample steps that the model builder and the model recognition test
// share: obtain a sample with its rectangle, keep clones of its images, run the
// pipeline on the batch and classify the first feature vector as the pose.

#include "zv_core/opencv_compat.h"

#include <memory>
#include <vector>

namespace zv {

class system_interface;

// One sample: clones of its images (appearance, disparity, ...), its
// rectangles and the classifier's pose estimate. Owns all three.
struct posed_sample {
  posed_sample() = default;
  ~posed_sample();
  posed_sample(const posed_sample&) = delete;
  posed_sample& operator=(const posed_sample&) = delete;

  std::vector<IplImage*> clones;
  std::vector<CvRect*> rects;
  std::unique_ptr<std::vector<double>> pose;

  // Clone 0 and 1 and the first rectangle; the standard range error when the
  // sample lacks any of them.
  const IplImage* appearance() const { return clones.at(0); }
  const IplImage* disparity() const { return clones.at(1); }
  const CvRect& rect() const { return *rects.at(0); }
};

// Obtains the next sample into `out` (false when none is left) and prints the
// progress lines "image <counter> loaded", "images processed", "features
// created" and one "classified value <j>=<value>" per pose value. No feature
// vector raises the standard range error.
bool next_posed_sample(system_interface& mode, int counter, posed_sample& out);

}  // namespace zv

#endif
