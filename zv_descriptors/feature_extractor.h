#ifndef ZV_DESCRIPTORS_FEATURE_EXTRACTOR_H
#define ZV_DESCRIPTORS_FEATURE_EXTRACTOR_H

// The interface every descriptor is computed through, and its factory.
//
// Ownership, for every implementation: the returned vector and every
// feature_vector in it are new objects that belong to the caller. The batch given
// to `extract_features` stays the caller's; the batch given to
// `extract_concatenated_features` is freed (images and vector) by the LBP
// extractor when the extraction succeeds, and left to the caller by the others.

#include "zv_descriptors/feature_vector.h"

#include "zv_core/opencv_compat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

class configuration;

class feature_extractor {
 public:
  feature_extractor();
  explicit feature_extractor(configuration& cfg);  // reads nothing, does not call init
  virtual ~feature_extractor();

  // Reads "feature_path".
  virtual void init(configuration& cfg);
  // One descriptor per image, in batch order.
  virtual std::vector<feature_vector*>* extract_features(std::vector<IplImage*>* images) = 0;
  // One descriptor per group of n consecutive images (n < 1: images_per_sample),
  // the group's descriptors concatenated in image order.
  virtual std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int n) = 0;
  // Visualisation images of the last input for parameter set `index`; the base
  // reports that it has none and returns 0.
  virtual int gen_imgs(std::vector<cv::Mat>& out, int index, bool show);
  // True when descriptors can be had without images (only the feature loader).
  virtual bool features_ready() const = 0;
  // Whether the last extract_concatenated_features call freed the batch it was
  // given (then the caller must not touch it); otherwise the batch is still the
  // caller's to free. The base answers false.
  virtual bool freed_last_batch() const;

  std::string feature_path;
  double average_time;    // running mean of the extraction time, milliseconds
  int64_t extractions;    // extraction calls counted into average_time
  int images_per_sample;  // images of one sample for concatenated extraction
};

// Builds the extractor the configuration asks for: a feature_loader replaying
// the cache file when "feature_path" names a file that opens for reading,
// otherwise the class named by "features". Null, with a message on standard
// error, when nothing can be made. The caller owns the result. Exceptions from
// the extractor's init pass through.
feature_extractor* create_features(configuration& cfg);

// Draws bins first..last of `hist` (each in [0, 1]) as a star of red lines from
// the centre of `rect`, spread evenly round the full circle starting half a step
// below the x axis; a value of 1 at `scale` 1 reaches 0.45 of the smaller side.
// Raises exception_l for a bin range outside the vector (before drawing) and for
// a value outside [0, 1] (the earlier lines stay drawn).
void draw_orientation_hist(cv::Mat& image, const cv::Rect& rect, const feature_vector& hist, int first, int last,
                           double scale);
// The same on an IplImage, drawn into its pixels.
void draw_orientation_hist(IplImage* image, const CvRect& rect, const feature_vector& hist, int first, int last,
                           double scale);

}  // namespace zv

#endif
