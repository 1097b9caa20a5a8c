#ifndef ZV_DESCRIPTORS_LBP_HIST_GENERATOR_H
#define ZV_DESCRIPTORS_LBP_HIST_GENERATOR_H

// Local-binary-pattern histograms at several scales, the system's main
// descriptor, and the region histograms of an LBP label image used by the
// sliding-window detector.
//
// For every configured scale ("scale" entries (samples,radius,scale_factor)) the
// image is resized, every interior pixel and channel coded by Lbp, the codes
// mapped to labels (plain, uniform, rotation-invariant or both) and counted; the
// scales' histograms are concatenated and the descriptor normalised to sum 1.
// Histogram layout per scale, P samples and C channels:
//   plain              C * 2^P bins, code k of channel c in bin c * 2^P + k
//   uniform            1 + C * (P(P-1) + 2), non-uniform codes of all channels in 0
//   rotation-invariant C * classes, class m of channel c in m * C + c
//   both               1 + C * (P + 1)
// The first descriptor of every extraction is appended to the cache file named by
// "feature_path" (six significant digits, one record per line, flushed).
//
// Refused with exception_l before any pixel is read: a null batch or image, a
// scale with samples below 1 or a radius or scale factor not above 0, and a label
// table of more than max_label_table entries. Depths other than 8, 16 (read as
// signed) and 64 (doubles) end the process, as the stored data were made without
// them. Label tables are built once per (samples, channels, layout) and kept
// for the extractor's lifetime.

#include "zv_descriptors/Lbp.h"
#include "zv_descriptors/feature_extractor.h"

#include "zv_core/config_records.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <tuple>
#include <vector>

namespace zv {

class lbp_hist_generator : public feature_extractor {
 public:
  // The largest label table (entries) a scale may need: 2^26 ints, 256 MiB.
  static constexpr int64_t max_label_table = int64_t(1) << 26;

  lbp_hist_generator();
  explicit lbp_hist_generator(configuration& cfg);  // then init(cfg)
  ~lbp_hist_generator() override;

  // Reads feature_path, scale, uniform, interpolate, rotationally_invariant and
  // x_subregions * y_subregions (images_per_sample); opens (truncates) the cache
  // file when feature_path is set. A cache file that does not open is silently
  // not written.
  void init(configuration& cfg) override;
  bool features_ready() const override { return false; }
  bool freed_last_batch() const override { return batch_freed; }

  // A new image (the caller releases it) of int(width * factor) by
  // int(height * factor), bilinear resize.
  IplImage* scale_image(IplImage* image, float factor);

  // The histogram of one image at one scale, a new vector owned by the caller.
  // Per channel (joint false) or over the joint code of all channels.
  feature_vector* gen_hist(IplImage* image, int samples, float radius, bool joint, bool expand);

  // Label-table steps; both rewrite label_table in place. The rotational one
  // returns the number of labels; the uniform one leaves it in `size`.
  int convert_lookup_rotational(int count, int samples, int blocks, int& size);
  void convert_lookup_uniform(int labels, int samples, int blocks, int& size);

  // One descriptor per image; the batch stays the caller's. Clones of the batch
  // are kept for gen_imgs.
  std::vector<feature_vector*>* extract_features(std::vector<IplImage*>& images);
  std::vector<feature_vector*>* extract_features(std::vector<IplImage*>* images) override;
  // One descriptor per group of n images (n < 1: images_per_sample). On success
  // the batch, images and vector, is freed; on a refusal (message, empty result)
  // or an exception it stays the caller's.
  std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int n) override;

  // The label image of the first image of the last extract_features batch for
  // scale entry `index` (no resize): one matrix of height rows and
  // width * channels columns, 8-bit elements for 8 to 15 samples, 16-bit for 16 to
  // 23, border elements 255 / -1. Every channel uses the one-channel table.
  // Returns the number of labels; labels that do not fit the element type are
  // refused. `show` displays it and waits for a key.
  int gen_imgs(std::vector<cv::Mat>& out, int index, bool show) override;

  // Stores the label of the code at (x, y, channel) of `source` into `target`.
  void lbp_img_pixel_copy(IplImage* source, IplImage* target, int x, int y, int channel, Lbp& op, int bits);

  int* label_table;  // the table in use while a histogram or label image is made
  bool interpolate;
  bool uniform;
  bool rotationally_invariant;
  std::vector<lbp_scale>* scales;  // the configuration's own list; null: none
  std::vector<IplImage*> last_inputs;
  std::ofstream cache;
  bool batch_freed = false;  // by the last extract_concatenated_features

 private:
  struct table_entry {
    std::vector<int> table;
    int labels;
  };
  // The label table for codes of `samples` bits over `channels` channels (in
  // `blocks` blocks, or one joint block), built on first use.
  const table_entry& table_for(int samples, int channels, bool joint);
  void check_scale(const lbp_scale& scale, int channels, bool joint) const;
  void check_batch(const std::vector<IplImage*>& images) const;
  // Appends the scale histograms of `image` to `descriptor`.
  void describe(IplImage* image, feature_vector& descriptor);
  // Normalising, timing lines, cache record.
  void finish(std::vector<feature_vector*>& result, int64_t start);
  void release_last_inputs();

  // (samples, channels, joint, uniform, rotationally_invariant)
  std::map<std::tuple<int, int, bool, bool, bool>, table_entry> tables_;
  std::vector<int> row_codes_;  // one row of codes, kept between images
};

// Adds 1.0 to bin `label` for every channel of every pixel of `rect` inside the
// 8-bit label image (the byte at y * step + x * channels + c). Other depths:
// message on standard error, nothing counted. A label at or above the bin count
// raises std::out_of_range before anything is counted. Only reads the image:
// safe from many threads on one image, each with its own histogram.
void lbp_hist_from_lbp_image_region(IplImage* lbp_image, CvRect* rect, feature_vector& hist);
// Moves a region histogram from old_rect to new_rect: when they overlap by more
// than half of old_rect, only the pixels that leave and enter are counted,
// otherwise new_rect is recounted. Same refusals as above.
void update_lbp_image_region_hist(IplImage* lbp_image, CvRect* new_rect, CvRect* old_rect, feature_vector& hist);

}  // namespace zv

#endif
