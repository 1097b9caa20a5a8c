/*
 * Turns the current sample into one or more crops of its image. obtain_object_image loads the
 * image, builds the sample's box and either cuts that box alone or passes it to enrich_regions,
 * which extends the list of boxes and cuts them through cut_region. Ownership of the loaded images
 * moves along this path, and the error handlers depend on who holds them. The positions
 * current_sample and label_index advance only after the crops exist.
 */
#include "zv_input/region_cropper.h"

#include <iostream>

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/image_utils.h"
#include "zv_input/image_processing_step.h"

namespace zv {
namespace {

// A new image of r's size holding the part of `image` under r, zero where r
// leaves the image; r is clipped to the image in place.
IplImage* cut_region(IplImage* image, CvRect& r) {
  // A scale jitter below -1 shrinks a box to nothing; OpenCV would refuse the
  // image and leak its header.
  if (r.width <= 0 || r.height <= 0)
    ZV_RAISE("region_cropper : a jittered crop of " << r.width << " x " << r.height
                                                    << " pixels has no pixels to cut");
  // Sized before the copy clips r: in a wide enough image, a box at x = -5 with width 20 gives a
  // crop 20 wide, while r comes back 15 wide.
  IplImage* crop = cvCreateImage(cvSize(r.width, r.height), image->depth, image->nChannels);
  CvRect target = cvRect(0, 0, r.width, r.height);
  try {
    image_region_copy(image, crop, r, target);
  } catch (...) {
    cvReleaseImage(&crop);
    throw;
  }
  cvResetImageROI(crop);
  return crop;
}

}  // namespace

bool cropper_has_sample(const char* cropper_name, const std::string& mode,
                        const std::vector<sample>* samples, std::uint32_t current_sample) {
  if (mode == "live") {
    std::cerr << cropper_name << " style object extraction does not work in live mode" << std::endl;
    return false;
  }
  return samples != nullptr && current_sample < samples->size();
}

region_cropper::region_cropper() {}

// During construction this call reaches region_cropper::init even when a derived class overrides
// init.
region_cropper::region_cropper(configuration& cfg) : region_cropper() { init(cfg); }

void region_cropper::init(configuration& cfg) {
  object_extractor::init(cfg);
  cfg.get_copy("closing_kernel", closing_kernel);
  cfg.get_copy("x_search_expansion", x_search_expansion);
  cfg.get_copy("y_search_expansion", y_search_expansion);
  cfg.get_copy("location_noise", location_noise);
  cfg.get_copy("scale_noise", scale_noise);
  cfg.get_copy("class_vector", class_vector);
  cfg.get_copy("output_parameters", output_parameters);
  cfg.get_copy("classes", classes);
}

void region_cropper::update_detector(IplImage*&) {
  std::cerr << "region_cropper::update_detector: function is not implemented for this "
               "extractor type"
            << std::endl;
}

bool region_cropper::obtain_object_image(std::vector<IplImage*>*& batch,
                                         std::vector<CvRect*>* rects) {
  if (!cropper_has_sample("region_cropper", mode, samples, current_sample)) return false;

  std::vector<IplImage*>* loaded = load_sample();
  // Counted now because the list is released before the count is used again.
  const std::size_t loaded_count = loaded->size();
  if (loaded_count != 1)
    std::cerr << "region_cropper is designed to operate on a single image, but " << loaded_count
              << " images were loaded." << std::endl;
  // Raised before the regions and the new batch are allocated, so the loaded list is all there is
  // to release.
  if (loaded_count == 0 || (*loaded)[0] == nullptr) {
    release_batch(loaded);
    ZV_RAISE("region_cropper::obtain_object_image() : no image was loaded for sample "
             << current_sample);
  }

  const sample& s = (*samples)[current_sample];
  // x2 and y2 are exclusive: x1 = 10 and x2 = 50 give width 40, columns 10 to 49.
  std::vector<CvRect*> regions(1, new CvRect(cvRect(s.x1, s.y1, s.x2 - s.x1, s.y2 - s.y1)));
  batch = new std::vector<IplImage*>();

  // No sample carried labels: nothing to read or copy.
  const bool labelled = class_vector != nullptr && !class_vector->empty();
  const bool two_class_labels = output_parameters == 1 && classes == 2;
  if (two_class_labels && !labelled && !warned_no_labels) {
    std::cerr << "region_cropper: two classes are configured but no sample carries labels "
                 "(no class_vector); samples are cut without labels"
              << std::endl;
    warned_no_labels = true;
  }
  try {
    if (two_class_labels && labelled && class_vector->at(label_index) == 0.0) {
      // Negatives of a two-class problem are not jittered.
      IplImage* image = (*loaded)[0];
      const CvRect& box = *regions[0];
      if (box.x == 0 && box.y == 0 && box.width == image->width && box.height == image->height) {
        // A box covering the whole image needs no copy: the image itself moves to the batch, and
        // its slot is nulled so that release_batch does not free it.
        batch->push_back(image);
        (*loaded)[0] = nullptr;
      } else {
        batch->push_back(cut_region(image, *regions[0]));
      }
      release_batch(loaded);
      loaded = nullptr;
    } else {
      // Nulled before the call, otherwise a failed cut would have the images released twice, by
      // enrich_regions and by the handler below.
      std::vector<IplImage*>* handed = loaded;  // enrich_regions releases it
      loaded = nullptr;
      enrich_regions(regions, handed, batch);
    }

    // label_index follows the samples handed out, labelled or not.
    const std::size_t crops = batch->size() / loaded_count;
    const int p = output_parameters;
    if (labelled) {
      if (crops > 1) {
        std::vector<double> labels;
        for (int i = 0; i < p; ++i) labels.push_back(class_vector->at(label_index + i));
        std::vector<double> copies;
        for (std::size_t c = 1; c < crops; ++c)
          copies.insert(copies.end(), labels.begin(), labels.end());
        // With p = 1, labels {1, 0} and 3 crops of the first sample, two copies go in at index 1,
        // giving {1, 1, 1, 0}; label_index then moves to 3, the second sample's label.
        class_vector->insert(class_vector->begin() + label_index + p, copies.begin(), copies.end());
      }
    }
    label_index += p * static_cast<int>(crops);
  } catch (...) {
    // Neither label_index nor current_sample has been advanced here, and the caller's rects are
    // untouched.
    if (loaded != nullptr) release_batch(loaded);
    release_batch(batch);
    batch = nullptr;
    for (CvRect* r : regions) delete r;
    throw;
  }

  if (rects != nullptr)
    rects->insert(rects->end(), regions.begin(), regions.end());
  else
    for (CvRect* r : regions) delete r;
  ++current_sample;
  return true;
}

void region_cropper::enrich_regions(std::vector<CvRect*>& regions, std::vector<IplImage*>* loaded,
                                    std::vector<IplImage*>* batch) {
  // L location entries and S scale entries yield (1 + L)^2 * (1 + S^2) boxes: 2 and 1 give 9 * 2 =
  // 18. An entry of 0 repeats a box, as duplicates are not removed.
  if (location_noise != nullptr) {
    const CvRect box = *regions[0];
    for (double l : *location_noise) {
      CvRect shifted = box;
      shifted.x += static_cast<int>(box.width * l);
      regions.push_back(new CvRect(shifted));
    }
    // Fixed beforehand because the loop appends to the list it walks; testing against the live
    // size would never end.
    const std::size_t count = regions.size();
    for (std::size_t i = 0; i < count; ++i) {
      const CvRect r = *regions[i];
      for (double l : *location_noise) {
        CvRect shifted = r;
        shifted.y += static_cast<int>(r.height * l);
        regions.push_back(new CvRect(shifted));
      }
    }
  }
  if (scale_noise != nullptr) {
    const std::size_t count = regions.size();
    for (std::size_t i = 0; i < count; ++i) {
      const CvRect r = *regions[i];
      for (double sw : *scale_noise) {
        for (double sh : *scale_noise) {
          // Growth is centred: x = 10, width 40 and factor 0.25 grow by 10, giving x = 5 and width
          // 50. A factor of -1 leaves width 0, which cut_region rejects.
          const double grow_x = r.width * sw, grow_y = r.height * sh;
          regions.push_back(new CvRect(
              cvRect(r.x - static_cast<int>(0.5 * grow_x), r.y - static_cast<int>(0.5 * grow_y),
                     r.width + static_cast<int>(grow_x), r.height + static_cast<int>(grow_y))));
        }
      }
    }
  }
  try {
    // Cutting starts once the list is complete, so shifts and growth are computed from unclipped
    // boxes.
    for (CvRect* r : regions) batch->push_back(cut_region((*loaded)[0], *r));
  } catch (...) {
    release_batch(loaded);
    throw;
  }
  release_batch(loaded);
}

void region_cropper::rewind() {
  object_extractor::rewind();
  label_index = 0;
}

}  // namespace zv
