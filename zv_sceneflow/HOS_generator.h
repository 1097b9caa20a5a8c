#ifndef ZV_SCENEFLOW_HOS_GENERATOR_H
#define ZV_SCENEFLOW_HOS_GENERATOR_H

// Histograms of oriented scene flow. Every batch is one frame fed to an
// estimator of the generator's own (create_sf_estimator); the per-pixel motion
// read back from it is binned by azimuth (atan2(dy, dx)) and altitude (atan2(dz,
// dy), folded into [-90, 90]), weighted by its length, per cell; the cells of a
// block make one histogram normalised to unit sum.
//
// Layout. Features per cell F: azimuth x altitude bins, bin az + alt x A; with
// indie_orie A + L, the azimuth histogram first. A block holds x_cells x y_cells
// cells in column order: cell (cx, cy) starts at (cx x y_cells + cy) x F, so a
// block has B = F x x_cells x y_cells bins. Pixels, cells and blocks are all
// visited column by column.
//
// The feature-extractor factory does not build this class: callers construct
// it from the configuration. Returned vectors and feature vectors belong to the
// caller; image batches stay the caller's. Errors are exception_l.

#include "zv_descriptors/feature_extractor.h"
#include "zv_sceneflow/Scene_flow_estimator.h"

#include "zv_core/Camera.h"
#include "zv_core/matrix.h"

#include <opencv2/core.hpp>

#include <vector>

namespace zv {

class configuration;

class HOS_generator : public feature_extractor {
 public:
  HOS_generator();  // the keys' defaults, no estimator
  // Then init; a refused configuration frees the estimator init had made.
  explicit HOS_generator(configuration& cfg);
  ~HOS_generator() override;

  // The estimator (sf_estimator; none is an error), the ten hosf_ keys, the
  // check that at most one rotation invariance is set, then the cameras.
  void init(configuration& cfg) override;
  // One frame descriptor: the blocks that fit the first image, concatenated.
  std::vector<feature_vector*>* extract_features(std::vector<IplImage*>* images) override;
  // Always raises: there is no concatenated form.
  std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int n) override;
  // One copy of the current frame per altitude bin (two with indie_orie) with
  // every cell's histogram drawn; windows and a key wait only with `show`.
  int gen_imgs(std::vector<cv::Mat>& images, int index, bool show) override;
  bool features_ready() const override;  // a batch has been processed

  void update_scene_flow(std::vector<IplImage*>& images);
  // The flow of pixel (x, y) clamped to current_image; `flow` holds six floats.
  void get_flow(int x, int y, std::vector<float>& flow) const;
  void bin_flow(feature_vector& histogram, float magnitude, int az_bin, int alt_bin, int base) const;
  int features_per_cell() const;
  void cell_histogram(feature_vector& histogram, const cv::Rect& cell, int base, const cv::PCA& pca,
                      const std::vector<std::vector<float> >& axes) const;
  void block_histogram(feature_vector& histogram, const cv::Rect& block, int start) const;
  void train_pca(cv::PCA& pca, const cv::Rect& block) const;
  void find_max_magnitude(std::vector<std::vector<float> >& axes, const cv::Rect& block) const;
  // The unit direction of the row with the largest Gaussian-weighted magnitude
  // mass; `result` keeps what it holds (then scaled to unit length) when no row
  // has a magnitude above 1e-4.
  void gaussian_weighted_max_flow(const matrix<float>& directions, const std::vector<float>& magnitudes,
                                  std::vector<float>& result) const;

  // One block (B bins) centred on the point; `frame` is -1 or current_frame.
  feature_vector* local_features(const cv::Point& point, int frame) const;
  feature_vector* local_features(std::vector<IplImage*>& images, const cv::Point& point, int frame);
  std::vector<feature_vector*>* local_features(std::vector<IplImage*>& images, const std::vector<cv::Point>& points,
                                               int frame);
  std::vector<feature_vector*>* local_features(const std::vector<cv::Point>& points, int frame) const;

  // Merges bins of one block histogram: azimuth by a, altitude by b (with
  // `mirror`, opposite bins fold together; with `weighted`, votes are weighted
  // by the cosine between bin centres). Every check, the cell factors c and d
  // (not implemented beyond 1) included, comes before any change.
  void collapse_features(feature_vector& histogram, int azi_factor, int alt_factor, int x_factor, int y_factor,
                         bool weighted, bool mirror) const;

  Scene_flow_estimator* estimator;  // owned
  int azimuth_bins;
  int altitude_bins;
  int x_cells;
  int y_cells;
  int cell_width;   // pixels
  int cell_height;  // pixels
  bool indie_orie;
  bool proj_flows;
  bool rot_inv;
  bool rot_inv_biggest;
  std::vector<Camera> cameras;  // only camera 0 is used
  cv::Mat current_image;        // deep copy of the last batch's first image
  int current_frame;            // -1 before the first batch

 private:
  int block_bins() const { return features_per_cell() * x_cells * y_cells; }
  int block_width() const { return x_cells * cell_width; }
  int block_height() const { return y_cells * cell_height; }
  feature_vector* block_around(const cv::Point& point) const;
  void check_frame(int frame) const;
};

}  // namespace zv

#endif
