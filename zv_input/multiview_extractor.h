#ifndef ZV_INPUT_MULTIVIEW_EXTRACTOR_H
#define ZV_INPUT_MULTIVIEW_EXTRACTOR_H

#include "zv_input/object_extractor.h"

namespace zv {

// Gathers the images of every camera of one frame into one batch. The samples
// are listed frame by frame, camera by camera (frame 0 camera 0, frame 0
// camera 1, ..., frame 1 camera 0, ...); the inner extractor, made by
// create_extractor for the configured type, hands them out one by one and this
// class puts num_cams of them into each batch, in camera order.
class multiview_extractor : public object_extractor {
 public:
  multiview_extractor();
  explicit multiview_extractor(configuration& cfg);
  ~multiview_extractor() override;

  // The base's init, then the inner extractor; raises exception_l when the
  // configured type makes none.
  void init(configuration& cfg) override;
  // False as soon as the inner extractor has nothing left; `batch` then holds
  // (and the caller owns) the images gathered so far.
  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>* rects) override;
  // Its own and the inner extractor's, which holds the sample list.
  void rewind() override;

 protected:
  object_extractor* inner;  // owned
};

// Declared for the live multi-camera source, which has no behaviour yet.
class Live_multi_view_extractor {
 public:
  Live_multi_view_extractor() {}
  virtual ~Live_multi_view_extractor() {}
};

}  // namespace zv

#endif
