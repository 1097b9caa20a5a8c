#ifndef ZV_MODES_MODEL_VIEWER_SYSTEM_H
#define ZV_MODES_MODEL_VIEWER_SYSTEM_H

// Mode "model_viewer": loads a saved multi-scale model and lets a user slice it
// from the console, showing every slice in a window. Answers are read one
// whitespace-delimited word at a time; "q", "Q" or "quit" at any prompt, or the
// end of the input, ends the viewer.

#include "zv_modes/system_interface.h"
#include "zv_sceneflow/Multi_scale_model.h"

#include <istream>
#include <vector>

namespace zv {

class Gui;

class model_viewer_system : public system_interface {
 public:
  model_viewer_system();
  // Reads standard input and shows HighGUI windows.
  explicit model_viewer_system(configuration& cfg);
  // Reads `answers` and shows the slices through `gui`; both must outlive the
  // mode.
  model_viewer_system(configuration& cfg, std::istream& answers, Gui& gui);
  ~model_viewer_system() override;

  // The pipeline (unused here), then the model from model_loc entry 0 and the
  // console's limits. A missing or empty model_loc, model_size or
  // model_pose_limits raises exception_l.
  void init(configuration& cfg) override;
  void run() override;

  Multi_scale_model model;
  // Per dimension (x, y, z, then the pose dimensions) the number of indices the
  // console accepts: an index must lie below it.
  std::vector<int> index_limits;
  int pose_dimensions;

 private:
  std::istream* answers;
};

}  // namespace zv

#endif
