#ifndef ZV_MODES_SCENE_FLOW_VIEWER_SYSTEM_H
#define ZV_MODES_SCENE_FLOW_VIEWER_SYSTEM_H

// The run mode "scene_flow_viewer": replays a flow file (the form of
// flow_file.txt, path in sf_gt_loc) in the particle display, one frame per half
// second. It is a scene-flow particle filter only for its buffers, cameras and
// display; nothing is estimated.

#include "zv_modes/system_interface.h"
#include "zv_sceneflow/Particle_filter_hacked.h"

#include <string>

namespace zv {

class configuration;

class Scene_flow_viewer_system : public system_interface, public Particle_filter_hacked {
 public:
  explicit Scene_flow_viewer_system(configuration& cfg);
  ~Scene_flow_viewer_system() override;

  // sf_gt_loc, then the particle filter's set-up from the value_ keys.
  void init(configuration& cfg) override;
  using Particle_filter_hacked::init;
  // Frame by frame: flows up to the separator word (or the buffer's capacity,
  // the rest spilling into the next frame), then shown for 500 ms. A flow of
  // other than six values ends its frame like a malformed line. A value that is
  // no number, which leaves the stream failed before its end, raises
  // exception_l naming the file and the frame.
  void run() override;

  std::string flow_location;
};

}  // namespace zv

#endif
