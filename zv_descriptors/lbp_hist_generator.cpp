/*
 * Turns images into normalised histogram descriptors. Both extraction functions pass each image to
 * describe, which resizes it for every scale, lets gen_hist count its labels and appends the bins;
 * finish then normalises, times and caches the result. Checks come first, so a refused batch is
 * turned away before its pixels are read. Label tables are built on demand and kept in tables_,
 * while label_table is only a borrowed pointer, set during one table build, histogram or label
 * image. That member and row_codes_ are shared state, so one generator cannot serve two threads at
 * once. gen_imgs depends on clones left by an earlier extract_features.
 */
#include "zv_descriptors/lbp_hist_generator.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"

#include <opencv2/highgui.hpp>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace zv {

namespace {

// Calls `run` with a null pointer of the element type of an LBP source image of
// `depth` bits; any other depth ends the process with `message`, as the data
// this system keeps were never made from such images.
template <typename F>
void with_source_type(int depth, const char* message, bool print_depth, F run) {
  // The null pointer is not read: `run` uses its type alone, so one generic lambda is instantiated
  // for each of the three element types.
  switch (depth) {
    case 8:
      run(static_cast<const unsigned char*>(nullptr));
      return;
    case 16:
      run(static_cast<const short*>(nullptr));  // 16-bit unsigned images read as signed
      return;
    case 64:
      run(static_cast<const double*>(nullptr));
      return;
    default:
      std::cerr << message;
      if (print_depth) std::cerr << depth;
      std::cerr << std::endl;
      std::exit(1);
  }
}

// Counts every interior pixel's label into `bins`. The last interior row and
// column stay one further from the edge than the radius needs, for the bilinear
// neighbours.
template <typename T>
void count_labels(const Lbp& op, const IplImage& image, int border, const int* table, int codes, bool joint,
                  double* bins, std::vector<int>& row_codes) {
  const int channels = image.nChannels;
  const char* data = image.imageData;
  // With a width of 10 and a border of 1 the columns run from 1 to 7, as x1 = 8 is excluded. An
  // image too narrow for its border gives x1 <= x0 and counts nothing.
  const int x0 = border, x1 = image.width - border - 1;
  if (!joint) {
    if (x1 <= x0) return;
    if (row_codes.size() < static_cast<size_t>(x1 - x0)) row_codes.resize(static_cast<size_t>(x1 - x0));
    int* row = row_codes.data();
    for (int y = border; y < image.height - border - 1; ++y) {
      for (int c = 0; c < channels; ++c) {
        op.calc_lbp_row<T>(data, x0, x1, y, c, row);
        // Each channel has its own block of `codes` entries: with 8 samples, code 5 of channel 2
        // is looked up at 2 * 256 + 5 = 517.
        const int* block = table + c * codes;
        for (int k = 0; k < x1 - x0; ++k) bins[block[row[k]]] += 1.0;
      }
    }
    return;
  }
  for (int y = border; y < image.height - border - 1; ++y) {
    for (int x = border; x < image.width - border - 1; ++x) {
      {
        int joint_code = 0;
        int weight = 1;
        for (int c = 0; c < channels; ++c) {
          // The channels' codes are the digits of one number in base `codes`: with 8 samples,
          // codes 3 and 1 give 3 + 1 * 256 = 259. The table limit checked in gen_hist keeps this
          // number within an int.
          joint_code += op.calc_lbp<T>(data, x, y, c) * weight;
          weight *= codes;
        }
        bins[table[joint_code]] += 1.0;
      }
    }
  }
}

// Entries of the label table for codes of `samples` bits over `channels`
// channels, in 64 bits; -1 when beyond any table we would build.
int64_t table_entries(int samples, int channels, bool joint) {
  const int64_t bits = joint ? int64_t(samples) * channels : samples;
  // Stopping at 40 bits keeps both the shift and the product with the channel count inside 64
  // bits. 8 samples on 3 channels need 3 * 256 = 768 entries, or 2^24 when joint.
  if (bits > 40) return -1;
  const int64_t entries = int64_t(1) << bits;
  return joint ? entries : entries * channels;
}

}  // namespace

lbp_hist_generator::lbp_hist_generator()
    : label_table(nullptr), interpolate(false), uniform(false), rotationally_invariant(false), scales(nullptr) {
  images_per_sample = 0;
  // Reseeds the process-wide rand sequence, so each construction affects other users of rand.
  srand(static_cast<unsigned>(time(nullptr)));
}

// The delegated constructor has finished when init runs, so the object already counts as
// constructed: if init raises, the destructor still runs.
lbp_hist_generator::lbp_hist_generator(configuration& cfg) : lbp_hist_generator() { init(cfg); }

lbp_hist_generator::~lbp_hist_generator() {
  label_table = nullptr;  // points into tables_
  std::cout << "Total average feature_extraction time: " << average_time << std::endl;
  cache.close();
  release_last_inputs();
}

void lbp_hist_generator::release_last_inputs() {
  // cvReleaseImage nulls each pointer and skips null ones, so the vector keeps its length and a
  // second call does nothing.
  for (IplImage*& image : last_inputs) cvReleaseImage(&image);
}

void lbp_hist_generator::init(configuration& cfg) {
  feature_extractor::init(cfg);
  cfg.get_copy("scale", scales);
  cfg.get_copy("uniform", uniform);
  cfg.get_copy("interpolate", interpolate);
  cfg.get_copy("rotationally_invariant", rotationally_invariant);
  int x_subregions = -1, y_subregions = -1;
  cfg.get_copy("x_subregions", x_subregions);
  cfg.get_copy("y_subregions", y_subregions);
  // This is the group size when extract_concatenated_features gets n below 1. If both values stay
  // at -1 the product is 1; if just one does and the other is positive, the group is negative and
  // each non-empty batch is refused.
  images_per_sample = x_subregions * y_subregions;
  if (!feature_path.empty()) {
    // Opening a stream that is already open fails, so a repeated init closes it first and drops
    // any error flags left from earlier use.
    if (cache.is_open()) cache.close();
    cache.clear();
    cache.open(feature_path, std::ios::out | std::ios::trunc);
  }
}

IplImage* lbp_hist_generator::scale_image(IplImage* image, float factor) {
  if (image == nullptr) ZV_RAISE("lbp_hist_generator::scale_image() : no image was given");
  // Sizes are truncated: 101 * 0.5 gives 50. When a side comes to 0 the resize is skipped, because
  // cv::resize rejects an empty target.
  const int width = static_cast<int>(static_cast<float>(image->width) * factor);
  const int height = static_cast<int>(static_cast<float>(image->height) * factor);
  IplImage* scaled = cvCreateImage(cvSize(std::max(width, 0), std::max(height, 0)), image->depth, image->nChannels);
  if (width > 0 && height > 0) {
    // `to` is a header over the pixels of `scaled`. Its size and type already match, so cv::resize
    // writes into them instead of allocating a new matrix.
    cv::Mat to = cv::cvarrToMat(scaled);
    cv::resize(cv::cvarrToMat(image), to, to.size(), 0, 0, cv::INTER_LINEAR);
  }
  return scaled;
}

void lbp_hist_generator::check_scale(const lbp_scale& s, int channels, bool joint) const {
  if (s.samples < 1)
    ZV_RAISE("lbp_hist_generator : the scale (" << s.samples << "," << s.radius << "," << s.scale_factor
                                                << ") has fewer than 1 sample");
  // The negated comparison also refuses NaN, which compares false; the scale factor is tested the
  // same way.
  if (!(s.radius > 0))
    ZV_RAISE("lbp_hist_generator : the scale (" << s.samples << "," << s.radius << "," << s.scale_factor
                                                << ") has a radius that is not greater than 0");
  if (!(s.scale_factor > 0))
    ZV_RAISE("lbp_hist_generator : the scale (" << s.samples << "," << s.radius << "," << s.scale_factor
                                                << ") has a scale_factor that is not greater than 0");
  const int64_t entries = table_entries(s.samples, channels, joint);
  if (entries < 0 || entries > max_label_table) {
    if (joint)
      ZV_RAISE("lbp_hist_generator : the scale (" << s.samples << "," << s.radius << "," << s.scale_factor
                                                  << ") on " << channels << " channels needs a joint label table of 2^("
                                                  << s.samples << " x " << channels << ") entries, more than "
                                                  << max_label_table);
    ZV_RAISE("lbp_hist_generator : the scale (" << s.samples << "," << s.radius << "," << s.scale_factor
                                                << ") on " << channels << " channels needs a label table of 2^"
                                                << s.samples << " x " << channels << " entries, more than "
                                                << max_label_table);
  }
}

// The table size depends on the channel count, so the scales are tested against each image.
// Without a scale list only the null test applies.
void lbp_hist_generator::check_batch(const std::vector<IplImage*>& images) const {
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i] == nullptr) ZV_RAISE("lbp_hist_generator : image " << i << " of the batch is null");
    if (scales == nullptr) continue;
    for (const lbp_scale& s : *scales) check_scale(s, images[i]->nChannels, false);
  }
}

// The two layout flags are public and may change between calls, so they are part of the key. A
// std::map does not move its elements, so references returned earlier survive later insertions.
const lbp_hist_generator::table_entry& lbp_hist_generator::table_for(int samples, int channels, bool joint) {
  const auto key = std::make_tuple(samples, channels, joint, uniform, rotationally_invariant);
  auto found = tables_.find(key);
  if (found != tables_.end()) return found->second;
  const int64_t entries = table_entries(samples, channels, joint);
  if (entries < 0 || entries > max_label_table)
    ZV_RAISE("lbp_hist_generator : " << samples << " samples on " << channels << (joint ? " joint" : "")
                                     << " channels need a label table of more than " << max_label_table
                                     << " entries");
  table_entry entry;
  int size = static_cast<int>(entries);
  const int blocks = joint ? 1 : channels;
  entry.table.resize(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) entry.table[static_cast<size_t>(i)] = i;
  // The conversions rewrite the table through this member, starting from the plain layout in which
  // each entry is its own label.
  label_table = entry.table.data();
  int count = size;
  // The rotational step goes first so that the uniform step judges whole rotation classes. `size`
  // stays the table length until the uniform step replaces it with its number of labels.
  if (rotationally_invariant) count = convert_lookup_rotational(size, samples, blocks, size);
  if (uniform) {
    convert_lookup_uniform(count, samples, blocks, size);
    count = size;
  }
  label_table = nullptr;
  entry.labels = count;
  return tables_.emplace(key, std::move(entry)).first->second;
}

// Walks each unmarked code through its rotations and gives them one label per block. With 4
// samples, code 3 leads to 9, 12, 6 and back to 3. Classes are numbered by their smallest code
// with the blocks interleaved, so with 3 blocks this third class takes labels 6, 7 and 8.
int lbp_hist_generator::convert_lookup_rotational(int, int samples, int blocks, int& size) {
  const int span = size / blocks;
  const int top = ipow(2, samples - 1);
  std::vector<char> marked(static_cast<size_t>(size), 0);
  int next = 0;
  for (int c = 0; c < span; ++c) {
    if (marked[static_cast<size_t>(c)]) continue;
    int r = c;
    for (int k = 0; k < samples; ++k) {
      for (int b = 0; b < blocks; ++b) {
        label_table[r + b * span] = next + b;
        marked[static_cast<size_t>(r + b * span)] = 1;
      }
      r = (r % 2) * top + r / 2;
    }
    next += blocks;
  }
  return next;
}

// Picks one code for each label, judges it, then renumbers the table. With 4 samples in one block
// only codes 5 and 10 change more than twice, so code 4 gets label 5, code 5 gets 0, code 6 gets
// 6, and `size` becomes 15.
void lbp_hist_generator::convert_lookup_uniform(int labels, int samples, int blocks, int& size) {
  const int span = size / blocks;
  std::vector<int> rep(static_cast<size_t>(labels) + 1, -1);
  for (int i = 0; i < size; ++i) {
    const int label = label_table[i];
    // The first code found stands for the whole label. That is enough after the rotational step,
    // as rotating a code does not alter its number of bit changes around the circle. A label that
    // no entry holds keeps -1 and is later given no number.
    if (label >= 0 && label <= labels && rep[static_cast<size_t>(label)] < 0) rep[static_cast<size_t>(label)] = i;
  }
  std::vector<char> is_uniform(static_cast<size_t>(labels) + 1, 0);
  for (int j = 0; j <= labels; ++j) {
    const int e = std::max(rep[static_cast<size_t>(j)], 0) % span;
    int t = ipow(2, samples - 1);
    int digit = e / t;
    int r = e;
    int changes = 0;
    // Compares neighbouring bits from the top down: 5 in 4 samples reads 0, 1, 0, 1, which is 3
    // changes. The last and first bits need no comparison, because changes around a circle are
    // even in number: at most 2 here means at most 2 in all.
    for (int k = 1; k < samples && changes <= 2; ++k) {
      r = r % t;
      t = t / 2;
      const int next = r / t;
      if (next != digit) ++changes;
      digit = next;
    }
    is_uniform[static_cast<size_t>(j)] = changes <= 2;
  }
  std::vector<int> number(static_cast<size_t>(labels) + 1, 0);
  int given = 0;
  for (int i = 0; i < size; ++i) {
    const int label = label_table[i];
    if (label < 0 || label > labels || !is_uniform[static_cast<size_t>(label)]) {
      label_table[i] = 0;
      continue;
    }
    int& n = number[static_cast<size_t>(label)];
    // A 0 in `number` means not yet numbered, which works because numbering starts at 1 and label
    // 0 is kept for the non-uniform codes of all blocks.
    if (n == 0) n = ++given;
    label_table[i] = n;
  }
  size = 1 + given;
}

feature_vector* lbp_hist_generator::gen_hist(IplImage* image, int samples, float radius, bool joint, bool expand) {
  if (image == nullptr) ZV_RAISE("lbp_hist_generator::gen_hist() : no image was given");
  check_scale(lbp_scale{samples, radius, 1.0f}, image->nChannels, joint);
  const table_entry& entry = table_for(samples, image->nChannels, joint);
  Lbp op(samples, radius, image->nChannels, image->depth, image->widthStep, interpolate, uniform,
         rotationally_invariant);
  op.initialise_lbp();
  // Owned here until the return, so an exception while counting or expanding frees it.
  std::unique_ptr<feature_vector> hist(new feature_vector(entry.labels));
  // Adding 0.999999 before the cut rounds the radius up: 1.0 gives 1 and 1.5 gives 2. The depth
  // factor then doubles this for 16-bit images and multiplies it by 8 for 64-bit ones.
  const int border = (image->depth / 8) * static_cast<int>(static_cast<double>(radius) + 0.999999);
  const int codes = ipow(2, samples);
  label_table = const_cast<int*>(entry.table.data());
  with_source_type(image->depth, "Could not find a type to cast pointer to for pixel depth of ", true,
                   [&](auto type) {
                     using T = std::remove_const_t<std::remove_pointer_t<decltype(type)>>;
                     count_labels<T>(op, *image, border, label_table, codes, joint, hist->values, row_codes_);
                   });
  label_table = nullptr;
  if (expand) hist->expand();
  return hist.release();
}

void lbp_hist_generator::describe(IplImage* image, feature_vector& descriptor) {
  if (scales == nullptr) return;
  for (const lbp_scale& s : *scales) {
    IplImage* scaled = scale_image(image, s.scale_factor);
    // `scaled` has no destructor to free it, so the failing and the normal path each release it.
    // Histograms are appended in the order of the scale list, which fixes where each scale's bins
    // lie.
    try {
      std::unique_ptr<feature_vector> h(gen_hist(scaled, s.samples, s.radius, false, false));
      descriptor.concat(*h);
    } catch (...) {
      cvReleaseImage(&scaled);
      throw;
    }
    cvReleaseImage(&scaled);
  }
}

void lbp_hist_generator::finish(std::vector<feature_vector*>& result, int64_t start) {
  // Normalising waits until all scales, and all images of a group, are joined, so the whole
  // descriptor sums to 1 rather than each part.
  for (feature_vector* d : result) d->normalise(-1);
  // OpenCV's tick frequency is per second: ticks per microsecond times 1000 gives
  // milliseconds.
  const double elapsed =
      static_cast<double>(cv::getTickCount() - start) / (cv::getTickFrequency() / 1e6 * 1000.0);
  std::cout << "Time taken to generate features: " << elapsed << std::endl;
  // A running mean: after 2 extractions averaging 10 ms, one of 16 ms gives (2 * 10 + 16) / 3 =
  // 12. The count must therefore rise only afterwards.
  average_time = (static_cast<double>(extractions) * average_time + elapsed) / static_cast<double>(extractions + 1);
  ++extractions;
  std::cout << "New average feature extraction time: " << average_time << std::endl;
  if (!result.empty() && cache.is_open() && cache.good()) {
    const feature_vector& first = *result.front();
    // The copy gives the record the vector's output format instead of the counted form of
    // feature_vector.
    const std::vector<double> record(first.read(), first.read() + first.get_bins());
    cache << record << std::endl;
  }
}

namespace {

// Deletes a partly built result when an extraction raises.
struct result_guard {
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

std::vector<feature_vector*>* lbp_hist_generator::extract_features(std::vector<IplImage*>* images) {
  if (images == nullptr) ZV_RAISE("lbp_hist_generator::extract_features() : no image batch was given");
  return extract_features(*images);
}

std::vector<feature_vector*>* lbp_hist_generator::extract_features(std::vector<IplImage*>& images) {
  // Checked before the old clones are released, so a refused batch leaves the previous inputs
  // available to gen_imgs.
  check_batch(images);
  release_last_inputs();
  // Null entries come first so that, if a clone fails, release_last_inputs can still walk the
  // whole vector.
  last_inputs.assign(images.size(), nullptr);
  for (size_t i = 0; i < images.size(); ++i) last_inputs[i] = cvCloneImage(images[i]);
  const int64_t start = cv::getTickCount();
  result_guard guard{new std::vector<feature_vector*>()};
  // With the room reserved, push_back does not allocate, so a new descriptor cannot leak between
  // its creation and its storage.
  guard.result->reserve(images.size());
  for (IplImage* image : images) {
    guard.result->push_back(new feature_vector());
    describe(image, *guard.result->back());
  }
  finish(*guard.result, start);
  return guard.release();
}

std::vector<feature_vector*>* lbp_hist_generator::extract_concatenated_features(std::vector<IplImage*>* images,
                                                                                int n) {
  // Cleared before any refusal, so freed_last_batch does not report an earlier call.
  batch_freed = false;
  if (images == nullptr)
    ZV_RAISE("lbp_hist_generator::extract_concatenated_features() : no image batch was given");
  const int64_t start = cv::getTickCount();
  result_guard guard{new std::vector<feature_vector*>()};
  const int group = n >= 1 ? n : images_per_sample;
  // A group of 0 would make the remainder below a division by zero. An empty batch passes that
  // remainder test with any other group, and is freed with an empty result.
  if (group == 0) {
    std::cerr << "Empty vector input to lbp_hist_generator" << std::endl;
    return guard.release();
  }
  // Divided as unsigned 64-bit numbers, so a negative group fails every
  // non-empty batch.
  if (static_cast<uint64_t>(images->size()) % static_cast<uint64_t>(static_cast<int64_t>(group)) != 0) {
    std::cerr << "The size of the input image vector (" << images->size()
              << ") is not a multiple of the number of consecutive images to be concatenated (" << group << ")."
              << std::endl;
    return guard.release();
  }
  check_batch(*images);
  std::unique_ptr<feature_vector> current(new feature_vector());
  for (size_t i = 0; i < images->size(); ++i) {
    describe((*images)[i], *current);
    // With a group of 4, 8 images close descriptors at i = 3 and i = 7. The pointer is pushed
    // before it is released, so `current` still owns it if push_back raises.
    if ((i + 1) % static_cast<size_t>(group) == 0) {
      guard.result->push_back(current.get());
      current.release();
      current.reset(new feature_vector());
    }
  }
  // The batch is freed only once every descriptor is made, so a failure leaves
  // it whole with the caller.
  for (IplImage*& image : *images) cvReleaseImage(&image);
  delete images;
  // Set before finish, so the caller can tell that the batch is gone even if finish raises.
  batch_freed = true;
  finish(*guard.result, start);
  return guard.release();
}

int lbp_hist_generator::gen_imgs(std::vector<cv::Mat>& out, int index, bool show) {
  if (last_inputs.empty())
    ZV_RAISE("lbp_hist_generator::gen_imgs() : no images have been loaded yet. Functionality has been changed to "
             "operate on previous inputs, not the passed parameter");
  if (scales == nullptr || index < 0 || static_cast<size_t>(index) >= scales->size())
    throw std::out_of_range("lbp_hist_generator::gen_imgs() : scale index " + std::to_string(index) +
                            " is outside the " + std::to_string(scales ? scales->size() : 0) + " scales");
  IplImage* image = last_inputs[0];
  const lbp_scale s = (*scales)[static_cast<size_t>(index)];
  check_scale(s, 1, false);
  // Integer division picks the element width: 12 samples give 8 bits, 16 give 16, and 7 give 0,
  // which ends the process.
  const int bits = 8 * (s.samples / 8);
  if (bits != 8 && bits != 16) {
    std::cerr << "Could not represent output image type as a pointer" << std::endl;
    std::exit(1);
  }
  // Every channel's codes are looked up in the one-channel table, whose labels
  // must fit the label image's elements.
  const table_entry& entry = table_for(s.samples, 1, false);
  // With 12 samples the plain table has 4096 labels, too many for 8-bit elements, while the
  // uniform one has 1 + 12 * 11 + 2 = 135 and fits. Signed 16-bit elements reach 32767.
  const int fits = bits == 8 ? 256 : 32768;
  if (entry.labels > fits)
    ZV_RAISE("lbp_hist_generator::gen_imgs() : the scale (" << s.samples << "," << s.radius << "," << s.scale_factor
                                                            << ") gives " << entry.labels
                                                            << " labels, more than a label image of " << bits
                                                            << "-bit elements holds (" << fits << ")");
  Lbp op(s.samples, s.radius, image->nChannels, image->depth, image->widthStep, interpolate, uniform,
         rotationally_invariant);
  op.initialise_lbp();
  const int channels = image->nChannels;
  out.resize(1);
  out[0] = cv::Mat(image->height, image->width * channels, CV_MAKETYPE(bits == 8 ? CV_8U : CV_16S, channels),
                   cv::Scalar(1, 0, 0, 0));
  // A header over the matrix's own pixels, so writing through `target` fills out[0].
  IplImage target = cvIplImage(out[0]);
  const int edge = static_cast<int>(static_cast<double>(s.radius) + 0.999999) * (image->depth / 8);
  label_table = const_cast<int*>(entry.table.data());
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        // The uniform table of 8 samples has labels 0 to 58, so the border value 255 lies beyond
        // it, and a region histogram of 59 bins refuses a rectangle that touches the border.
        if (y < edge || y >= image->height - edge || x < edge || x >= image->width - edge) {
          char* at = target.imageData + static_cast<std::ptrdiff_t>(y) * target.widthStep;
          if (bits == 8)
            reinterpret_cast<unsigned char*>(at)[x * target.nChannels + c] = 255;
          else
            reinterpret_cast<short*>(at)[x * target.nChannels + c] = -1;
        } else {
          lbp_img_pixel_copy(image, &target, x, y, c, op, bits);
        }
      }
    }
  }
  label_table = nullptr;
  if (show) {
    cv::namedWindow("myWindow");
    cv::namedWindow("outWindow");
    cv::imshow("outWindow", out[0]);
    cv::imshow("myWindow", cv::cvarrToMat(image));
    // Besides waiting, this call lets the windows draw their images.
    cv::waitKey(0);
  }
  return entry.labels;
}

// Looks the code up through label_table, so the caller must set that member first and keep (x, y)
// clear of the border.
void lbp_hist_generator::lbp_img_pixel_copy(IplImage* source, IplImage* target, int x, int y, int channel, Lbp& op,
                                            int bits) {
  int code = 0;
  with_source_type(source->depth, "Could not represent input image type as a pointer", false, [&](auto type) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(type)>>;
    code = op.calc_lbp<T>(source->imageData, x, y, channel);
  });
  const int label = label_table[code];
  char* at = target->imageData + static_cast<std::ptrdiff_t>(y) * target->widthStep;
  // Counted in elements, while the row start is counted in bytes, hence the cast before indexing.
  // With 3 channels, x = 5 and channel 2 give element 17.
  const std::ptrdiff_t element = channel + static_cast<std::ptrdiff_t>(x) * target->nChannels;
  switch (bits) {
    case 8:
      reinterpret_cast<unsigned char*>(at)[element] = static_cast<unsigned char>(label);
      return;
    case 16:
      reinterpret_cast<short*>(at)[element] = static_cast<short>(label);
      return;
    case 64:
      reinterpret_cast<int64_t*>(at)[element] = label;
      return;
    default:
      std::cerr << "Could not represent output image type as a pointer" << std::endl;
      std::exit(1);
  }
}

}  // namespace zv
