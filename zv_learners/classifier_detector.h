#ifndef ZV_LEARNERS_CLASSIFIER_DETECTOR_H
#define ZV_LEARNERS_CLASSIFIER_DETECTOR_H

// A sliding-window object detector that scores windows with a two-class
// classifier over LBP label-image histograms instead of a cascade.
//
// The detector borrows entry 0 of the cascade detector's "haar_setting" list:
// its cascade_loc names a second configuration (classifier and LBP features),
// scale_rate is the window growth per window scale, detections the step in
// pixels, base_width / base_height the window of scale 0 and extra_settings the
// channels (1 colour, 2 grey, 4 the second image given to detect).
//
// detect computes one 8-bit label image per LBP scale and channel for the whole
// image (or roi), deals the windows of every window scale out to the workers in
// runs of almost equal length, and lets each worker move its window histograms
// incrementally along its run. The scores are smoothed over neighbouring
// windows and window scales, thresholded and overlapping hits merged.
//
// Errors: an error in a worker is carried to the caller of detect after every
// worker has been joined (the lowest-numbered worker's error wins); all working
// data are released first.

#include "zv_core/Three_d_point.h"
#include "zv_core/configuration.h"
#include "zv_core/matrix.h"
#include "zv_core/opencv_compat.h"
#include "zv_descriptors/Integral_histogram.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/object_detector.h"
#include "zv_learners/classifier.h"

#include <vector>

namespace zv {

// One thresholded window: its rectangle in image coordinates and its smoothed
// score.
struct scored_detection {
  CvRect rect;
  double score;
};

class classifier_detector : public object_detector {
 public:
  // No classifier, features, settings or second configuration; roi (0, 0, -1,
  // -1) meaning the whole image; neighbours {0, 0, 0}; max_scales 1000; one
  // worker per hardware thread (see default_thread_count).
  classifier_detector();
  // The same, then init(config).
  explicit classifier_detector(configuration& config);
  ~classifier_detector() override;
  classifier_detector(const classifier_detector&) = delete;
  classifier_detector& operator=(const classifier_detector&) = delete;

  // Reads detector_threshold and haar_setting (without it: a message, and the
  // detector stays uninitialised), loads the second configuration from entry 0,
  // makes the classifier (and loads its file) and the LBP extractor from it,
  // then reads classifier_detector_neighbours, classifier_detector_roi and
  // classifier_detector_max_scales. What an earlier init made is released first;
  // when init throws, everything it made so far is released and the detector is
  // left uninitialised.
  // Refused with exception_l: a nearest-neighbour classifier (its class scores
  // are distances, not the class-1 probability a window is scored by), checked
  // before its file is read; an extractor that is not the LBP extractor (a
  // feature cache loader, gradient or flow histograms), an LBP scale whose label
  // image would not be 8-bit or would not hold every label (samples outside
  // 8-15, more than 256 labels) and a neighbours list of other than 3 entries.
  void init(configuration& config) override;

  // Returns the scores of the merged detections and sets rects to a new list of
  // new rectangles, one per score in the same order, both the caller's (the list
  // rects held before is not released). Uninitialised: messages on standard
  // error, an empty result and rects unchanged. No window at all:
  // std::out_of_range, rects unchanged. Refused with exception_l before any
  // work: a null image, bit 2 without a second image, a second image of another
  // size than image, an image depth other than 8-bit, 16-bit unsigned or double,
  // a roi that leaves no pixel of the image (a roi reaching past the image is
  // cut at its edge). The images stay the caller's and are not changed.
  std::vector<double> detect(IplImage* image, IplImage* second, std::vector<CvRect*>*& rects) override;

  // The number of workers detect starts (0 is refused with exception_l).
  void set_thread_count(unsigned count);
  unsigned get_thread_count() const { return thread_count; }

  // `hardware`, or 2 with "Warning number of threading units not determined,
  // defaulting to 2" on standard error when it is 0.
  static unsigned default_thread_count(unsigned hardware);

  double detector_threshold = 0.5;
  classifier* object_classifier = nullptr;               // owned
  feature_extractor* object_feature_extractor = nullptr;  // owned
  std::vector<haar_cascade_setting>* haar_detect_params = nullptr;  // the configuration's
  configuration* second_configuration = nullptr;         // owned
  CvRect roi;
  std::vector<unsigned> neighbours;
  int lbp_scale_count = 0;
  int max_scales = 1000;
  unsigned thread_count;

 private:
  void release();
};

// The worker of detect: scores every window of `windows` (grid positions in
// `positions`: x column, y row, z window scale) into the score matrices, moving
// one histogram per label image along the list. Histograms have 256 bins, one
// per byte value; label image i contributes its first (*bins)[i] bins, so a
// label at or above its bin count (the border of uniform or rotation-invariant
// images) is not counted. The feature is each histogram normalised to sum 1,
// concatenated and normalised again; the score is element 1 of the classifier's
// probabilities. Allocates per window only the classifier's result. Errors are
// thrown to the caller.
void thread_calc_region_lbp_img(std::vector<CvRect*>* windows, std::vector<IplImage*>* lbp_images,
                                std::vector<int>* bins, classifier* c, std::vector<Three_d_point*>* positions,
                                std::vector<matrix<double>*>& scores);

// Scores one region over integral histograms: the concatenation, in list order,
// of each histogram's region_hist(region), normalised to sum 1; *out receives
// element 1 of the classifier's probabilities (std::out_of_range when it gives
// fewer than 2 values).
void thread_calc_region_int_hist(const std::vector<Integral_histogram*>& histograms, const CvRect& region,
                                 const classifier* c, double* out);

// The window sizes of every window scale within a grid of `width` x `height`:
// from (base_width, base_height), each next size int(size * rate), while both
// stay below the grid and above 0, at most max_scales sizes.
std::vector<CvSize> window_scale_sizes(int width, int height, int base_width, int base_height, double rate,
                                       int max_scales);

// Windows dealt out to the workers: window list r and its grid positions.
struct window_deal {
  std::vector<std::vector<CvRect>> windows;
  std::vector<std::vector<Three_d_point>> positions;
  // Per window scale: rows and columns of its score matrix.
  std::vector<int> rows;
  std::vector<int> cols;
  std::size_t window_count = 0;
};

// For every size of `sizes` (scale k): a score matrix of (height - h) / step + 1
// rows and (width - w) / step + 1 columns; the windows x = 0, step, ... while x <
// width - w and within each x, y = 0, step, ... while y < height - h, the c-th
// of the scale going to list c / per_worker with per_worker = int(rows * cols /
// workers + 0.9999999).
window_deal deal_windows(int width, int height, int step, const std::vector<CvSize>& sizes, unsigned workers);

// The smoothed score matrices: cell (r, c) of scale k becomes the weighted mean
// of the cells (r + l, c + j) of scale k + i over the offsets |i| <= S / 2, |j| <=
// C / 2, |l| <= R / 2 (S, C, R = neighbours[0..2]) that land on an existing
// scale, row and column, with weight exp(-(i^2 / (2 (S / 4)^2) + j^2 / (2 (C /
// 4)^2) + l^2 / (2 (R / 4)^2))), an extent of 0 dropping its term. The rows are
// shared out to `workers` threads (1: the caller's thread), with the same result.
std::vector<matrix<double>> smooth_scores(const std::vector<matrix<double>*>& scores,
                                          const std::vector<unsigned>& neighbours, unsigned workers = 1);

// The cells of `smoothed` at or above `threshold`, scale by scale, rows outer,
// columns inner, as rectangles (c * step + offset.x, r * step + offset.y, w_k,
// h_k) with the window size of scale k.
std::vector<scored_detection> threshold_scores(const std::vector<matrix<double>>& smoothed, double threshold,
                                               int step, const std::vector<CvSize>& sizes, CvPoint offset);

// Merges overlapping detections in passes until a pass changes nothing: every
// later detection b that covers more than 0.25 of a's area (a as it was at the
// start of its scan) is removed, and a becomes the integer mean rectangle of its
// m members and their mean score.
void merge_detections(std::vector<scored_detection>& detections);

// The labels one channel of an LBP label image takes at `samples` samples:
// 2^samples plain, samples (samples - 1) + 3 uniform, the number of binary
// necklaces rotation-invariant, samples + 2 both.
long long lbp_label_count(int samples, bool uniform, bool rotationally_invariant);

}  // namespace zv

#endif
