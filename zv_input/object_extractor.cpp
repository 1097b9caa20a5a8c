/*
 * Turns entries of the configured sample list into images: a still file, a video frame or a frame
 * of a recording. Each camera has a cache slot with its last frame number, location and image,
 * plus any open stream, so a repeated sample is cloned and a slightly later frame can be read on
 * without reopening. load_image_with_prev fetches the image and leaves current_cam at the slot
 * concerned; load_sample then stores the result there and moves to the next slot. init sizes the
 * slots, so it must run before loading.
 */
#include "zv_input/object_extractor.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/ImageReaderONI.h"
#include "zv_input/loading_functions.h"

#include <opencv2/videoio.hpp>

#include <iostream>
#include <memory>

namespace zv {
namespace {

// The suffix must match in exact lower case. The size test comes first because the subtraction
// would wrap around for a location shorter than four characters.
bool is_recording(const std::string& location) {
  static const std::string suffix = ".oni";
  return location.size() >= suffix.size() &&
         location.compare(location.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Frames of one stream that can be read on from an open stream rather than by
// opening it again.
constexpr int read_on_window = 9;

struct image_deleter {
  // cvReleaseImage also clears the pointer it is given; here that is the parameter's own copy.
  void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using image_ptr = std::unique_ptr<IplImage, image_deleter>;

IplImage* copy_of(const cv::Mat& frame) { return cv_compat::to_ipl_copy(frame); }

}  // namespace

object_extractor::object_extractor()
    : current_sample(0),
      samples(nullptr),
      dep_seg_thresh(0.0),
      closing_kernel(nullptr),
      x_search_expansion(1.0),
      y_search_expansion(1.0),
      num_cams(1),
      current_cam(0),
      oni_depth_next(false),
      deinterlace_input(false) {}

object_extractor::object_extractor(configuration& cfg) : object_extractor() {
  object_extractor::init(cfg);
}

object_extractor::~object_extractor() { release_cache(); }

// Frees what the slots own and leaves null pointers behind, so init can call it and the destructor
// can call it again. The sample list is not freed.
void object_extractor::release_cache() {
  for (IplImage*& image : prev_imgs) cvReleaseImage(&image);
  for (cv::VideoCapture*& capture : prev_caps) {
    delete capture;
    capture = nullptr;
  }
  for (ImageReaderONI*& reader : prev_readers) {
    delete reader;
    reader = nullptr;
  }
}

void object_extractor::init(configuration& cfg) {
  cfg.get_copy("mode", mode);
  // In live mode the sample list is not read, and load_sample refuses to run.
  if (mode != "live") cfg.get_copy("sample", samples);
  cfg.get_copy("dep_seg_thresh", dep_seg_thresh);
  cfg.get_copy("num_viewpoints", num_cams);
  // A count of -1 means one camera per entry of bumblebee_params, or a single camera when that
  // list is null.
  if (num_cams == -1) {
    std::vector<std::vector<double>*>* cameras = nullptr;
    cfg.get_copy("bumblebee_params", cameras);
    num_cams = cameras ? int(cameras->size()) : 1;
  }
  // No slot to load into would make every load fail and a multi-view batch
  // empty without end.
  if (num_cams < 1)
    ZV_RAISE("object_extractor::init() : num_viewpoints must be -1 or at least 1, camera count was "
             << num_cams);
  // This must come before the assigns below, which overwrite the slot pointers and would leak what
  // they own.
  release_cache();
  const size_t slots = size_t(num_cams);
  // Still images use frame -1 and stream frames count from 0, so -2 marks a slot that has loaded
  // nothing.
  prev_frames.assign(slots, -2);
  prev_locs.assign(slots, std::string());
  prev_imgs.assign(slots, nullptr);
  prev_caps.assign(slots, nullptr);
  prev_readers.assign(slots, nullptr);
  current_cam = 0;
  cfg.get_copy("deinterlace_input", deinterlace_input);
}

bool object_extractor::obtain_object_image(std::vector<IplImage*>*&, std::vector<CvRect*>*) {
  std::cerr << "Obtain object image function was called from interface class, not from a child "
               "class."
            << std::endl;
  return false;
}

void object_extractor::update_detector(IplImage*&) {
  std::cerr << "object_extractor::update_detector: function is not implemented for this "
               "extractor type"
            << std::endl;
}

// Loads the current sample as a batch of one image owned by the caller. The refusals below print a
// message and give an empty batch, not null, while a failed load leaves as an exception.
// current_sample is not advanced, so calling again loads the same sample.
std::vector<IplImage*>* object_extractor::load_sample() {
  std::unique_ptr<std::vector<IplImage*>> batch(new std::vector<IplImage*>());
  if (mode == "live") {
    std::cerr << "load_sample called while operating in live mode" << std::endl;
    return batch.release();
  }
  if (samples == nullptr) {
    std::cerr << "No sample vector loaded in object_extractor!" << std::endl;
    return batch.release();
  }
  if (current_sample >= samples->size()) {
    std::cerr << "Object_extractor trying to load sample " << current_sample << " but only "
              << samples->size() << "." << std::endl;
    return batch.release();
  }
  const sample& s = (*samples)[current_sample];
  IplImage* loaded = nullptr;
  load_image_with_prev(loaded, s);
  image_ptr image(loaded);

  // Read only after the load, because a cache hit may have moved current_cam to another slot.
  const int k = current_cam;
  cvReleaseImage(&prev_imgs[k]);
  prev_frames[k] = s.frame;
  prev_locs[k] = s.location;
  prev_imgs[k] = cvCloneImage(image.get());

  if (deinterlace_input) {
    // The odd field, each of its lines doubled; the cache keeps the image as
    // loaded, so a repeat is deinterlaced afresh.
    image_ptr field(cvCloneImage(image.get()));
    get_rows(image.get(), field.get(), 1, 1, true);
    image = std::move(field);
  }
  batch->push_back(image.release());
  // The slots are used in rotation: with 3 cameras, slot 2 is followed by slot 0.
  current_cam = (k + 1) % num_cams;
  return batch.release();
}

// Tries every slot for the same frame or a stream to read on from, and only then opens the file
// afresh. The caller owns the image and must record the frame, location and image in slot
// current_cam, or the next call would compare against stale values.
void object_extractor::load_image_with_prev(IplImage*& image, const sample& s) {
  const size_t slots = size_t(num_cams);
  // A default-constructed extractor has num_cams 1 but empty slot vectors, so loading before init
  // is stopped here.
  if (prev_frames.size() < slots || prev_locs.size() < slots || prev_imgs.size() < slots ||
      prev_caps.size() < slots || prev_readers.size() < slots)
    ZV_RAISE("object_extractor::load_image_with_prev() : num_cams="
             << num_cams << " but prev vec sizes are: frames=" << prev_frames.size()
             << " locs=" << prev_locs.size() << " imgs=" << prev_imgs.size()
             << " caps=" << prev_caps.size());

  const int f = s.frame;
  const std::string& location = s.location;
  const bool recording = is_recording(location);

  // A frame past the end of a stream comes back empty: an error, not a sample.
  const auto require_frame = [&](bool empty) {
    if (empty)
      ZV_RAISE("object_extractor::load_image_with_prev() : no frame " << f << " in " << location);
  };

  for (int i = 0; i < num_cams; ++i) {
    if (prev_frames[i] == f && prev_locs[i] == location) {
      image = cvCloneImage(prev_imgs[i]);
      current_cam = i;
      return;
    }
    // With frame 4 cached, frames 5 to 13 of the same location qualify. Earlier frames and longer
    // jumps go to a fresh opening.
    const bool reads_on = f != -1 && prev_frames[i] < f && f <= prev_frames[i] + read_on_window &&
                          prev_locs[i] == location;
    if (reads_on && !recording && prev_caps[i] != nullptr) {
      cv::Mat frame;
      // The stream stands just after the cached frame, so going from frame 4 to 7 takes three
      // reads, and the last one is kept.
      for (int n = prev_frames[i]; n < f; ++n) prev_caps[i]->read(frame);
      require_frame(frame.empty());
      image = copy_of(frame);
      current_cam = i;
      return;
    }
    if (reads_on && recording && prev_readers[i] != nullptr) {
      cv::Mat frame;
      for (int n = prev_frames[i]; n < f; ++n) frame = prev_readers[i]->read_depth_image();
      require_frame(frame.empty());
      image = copy_of(frame);
      current_cam = i;
      return;
    }
  }

  if (f == -1) {
    image = load_image(location);
    if (image == nullptr)
      ZV_RAISE("object_extractor::load_image_with_prev() : Error loading image: " << location);
    return;
  }

  // A fresh opening goes into the slot whose turn it is and replaces the stream held there.
  const int slot = current_cam;
  if (!recording) {
    std::unique_ptr<cv::VideoCapture> capture(new cv::VideoCapture(location));
    if (!capture->isOpened()) ZV_RAISE("Problem loading video cap from " << location);
    image = grab_capture_frame(*capture, f, 3);
    // The old capture is dropped only once the new one has delivered its frame; if that raises,
    // the slot keeps what it had.
    delete prev_caps[slot];
    prev_caps[slot] = capture.release();
    return;
  }

  // OpenNI cannot play one file on two devices at once (the second never gets
  // a frame): first close any cached reader of this recording.
  for (ImageReaderONI*& cached : prev_readers) {
    // The slot's frame and location stay recorded, but the null reader keeps the read-on test from
    // using it.
    if (cached != nullptr && cached->path() == location) {
      delete cached;
      cached = nullptr;
    }
  }
  std::unique_ptr<ImageReaderONI> reader(new ImageReaderONI(location));
  // Past its end a recording only gives empty images: stop at the first, so a
  // frame number far beyond the end fails at once instead of reading on for
  // ever.
  cv::Mat frame;
  // Reading starts at frame 0, so frame f takes f + 1 reads: frame 3 needs four.
  for (int n = 0; n <= f; ++n) {
    frame = oni_depth_next ? reader->read_depth_image() : reader->read_colour_image();
    if (frame.empty()) break;
  }
  require_frame(frame.empty());
  image = copy_of(frame);
  // Fresh openings of recordings alternate: the first gives a colour image, the next a depth
  // image.
  oni_depth_next = !oni_depth_next;
  delete prev_readers[slot];
  prev_readers[slot] = reader.release();
}

void object_extractor::rewind() {
  current_sample = 0;
  current_cam = 0;
}

// Moves the camera slot along with the sample to keep the two in step. The result says whether the
// new position exists: with 5 samples, moving from 4 to 5 gives false.
bool object_extractor::skip_next_sample() {
  current_cam = (current_cam + 1) % num_cams;
  ++current_sample;
  return samples != nullptr && current_sample < samples->size();
}

}  // namespace zv
