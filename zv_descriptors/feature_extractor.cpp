/*
 * Gives extractors their common starting state and fallback behaviour, and draws a range of
 * descriptor values as a star of lines. The base init fetches only the cache path, so a derived
 * init that needs it has to call the base version, as feature_loader does. Drawing on an IplImage
 * wraps it in a matrix header and goes through the cv::Mat version, which does all checking and
 * geometry.
 */
#include "zv_descriptors/feature_extractor.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace zv {

feature_extractor::feature_extractor() : average_time(0.0), extractions(0), images_per_sample(1) {}

// A virtual call made here would reach only the base init, so a derived constructor has to call
// init itself.
feature_extractor::feature_extractor(configuration&) : feature_extractor() {}

feature_extractor::~feature_extractor() {}

void feature_extractor::init(configuration& cfg) { cfg.get_copy("feature_path", feature_path); }

bool feature_extractor::freed_last_batch() const { return false; }

int feature_extractor::gen_imgs(std::vector<cv::Mat>&, int, bool) {
  std::cerr << "Called gen_img from feature_extractor which is an interface class" << std::endl;
  return 0;
}

void draw_orientation_hist(cv::Mat& image, const cv::Rect& rect, const feature_vector& hist, int first, int last,
                           double scale) {
  if (first < 0 || last >= hist.get_bins())
    ZV_RAISE("draw_orientation_hist() : features " << first << " to " << last << " are to be used "
                                                   << " but feature vectore goes from 0 to " << hist.get_bins() - 1);
  const cv::Point centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
  // The circle is shared by the selected bins only: 8 bins give steps of 45 degrees, with the
  // first line at 22.5.
  const float step = 6.2831855f / static_cast<float>(last - first + 1);
  const double radius = std::min(0.45 * rect.height, 0.45 * rect.width);
  const cv::Scalar red(0, 0, 255);
  cv::circle(image, centre, 4, red, cv::FILLED, cv::LINE_8);
  for (int i = first; i <= last; ++i) {
    const double v = hist[static_cast<unsigned int>(i)];
    if (v < 0 || v > 1)
      ZV_RAISE("draw_orientation_hist() : feature " << i << " had value of " << v
                                                    << " but bins should be normalised (more than 0, less than 1)");
    // The cap keeps lines inside the rectangle when scale exceeds 1: a value of 0.5 at scale 3
    // would reach 1.5 radii and is cut to one.
    const double length = std::min(radius, radius * scale * v);
    const float angle = (static_cast<float>(i - first) + 0.5f) * step;
    const cv::Point end(centre.x + static_cast<int>(std::cos(angle) * length + 0.5),
                        centre.y + static_cast<int>(std::sin(angle) * length + 0.5));
    cv::line(image, centre, end, red, 3, cv::LINE_8);
  }
}

void draw_orientation_hist(IplImage* image, const CvRect& rect, const feature_vector& hist, int first, int last,
                           double scale) {
  cv::Mat header = cv_compat::as_mat(image);
  draw_orientation_hist(header, cv::Rect(rect.x, rect.y, rect.width, rect.height), hist, first, last, scale);
}

}  // namespace zv
