/*
 * Finds objects by running a list of Haar cascades over an equalised grey copy of the image. init
 * loads one classifier per configured setting, and detect pairs them again by index through
 * cascade_hits. Hits of all cascades go into one caller-supplied list, where each is either
 * averaged into an overlapping rectangle or appended.
 */
#include "zv_input/haar_detector.h"

#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <opencv2/imgproc.hpp>

#include <iostream>
#include <string>

namespace zv {

void haar_detector::init(configuration& cfg) {
  cascades.clear();
  // Reset before the lookup, so that a repeated init without the setting leaves no cascades and
  // detect then adds nothing.
  settings = nullptr;
  cfg.get_copy("haar_setting", settings);
  if (settings == nullptr) return;
  for (const haar_cascade_setting& s : *settings) {
    cv::CascadeClassifier cascade;
    // A file that exists but holds no cascade (text, nothing, other XML, a
    // folder) makes OpenCV throw from load rather than return false: the caller
    // gets the same error as for a missing file, with OpenCV's reason behind it.
    std::string reason;
    bool loaded = false;
    try {
      loaded = cascade.load(s.cascade_loc);
    } catch (const cv::Exception& e) {
      reason = e.what();
    }
    if (!loaded) {
      if (reason.empty())
        ZV_RAISE("haar_detector::init() : could not load the cascade file \""
                 << s.cascade_loc << "\"");
      ZV_RAISE("haar_detector::init() : could not load the cascade file \""
               << s.cascade_loc << "\": " << reason);
    }
    // Pushed in the order of the settings, since cascade k is later run with setting k.
    cascades.push_back(cascade);
  }
}

void haar_detector::cascade_hits(std::size_t k, const cv::Mat& grey,
                                 std::vector<cv::Rect>& hits) {
  // The base width and height are passed as the minimum object size, so smaller objects are not
  // reported. Both lookups use at(), which throws on an index out of range.
  const haar_cascade_setting& s = settings->at(k);
  cascades.at(k).detectMultiScale(grey, hits, s.scale_rate, s.detections, s.extra_settings,
                                  cv::Size(s.base_width, s.base_height));
}

std::vector<double> haar_detector::detect(IplImage* image, IplImage*,
                                          std::vector<CvRect*>*& rects) {
  if (rects == nullptr) ZV_RAISE("haar_detector::detect() : no rectangle list was given");
  if (image == nullptr) ZV_RAISE("haar_detector::detect() : no image was given");

  const cv::Mat source = cv_compat::as_mat(image);
  cv::Mat grey;
  if (image->nChannels == 3) {
    cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
  } else if (image->nChannels == 1) {
    // A real copy, because the equalisation below works in place and would otherwise change the
    // caller's image.
    source.copyTo(grey);
  } else {
    std::cerr << "Image passed to haar detector was not 3 channel or greyscale: "
              << image->nChannels << std::endl;
    return std::vector<double>();
  }
  cv::equalizeHist(grey, grey);

  std::vector<cv::Rect> hits;
  const std::size_t setting_count = settings == nullptr ? 0 : settings->size();
  for (std::size_t k = 0; k < setting_count; ++k) {
    // Emptied for each cascade, so that an override of cascade_hits that appends does not bring
    // back earlier hits.
    hits.clear();
    cascade_hits(k, grey, hits);
    for (const cv::Rect& found : hits) {
      CvRect hit = cvRect(found.x, found.y, found.width, found.height);
      bool merged = false;
      for (CvRect* listed : *rects) {
        // Example: listed (10, 10, 40, 40) and hit (20, 14, 44, 40) share 30 x 36 = 1080 of the
        // hit's 1760, about 0.61, so they merge into (15, 12, 42, 40).
        if (!check_rect_overlap(&hit, listed, 0.3)) continue;
        listed->x = (listed->x + hit.x) / 2;
        listed->y = (listed->y + hit.y) / 2;
        listed->width = (listed->width + hit.width) / 2;
        listed->height = (listed->height + hit.height) / 2;
        merged = true;
        // One merge per hit. Later hits are compared with the averaged rectangle, so the result
        // depends on the order of settings and hits.
        break;
      }
      // Allocated for the caller's list; following hits, from this cascade or a later one, can
      // merge into it.
      if (!merged) rects->push_back(new CvRect(hit));
    }
  }
  return std::vector<double>();
}

}  // namespace zv
