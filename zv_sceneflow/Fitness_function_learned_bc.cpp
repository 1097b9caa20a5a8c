/*
 * Scores a particle by sampling image colours at its projections, turning them and the patches
 * around them into one feature vector, and taking a two-class classifier's output for class 1.
 * estimate_fitness() drives the path: handle_inputs() comes first, lookup_colours() then fills the
 * colour matrix and decides visibility, and create_features() writes the pixel blocks before the
 * patch code appends its own. These steps share member work buffers that are overwritten for each
 * particle, so one object cannot score two particles at once. init() supplies the flags and the
 * classifier, and the caller fills holistic_features before scoring.
 */
#include "zv_sceneflow/Fitness_function_learned_bc.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_learners/create_classifier.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>

namespace zv {

namespace {

// Three channels with three levels each give 3 x 3 x 3 = 27 bins.
constexpr int kHistBins = 27;

// Histogram level of one channel value: 0-85, 86-170, 171-255. Values outside
// 0..255 are clamped to the end levels, so a wider image cannot push a bin
// past the 27 of the histogram.
inline int colour_level(double v) {
  // The cast truncates the quotient: 85 / 85.5 is just under 1 and gives level 0, 86 gives 1, 170
  // still gives 1, and 171 / 85.5 is exactly 2.
  const int level = static_cast<int>(static_cast<float>(static_cast<int>(v)) / 85.5);
  return level < 0 ? 0 : (level > 2 ? 2 : level);
}

// Makes room for `needed` bins, keeping what is there.
void ensure_bins(feature_vector& f, int needed) {
  // A vector that is long enough is left alone. Otherwise it is replaced, so a pointer to its
  // values taken before the call must not be used afterwards.
  if (f.get_bins() >= needed) return;
  feature_vector grown(needed);
  for (int i = 0; i < f.get_bins(); ++i) grown.values[i] = f.values[i];
  f = grown;
}

}  // namespace

// The classifier pointer must start as null, because init() and the destructor delete it without a
// test, and deleting null does nothing.
Fitness_function_learned_bc::Fitness_function_learned_bc()
    : ml_holistic_mean(false),
      ml_holistic_var(false),
      ml_holistic_color_hist(false),
      ml_local_mean(false),
      ml_local_var(false),
      ml_local_color_hist(false),
      ml_pixel_vals(false),
      ml_pixel_norm_vals(false),
      ml_pixel_mean(false),
      ml_pixel_var(false),
      ml_pixel_gradient(false),
      ml_pixel_gabor(false),
      ml_local_mean_per_view(false),
      ml_local_var_per_view(false),
      ml_local_ssd(false),
      learned_classifier(nullptr) {}

// Delegating first makes the object count as constructed before init() runs, so if init() raises,
// the destructor still runs. The qualified call picks this class's init(), since an override in a
// derived class cannot be reached during construction.
Fitness_function_learned_bc::Fitness_function_learned_bc(configuration& cfg, int track_type)
    : Fitness_function_learned_bc() {
  Fitness_function_learned_bc::init(cfg, track_type);
}

Fitness_function_learned_bc::~Fitness_function_learned_bc() { delete learned_classifier; }

void Fitness_function_learned_bc::init(configuration& cfg, int track_type) {
  fitness_function_brightness_consistency::init(cfg, track_type);
  std::string file;
  cfg.get_copy("classifier_file", file);
  delete learned_classifier;  // one of an earlier init
  // Cleared at once, because the steps below can raise, and the destructor would then delete the
  // old classifier a second time.
  learned_classifier = nullptr;
  if (!file.empty()) {
    // The fitness is entry 1 of classify(feature, true) taken as the probability
    // of the ground-truth class; a nearest neighbour gives a distance there.
    if (classifier_scores_are_distances(cfg))
      ZV_RAISE("Fitness_function_learned_bc::init() : the classifier in \""
               << file
               << "\" is set up as a nearest-neighbour classifier (classifier_type nn), whose class scores are "
                  "distances; the fitness is the probability of the ground-truth class, which needs a classifier that "
                  "gives probabilities (classifier_type rdf)");
    // The local owner holds the classifier until unserialize() has succeeded. If that raises, the
    // classifier is freed and the member stays null, so a half-read one is never used for scoring.
    std::unique_ptr<classifier> made(create_classifier(cfg, false, false, false, false));
    made->unserialize();
    learned_classifier = made.release();
  } else {
    // Not an error here: features can still be computed without a classifier, and only
    // estimate_fitness() raises.
    std::cerr << "Warning! classifier_file parameter not set in configuration file. As a result "
              << "Fitness_function_learned_bc is being created without a classifier. Wont be able to estimate fitness."
              << std::endl;
  }
  // create_features() does not consult the three holistic flags; it appends whatever
  // holistic_features contains. Whoever fills that vector has to keep it in step with the flags
  // and with the trained classifier.
  cfg.get_copy("sf_ml_holistic_mean", ml_holistic_mean);
  cfg.get_copy("sf_ml_holistic_var", ml_holistic_var);
  cfg.get_copy("sf_ml_holistic_color_hist", ml_holistic_color_hist);
  cfg.get_copy("sf_ml_local_mean", ml_local_mean);
  cfg.get_copy("sf_ml_local_var", ml_local_var);
  cfg.get_copy("sf_ml_local_color_hist", ml_local_color_hist);
  cfg.get_copy("sf_ml_pixel_vals", ml_pixel_vals);
  cfg.get_copy("sf_ml_pixel_norm_vals", ml_pixel_norm_vals);
  cfg.get_copy("sf_ml_pixel_mean", ml_pixel_mean);
  cfg.get_copy("sf_ml_pixel_var", ml_pixel_var);
  cfg.get_copy("sf_ml_pixel_gradient", ml_pixel_gradient);
  cfg.get_copy("sf_ml_pixel_gabor", ml_pixel_gabor);
  cfg.get_copy("sf_ml_local_mean_per_view", ml_local_mean_per_view);
  cfg.get_copy("sf_ml_local_var_per_view", ml_local_var_per_view);
  cfg.get_copy("sf_ml_local_ssd", ml_local_ssd);
}

double Fitness_function_learned_bc::estimate_fitness(void* inputs, std::vector<float>*, double) {
  if (learned_classifier == nullptr)
    ZV_RAISE("Fitness_function_learned_bc::estimate_fitness() : likelihood function was null, must not have been "
             "initialised\n");
  std::vector<cv::Mat>* images = nullptr;
  // This has to precede create_features(): it sets the image pointer through the reference, and
  // the steps after it work on the particle handled last.
  handle_inputs(inputs, images);
  // A particle that is not seen where it must be scores 0 without the classifier being asked.
  if (!create_features(feature_work, images)) return 0.0;
  // The returned vector belongs to this function, and the unique_ptr frees it on the raising path
  // too.
  std::unique_ptr<std::vector<double>> likelihoods(learned_classifier->classify(&feature_work, true));
  if (likelihoods == nullptr || likelihoods->size() != 2)
    ZV_RAISE("Fitness_function_learned_bc::estimate_fitness() : likelihoods vector returned by classifier had size "
             << (likelihoods == nullptr ? 0 : likelihoods->size()) << " but it should be a binary classifier\n");
  return (*likelihoods)[1];
}

bool Fitness_function_learned_bc::lookup_colours(matrix<double>& colours, std::vector<cv::Mat>* images) {
  const int C = images->at(0).channels();
  const int cams = static_cast<int>(cameras.size());
  const int R = cams * frames_per_cam;
  if (colours.rows() != static_cast<unsigned>(R) || colours.cols() != static_cast<unsigned>(C))
    colours.set_size(R, C);
  // The fill treats the matrix as one contiguous block starting at row 0. It also wipes the
  // previous particle's colours, so frames that are not read below keep -1.
  if (R > 0 && C > 0) std::fill(colours[0], colours[0] + static_cast<std::size_t>(R) * C, -1.0);
  int counts[3] = {0, 0, 0};
  // Frame 0 is read in every case. At a stage other than 0, neither flag set adds frame 1,
  // forward_and_back alone adds frames 1 and 2, and forward_est adds frame 2 and leaves frame 1
  // out.
  const bool forward = forward_and_back || forward_est;
  for (int c = 0; c < cams; ++c) {
    const unsigned cam = static_cast<unsigned>(c);
    counts[0] += read_colours(colours, images, cam, 0);
    if (stage != 0) {
      if (!forward_est) counts[1] += read_colours(colours, images, cam, 1);
      if (forward) counts[2] += read_colours(colours, images, cam, 2);
    }
  }
  // The counts are in channel values, so dividing by C gives views. With 2 cameras and 3 channels,
  // 6 / 3 = 2 passes, while one unseen view leaves 3 / 3 = 1 and rejects the particle.
  if (counts[0] / C < cams) return false;
  if (stage == 0) return true;
  if (!forward_est && counts[1] / C < cams) return false;
  // Frame 2 is required only when it was read; without a forward flag its count is 0 and must not
  // reject the particle.
  return counts[2] / C >= cams || !forward;
}

bool Fitness_function_learned_bc::create_features(feature_vector& features, std::vector<cv::Mat>* images) {
  if (!lookup_colours(colour_work, images)) return false;
  const int C = static_cast<int>(colour_work.cols());
  const int R = static_cast<int>(colour_work.rows());
  const int cams = static_cast<int>(cameras.size());
  // P counts the pixel features and T adds the patch features. With 2 cameras, 2 frames and 3
  // channels, R is 4: pixel values and pixel mean give P = 12 + 3 = 15, and local mean plus
  // histogram give T = 15 + 3 + 27 = 45.
  const int P = (ml_pixel_vals ? R * C : 0) + (ml_pixel_norm_vals ? R * C : 0) + (ml_pixel_mean ? C : 0) +
                (ml_pixel_var ? C : 0);
  const int T = P + C * ((ml_local_mean ? 1 : 0) + (ml_local_var ? 1 : 0) + (ml_local_ssd ? 1 : 0)) +
                R * C * ((ml_local_mean_per_view ? 1 : 0) + (ml_local_var_per_view ? 1 : 0)) +
                (ml_local_color_hist ? kHistBins : 0);
  const int total = T + static_cast<int>(holistic_features.size());
  if (features.get_bins() != total) {
    features.set_size(total);
  } else {
    // A reused vector still holds the previous particle's features, and the colour histogram adds
    // to its bins instead of assigning them, so old values would leak into the new score.
    std::fill(features.values, features.values + total, 0.0);
  }
  double* out = features.values;
  int at = 0;
  // The normalised values and the variance need the means too, even when the mean itself is not
  // written out.
  if (ml_pixel_norm_vals || ml_pixel_mean || ml_pixel_var) {
    channel_means.assign(static_cast<std::size_t>(C), 0.0);
    // Divided by 2 x cameras even with three frames per camera: the trained
    // classifiers were built on that scale.
    for (int ch = 0; ch < C; ++ch) {
      // Unsampled slots enter the sum as -1. With 2 cameras and 3 frames, six values of 100 give
      // 600 / 4 = 150, so this is a true mean only with two frames per camera.
      double s = 0.0;
      for (int r = 0; r < R; ++r) s += colour_work[static_cast<unsigned>(r)][ch];
      channel_means[static_cast<std::size_t>(ch)] = s / (2.0 * cams);
    }
  }
  if (ml_pixel_vals)
    for (int r = 0; r < R; ++r)
      for (int ch = 0; ch < C; ++ch) out[at++] = colour_work[static_cast<unsigned>(r)][ch];
  if (ml_pixel_norm_vals)
    for (int r = 0; r < R; ++r)
      for (int ch = 0; ch < C; ++ch)
        out[at++] = colour_work[static_cast<unsigned>(r)][ch] - channel_means[static_cast<std::size_t>(ch)];
  if (ml_pixel_mean)
    for (int ch = 0; ch < C; ++ch) out[at++] = channel_means[static_cast<std::size_t>(ch)];
  if (ml_pixel_var)
    for (int ch = 0; ch < C; ++ch) {
      // Deviations are taken from the scaled mean and use the same divisor: six values of 100
      // against a mean of 150 give 6 x 2500 / 4 = 3750.
      double s = 0.0;
      for (int r = 0; r < R; ++r) {
        const double d = channel_means[static_cast<std::size_t>(ch)] - colour_work[static_cast<unsigned>(r)][ch];
        s += d * d;
      }
      out[at++] = s / (2.0 * cams);
    }
  if (ml_pixel_gradient) ZV_RAISE("pixel gradient features not implemented yet in ffml\n");
  if (ml_pixel_gabor) ZV_RAISE("gabor filter features not implemented yet in ffml\n");
  // P and the blocks above are derived from the same flags separately. A block added to one but
  // not the other is caught here instead of shifting every later feature.
  if (at != P) ZV_RAISE("After calculating pixel level features, expected " << P << " but instead have " << at << "\n");
  // The offset goes by reference and comes back past the patch block, which the check against T
  // relies on. Half-size 1 gives a 3 x 3 patch where the image scale is 1.
  calc_region_features(features, at, 1, *images, ml_local_mean, ml_local_var, ml_local_color_hist,
                       ml_local_mean_per_view, ml_local_var_per_view, ml_local_ssd);
  if (at != T) ZV_RAISE("After calculating patch level features, expected " << T << " but instead have " << at << "\n");
  // Holistic values start at T and so sit last; changing how many there are does not move the
  // features before them.
  for (std::size_t i = 0; i < holistic_features.size(); ++i) features.values[T + static_cast<int>(i)] = holistic_features[i];
  return true;
}

void Fitness_function_learned_bc::calc_region_features(feature_vector& features, int& offset, int half_size,
                                                       std::vector<cv::Mat>& images, bool mean, bool var,
                                                       bool color_hist, bool mean_per_view, bool var_per_view,
                                                       bool ssd) {
  // Returning before the projections are looked at lets a setup with pixel features only run
  // without them.
  if (!(mean || var || color_hist || mean_per_view || var_per_view || ssd)) return;
  const int R = static_cast<int>(cameras.size()) * frames_per_cam;
  patches.resize(static_cast<std::size_t>(R));
  if (projections == nullptr)
    ZV_RAISE("Fitness_function_learned_bc::calc_region_features() : no particle projections were handed over");
  // Projections are indexed by particle and then by view slot, in the same slot order as the
  // scales and images.
  const std::vector<std::pair<double, double>>& own = projections->at(static_cast<std::size_t>(particle_index));
  for (int m = 0; m < R; ++m) {
    const std::pair<double, double>& p = own.at(static_cast<std::size_t>(m));
    const double sx = x_scales.at(static_cast<std::size_t>(m)), sy = y_scales.at(static_cast<std::size_t>(m));
    // Centre and half-size are scaled to the image and truncated. At scale 0.5, the projection
    // (101, 60) lands on pixel (50, 30) and half-size 1 becomes 0, leaving a patch of one pixel;
    // at scale 2 the patch is 5 pixels wide.
    const int cx = static_cast<int>(sx * p.first), cy = static_cast<int>(sy * p.second);
    const int hx = static_cast<int>(half_size * sx), hy = static_cast<int>(half_size * sy);
    patches[static_cast<std::size_t>(m)] = {cx - hx, cx + hx, cy - hy, cy + hy};
  }
  region_statistics(features, offset, images, mean, var, color_hist, mean_per_view, var_per_view, ssd);
}

// Fills the same patches buffer as calc_region_features(), but from the image sizes, so neither
// projections nor a particle index is needed. There must be an image for every view slot.
void Fitness_function_learned_bc::calc_image_features(feature_vector& features, int& offset,
                                                      std::vector<cv::Mat>& images, bool mean, bool var,
                                                      bool color_hist, bool mean_per_view, bool var_per_view,
                                                      bool ssd) {
  if (!(mean || var || color_hist || mean_per_view || var_per_view || ssd)) return;
  const int R = static_cast<int>(cameras.size()) * frames_per_cam;
  patches.resize(static_cast<std::size_t>(R));
  for (int m = 0; m < R; ++m) {
    const cv::Mat& img = images.at(static_cast<std::size_t>(m));
    // Bounds are inclusive, hence the -1: an image 640 wide and 480 high gives 0..639 and 0..479.
    patches[static_cast<std::size_t>(m)] = {0, img.cols - 1, 0, img.rows - 1};
  }
  region_statistics(features, offset, images, mean, var, color_hist, mean_per_view, var_per_view, ssd);
}

// Works on the patches its caller has just stored and appends the requested blocks in a fixed
// order: means, means per view, variances, variances per view, histogram. Changing that order
// would break the match with trained classifiers.
void Fitness_function_learned_bc::region_statistics(feature_vector& features, int& offset,
                                                    std::vector<cv::Mat>& images, bool mean, bool var,
                                                    bool color_hist, bool mean_per_view, bool var_per_view,
                                                    bool ssd) {
  const int C = images.at(0).channels();
  const int cams = static_cast<int>(cameras.size());
  const int fpc = frames_per_cam;
  const int R = cams * fpc;
  const int needed = (mean ? C : 0) + (var ? C : 0) + (mean_per_view ? R * C : 0) + (var_per_view ? R * C : 0) +
                     (color_hist ? kHistBins : 0) + (ssd ? 1 : 0);
  // Must come before the pointer below is taken, since growing replaces the vector.
  ensure_bins(features, offset + needed);
  double* out = features.values;

  // The clipped patch of slot m.
  auto clip = [&](int m, int& x0, int& x1, int& y0, int& y1) {
    // Clipping can leave an empty range: in an image 100 wide, a patch at 120..122 becomes
    // 120..99, and the pixel loops then run zero times.
    const cv::Mat& img = images.at(static_cast<std::size_t>(m));
    const patch& p = patches[static_cast<std::size_t>(m)];
    x0 = std::max(p.x0, 0);
    y0 = std::max(p.y0, 0);
    x1 = std::min(p.x1, img.cols - 1);
    y1 = std::min(p.y1, img.rows - 1);
  };

  // The variances are measured from these means, so the first pass runs even when only a variance
  // is asked for.
  if (mean || mean_per_view || var || var_per_view) {
    const std::size_t cells = static_cast<std::size_t>(R) * static_cast<std::size_t>(C);
    slot_sums.assign(cells, 0.0f);
    slot_counts.assign(cells, 0);
    slot_means.assign(cells, 0.0f);
    std::vector<float>& chan_means = chan_mean_work;
    chan_means.assign(static_cast<std::size_t>(C), 0.0f);
    for (int ch = 0; ch < C; ++ch) {
      float chan_sum = 0.0f;
      int chan_count = 0;
      for (int c = 0; c < cams; ++c)
        for (int f = 0; f < fpc; ++f) {
          // Slots run camera by camera, and within a slot the cells run by channel. With 2 frames
          // and 3 channels, camera 1, frame 1 is slot 3, and its channel 2 is cell 3 x 3 + 2 = 11.
          const int m = c * fpc + f;
          const cv::Mat& img = images[static_cast<std::size_t>(m)];
          int x0, x1, y0, y1;
          clip(m, x0, x1, y0, y1);
          float s = 0.0f;
          int n = 0;
          for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
              s += static_cast<float>(get_pix(img, x, y, ch));
              ++n;
            }
          const std::size_t k = static_cast<std::size_t>(m * C + ch);
          slot_sums[k] += s;
          slot_counts[k] += n;
          // The channel mean pools pixels and does not average the view means: a full 3 x 3 patch
          // weighs 9, one cut to 2 x 3 at the border weighs 6.
          chan_sum += s;
          chan_count += n;
        }
      // An empty patch divides by 0: the NaN is written as it is.
      chan_means[static_cast<std::size_t>(ch)] = chan_sum / static_cast<float>(chan_count);
    }
    // One empty patch makes just its own view's mean NaN; the channel mean turns NaN only when the
    // patches of all views are empty.
    for (std::size_t k = 0; k < cells; ++k) slot_means[k] = slot_sums[k] / static_cast<float>(slot_counts[k]);
    if (mean)
      for (int ch = 0; ch < C; ++ch) out[offset++] = chan_means[static_cast<std::size_t>(ch)];
    if (mean_per_view)
      for (std::size_t k = 0; k < cells; ++k) out[offset++] = slot_means[k];

    if (var || var_per_view) {
      std::vector<float>& chan_vars = chan_var_work;
      chan_vars.assign(static_cast<std::size_t>(C), 0.0f);
      // The sums and counts are reused for squared deviations. slot_means and chan_means still
      // hold the first pass's results, which must be complete before this point.
      slot_sums.assign(cells, 0.0f);
      slot_counts.assign(cells, 0);
      for (int ch = 0; ch < C; ++ch) {
        float chan_sum = 0.0f;
        int chan_count = 0;
        const float mu = chan_means[static_cast<std::size_t>(ch)];
        for (int c = 0; c < cams; ++c)
          for (int f = 0; f < fpc && f < 2; ++f) {
            const int m = c * fpc + f;
            const std::size_t k = static_cast<std::size_t>(m * C + ch);
            const float slot_mu = slot_means[k];
            const cv::Mat& img = images[static_cast<std::size_t>(m)];
            int x0, x1, y0, y1;
            clip(m, x0, x1, y0, y1);
            for (int x = x0; x <= x1; ++x)
              for (int y = y0; y <= y1; ++y) {
                const float v = static_cast<float>(get_pix(img, x, y, ch));
                chan_sum += (v - mu) * (v - mu);
                slot_sums[k] += (v - slot_mu) * (v - slot_mu);
                ++chan_count;
                ++slot_counts[k];
              }
          }
        chan_vars[static_cast<std::size_t>(ch)] = chan_sum / static_cast<float>(chan_count);
      }
      if (var)
        for (int ch = 0; ch < C; ++ch) out[offset++] = chan_vars[static_cast<std::size_t>(ch)];
      if (var_per_view)
        for (std::size_t k = 0; k < cells; ++k) {
          // Recovers the frame from the cell index: with 3 channels and 3 frames, cell 17 is slot
          // 5, which is frame 2. Such cells have a count of 0, so they are written as 0 instead of
          // being divided.
          const int frame = static_cast<int>(k / static_cast<std::size_t>(C)) % fpc;
          out[offset++] = frame < 2 ? slot_sums[k] / static_cast<float>(slot_counts[k]) : 0.0;
        }
    }
  }

  if (color_hist) {
    // The bins are added to from here on, so they must be zero on entry.
    double* bins = out + offset;
    int counted = 0;
    for (int c = 0; c < cams; ++c)
      for (int f = 0; f < fpc; ++f) {
        const int m = c * fpc + f;
        const cv::Mat& img = images[static_cast<std::size_t>(m)];
        int x0, x1, y0, y1;
        clip(m, x0, x1, y0, y1);
        for (int x = x0; x <= x1; ++x)
          for (int y = y0; y <= y1; ++y) {
            // The three levels form a base-3 number: a pixel of (200, 40, 100) has levels 2, 0, 1
            // and falls in bin 18 + 0 + 1 = 19. Channels 0 to 2 are read whatever C is, so the
            // images need at least three.
            const int bin = 9 * colour_level(get_pix(img, x, y, 0)) + 3 * colour_level(get_pix(img, x, y, 1)) +
                            colour_level(get_pix(img, x, y, 2));
            bins[bin] += 1.0;
            ++counted;
          }
      }
    // Turns counts into shares of the pixels of all views together: of 36 pixels from four 3 x 3
    // patches, 9 in one bin give 0.25. If all patches are empty, 0 / 0 leaves NaN in every bin.
    for (int b = 0; b < kHistBins; ++b) bins[b] /= counted;
    offset += kHistBins;
  }

  if (ssd) {
    out[offset] = 0.0;
    ZV_RAISE("ssd patch features not implemented yet in ffml\n");
  }
}

void Fitness_function_learned_bc::store_averages(std::vector<Three_d_point>*) {
  ZV_RAISE("Fitness_function_learned_bc::store_averages() : function called, but not implemented for learned bc\n");
}

void Fitness_function_learned_bc::store_occlusions(std::vector<std::vector<double> >*) {
  ZV_RAISE("Fitness_function_learned_bc::store_occlusions() : function called, but not implemented for learned bc\n");
}

Fitness_function_learned_bc_inverse::Fitness_function_learned_bc_inverse() = default;

// The learned base is default-constructed, which loads no classifier, so init() reads the
// classifier once.
Fitness_function_learned_bc_inverse::Fitness_function_learned_bc_inverse(configuration& cfg, int track_type)
    : Fitness_function_learned_bc() {
  Fitness_function_learned_bc::init(cfg, track_type);
}

// A probability of 0.8 becomes 0.2. A particle that is not seen where it must be scores 0 in the
// base and therefore 1 here, the top value. Exceptions from the base pass through.
double Fitness_function_learned_bc_inverse::estimate_fitness(void* inputs, std::vector<float>* particle, double dt) {
  return 1.0 - Fitness_function_learned_bc::estimate_fitness(inputs, particle, dt);
}

}  // namespace zv
