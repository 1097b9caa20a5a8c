/*
 * Delivers live camera images as batches of one. init opens the first device and starts both
 * streams, then picks the mode from the configuration. Each obtain_object_image call chooses a
 * stream by app_next and depth_only and goes through read_image, which reads a frame, converts it
 * into a shared buffer and returns a separate IplImage. Failures of the required steps pass
 * through check, which raises with the source's last message.
 */
#include "zv_input/Live_kinect_extractor.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <iostream>
#include <string>
#include <utility>

namespace zv {

// source stays null here, so the destructor tests it before closing and read_image raises instead
// of using it.
Live_kinect_extractor::Live_kinect_extractor() {}

Live_kinect_extractor::Live_kinect_extractor(configuration& cfg)
    : Live_kinect_extractor(cfg, nullptr) {}

// A throwing init leaves the members to be destroyed, and with them the
// source, which releases whatever it had opened.
Live_kinect_extractor::Live_kinect_extractor(configuration& cfg,
                                             std::unique_ptr<oni_frame_source> given)
    : source(std::move(given)) {
  // The init below does not call the base class version, so the base settings are read here first.
  object_extractor::init(cfg);
  init(cfg);
}

Live_kinect_extractor::~Live_kinect_extractor() {
  if (source) source->close();
}

void Live_kinect_extractor::init(configuration& cfg) {
  std::cerr << "---------WARNING---------\nI have no idea whether the kinect stuff works "
               "after moving to openni2 (reading and projecting)"
            << std::endl;
  // A source passed to the constructor is kept; the OpenNI one is made only when there is none.
  if (!source) source = create_openni_frame_source();
  check(source->initialise(), "init openni");
  check(source->open_first_device(), "open recording");
  check(source->create_stream(oni_stream::depth), "Creating depth generator");
  check(source->create_stream(oni_stream::colour), "Creating app generator");
  check(source->start_stream(oni_stream::depth), "Starting depth generator");
  check(source->start_stream(oni_stream::colour), "Starting app generator");
  // Best effort: a camera without these still delivers frames.
  source->enable_depth_colour_sync();
  source->set_image_registration(false);

  app_next = false;
  std::string kind;
  cfg.get_copy("object_extractor", kind);
  // Compared exactly: any other value gives depth and colour in turn. The colour stream is started
  // in both modes.
  depth_only = kind == "live_kinect_depth";
}

void Live_kinect_extractor::check(int status, const char* label) {
  if (status != 0)
    ZV_RAISE(label << " failed with code " << status << " last message : "
                   << source->last_error() << "\n");
}

bool Live_kinect_extractor::obtain_object_image(std::vector<IplImage*>*& batch,
                                                std::vector<CvRect*>*) {
  IplImage* image = nullptr;
  // With depth_only false the calls give depth, colour, depth and so on. With it true this branch
  // is taken every time, whatever app_next holds.
  if (!app_next || depth_only) {
    image = create_dep_img();
    // Changed only after the image exists, so a read that raises leaves the turn as it was and the
    // next call tries the same stream again.
    app_next = true;
  } else {
    image = create_app_img();
    app_next = false;
  }
  // The pointer held in batch before is overwritten, not released.
  batch = new std::vector<IplImage*>(1, image);
  return true;
}

IplImage* Live_kinect_extractor::create_dep_img() {
  return read_image(oni_stream::depth, "depth frame read");
}

IplImage* Live_kinect_extractor::create_app_img() {
  return read_image(oni_stream::colour, "app frame read");
}

IplImage* Live_kinect_extractor::read_image(oni_stream stream, const char* label) {
  if (!source) ZV_RAISE("Live_kinect_extractor : no camera was opened");
  oni_frame frame;
  check(source->read_frame(stream, frame), label);
  convert_oni_frame(stream, frame, converted, "Live_kinect_extractor");
  // The caller gets its own copy because converted is written again by the next read of either
  // stream.
  return cv_compat::to_ipl_copy(converted);
}

void Live_kinect_extractor::update_detector(IplImage*&) {
  ZV_RAISE("Live_kinect_extractor::update_detector() : called, not currently implemented");
}

bool Live_kinect_extractor::skip_next_sample() {
  ZV_RAISE("Live_kinect_extractor::skip_next_sample() : called, not currently implemented");
}

}  // namespace zv
