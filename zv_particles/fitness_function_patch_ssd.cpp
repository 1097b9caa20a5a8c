/*
 * Scores a particle by comparing a small patch around its projections across the frame slots of
 * each camera, first in the colour images and then, if a current disparity map was handed over, in
 * the disparity maps. Each pass averages gated standard deviations in lookup_variance and turns
 * the average into a likelihood; the two likelihoods are multiplied. Both passes share
 * view_scratch and the scale factors that handle_inputs computes, so the inputs must be handled
 * before gated_ssd_score runs.
 */
#include "zv_particles/fitness_function_patch_ssd.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_particles/brightness_consistency_detail.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace zv {

namespace {

// One value of channel c of an image at (x, y), or false when it cannot be
// read: every test the pixel readers would make is made here first.
inline bool read_sample(const cv::Mat& img, double x, double y, int c, bool interpolate, double& out) {
  // Written as a negated conjunction so that a NaN position, which fails every comparison, is
  // rejected too.
  if (!(x > -1.0 && x < img.cols && y > -1.0 && y < img.rows)) return false;
  const int channels = img.channels();
  // The limit of 4 channels matches the size of the values buffer below.
  if (c >= channels || channels > 4 || img.depth() > CV_64F) return false;
  if (interpolate) {
    out = interp_pix(img, x, y, c);
  } else {
    // Truncated toward zero: a position between -1 and 0 reads column or row 0.
    double values[4];
    // Asks for c + 1 values so that entry c is among them.
    bc_detail::read_pixel(img, static_cast<int>(x), static_cast<int>(y), c + 1, values);
    out = values[c];
  }
  return true;
}

}  // namespace

fitness_function_patch_ssd::fitness_function_patch_ssd()
    : patch_size(3),
      ssd_gate(1000000.0),
      previous_disp(nullptr),
      current_disp(nullptr),
      next_disp(nullptr),
      depth_shared{false, false, false} {}

fitness_function_patch_ssd::fitness_function_patch_ssd(configuration& cfg, int mode) : fitness_function_patch_ssd() {
  // Runs after the delegated constructor, so the default patch size and gate are in place before
  // the keys are read.
  fitness_function_patch_ssd::init(cfg, mode);
}

fitness_function_patch_ssd::~fitness_function_patch_ssd() {}

void fitness_function_patch_ssd::init(configuration& cfg, int mode) {
  fitness_function_brightness_consistency::init(cfg, mode);
  cfg.get_copy("sf_patch_size", patch_size);
  cfg.get_copy("sf_patch_ssd_gate", ssd_gate);
}

// Keeps the addresses of the caller's map pointers, not the maps. They are followed at each
// estimate, so the caller can switch maps between frames without calling this again, but the
// pointer variables must outlive their use here.
void fitness_function_patch_ssd::store_disp_ptrs(cv::Mat** previous, cv::Mat** current, cv::Mat** next) {
  previous_disp = previous;
  current_disp = current;
  next_disp = next;
}

double fitness_function_patch_ssd::estimate_fitness(void* inputs, std::vector<float>*, double) {
  std::vector<cv::Mat>* images = nullptr;
  handle_inputs(inputs, images);
  return gated_ssd_score(images);
}

double fitness_function_patch_ssd::likelihood(double v) const {
  // With a decay of -1, v = 2 gives exp(-2), about 0.135, and v = 0 gives 1. The other form gives
  // about 0.5 for v = 2; its small constant keeps v = 0 finite, at about 10000.
  return exponential_cost ? std::exp(v / likelihood_decay) : 1.0 / std::sqrt(v * v + static_cast<double>(1e-8f));
}

double fitness_function_patch_ssd::gated_ssd_score(std::vector<cv::Mat>* images) {
  const bool use_previous = !forward_est;
  // sf_forward_est replaces the previous frame by the next one, while forward_and_back adds the
  // next to the previous. lookup_variance derives the same choice from the same flags, and the two
  // must stay in step: a slot it reads needs a filled list here.
  const bool use_next = forward_and_back || forward_est;
  const std::size_t fpc = static_cast<std::size_t>(frames_per_cam);
  const std::size_t k_count = images->size() / fpc;
  if (projections == nullptr)
    throw std::out_of_range("fitness_function_patch_ssd::gated_ssd_score() : no particle projections");
  const std::vector<std::pair<double, double> >& own = projections->at(static_cast<std::size_t>(particle_index));
  view_scratch.resize(3);
  // Clearing the inner lists keeps their capacity for the next particle.
  for (auto& list : view_scratch) list.clear();
  for (std::size_t k = 0; k < k_count; ++k) {
    // Regroups the projections from per image to per slot, then camera: with three frames per
    // camera, camera 1 takes entries 3, 4 and 5.
    view_scratch[0].push_back(own.at(k * fpc));
    if (use_previous) view_scratch[1].push_back(own.at(k * fpc + 1));
    if (use_next) view_scratch[2].push_back(own.at(k * fpc + 2));
  }
  double score = likelihood(lookup_variance(view_scratch, images));

  // Without a current disparity map the colour likelihood is the whole score.
  if (current_disp == nullptr || *current_disp == nullptr) return score;
  // Slot l of the depth pass reads entry l, one camera: the current map, the
  // previous map (an empty placeholder under sf_forward_est, whose slot 1 is not
  // read) and, with a forward flag, the next map.
  if (use_previous && (previous_disp == nullptr || *previous_disp == nullptr))
    ZV_RAISE("fitness_function_patch_ssd::gated_ssd_score() : a current disparity map was handed over but the "
             "previous disparity map, which this configuration compares with it, is null");
  if (use_next && (next_disp == nullptr || *next_disp == nullptr))
    ZV_RAISE("fitness_function_patch_ssd::gated_ssd_score() : a current disparity map was handed over but the next "
             "disparity map, which this configuration compares with it, is null");
  const cv::Mat* maps[3] = {*current_disp, use_previous ? *previous_disp : nullptr, use_next ? *next_disp : nullptr};
  const std::size_t count = use_next ? 3 : 2;
  depth_scratch.resize(count);
  // The maps are brought to the size of the first camera's images, so the scaled projections fit
  // both passes.
  const double fx = x_scales[0], fy = y_scales[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (maps[i] == nullptr || (fx == 1.0 && fy == 1.0)) {
      // Resizing by 1 would only copy: share the caller's map.
      depth_scratch[i] = maps[i] ? *maps[i] : cv::Mat();
      depth_shared[i] = maps[i] != nullptr;
    } else {
      // Never resize into a buffer that is still the caller's map.
      if (depth_shared[i]) depth_scratch[i].release();
      depth_shared[i] = false;
      // The empty size makes OpenCV derive the output size from fx and fy.
      cv::resize(*maps[i], depth_scratch[i], cv::Size(), fx, fy, cv::INTER_LINEAR);
    }
  }
  score *= likelihood(lookup_variance(view_scratch, &depth_scratch));
  return score;
}

double fitness_function_patch_ssd::lookup_variance(std::vector<std::vector<std::pair<double, double> > >& views,
                                                   std::vector<cv::Mat>* images) {
  const int n = images->at(0).channels();
  const std::size_t fpc = static_cast<std::size_t>(frames_per_cam);
  const std::size_t k_count = images->size() / fpc;
  const double h = 0.5 * patch_size;
  // The end is exclusive: patch size 3 gives offsets -1, 0 and 1, and size 4 gives -2 to 1.
  const int first = -static_cast<int>(std::floor(h)), end = static_cast<int>(std::ceil(h));
  const bool slots[3] = {true, !forward_est, forward_and_back || forward_est};
  const std::size_t image_count = images->size();
  double total = 0.0;
  long long terms = 0;
  for (int dx = first; dx < end; ++dx)
    for (int dy = first; dy < end; ++dy)
      for (int c = 0; c < n; ++c)
        for (std::size_t k = 0; k < k_count; ++k) {
          // One reading per frame slot at most, hence three.
          double values[3];
          double sum = 0.0;
          int count = 0;
          for (std::size_t l = 0; l < 3; ++l) {
            if (!slots[l]) continue;
            const std::pair<double, double>& p = views.at(l).at(k);
            const std::size_t index = k * fpc + l;
            if (index >= image_count || index >= x_scales.size()) continue;
            const double x = x_scales[index] * p.first + dx;
            const double y = y_scales[index] * p.second + dy;
            double v;
            // An unreadable position drops just this slot; the mean below uses the slots that
            // remain.
            if (!read_sample((*images)[index], x, y, c, interpolate_pixels, v)) continue;
            values[count++] = v;
            sum += v;
          }
          // Nothing readable at this offset, channel and camera: no term is counted, so the
          // average is not pulled down.
          if (count == 0) continue;
          const double mean = sum / count;
          double squares = 0.0;
          for (int i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
          // Readings 10 and 20 have mean 15 and add 5. The gate caps each term, so one badly
          // mismatched pixel cannot dominate the average. A single reading adds 0 but still counts
          // as a term.
          total += std::min(std::sqrt(squares / count), ssd_gate);
          ++terms;
        }
  // Also keeps the division below from having a zero divisor.
  if (terms == 0)
    ZV_RAISE("fitness_function_patch_ssd::lookup_variance() : Error, no neighbours projected to any cameras, from "
             "neighbourhood size of "
             << patch_size << ", despite system not returning DBL_MIN.");
  return total / static_cast<double>(terms);
}

}  // namespace zv
