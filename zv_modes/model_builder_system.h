#ifndef ZV_MODES_MODEL_BUILDER_SYSTEM_H
#define ZV_MODES_MODEL_BUILDER_SYSTEM_H

// Mode "model_builder": builds one multi-scale model from a stream of samples.
// A trained classifier estimates each sample's pose from its features; the
// sample's appearance and disparity images are added to the model at that pose,
// and the model is written to the first model_loc entry at the end.

#include "zv_modes/system_interface.h"
#include "zv_sceneflow/Multi_scale_model.h"

#include <string>
#include <vector>

namespace zv {

class model_builder_system : public system_interface {
 public:
  model_builder_system();
  explicit model_builder_system(configuration& cfg);
  ~model_builder_system() override;

  // The pipeline, the pose classifier from its file, then the model's shape,
  // location and camera. A missing or empty model_loc raises exception_l.
  void init(configuration& cfg) override;
  // Adds every sample, then writes the model. With no sample added nothing is
  // written and exception_l is raised.
  void run() override;

  Multi_scale_model model;
  std::vector<double>* model_size;      // the configuration's own; null without the key
  std::vector<std::string>* model_loc;  // the configuration's own
};

}  // namespace zv

#endif
