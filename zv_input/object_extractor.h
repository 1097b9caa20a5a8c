#ifndef ZV_INPUT_OBJECT_EXTRACTOR_H
#define ZV_INPUT_OBJECT_EXTRACTOR_H

#include "zv_core/config_records.h"
#include "zv_core/opencv_compat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class VideoCapture;
}

namespace zv {

class configuration;
class ImageReaderONI;

// The sample source of every mode that works on images. Each repetition of the
// configuration key "sample" names a still image (frame -1), or a frame of a
// video or of an ".oni" recording, and a box. The base loads the image of one
// sample at a time and keeps per camera slot the last image loaded and the
// video or recording it came from, so consecutive frames of one stream are
// read on from the open stream instead of from its start.
//
// Batches: obtain_object_image sets `batch` to a new heap vector whose images
// the caller then owns (cvReleaseImage each, then delete the vector); CvRect
// objects appended to `rects` belong to the caller too.
class object_extractor {
 public:
  object_extractor();
  // The presets, then this class's own init(cfg). `cfg` must outlive the
  // extractor, which points into its sample list.
  explicit object_extractor(configuration& cfg);
  virtual ~object_extractor();

  object_extractor(const object_extractor&) = delete;
  object_extractor& operator=(const object_extractor&) = delete;

  // Reads mode, sample, dep_seg_thresh, num_viewpoints (-1: one camera per
  // bumblebee_params entry, else 1) and deinterlace_input, and empties the
  // per-camera cache. A camera count below 1 raises exception_l.
  virtual void init(configuration& cfg);
  // True with a new batch, false when no sample is left. The base has no
  // samples to give and reports that it was called.
  virtual bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>* rects);
  virtual void update_detector(IplImage*& image);

  // A new batch holding the image of samples[current_sample], loaded into the
  // slot of current_cam (or the slot that already holds its stream); moves
  // current_cam on. Does not advance current_sample. Without a sample to load
  // it reports why and returns an empty batch.
  std::vector<IplImage*>* load_sample();
  // Sets `image` to a new image (owned by the caller) of sample `s`, reusing
  // the cache and the open streams where it can; sets current_cam to the slot
  // it used.
  void load_image_with_prev(IplImage*& image, const sample& s);
  // Moves on to the next camera and sample; true while a sample is left.
  bool skip_next_sample();
  // Starts the sample list again: sample index and camera slot 0 (a mode that
  // reads the same sequence once more).
  virtual void rewind();

 protected:
  std::uint32_t current_sample;
  std::vector<sample>* samples;  // the configuration's own list; null in live mode
  std::string mode;
  double dep_seg_thresh;
  IplConvKernel* closing_kernel;  // the configuration's; set by the croppers
  double x_search_expansion;
  double y_search_expansion;
  int num_cams;
  // Per camera slot, all of one length: the frame (-2: never used), location,
  // owned image as loaded (before deinterlacing), owned open video capture and
  // owned open recording reader of the sample last loaded into it.
  std::vector<int> prev_frames;
  std::vector<std::string> prev_locs;
  std::vector<IplImage*> prev_imgs;
  std::vector<cv::VideoCapture*> prev_caps;
  std::vector<ImageReaderONI*> prev_readers;
  int current_cam;
  bool oni_depth_next;  // stream of the next fresh recording: colour first
  bool deinterlace_input;

 private:
  void release_cache();
};

// A new extractor for the configuration's "object_extractor" type, owned by the
// caller; null (with a message) for an unknown type. With num_viewpoints set
// and `inner` false, a multiview_extractor over an extractor of that type.
object_extractor* create_extractor(configuration& cfg, bool inner);

}  // namespace zv

#endif
