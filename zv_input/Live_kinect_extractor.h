#ifndef ZV_INPUT_LIVE_KINECT_EXTRACTOR_H
#define ZV_INPUT_LIVE_KINECT_EXTRACTOR_H

#include "zv_input/object_extractor.h"
#include "zv_input/oni_frame_source.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace zv {

// Samples taken live from a depth camera through OpenNI 2, one image per call:
// with "live_kinect" a depth and a colour image in turn, depth first; with
// "live_kinect_depth" a depth image every time. Depth images are one-channel
// IPL_DEPTH_64F in metres, colour images three-channel IPL_DEPTH_8U blue, green,
// red. Never runs out of samples.
class Live_kinect_extractor : public object_extractor {
 public:
  // No camera: must not be asked for samples.
  Live_kinect_extractor();
  // Opens the first camera OpenNI offers; OpenNI failures raise exception_l
  // "<step> failed with code <status> last message : <library text>", after
  // everything opened so far has been released.
  explicit Live_kinect_extractor(configuration& cfg);
  // The same over a given frame source instead of the OpenNI library.
  Live_kinect_extractor(configuration& cfg, std::unique_ptr<oni_frame_source> source);
  ~Live_kinect_extractor() override;

  Live_kinect_extractor(const Live_kinect_extractor&) = delete;
  Live_kinect_extractor& operator=(const Live_kinect_extractor&) = delete;

  // Opens and starts the camera's depth and colour streams; reads
  // "object_extractor".
  void init(configuration& cfg) override;
  // A new batch of one new image, both owned by the caller; `rects` is not used.
  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>* rects) override;
  // Not built: raise exception_l.
  void update_detector(IplImage*& image) override;
  bool skip_next_sample();

  // The next frame of the stream as a new image owned by the caller. A failed
  // read raises exception_l naming the step ("depth frame read", "app frame
  // read").
  IplImage* create_dep_img();
  IplImage* create_app_img();

 private:
  void check(int status, const char* label);
  IplImage* read_image(oni_stream stream, const char* label);

  std::unique_ptr<oni_frame_source> source;  // null until init
  cv::Mat converted;  // conversion buffer, reused from frame to frame
  bool app_next = false;    // the next sample is a colour image
  bool depth_only = false;  // "live_kinect_depth"
};

}  // namespace zv

#endif
