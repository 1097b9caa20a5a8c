/*
 * Finds objects by sliding windows of several sizes over LBP label images and scoring each window
 * with a classifier. Initialisation builds the classifier and extractor from a second
 * configuration and must succeed before detection. Detection makes the label images on the calling
 * thread, deals the windows out to worker threads, and collects one score matrix per window size.
 * The scores are then smoothed across sizes, columns and rows, thresholded into rectangles in
 * image coordinates, and merged where they overlap. Workers share the label images and the
 * classifier for reading, and each window has its own score cell, so no lock is taken.
 */
#include "zv_learners/classifier_detector.h"

#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_descriptors/lbp_hist_generator.h"
#include "zv_learners/create_classifier.h"

#include <boost/thread.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace zv {

namespace {

// Bins of a worker's region histograms: one per byte value, so that every label
// of an 8-bit label image, the border value 255 included, has a bin.
constexpr int byte_bins = 256;

// cvReleaseImage takes the address of a pointer and nulls it; the by-value parameter provides a
// local pointer for that.
struct ipl_image_deleter {
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using owned_image = std::unique_ptr<IplImage, ipl_image_deleter>;

// The greatest common divisor, for the necklace count.
long long gcd(long long a, long long b) {
  while (b != 0) {
    const long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The depths the LBP extractor reads; any other ends the process inside it.
bool readable_depth(int depth) {
  return depth == IPL_DEPTH_8U || depth == IPL_DEPTH_16U || depth == IPL_DEPTH_64F;
}

}  // namespace

// Counts the distinct labels an LBP operator with this many sample points can give, or returns -1
// outside 1 to 62, the range in which the shifts and the necklace sum fit a signed 64-bit value.
// For 8 samples the results are 10 with both options, 59 for uniform alone, 36 for rotation
// invariance alone and 256 with neither.
long long lbp_label_count(int samples, bool uniform, bool rotationally_invariant) {
  if (samples < 1 || samples > 62) return -1;
  const long long p = samples;
  if (uniform && rotationally_invariant) return p + 2;
  if (uniform) return p * (p - 1) + 3;
  if (rotationally_invariant) {
    // Binary necklaces of length p: (1 / p) * sum over k of 2^gcd(k, p).
    long long sum = 0;
    // For p = 8 the divisors for k = 1 to 8 are 1, 2, 1, 4, 1, 2, 1, 8, so the sum is
    // 2+4+2+16+2+4+2+256 = 288, and 288 / 8 = 36. The division leaves no remainder for any p.
    for (long long k = 1; k <= p; ++k) sum += 1LL << gcd(k, p);
    return sum / p;
  }
  return 1LL << p;
}

// A hardware count of 0 is how the thread library says it could not tell, so it must not be taken
// as a worker count: deal_windows() divides by that number.
unsigned classifier_detector::default_thread_count(unsigned hardware) {
  if (hardware != 0) return hardware;
  std::cerr << "Warning number of threading units not determined, defaulting to 2" << std::endl;
  return 2;
}

// The roi without width or height makes detect() search the whole image, and zero neighbour
// extents make smooth_scores() return the scores unchanged.
classifier_detector::classifier_detector()
    : roi(cvRect(0, 0, -1, -1)),
      neighbours{0, 0, 0},
      thread_count(default_thread_count(boost::thread::hardware_concurrency())) {}

classifier_detector::classifier_detector(configuration& config) : classifier_detector() {
  // The delegated constructor has finished, so an init that throws still runs
  // the destructor; init itself leaves nothing half made behind either.
  init(config);
}

classifier_detector::~classifier_detector() { release(); }

// Leaves the three pointers detect() tests at null, so a released detector reports itself as
// uninitialised. Nulling after each delete also makes a second call harmless, which matters
// because init() starts with one and the destructor ends with one. haar_detect_params is only
// cleared, not deleted.
void classifier_detector::release() {
  delete object_classifier;
  object_classifier = nullptr;
  delete object_feature_extractor;
  object_feature_extractor = nullptr;
  delete second_configuration;
  second_configuration = nullptr;
  haar_detect_params = nullptr;
}

void classifier_detector::set_thread_count(unsigned count) {
  if (count == 0) ZV_RAISE("classifier_detector::set_thread_count() : a detector needs at least one worker");
  thread_count = count;
}

// The old parts are released before anything is read, so after a refusal the detector is
// uninitialised rather than still working with its former classifier. The threshold is the
// exception: it goes straight into its member and changes even when init then stops for want of
// haar_setting.
void classifier_detector::init(configuration& config) {
  release();

  config.get_copy("detector_threshold", detector_threshold);

  std::vector<haar_cascade_setting>* settings = nullptr;
  config.get_copy("haar_setting", settings);
  if (settings == nullptr) {
    std::cerr << "No haar_detect_params in config file when using a classifier_detector" << std::endl;
    return;
  }

  // Everything is built into owners first and handed to the members only once
  // init can no longer fail, so a refusal leaks nothing and leaves the detector
  // uninitialised.
  std::unique_ptr<configuration> second(new configuration(settings->at(0).cascade_loc));

  std::vector<lbp_scale>* scales = nullptr;
  second->get_copy("scale", scales);
  // Without a scale list the current lbp_scale_count is kept; with one, its length decides how
  // many label images detect() makes per channel.
  int scale_count = lbp_scale_count;
  if (scales != nullptr) scale_count = static_cast<int>(scales->size());

  // A window's score is entry 1 of classify(feature, true) taken as the
  // probability of class 1; a nearest neighbour gives a distance there, and the
  // threshold would keep the windows least like class 1.
  if (classifier_scores_are_distances(*second))
    ZV_RAISE("classifier_detector::init() : the second configuration \""
             << settings->at(0).cascade_loc
             << "\" asks for a nearest-neighbour classifier (classifier_type nn), whose class scores are distances; "
                "the detector scores a window by the probability of class 1, which needs a classifier that gives "
                "probabilities (classifier_type rdf)");
  std::unique_ptr<classifier> made_classifier(create_classifier(*second, false, false, false, false));
  // The stored model is loaded here, before any window is scored; the detector never trains the
  // classifier itself.
  made_classifier->unserialize();

  // A null extractor is not refused here. It skips the checks below and is stored as null, and
  // detect() then reports it and returns no scores.
  std::unique_ptr<feature_extractor> extractor(create_features(*second));
  if (extractor) {
    // Only the LBP extractor makes label images; the others leave the image
    // list empty and the windows would read past it.
    const lbp_hist_generator* lbp = dynamic_cast<const lbp_hist_generator*>(extractor.get());
    if (lbp == nullptr)
      ZV_RAISE("classifier_detector::init() : the second configuration \""
               << settings->at(0).cascade_loc
               << "\" yields a feature extractor that makes no LBP label images (only the LBP "
                  "histogram extractor does; a readable feature_path file gives a cache loader)");
    // The workers count 8-bit label images; each label must fit a byte.
    if (scales != nullptr) {
      for (const lbp_scale& s : *scales) {
        const long long labels = lbp_label_count(s.samples, lbp->uniform, lbp->rotationally_invariant);
        // The sample limits and the label limit are both needed. Fifteen samples with uniform
        // labels give 15 * 14 + 3 = 213 and pass, whereas 15 samples with neither option give
        // 32768 and are refused although the sample count is allowed.
        if (s.samples < 8 || s.samples > 15 || labels > byte_bins)
          ZV_RAISE("classifier_detector::init() : the LBP scale (" << s.samples << "," << s.radius << ","
                                                                   << s.scale_factor
                                                                   << ") gives no 8-bit label image holding "
                                                                      "every label (samples must be 8 to 15 "
                                                                      "and the labels at most 256)");
      }
    }
  }

  // Starts from the current member, so a configuration without this key keeps the extents in force
  // instead of resetting them.
  std::vector<unsigned> read_neighbours = neighbours;
  std::vector<unsigned>* configured_neighbours = nullptr;
  config.get_copy("classifier_detector_neighbours", configured_neighbours);
  if (configured_neighbours == nullptr) {
    std::cerr << "classifier_detector_neighbours was not specified in config file" << std::endl;
  } else {
    if (configured_neighbours->size() != 3)
      ZV_RAISE("classifier_detector::init() : classifier_detector_neighbours needs 3 entries (window scales, "
               "columns, rows), but there were "
               << configured_neighbours->size());
    read_neighbours = *configured_neighbours;
  }

  // As with the neighbours, the current roi survives when the key is absent.
  CvRect read_roi = roi;
  CvRect* configured_roi = nullptr;
  config.get_copy("classifier_detector_roi", configured_roi);
  if (configured_roi == nullptr)
    std::cerr << "classifier_detector_roi was not specified in config file" << std::endl;
  else
    read_roi = *configured_roi;

  // Unlike the roi and neighbours, this does not fall back on the current member. If it stays 0,
  // window_scale_sizes() yields no sizes and detect() ends with std::out_of_range.
  int read_max_scales = 0;
  config.get_copy("classifier_detector_max_scales", read_max_scales);
  if (read_max_scales == 0) std::cerr << "classifier_detector_max_scales was not set in config file!" << std::endl;

  // The unique_ptr owners give up their objects here, and from then on release() is responsible
  // for deleting them.
  haar_detect_params = settings;
  second_configuration = second.release();
  lbp_scale_count = scale_count;
  object_classifier = made_classifier.release();
  object_feature_extractor = extractor.release();
  neighbours = read_neighbours;
  roi = read_roi;
  max_scales = read_max_scales;
}

// Grows the window by rate until it no longer fits strictly inside the image or max_scales is
// reached. In a 100 x 100 image, a 20 x 20 base at rate 1.5 gives sides 20, 30, 45 and 67; the
// next side, 100, equals the image and ends the loop. A rate of 1 repeats the base size, so only
// max_scales stops it.
std::vector<CvSize> window_scale_sizes(int width, int height, int base_width, int base_height, double rate,
                                       int max_scales) {
  std::vector<CvSize> sizes;
  int w = base_width;
  int h = base_height;
  // A window of no pixel has no histogram to score (a rate below 1 shrinks the
  // windows towards it).
  while (h < height && w < width && w >= 1 && h >= 1 && static_cast<int>(sizes.size()) < max_scales) {
    sizes.push_back(cvSize(w, h));
    // The truncated size is the base for the next step, so rounding carries forward: 45 becomes
    // 67, and 67 becomes 100.
    h = static_cast<int>(h * rate);
    w = static_cast<int>(w * rate);
  }
  return sizes;
}

// Splits the windows of each size into consecutive blocks, one per worker list, so every list can
// hold a share of both small and large windows. The sizes must fit inside the given width and
// height, as window_scale_sizes() ensures. Lists can be fewer than workers when there are few
// windows.
window_deal deal_windows(int width, int height, int step, const std::vector<CvSize>& sizes, unsigned workers) {
  if (step < 1) ZV_RAISE("deal_windows() : the window step must be at least 1, not " << step);
  if (workers < 1) ZV_RAISE("deal_windows() : at least one worker is needed");
  window_deal deal;
  // Each list's length first: the lists are filled without regrowing.
  std::vector<std::size_t> lengths;
  for (const CvSize& size : sizes) {
    const int rows = (height - size.height) / step + 1;
    const int cols = (width - size.width) / step + 1;
    // Adding almost 1 before truncation rounds up. The base is rows * cols, which is at least the
    // number of windows dealt, so a size fills no more lists than there are workers. With 100 x
    // 100 pixels, a 20 x 20 window, step 10 and 4 workers, rows and cols are 9 and per_worker is
    // 21; the 64 windows are dealt as 21, 21, 21 and 1.
    const long long per_worker =
        static_cast<long long>(static_cast<double>(rows) * static_cast<double>(cols) / workers + 0.9999999);
    // Counts the passes of the x loop below by rounding up: a free width of 80 at step 10 gives 8,
    // and one of 85 gives 9. This has to agree with the strict bound of that loop for the reserved
    // lengths to be right.
    const long long xs = width - size.width > 0 ? (width - size.width + step - 1) / step : 0;
    const long long ys = height - size.height > 0 ? (height - size.height + step - 1) / step : 0;
    for (long long left = xs * ys, list = 0; left > 0; left -= per_worker, ++list) {
      if (lengths.size() <= static_cast<std::size_t>(list)) lengths.resize(static_cast<std::size_t>(list) + 1);
      lengths[static_cast<std::size_t>(list)] += static_cast<std::size_t>(std::min(left, per_worker));
    }
  }
  deal.windows.resize(lengths.size());
  deal.positions.resize(lengths.size());
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    deal.windows[r].reserve(lengths[r]);
    deal.positions[r].reserve(lengths[r]);
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const int w = sizes[k].width;
    const int h = sizes[k].height;
    const int rows = (height - h) / step + 1;
    const int cols = (width - w) / step + 1;
    deal.rows.push_back(rows);
    deal.cols.push_back(cols);
    const long long per_worker =
        static_cast<long long>(static_cast<double>(rows) * static_cast<double>(cols) / workers + 0.9999999);
    // The counter restarts for each size, so blocks are formed per size rather than over all
    // windows together.
    long long c = 0;
    // Going down each column first makes successive windows in a list mostly differ by one
    // vertical step, which suits the workers' histogram updates from the previous window.
    for (int x = 0; x < width - w; x += step) {
      for (int y = 0; y < height - h; y += step, ++c) {
        const std::size_t list = static_cast<std::size_t>(c / per_worker);
        if (deal.windows.size() <= list) {
          deal.windows.resize(list + 1);
          deal.positions.resize(list + 1);
        }
        deal.windows[list].push_back(cvRect(x, y, w, h));
        // The point carries column, row and size index, in that order; the worker uses them as
        // matrix column, matrix row and score matrix.
        deal.positions[list].emplace_back(x / step, y / step, static_cast<double>(k), 0, 0, 0);
      }
    }
    deal.window_count += static_cast<std::size_t>(c);
  }
  return deal;
}

// Worker body: scores its windows in list order and writes each result into that window's own
// cell. The order matters, because each histogram is derived from the one of the window before.
// Label images and bin counts must correspond by index, as must windows and positions. Histograms
// and feature are local, so concurrent calls share only what they read and the score matrices,
// where their cells must differ.
void thread_calc_region_lbp_img(std::vector<CvRect*>* windows, std::vector<IplImage*>* lbp_images,
                                std::vector<int>* bins, classifier* c, std::vector<Three_d_point*>* positions,
                                std::vector<matrix<double>*>& scores) {
  const std::size_t images = lbp_images->size();
  if (bins->size() != images)
    ZV_RAISE("thread_calc_region_lbp_img() : " << images << " label images but " << bins->size()
                                                << " bin counts");
  if (positions->size() != windows->size())
    ZV_RAISE("thread_calc_region_lbp_img() : " << windows->size() << " windows but " << positions->size()
                                                << " grid positions");
  int feature_bins = 0;
  for (int b : *bins) {
    if (b < 1 || b > byte_bins)
      ZV_RAISE("thread_calc_region_lbp_img() : a label image of " << b
                                                                  << " labels cannot be counted in 8-bit labels");
    // The feature is the concatenation of the images' labels: three images with 59 labels each
    // give 177 values.
    feature_bins += b;
  }
  std::vector<feature_vector> hists(images);
  for (feature_vector& h : hists) h.set_bins(byte_bins);
  // One feature for the whole run, refilled per window.
  feature_vector feature(feature_bins);

  for (std::size_t q = 0; q < windows->size(); ++q) {
    CvRect* window = (*windows)[q];
    double* out = feature.values;
    for (std::size_t i = 0; i < images; ++i) {
      // Only the first window is counted from its pixels. Later ones adjust the previous
      // histogram, so hists[i] must keep raw counts; the normalised values go to the feature
      // instead.
      if (q == 0)
        lbp_hist_from_lbp_image_region((*lbp_images)[i], window, hists[i]);
      else
        update_lbp_image_region_hist((*lbp_images)[i], window, (*windows)[q - 1], hists[i]);
      // The image's own labels, normalised to sum 1 as a copy of them would be.
      const int n = (*bins)[i];
      // Only the first n bins enter the sum and the feature. Bins above them, such as 255 for the
      // border when n is 59, are counted but left out, so border pixels do not dilute the shares.
      const double* counts = hists[i].values;
      double sum = 0.0;
      for (int j = 0; j < n; ++j) sum += counts[j];
      for (int j = 0; j < n; ++j) out[j] = counts[j] / sum;
      out += n;
    }
    feature.normalise(-1);
    const std::unique_ptr<std::vector<double>> result(c->classify(&feature, true));
    // at() raises when the classifier gives fewer than two scores; in detect() the worker's
    // handler catches this and passes it on after the join.
    const double p = result->at(1);
    const Three_d_point& at = *(*positions)[q];
    scores.at(static_cast<std::size_t>(at.z))
        ->get(static_cast<unsigned>(at.y), static_cast<unsigned>(at.x)) = p;
  }
}

// Scores one region from integral histograms, with no dependence on a previous window, so regions
// can come in any order. The parts are joined in the order of the list, which therefore fixes the
// feature layout.
void thread_calc_region_int_hist(const std::vector<Integral_histogram*>& histograms, const CvRect& region,
                                 const classifier* c, double* out) {
  feature_vector feature;
  for (const Integral_histogram* h : histograms) {
    const std::unique_ptr<feature_vector> part(h->region_hist(region));
    feature.concat(*part);
  }
  feature.normalise(-1);
  const std::unique_ptr<std::vector<double>> result(c->classify(&feature, true));
  *out = result->at(1);
}

// Replaces each score by a Gaussian-weighted mean of the scores around it in window size, column
// and row. Dividing by the weights actually used keeps border cells comparable with inner ones: a
// grid of equal scores stays unchanged. The input is only read and the result is separate, so no
// cell sees an already smoothed neighbour.
std::vector<matrix<double>> smooth_scores(const std::vector<matrix<double>*>& scores,
                                          const std::vector<unsigned>& neighbours, unsigned workers) {
  if (neighbours.size() != 3)
    ZV_RAISE("smooth_scores() : the neighbours need 3 extents (window scales, columns, rows), not "
             << neighbours.size());
  if (workers < 1) ZV_RAISE("smooth_scores() : at least one worker is needed");
  // Integer halves give the reach on each side: extents 2 and 3 both reach one cell, and 0 or 1
  // reach none.
  const int64_t scale_reach = neighbours[0] / 2;
  const int64_t col_reach = neighbours[1] / 2;
  const int64_t row_reach = neighbours[2] / 2;
  // The spreads are quarter extents, in double (3 / 4 is 0.75); 0 drops the term.
  // Each exponent is offset^2 / (2 sigma^2), divided as written: a reciprocal
  // taken once and multiplied would differ in the last bit.
  auto twice_variance = [](unsigned extent) {
    // An extent of 3 gives sigma 0.75 and a divisor of 1.125, so a neighbour one step away weighs
    // exp(-1 / 1.125), about 0.41, against 1 for the cell itself.
    const double sigma = extent / 4.0;
    return 2.0 * (sigma * sigma);
  };
  const double scale_divisor = twice_variance(neighbours[0]);
  const double col_divisor = twice_variance(neighbours[1]);
  const double row_divisor = twice_variance(neighbours[2]);
  const int64_t scale_total = static_cast<int64_t>(scores.size());

  std::vector<matrix<double>> smoothed(scores.size());
  // Every (scale, row) of the result, so that the rows can be shared out.
  std::vector<std::pair<int64_t, int64_t>> rows;
  for (int64_t k = 0; k < scale_total; ++k) {
    const matrix<double>& own = *scores[static_cast<std::size_t>(k)];
    // Result matrices get their size before any thread starts, so the threads write into storage
    // that no longer moves.
    smoothed[static_cast<std::size_t>(k)].set_size(static_cast<int>(own.rows()), static_cast<int>(own.cols()));
    for (int64_t r = 0; r < own.rows(); ++r) rows.emplace_back(k, r);
  }

  auto smooth_row = [&](int64_t k, int64_t r) {
    const matrix<double>& own = *scores[static_cast<std::size_t>(k)];
    double* target = smoothed[static_cast<std::size_t>(k)][static_cast<unsigned>(r)];
    for (int64_t c = 0; c < own.cols(); ++c) {
      double weighted = 0.0;
      double weights = 0.0;
      // Only offsets landing on an existing scale, row and column: the same
      // sums as visiting every offset, without the visits that add nothing.
      const int64_t i_from = std::max(-scale_reach, -k);
      const int64_t i_to = std::min(scale_reach, scale_total - 1 - k);
      for (int64_t i = i_from; i <= i_to; ++i) {
        const matrix<double>& other = *scores[static_cast<std::size_t>(k + i)];
        // The zero test keeps 0 / 0 from arising when an extent of 0 makes the divisor 0.
        const double a = i == 0 ? 0.0 : static_cast<double>(i) * static_cast<double>(i) / scale_divisor;
        const int64_t j_from = std::max(-col_reach, -c);
        // The limit comes from the other size's matrix, since larger windows have fewer grid
        // positions. If the column lies beyond that matrix by more than the reach, j_to falls
        // below j_from and that size adds nothing.
        const int64_t j_to = std::min(col_reach, static_cast<int64_t>(other.cols()) - 1 - c);
        for (int64_t j = j_from; j <= j_to; ++j) {
          const double b = j == 0 ? 0.0 : static_cast<double>(j) * static_cast<double>(j) / col_divisor;
          const int64_t l_from = std::max(-row_reach, -r);
          const int64_t l_to = std::min(row_reach, static_cast<int64_t>(other.rows()) - 1 - r);
          for (int64_t l = l_from; l <= l_to; ++l) {
            const double e = l == 0 ? 0.0 : static_cast<double>(l) * static_cast<double>(l) / row_divisor;
            const double weight = std::exp(-(a + b + e));
            weighted += weight * other[static_cast<unsigned>(r + l)][c + j];
            weights += weight;
          }
        }
      }
      // The centre cell is always visited with weight exp(0) = 1, so the divisor is at least 1.
      target[c] = weighted / weights;
    }
  };

  // Each cell is its own sum over read-only scores: rows may be smoothed on
  // any thread in any order with the same result.
  const std::size_t total = rows.size();
  // Rounds up so that all rows are covered: 10 rows on 4 workers give shares of 3, 3, 3 and 1.
  // With 9 rows the share is also 3, and the loop condition starts only three threads.
  const std::size_t share = (total + workers - 1) / workers;
  if (workers == 1 || total < 2) {
    for (const auto& kr : rows) smooth_row(kr.first, kr.second);
    return smoothed;
  }
  std::vector<std::exception_ptr> errors(workers);
  {
    boost::thread_group group;
    try {
      for (unsigned w = 0; w < workers && w * share < total; ++w) {
        // The worker number is captured by value because the loop variable changes while threads
        // are starting; the rest is captured by reference and must outlive the join.
        group.create_thread([&, w] {
          try {
            const std::size_t to = std::min(total, (w + 1) * share);
            for (std::size_t n = w * share; n < to; ++n) smooth_row(rows[n].first, rows[n].second);
          } catch (...) {
            errors[w] = std::current_exception();
          }
        });
      }
    } catch (...) {
      // If starting a thread fails, those already running still use this function's locals, so
      // they are joined before the exception leaves.
      group.join_all();
      throw;
    }
    group.join_all();
  }
  // When several workers failed, the exception of the lowest-numbered one is raised and the others
  // are dropped.
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return smoothed;
}

// Turns grid cells back into image rectangles. With step 4 and offset x 10, column 3 gives x = 3 *
// 4 + 10 = 22. A score equal to the threshold is kept, and the k-th matrix takes its width and
// height from the k-th size.
std::vector<scored_detection> threshold_scores(const std::vector<matrix<double>>& smoothed, double threshold,
                                               int step, const std::vector<CvSize>& sizes, CvPoint offset) {
  if (sizes.size() < smoothed.size())
    ZV_RAISE("threshold_scores() : " << smoothed.size() << " score matrices but " << sizes.size()
                                      << " window sizes");
  std::vector<scored_detection> found;
  for (std::size_t k = 0; k < smoothed.size(); ++k) {
    const matrix<double>& m = smoothed[k];
    for (unsigned r = 0; r < m.rows(); ++r)
      for (unsigned c = 0; c < m.cols(); ++c) {
        const double score = m.get(r, c);
        if (score >= threshold)
          found.push_back({cvRect(static_cast<int>(c) * step + offset.x, static_cast<int>(r) * step + offset.y,
                                  sizes[k].width, sizes[k].height),
                           score});
      }
  }
  return found;
}

// Repeats passes until none merges anything, because an averaged rectangle may overlap one that
// its members did not. Each repeated pass has removed at least one entry, so the loop ends. The
// mean is taken per pass: a rectangle merged earlier counts as one member in the next pass,
// whatever number it stands for.
void merge_detections(std::vector<scored_detection>& detections) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t a = 0; a < detections.size(); ++a) {
      // A copy of the starting rectangle serves for all comparisons in this round; the average
      // replaces it only afterwards, so the group does not drift while members are being
      // collected.
      CvRect first = detections[a].rect;
      long long sx = first.x, sy = first.y, sw = first.width, sh = first.height;
      double score = detections[a].score;
      long long members = 1;
      for (std::size_t b = a + 1; b < detections.size();) {
        if (check_rect_overlap(&first, &detections[b].rect, 0.25)) {
          const CvRect& r = detections[b].rect;
          sx += r.x;
          sy += r.y;
          sw += r.width;
          sh += r.height;
          score += detections[b].score;
          ++members;
          // After the erase, index b already names the next entry, so b advances only when nothing
          // was removed.
          detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(b));
        } else {
          ++b;
        }
      }
      if (members > 1) {
        changed = true;
        // Integer division truncates: x values 10 and 13 average to 11. The sums are long long so
        // that many rectangles cannot overflow them.
        detections[a].rect = cvRect(static_cast<int>(sx / members), static_cast<int>(sy / members),
                                    static_cast<int>(sw / members), static_cast<int>(sh / members));
        detections[a].score = score / static_cast<double>(members);
      }
    }
  }
}

// Returns one score per detection and sets rects to a new list of new rectangles in the same
// order, which the caller has to delete. When the detector is uninitialised it returns no scores
// and leaves rects as it was; an exception also leaves it untouched. The label images and the grid
// refer to the searched region, and only the final rectangles are shifted back to image
// coordinates.
std::vector<double> classifier_detector::detect(IplImage* image, IplImage* second, std::vector<CvRect*>*& rects) {
  if (haar_detect_params == nullptr || object_feature_extractor == nullptr || object_classifier == nullptr) {
    std::cerr << "Classifier_detector not initialised before detect() was called." << std::endl;
    if (haar_detect_params == nullptr) std::cerr << "haar_detect_params is null." << std::endl;
    if (object_feature_extractor == nullptr) std::cerr << "object_feature_extractor is null." << std::endl;
    if (object_classifier == nullptr) std::cerr << "object_classifier is null." << std::endl;
    return std::vector<double>();
  }
  haar_cascade_setting& setting = haar_detect_params->at(0);
  // The detections field serves as the window step in pixels. A value below 1 is raised to 1 in
  // the stored setting itself, since deal_windows() refuses smaller steps.
  if (setting.detections < 1) setting.detections = 1;
  const int step = setting.detections;
  const int extra = setting.extra_settings;
  // The low three bits choose the channels: 1 colour, 2 grey, 4 second image. A value of 6 uses
  // grey and the second image. With none of them set no label image is made, the grid stays 0 x 0
  // and the call ends in the out_of_range below.
  const bool use_colour = (extra & 1) != 0;
  const bool use_grey = (extra & 2) != 0;
  const bool use_second = (extra & 4) != 0;
  if (use_colour && use_grey)
    std::cerr << "Haar_cascade_settings specifies that the classifier_detector should use colour and greyscale "
                 "channels: "
              << extra << std::endl;

  if (image == nullptr) ZV_RAISE("classifier_detector::detect() : no appearance image was given");
  if (use_second && second == nullptr)
    ZV_RAISE("classifier_detector::detect() : extra_settings " << extra
                                                               << " asks for the second image, but none was given");
  if (use_second && (second->width != image->width || second->height != image->height))
    ZV_RAISE("classifier_detector::detect() : the second image is " << second->width << "x" << second->height
                                                                    << " but the appearance image "
                                                                    << image->width << "x" << image->height);
  if (((use_colour || use_grey) && !readable_depth(image->depth)) ||
      (use_second && !readable_depth(second->depth)))
    ZV_RAISE("classifier_detector::detect() : LBP label images are made of 8-bit, 16-bit unsigned or double "
             "images only, not of depth "
             << (use_second && !readable_depth(second->depth) ? second->depth : image->depth));

  // The region searched: the roi cut at the image's edges, or the whole image
  // when the roi has no width or height.
  cv::Rect region(0, 0, image->width, image->height);
  if (roi.width >= 1 && roi.height >= 1) {
    // The corners are clipped in 64 bits because x + width may exceed an int. A roi with x -5 and
    // width 20 becomes x 0 and width 15.
    const int64_t x0 = std::max<int64_t>(roi.x, 0);
    const int64_t y0 = std::max<int64_t>(roi.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(roi.x) + roi.width, image->width);
    const int64_t y1 = std::min<int64_t>(int64_t(roi.y) + roi.height, image->height);
    if (x1 <= x0 || y1 <= y0)
      ZV_RAISE("classifier_detector::detect() : the roi (" << roi.x << "," << roi.y << "," << roi.width << ","
                                                           << roi.height << ") leaves no pixel of the "
                                                           << image->width << "x" << image->height << " image");
    region = cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                      static_cast<int>(y1 - y0));
  }

  // Label images, per LBP scale in the channel order colour, grey, second image.
  std::vector<owned_image> owned_labels;
  std::vector<IplImage*> lbp_images;
  std::vector<int> bins;
  int grid_width = 0;
  int grid_height = 0;
  // Makes one label image and appends it with its label count. This runs on the calling thread, as
  // the extractor is one shared object and gen_imgs() is called after extract_features() on the
  // same channel. The descriptors themselves are not needed and are deleted at once.
  auto add_label_image = [&](cv::Mat& channel_copy, int s) {
    IplImage header = cvIplImage(channel_copy);
    std::vector<IplImage*> batch{&header};
    std::unique_ptr<std::vector<feature_vector*>> descriptors(object_feature_extractor->extract_features(&batch));
    if (descriptors)
      for (feature_vector* d : *descriptors) delete d;
    std::vector<cv::Mat> out;
    const int labels = object_feature_extractor->gen_imgs(out, s, false);
    if (out.empty() || out[0].depth() != CV_8U || labels < 1 || labels > byte_bins)
      ZV_RAISE("classifier_detector::detect() : LBP scale " << s << " gave no 8-bit label image of at most "
                                                            << byte_bins << " labels");
    // The label matrix is wider than the image; its first width pixels of each
    // row hold the labels.
    owned_image label(cvCreateImage(cvSize(channel_copy.cols, channel_copy.rows), IPL_DEPTH_8U,
                                    channel_copy.channels()));
    const std::size_t row_bytes = static_cast<std::size_t>(channel_copy.cols) * channel_copy.channels();
    // Rows are copied one at a time because source and target have different row strides.
    for (int y = 0; y < channel_copy.rows; ++y)
      std::memcpy(label->imageData + static_cast<std::ptrdiff_t>(y) * label->widthStep, out[0].ptr(y), row_bytes);
    // The raw pointer stays valid after the move, since moving the owner does not move the image.
    // owned_labels has to live until the workers are joined.
    lbp_images.push_back(label.get());
    owned_labels.push_back(std::move(label));
    bins.push_back(labels);
    grid_width = channel_copy.cols;
    grid_height = channel_copy.rows;
  };
  // The order of these calls fixes the order of the histograms inside the feature, so changing it
  // changes what the classifier is given.
  for (int s = 0; s < lbp_scale_count; ++s) {
    if (use_colour || use_grey) {
      // The clone makes a separate, contiguous copy of the region, so the caller's image is not
      // handed to the extractor.
      cv::Mat copy = cv::cvarrToMat(image)(region).clone();
      if (use_colour) {
        if (copy.channels() != 3)
          std::cerr << "Colour was requested in classifier_detector but input appearance image only had "
                    << copy.channels() << " channels" << std::endl;
        add_label_image(copy, s);
      }
      if (use_grey) {
        if (copy.channels() == 3) {
          cv::Mat grey;
          // The colour label image has been made by now, so replacing copy with the grey version
          // does not disturb it. An image without three channels is used as it is.
          cv::cvtColor(copy, grey, cv::COLOR_BGR2GRAY);
          copy = grey;
        }
        add_label_image(copy, s);
      }
    }
    if (use_second) {
      cv::Mat copy = cv::cvarrToMat(second)(region).clone();
      add_label_image(copy, s);
    }
  }

  // Windows of every window scale, dealt out to the workers.
  const std::vector<CvSize> sizes = window_scale_sizes(grid_width, grid_height, setting.base_width,
                                                       setting.base_height, setting.scale_rate, max_scales);
  // Must use the same step and sizes as threshold_scores() below, which rebuilds each rectangle
  // from its grid cell.
  window_deal deal = deal_windows(grid_width, grid_height, step, sizes, thread_count);
  if (deal.window_count == 0)
    throw std::out_of_range("classifier_detector::detect() : no window fits the searched region");

  std::vector<matrix<double>> score_store(sizes.size());
  std::vector<matrix<double>*> scores;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    score_store[k].set_size(deal.rows[k], deal.cols[k]);
    scores.push_back(&score_store[k]);
  }
  const std::size_t lists = std::min<std::size_t>(deal.windows.size(), thread_count);
  std::vector<std::vector<CvRect*>> window_lists(lists);
  std::vector<std::vector<Three_d_point*>> position_lists(lists);
  for (std::size_t r = 0; r < lists; ++r) {
    // The lists point into deal, so deal's vectors must not grow or be destroyed until the workers
    // have finished.
    for (CvRect& w : deal.windows[r]) window_lists[r].push_back(&w);
    for (Three_d_point& p : deal.positions[r]) position_lists[r].push_back(&p);
  }

  // Each worker keeps its own error: an exception leaving a thread's body would
  // end the process. All are joined before any is looked at.
  std::vector<std::exception_ptr> errors(lists);
  // One classifier serves all workers at once, which relies on classify() being free of shared
  // mutable state.
  classifier* scorer = object_classifier;
  {
    boost::thread_group workers;
    try {
      for (std::size_t r = 0; r < lists; ++r) {
        workers.create_thread([&, r] {
          try {
            thread_calc_region_lbp_img(&window_lists[r], &lbp_images, &bins, scorer, &position_lists[r], scores);
          } catch (...) {
            errors[r] = std::current_exception();
          }
        });
      }
    } catch (...) {
      workers.join_all();
      throw;
    }
    workers.join_all();
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);

  // Smoothing precedes the threshold, so a lone high score among low neighbours can fall below it
  // while a cluster of moderately high scores can pass. The region's corner is the offset that
  // undoes the roi cut.
  std::vector<scored_detection> found =
      threshold_scores(smooth_scores(scores, neighbours, thread_count), detector_threshold, step, sizes,
                       cvPoint(region.x, region.y));
  merge_detections(found);

  std::vector<double> result;
  result.reserve(found.size());
  std::unique_ptr<std::vector<CvRect*>> list(new std::vector<CvRect*>());
  list->reserve(found.size());
  try {
    for (const scored_detection& d : found) {
      list->push_back(new CvRect(d.rect));
      result.push_back(d.score);
    }
  } catch (...) {
    for (CvRect* r : *list) delete r;
    throw;
  }
  // Ownership passes to the caller only after both lists are complete.
  rects = list.release();
  return result;
}

}  // namespace zv
