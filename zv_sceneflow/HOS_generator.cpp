/*
 * Turns the motion of image pixels into histograms of direction weighted by speed. A batch goes
 * through update_scene_flow, which feeds the estimator and sets current_image and current_frame;
 * that has to come before a flow is read. Whole-frame extraction, single points and drawing then
 * share one path: block_histogram fixes a reference frame for the block, cell_histogram reads
 * motions with get_flow and bin_flow casts the votes. Rotation invariance changes only that
 * reference frame. collapse_features stands apart and works on a finished block histogram.
 */
#include "zv_sceneflow/HOS_generator.h"

#include "zv_core/Opencv_io.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/image_utils.h"
#include "zv_core/std_vector_overloads.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

namespace zv {

namespace {

// The angle conversions use this rounded 2 pi and the bins the divisors 360.1
// and 180.1, so that the largest angles still fall into the last bin.
const float kTwoPi = 6.2831855f;

// Serves as the neutral reference frame: block_histogram starts from it, and find_max_magnitude
// falls back on its first axis when a block holds no motion worth counting.
std::vector<std::vector<float> > identity_axes() {
  return {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
}

float length_of(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// One NaN or infinite component disqualifies the whole motion, because a direction built from the
// remaining two would be meaningless.
bool finite_motion(float dx, float dy, float dz) {
  return std::isfinite(dx) && std::isfinite(dy) && std::isfinite(dz);
}

// Frees a result vector and its descriptors unless released.
struct result_guard {
  // Null once release has handed the vector over, which is how the destructor knows to leave it
  // alone. Entries may be null, since deleting a null pointer does nothing; extract_features
  // relies on this while its single slot is still unfilled.
  std::vector<feature_vector*>* result;
  ~result_guard() {
    if (result == nullptr) return;
    for (feature_vector* f : *result) delete f;
    delete result;
  }
  std::vector<feature_vector*>* release() {
    std::vector<feature_vector*>* r = result;
    result = nullptr;
    return r;
  }
};

}  // namespace

HOS_generator::HOS_generator()
    : estimator(nullptr),
      azimuth_bins(4),
      altitude_bins(4),
      x_cells(3),
      y_cells(3),
      cell_width(11),
      cell_height(11),
      indie_orie(false),
      proj_flows(false),
      rot_inv(false),
      rot_inv_biggest(false),
      current_frame(-1) {}

// Delegating to the default constructor sets estimator to null first, so the delete at the start
// of init has a valid pointer to act on.
HOS_generator::HOS_generator(configuration& cfg) : HOS_generator() {
  try {
    init(cfg);
  } catch (...) {
    delete estimator;  // no destructor runs for a constructor that throws
    // The delegated constructor has already completed, so the language does run the destructor
    // when this body throws. The null keeps it from deleting the estimator a second time.
    estimator = nullptr;
    throw;
  }
}

HOS_generator::~HOS_generator() {
  delete estimator;
  estimator = nullptr;
  current_image.release();
  cameras.clear();
}

void HOS_generator::init(configuration& cfg) {
  // init may run again on a live object, so the previous estimator goes first. The pointer is
  // cleared before the new one is made, so that an exception from create_sf_estimator leaves null
  // and not a dangling address.
  delete estimator;
  estimator = nullptr;
  estimator = create_sf_estimator(cfg);
  // Every frame and look-up goes through the estimator: without one nothing
  // this extractor does can succeed, so the configuration is refused here.
  if (estimator == nullptr)
    ZV_RAISE("HOS_generator::init() : no scene flow estimator could be created from sf_estimator, but "
             "the histograms are built from its flow.");
  cfg.get_copy("hosf_azimuth_bins", azimuth_bins);
  cfg.get_copy("hosf_altitude_bins", altitude_bins);
  cfg.get_copy("hosf_x_cells", x_cells);
  cfg.get_copy("hosf_y_cells", y_cells);
  cfg.get_copy("hosf_cell_width", cell_width);
  cfg.get_copy("hosf_cell_height", cell_height);
  cfg.get_copy("hosf_indie_orie", indie_orie);
  cfg.get_copy("hosf_proj_flows", proj_flows);
  cfg.get_copy("hosf_rot_inv", rot_inv);
  cfg.get_copy("hosf_rot_inv_biggest", rot_inv_biggest);
  // The two modes build different reference frames, from PCA or from the dominant motion, and
  // cell_histogram can apply only one of them to a motion.
  if (rot_inv && rot_inv_biggest)
    ZV_RAISE("Both types of rotational invariance were enabled. Choose either PCA or biggest");
  create_camera_vector(cameras, cfg);
}

bool HOS_generator::features_ready() const { return current_frame != -1; }

// With 4 azimuth and 4 altitude bins this gives 4 x 4 = 16 joint bins, or 4 + 4 = 8 when the two
// angles are counted separately. Block sizes, cell offsets and image counts all derive from this
// number, so it has to agree with the indices bin_flow computes.
int HOS_generator::features_per_cell() const {
  return indie_orie ? azimuth_bins + altitude_bins : azimuth_bins * altitude_bins;
}

// The checks come before any state changes. The first image of the batch is the reference view:
// its size bounds the pixel look-ups and gen_imgs draws on it.
void HOS_generator::update_scene_flow(std::vector<IplImage*>& images) {
  if (estimator == nullptr) ZV_RAISE("HOS_generator::update_scene_flow() : no scene flow estimator (init not run)");
  if (images.empty() || images[0] == nullptr)
    ZV_RAISE("HOS_generator::update_scene_flow() : the batch holds no first image");
  std::vector<cv::Mat> frame;
  frame.reserve(images.size());
  for (IplImage* image : images) frame.push_back(cv_compat::as_mat(image));  // headers, no pixel copy
  // The matrices in frame are only headers over the caller's pixels, so a clone is needed for an
  // image that outlives the batch.
  current_image = frame[0].clone();
  estimator->update(&frame);
  // Counted only after the estimator has accepted the batch, so an update that throws does not
  // advance the frame number. The first batch becomes frame 0.
  ++current_frame;
}

// Clamping lets a block hang over the border: pixels outside take the flow of the nearest edge
// pixel. In an image 640 wide, x = -3 reads column 0 and x = 645 reads column 639. Entries 0 to 2
// of the flow are a position and 3 to 5 the motion from there.
void HOS_generator::get_flow(int x, int y, std::vector<float>& flow) const {
  try {
    if (estimator == nullptr) ZV_RAISE("HOS_generator::get_flow() : no scene flow estimator (init not run)");
    if (x < 0) x = 0;
    if (x >= current_image.cols) x = current_image.cols - 1;
    if (y < 0) y = 0;
    if (y >= current_image.rows) y = current_image.rows - 1;
    estimator->flow_lookup_2d(x, y, 0, flow);
    // Replaces the 3D motion by its image of camera 0: start and end point are both projected and
    // their differences become the motion. The position turns into the pixel itself with a zero
    // third entry, and later binning works on the new values unchanged.
    if (proj_flows) {
      if (cameras.empty()) ZV_RAISE("HOS_generator::get_flow() : proj_flows needs camera 0 (bumblebee_params)");
      double u1, v1, d1, u2, v2, d2;
      cameras[0].project(flow[0], flow[1], flow[2], u1, v1, d1);
      cameras[0].project(double(flow[0]) + flow[3], double(flow[1]) + flow[4], double(flow[2]) + flow[5], u2, v2,
                         d2);
      flow[0] = static_cast<float>(x);
      flow[1] = static_cast<float>(y);
      flow[2] = 0.f;
      flow[3] = static_cast<float>(u2 - u1);
      flow[4] = static_cast<float>(v2 - v1);
      flow[5] = static_cast<float>(d2 - d1);
    }
  }
  ZV_CATCH_ADD_CONTEXT("")
}

// Adds to what is already in the histogram, so callers must start from zeroed bins. With 4 azimuth
// bins, az_bin 1 and alt_bin 2 give base + 1 + 2 x 4 = base + 9. With indie_orie the same motion
// votes twice, at base + 1 and at base + 4 + 2 = base + 6.
void HOS_generator::bin_flow(feature_vector& histogram, float magnitude, int az_bin, int alt_bin, int base) const {
  try {
    if (az_bin >= azimuth_bins)
      ZV_RAISE("HOS_generator::bin_flow() : azimuth bin specified was " << az_bin
                                                                       << " but the config file only specified "
                                                                       << azimuth_bins);
    if (alt_bin >= altitude_bins)
      ZV_RAISE("HOS_generator::bin_flow() : altitude bin specified was " << alt_bin
                                                                        << " but the config file only specified "
                                                                        << altitude_bins);
    if (indie_orie) {
      histogram.increment(base + az_bin, magnitude);
      histogram.increment(base + azimuth_bins + alt_bin, magnitude);
    } else {
      histogram.increment(base + az_bin + alt_bin * azimuth_bins, magnitude);
    }
  }
  ZV_CATCH_ADD_CONTEXT("HOS_generator::bin_flow() : mag=" << magnitude << " az_bin=" << az_bin
                                                          << " alt_bin=" << alt_bin << " bas_idx=" << base)
}

void HOS_generator::cell_histogram(feature_vector& histogram, const cv::Rect& cell, int base, const cv::PCA& pca,
                                   const std::vector<std::vector<float> >& axes) const {
  std::vector<float> flow(6, 0.f);
  std::pair<float, float> orientation(-1.f, -1.f);
  float az_fraction = -1.f, alt_fraction = -1.f;
  try {
    for (int x = cell.x; x < cell.x + cell.width; ++x) {
      for (int y = cell.y; y < cell.y + cell.height; ++y) {
        // Reset for each pixel, so that the error context below does not report the previous
        // pixel's angles when this one fails before reaching them.
        orientation = std::make_pair(-1.f, -1.f);
        az_fraction = alt_fraction = -1.f;
        get_flow(x, y, flow);
        float dx = flow[3], dy = flow[4], dz = flow[5];
        if (rot_inv) {
          // What cv::PCA::project gives for the row (dx, dy, dz), without the
          // temporaries it allocates per call.
          const double m[3] = {dx, dy, dz};
          double p[3] = {0, 0, 0};
          const bool has_mean = pca.mean.rows == 1 && pca.mean.cols == 3;
          // The eigenvectors are read as double because train_pca hands PCA a CV_64F matrix;
          // another sample type would make these reads wrong. A component without an eigenvector
          // stays zero.
          for (int k = 0; k < 3 && k < pca.eigenvectors.rows; ++k) {
            const double* e = pca.eigenvectors.ptr<double>(k);
            for (int j = 0; j < 3; ++j) p[k] += (m[j] - (has_mean ? pca.mean.at<double>(0, j) : 0.0)) * e[j];
          }
          dx = static_cast<float>(p[0]);
          dy = static_cast<float>(p[1]);
          dz = static_cast<float>(p[2]);
        } else if (rot_inv_biggest) {
          const float m[3] = {dx, dy, dz};
          float r[3];
          // Each new component is the dot product with one axis, so a motion along axes[0] comes
          // out as (length, 0, 0) however it pointed in the image.
          for (int k = 0; k < 3; ++k) r[k] = m[0] * axes[k][0] + m[1] * axes[k][1] + m[2] * axes[k][2];
          // The frame puts the dominant motion on axes[0], at azimuth 0, the
          // edge between the first and the last azimuth bin: rounding residue
          // across the other axes (relative 1e-5) must not pick the side.
          const float scale = std::fabs(r[0]) + std::fabs(r[1]) + std::fabs(r[2]);
          for (int k = 0; k < 3; ++k)
            if (std::fabs(r[k]) <= 1e-5f * scale) r[k] = 0.f;
          dx = r[0];
          dy = r[1];
          dz = r[2];
        }
        // A motion the estimator could not measure has no orientation.
        if (!finite_motion(dx, dy, dz)) continue;
        const float magnitude = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A zero vector has no direction and would add no weight.
        if (magnitude == 0.f) continue;
        // atan2 gives -180 to 180 degrees, and negative angles move up by a full turn: dx = 0, dy
        // = -1 gives -90 and so 270.
        float azimuth = std::atan2(dy, dx) / kTwoPi * 360.f;
        if (azimuth < 0) azimuth += 360.f;
        float altitude = std::atan2(dz, dy) / kTwoPi * 360.f;
        // Folding ignores which way dy points and keeps the sign of dz. For dy = -1, dz = 1 the
        // raw angle is 135 and becomes 180 - 135 = 45, the same as for dy = 1, dz = 1.
        if (altitude > 90.f) altitude = 180.f - altitude;
        if (altitude < -90.f) altitude = -180.f - altitude;
        orientation = std::make_pair(azimuth, altitude);
        // A tiny negative azimuth can round to exactly 360 after the shift above. With 4 bins, 360
        // / 360.1 x 4 = 3.999 still truncates to bin 3, while dividing by 360 would give bin 4 and
        // make bin_flow raise.
        az_fraction = azimuth / 360.1f * static_cast<float>(azimuth_bins);
        alt_fraction = (altitude + 90.f) / 180.1f * static_cast<float>(altitude_bins);
        bin_flow(histogram, magnitude, static_cast<int>(az_fraction), static_cast<int>(alt_fraction), base);
      }
    }
  }
  ZV_CATCH_ADD_CONTEXT("HOS_generator::cell_histogram() : in cell "
                       << cell << " read flow=" << flow << " which gave orientation of " << orientation
                       << " Leading to fractional bins of " << az_fraction << "," << alt_fraction
                       << " (note bins of -1 may indicate that the bin assignment was not reached)")
}

// Fills the bins from start onwards and leaves the rest of the histogram alone, so that one long
// vector can hold many blocks. A block partly outside the image is accepted, because get_flow
// clamps its pixels.
void HOS_generator::block_histogram(feature_vector& histogram, const cv::Rect& block, int start) const {
  if (block.x + block.width < 0 || block.y + block.height < 0 || block.x >= current_image.cols ||
      block.y >= current_image.rows)
    ZV_RAISE("Attempted to create a histogram for block " << block << " which lies completely outside image of size "
                                                          << current_image.cols << "," << current_image.rows);
  std::vector<std::vector<float> > axes = identity_axes();
  cv::PCA pca;
  // The frame is computed once from the whole block and shared by its cells. A frame per cell
  // would lose how the cells' motions are oriented relative to each other.
  if (rot_inv) train_pca(pca, block);
  if (rot_inv_biggest) find_max_magnitude(axes, block);
  const int per_cell = features_per_cell();
  int base = start;
  for (int x = block.x; x + cell_width <= block.x + block.width; x += cell_width)
    for (int y = block.y; y + cell_height <= block.y + block.height; y += cell_height) {
      cell_histogram(histogram, cv::Rect(x, y, cell_width, cell_height), base, pca, axes);
      base += per_cell;
    }
  // Only this block's own bins are summed and scaled, so blocks written earlier keep their values.
  // A block without motion stays all zero. With indie_orie both angle histograms share the unit
  // sum, so each ends up with half of it.
  double sum = 0;
  for (int i = start; i < base; ++i) sum += histogram.read(i);
  if (sum != 0)
    for (int i = start; i < base; ++i) histogram.write(i, histogram.read(i) / sum);
}

// Each motion enters together with its negation, which puts the mean at zero. The components then
// describe directions through the origin and not the spread around the block's average motion, so
// a uniform translation still yields a main axis.
void HOS_generator::train_pca(cv::PCA& pca, const cv::Rect& block) const {
  cv::Mat samples(2 * block.width * block.height, 3, CV_64F);
  std::vector<float> flow(6, 0.f);
  int row = 0;
  for (int x = block.x; x < block.x + block.width; ++x)
    for (int y = block.y; y < block.y + block.height; ++y) {
      get_flow(x, y, flow);
      // Unmeasured motions add nothing (they cast no vote either).
      const bool finite = finite_motion(flow[3], flow[4], flow[5]);
      double* plus = samples.ptr<double>(row++);
      double* minus = samples.ptr<double>(row++);
      for (int k = 0; k < 3; ++k) {
        // Rows for unmeasured motions must still be written, because the sample matrix is
        // allocated without being initialised.
        plus[k] = finite ? flow[3 + k] : 0.0;
        minus[k] = -plus[k];
      }
    }
  // The empty mean makes PCA compute its own, and a maximum of 0 components keeps them all, which
  // the projection in cell_histogram needs.
  pca = cv::PCA(samples, cv::noArray(), cv::PCA::DATA_AS_ROW, 0);
}

// Builds an orthogonal frame in three steps: the dominant motion, the dominant motion among what
// remains across it, then their cross product. In a block without motion, axes[0] keeps the (1, 0,
// 0) that block_histogram passes in, and the other two follow from it.
void HOS_generator::find_max_magnitude(std::vector<std::vector<float> >& axes, const cv::Rect& block) const {
  const int n = block.width * block.height;
  matrix<float> directions;
  directions.set_size(n, 3);
  std::vector<float> magnitudes(static_cast<size_t>(n), 0.f);
  std::vector<float> flow(6, 0.f);
  int r = 0;
  for (int x = block.x; x < block.x + block.width; ++x)
    for (int y = block.y; y < block.y + block.height; ++y, ++r) {
      get_flow(x, y, flow);
      const bool finite = finite_motion(flow[3], flow[4], flow[5]);
      float* d = directions[static_cast<unsigned>(r)];
      for (int k = 0; k < 3; ++k) d[k] = finite ? flow[3 + k] : 0.f;
      magnitudes[static_cast<size_t>(r)] = length_of(d);
    }
  if (axes.size() != 3) axes = identity_axes();
  gaussian_weighted_max_flow(directions, magnitudes, axes[0]);
  const std::vector<float> a0 = axes[0];
  // Reached only when the caller's first axis was zero and no motion replaced it. All three axes
  // are then zero, and the orthogonality check below still passes.
  if (a0[0] == 0.f && a0[1] == 0.f && a0[2] == 0.f) {
    axes[1] = a0;
    axes[2] = a0;
  } else {
    bool anything_left = false;
    for (int i = 0; i < n; ++i) {
      float* d = directions[static_cast<unsigned>(i)];
      const float along = d[0] * a0[0] + d[1] * a0[1] + d[2] * a0[2];
      // Removes the part along the first axis, overwriting the row. With a0 = (1, 0, 0), the
      // motion (3, 4, 0) becomes (0, 4, 0) with magnitude 4. Since the second axis is picked from
      // these rows, it comes out orthogonal to the first.
      for (int k = 0; k < 3; ++k) d[k] -= along * a0[k];
      magnitudes[static_cast<size_t>(i)] = length_of(d);
      anything_left = anything_left || std::fabs(magnitudes[static_cast<size_t>(i)]) > 0.0001f;
    }
    if (anything_left) {
      gaussian_weighted_max_flow(directions, magnitudes, axes[1]);
    } else {
      // Parallel motions leave no second direction: take the identity axis
      // least aligned with the first, made orthogonal to it, so that a rigid
      // translation still gets a frame.
      int least = 0;
      // The strict comparison keeps the lower index on a tie: a0 = (1, 0, 0) selects axis 1,
      // although axis 2 is just as far from it. The least aligned axis also leaves the longest
      // remainder after the subtraction, so dividing by its length is well conditioned.
      for (int k = 1; k < 3; ++k)
        if (std::fabs(a0[static_cast<size_t>(k)]) < std::fabs(a0[static_cast<size_t>(least)])) least = k;
      std::vector<float> e(3, 0.f);
      e[static_cast<size_t>(least)] = 1.f;
      const float along = a0[static_cast<size_t>(least)];
      for (int k = 0; k < 3; ++k) e[static_cast<size_t>(k)] -= along * a0[static_cast<size_t>(k)];
      const float len = length_of(e.data());
      if (len != 0.f)
        for (float& v : e) v /= len;
      axes[1] = e;
    }
    axes[2] = cross_product<float>(axes[0], axes[1]);
    const float len = length_of(axes[2].data());
    if (len != 0.f)
      for (float& v : axes[2]) v /= len;
  }
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& p : pairs) {
    const float dot = dot_product<float>(axes[static_cast<size_t>(p[0])], axes[static_cast<size_t>(p[1])]);
    // The tolerance allows for float rounding in the projections. A larger value means the frame
    // would distort motions and not merely rotate them.
    if (std::fabs(dot) > 0.001f)
      ZV_RAISE("Axis should be orthogonal. Axis " << p[0] << "," << p[1] << " were "
                                                  << axes[static_cast<size_t>(p[0])] << " and "
                                                  << axes[static_cast<size_t>(p[1])] << " dot product=" << dot
                                                  << " frame " << current_frame << " block " << block);
  }
}

// Scores each row by the magnitudes of all rows, discounted by exp(-2 x squared distance), and
// returns the best row itself, not an average. For rows (1, 0, 0) twice and (0, 1.5, 0) once, the
// first scores about 2.002 and the last about 1.503, so agreeing motions beat a longer lone one. A
// default 33 x 33 block has 1089 rows and may need about 1.2 million exponentials.
void HOS_generator::gaussian_weighted_max_flow(const matrix<float>& directions, const std::vector<float>& magnitudes,
                                               std::vector<float>& result) const {
  const int n = static_cast<int>(directions.rows());
  if (result.size() < 3) result.resize(3, 0.f);
  double best = -1;
  for (int i = 0; i < n; ++i) {
    // Written as a negated comparison so that a NaN magnitude is skipped too.
    if (!(std::fabs(magnitudes[static_cast<size_t>(i)]) > 0.0001f)) continue;
    const float* di = directions[static_cast<unsigned>(i)];
    double score = 0;
    // The score is quadratic in the block's pixels: rows without magnitude add
    // nothing and are skipped, and the three axis factors share one exp.
    for (int j = 0; j < n; ++j) {
      const float weight = magnitudes[static_cast<size_t>(j)];
      if (weight == 0.f) continue;
      const float* dj = directions[static_cast<unsigned>(j)];
      const double a = di[0] - dj[0], b = di[1] - dj[1], c = di[2] - dj[2];
      score += weight * std::exp(-2 * (a * a + b * b + c * c));
    }
    // Any candidate that gets here scores at least its own magnitude, so the first one beats the
    // initial -1. On equal scores the earlier row stays.
    if (score > best) {
      best = score;
      for (int k = 0; k < 3; ++k) result[static_cast<size_t>(k)] = di[k];
    }
  }
  const float len = length_of(result.data());
  if (len != 0.f)
    for (int k = 0; k < 3; ++k) result[static_cast<size_t>(k)] /= len;
}

std::vector<feature_vector*>* HOS_generator::extract_features(std::vector<IplImage*>* images) {
  try {
    if (images == nullptr) ZV_RAISE("HOS_generator::extract_features() : image batch passed was NULL");
    // The guard owns the vector from the start, so a failure in the estimator or in a later block
    // frees both it and the descriptor.
    result_guard guard{new std::vector<feature_vector*>(1, nullptr)};
    update_scene_flow(*images);
    const int width = (*images)[0]->width, height = (*images)[0]->height;
    // With the default settings a block is 33 x 33 pixels and has 16 x 9 = 144 bins. A 640 x 480
    // image then holds 19 x 14 = 266 blocks and the descriptor 38304 values. The loops below visit
    // exactly as many blocks as these integer divisions count.
    const int bw = block_width(), bh = block_height(), bins = block_bins();
    (*guard.result)[0] = new feature_vector(bins * (width / bw) * (height / bh));
    feature_vector& histogram = *(*guard.result)[0];
    cv::Point corner(bw, bh);
    int k = 0;
    for (int x = 0; x + bw <= width; x += bw)
      for (int y = 0; y + bh <= height; y += bh, ++k) {
        const cv::Rect block(x, y, bw, bh);
        std::cout << "block=" << block << std::endl;
        block_histogram(histogram, block, k * bins);
        corner = cv::Point(x + bw, y + bh);
      }
    // Pixels beyond the last whole block are left out of the descriptor. This is reported but is
    // not an error: in the 640 x 480 example the last corner is (627, 462).
    if (corner.x != width || corner.y != height)
      std::cerr << "HOS_generator::extract_features() : block size didn't perfectly fit image. bottom right of "
                   "last block was at "
                << corner.x << "," << corner.y << " but image dimensions were " << width << "," << height
                << std::endl;
    return guard.release();
  }
  ZV_CATCH_ADD_CONTEXT("HOS_generator::extract_features()")
}

std::vector<feature_vector*>* HOS_generator::extract_concatenated_features(std::vector<IplImage*>*, int) {
  ZV_RAISE("Not implemented. Use non concatenated version");
}

// A frame of -1 stands for whatever frame is current. Flow is available only for the latest batch,
// so other numbers are refused and not answered with the wrong motion.
void HOS_generator::check_frame(int frame) const {
  if (frame != -1 && frame != current_frame)
    ZV_RAISE("Interest point was requested from frame " << frame
                                                        << " but the scene flow system is currently updated to frame "
                                                        << current_frame);
}

feature_vector* HOS_generator::block_around(const cv::Point& point) const {
  // Held by a unique_ptr because block_histogram raises for a block wholly outside the image.
  // Ownership passes to the caller only on success.
  std::unique_ptr<feature_vector> histogram(new feature_vector(block_bins()));
  block_histogram(*histogram, centred_rect(point, cv::Size(block_width(), block_height())), 0);
  return histogram.release();
}

feature_vector* HOS_generator::local_features(const cv::Point& point, int frame) const {
  try {
    check_frame(frame);
    return block_around(point);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

feature_vector* HOS_generator::local_features(std::vector<IplImage*>& images, const cv::Point& point, int frame) {
  try {
    // The update advances current_frame before the check, so frame has to be -1 or the number this
    // batch receives: 0 for the first batch, not the number before the call.
    update_scene_flow(images);
    return local_features(point, frame);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

std::vector<feature_vector*>* HOS_generator::local_features(std::vector<IplImage*>& images,
                                                            const std::vector<cv::Point>& points, int frame) {
  try {
    update_scene_flow(images);
    return local_features(points, frame);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

std::vector<feature_vector*>* HOS_generator::local_features(const std::vector<cv::Point>& points, int frame) const {
  try {
    check_frame(frame);
    result_guard guard{new std::vector<feature_vector*>()};
    // With the space reserved, push_back cannot fail by reallocating, so a descriptor just
    // returned by block_around is never lost before the guard owns it. One bad point discards the
    // whole result; no points give an empty vector.
    guard.result->reserve(points.size());
    for (const cv::Point& point : points) guard.result->push_back(block_around(point));
    return guard.release();
  }
  ZV_CATCH_ADD_CONTEXT("")
}

int HOS_generator::gen_imgs(std::vector<cv::Mat>& images, int, bool show) {
  if (current_image.empty()) ZV_RAISE("HOS_generator::gen_img() : called but no frames seem to have been loaded yet.");
  if (current_frame < 1)
    ZV_RAISE("HOS_generator::gen_img() : called but only " << current_frame
                                                           << " frames have been loaded. SF requires at least 2");
  const int per_cell = features_per_cell();
  // With 4 x 4 joint bins this gives 16 / 4 = 4 images of 4 bins, one per altitude bin. With
  // indie_orie it gives 8 / 4 = 2, one for azimuth and one for altitude.
  const int n = per_cell / azimuth_bins;
  if (indie_orie && n != 2)
    ZV_RAISE("HOS_generator::gen_imgs() : independent orientations are set, so expected to create 2 images, but "
             "there are "
             << per_cell << " features per cell, leading to " << n << " images");
  images.resize(static_cast<size_t>(n));
  for (cv::Mat& image : images) image = current_image.clone();
  const int k = per_cell / n;
  const int bw = block_width(), bh = block_height();
  const int width = current_image.cols, height = current_image.rows;
  feature_vector histogram(block_bins());
  for (int x = 0; x + bw <= width; x += bw)
    for (int y = 0; y + bh <= height; y += bh) {
      const cv::Rect block(x, y, bw, bh);
      for (cv::Mat& image : images) cv::rectangle(image, block, cv::Scalar(0, 255, 0, 0), 1, 8);
      // The histogram is reused from block to block and votes accumulate, so the previous block's
      // values must go first.
      for (int i = 0; i < histogram.get_bins(); ++i) histogram.write(i, 0.0);
      block_histogram(histogram, block, 0);
      // Runs through the bins in the order block_histogram wrote them: cells column by column and,
      // within a cell, one run of k bins per image. Changing either loop order alone would draw
      // histograms in the wrong cells.
      int b = 0;
      for (int cx = x; cx + cell_width <= x + bw; cx += cell_width)
        for (int cy = y; cy + cell_height <= y + bh; cy += cell_height)
          for (int u = 0; u < n; ++u, b += k)
            draw_orientation_hist(images[static_cast<size_t>(u)], cv::Rect(cx, cy, cell_width, cell_height),
                                  histogram, b, b + k - 1, azimuth_bins * altitude_bins);
    }
  std::vector<std::string> titles(static_cast<size_t>(n));
  for (int u = 0; u < n; ++u) {
    std::ostringstream title;
    title << "HOS ";
    if (indie_orie)
      title << (u == 0 ? "(azimuth)" : "(altitude)");
    else
      title << "(azi, @ alti " << u * (180 / n) - 90 << " to " << (u + 1) * (180 / n) - 90 << " deg)";
    titles[static_cast<size_t>(u)] = title.str();
    image_title(images[static_cast<size_t>(u)], titles[static_cast<size_t>(u)], 50, 1.0,
                cv::Scalar(255, 0, 230, 0));
  }
  if (show) {
    std::cout << "Showing hosf output" << std::endl;
    for (int u = 0; u < n; ++u) {
      cv::namedWindow(titles[static_cast<size_t>(u)], cv::WINDOW_AUTOSIZE);
      cv::imshow(titles[static_cast<size_t>(u)], images[static_cast<size_t>(u)]);
    }
    // Blocks until a key is pressed.
    cv::waitKey(0);
  }
  return 0;
}

void HOS_generator::collapse_features(feature_vector& histogram, int a, int b, int c, int d, bool weighted,
                                      bool mirror) const {
  if (indie_orie) ZV_RAISE("Not currently implemented for independent flow encoding");
  if (a < 1 || b < 1 || c < 1 || d < 1)
    ZV_RAISE("Invalid reduction factors (must be >0): azi bins factor=" << a << "\t alt bins factor=" << b
                                                                        << "\t x cells factor=" << c
                                                                        << "\t y cells factor=" << d);
  // Exact divisibility makes every output bin merge the same number of input bins.
  if (azimuth_bins % a != 0 || altitude_bins % b != 0 || x_cells % c != 0 || y_cells % d != 0)
    ZV_RAISE("Invalid parameters (reductions scaling must be factor of current size): azi bins factor="
             << a << "\t alt bins factor=" << b << "\t x cells factor=" << c << "\t y cells factor=" << d
             << "\nCurrent vals: "
             << "azi bins=" << azimuth_bins << "\t alt bins=" << altitude_bins << "\t x cells=" << x_cells
             << "\t y cells=" << y_cells);
  if (mirror && ((a != 1 && a != 2) || (b != 1 && b != 2)))
    ZV_RAISE("Mirror mode was specified, which implies halfing bins, but collapse factors were " << a << " and "
                                                                                                  << b);
  if (histogram.get_bins() != block_bins())
    ZV_RAISE("This system produces features of length "
             << block_bins() << " but input vector had " << histogram.get_bins()
             << " entries (note function only takes a single block histogram, not concatenated blocks)");
  // Refused before any stage, so that a refused call leaves the histogram as it was.
  if (c != 1 || d != 1) ZV_RAISE("Cell collapse not implemented");

  const int cells = x_cells * y_cells;
  const double degrees = 3.14159265358979323846 / 180.0;
  // The azimuth count after the first stage. The altitude stage has to use it as its stride,
  // because the histogram has been replaced by then: with 4 azimuth bins halved, a cell of 4
  // altitude bins holds 8 values and not 16.
  int azimuths = azimuth_bins;
  if (a != 1) {
    try {
      const int out_azimuths = azimuth_bins / a;
      const int in_size = azimuth_bins * altitude_bins, out_size = out_azimuths * altitude_bins;
      std::vector<double> out(static_cast<size_t>(cells * out_size), 0.0), totals(out.size(), 0.0);
      for (int cell = 0; cell < cells; ++cell)
        for (int alt = 0; alt < altitude_bins; ++alt)
          for (int az = 0; az < azimuth_bins; ++az) {
            // With 4 bins and a factor of 2, plain collapsing sends bins 0, 1, 2, 3 to 0, 0, 1, 1
            // and joins neighbours. Mirroring sends them to 0, 1, 0, 1 and joins bins half a turn
            // apart.
            const int out_az = mirror ? az % out_azimuths : az / a;
            double w = 1;
            if (weighted) {
              const double in_centre = (az + 0.5) * 360.0 / azimuth_bins * degrees;
              const double out_centre = (az / a + 0.5) * 360.0 / out_azimuths * degrees;
              // This is the cosine of the difference between the two centres. Going from 4 bins to
              // 2, input bin 0 is centred at 45 degrees and its output bin at 90, so it weighs cos
              // 45 = 0.707.
              w = std::cos(in_centre) * std::cos(out_centre) + std::sin(in_centre) * std::sin(out_centre);
            }
            const size_t o = static_cast<size_t>(cell * out_size + out_az + alt * out_azimuths);
            out[o] += w * histogram.read(cell * in_size + az + alt * azimuth_bins);
            totals[o] += std::fabs(w);
          }
      // Dividing by the total weight makes each output a mean and not a sum: bins of 0.2 and 0.4
      // merge to 0.3. A block of unit sum therefore adds up to 0.5 after an unweighted halving.
      for (size_t i = 0; i < out.size(); ++i)
        if (totals[i] != 0) out[i] /= totals[i];
      histogram = out;
      azimuths = out_azimuths;
    }
    ZV_CATCH_ADD_CONTEXT("collapsing azimuth bins by " << a)
  }
  if (b != 1) {
    try {
      const int out_altitudes = altitude_bins / b;
      const int in_size = azimuths * altitude_bins, out_size = azimuths * out_altitudes;
      std::vector<double> out(static_cast<size_t>(cells * out_size), 0.0), totals(out.size(), 0.0);
      for (int cell = 0; cell < cells; ++cell)
        for (int alt = 0; alt < altitude_bins; ++alt)
          for (int az = 0; az < azimuths; ++az) {
            const int out_alt = mirror ? alt % out_altitudes : alt / b;
            double w = 1;
            if (weighted) {
              // Altitude centres start at -90 degrees. Going from 4 bins to 2, bin 0 is centred at
              // -67.5 and its output bin at -45, so its weight is cos 22.5 = 0.924.
              const double in_centre = ((alt + 0.5) * 180.0 / altitude_bins - 90) * degrees;
              const double out_centre = ((alt / b + 0.5) * 180.0 / out_altitudes - 90) * degrees;
              w = std::cos(in_centre) * std::cos(out_centre) + std::sin(in_centre) * std::sin(out_centre);
            }
            const size_t o = static_cast<size_t>(cell * out_size + az + out_alt * azimuths);
            out[o] += w * histogram.read(cell * in_size + az + alt * azimuths);
            totals[o] += w;
          }
      for (size_t i = 0; i < out.size(); ++i)
        if (totals[i] != 0) out[i] /= totals[i];
      histogram = out;
    }
    ZV_CATCH_ADD_CONTEXT("collapsing altitude bins by " << b)
  }
}

}  // namespace zv
