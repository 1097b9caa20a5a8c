#ifndef ZV_INPUT_REGION_CROPPER_H
#define ZV_INPUT_REGION_CROPPER_H

#include "zv_input/object_extractor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Cuts each configured sample's box out of its image, optionally with shifted
// ("location_noise") and grown ("scale_noise") copies of the box, and keeps the
// configuration's "class_vector" in step: every extra crop gets a copy of the
// sample's labels, inserted right after them.
class region_cropper : public object_extractor {
 public:
  region_cropper();
  explicit region_cropper(configuration& cfg);
  ~region_cropper() override {}

  void init(configuration& cfg) override;

  // The crops of the next sample, in this order: the box; its shifts in x; for
  // each of these its shifts in y; then for each so far its size changes (width
  // factor outer, height factor inner). One rectangle per crop is appended to
  // *rects (owned by the caller), clipped to the image, while the crop keeps the
  // box's size with zeros where it left the image. False when no sample is left
  // and in live mode. A sample of class 0 of two classes is not jittered.
  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>* rects) override;
  // The list from its start again, and its labels with it.
  void rewind() override;
  void update_detector(IplImage*& image) override;

  // Adds the jittered copies of regions[0] to `regions`, appends one crop of
  // (*loaded)[0] per rectangle to *batch, then releases `loaded` with its images.
  void enrich_regions(std::vector<CvRect*>& regions, std::vector<IplImage*>* loaded,
                      std::vector<IplImage*>* batch);

  // The configuration's own lists (null when the key was not given); not owned.
  std::vector<double>* location_noise = nullptr;  // shift fractions of the box size
  std::vector<double>* scale_noise = nullptr;     // growth fractions of the box size
  std::vector<double>* class_vector = nullptr;    // labels, changed in place
  int output_parameters = 1;  // labels per sample
  int label_index = 0;        // index in class_vector of the next sample's first label
  int classes = 0;

 private:
  bool warned_no_labels = false;
};

// Whether a cropper named `cropper_name` has a sample left to hand out: never
// in live mode (reported on standard error), nor without samples or past the
// last one.
bool cropper_has_sample(const char* cropper_name, const std::string& mode,
                        const std::vector<sample>* samples, std::uint32_t current_sample);

}  // namespace zv

#endif
