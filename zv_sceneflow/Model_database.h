#ifndef ZV_SCENEFLOW_MODEL_DATABASE_H
#define ZV_SCENEFLOW_MODEL_DATABASE_H

// Several multi-scale models of one configuration, loaded from the files listed
// by model_loc, that name the best match for an appearance/disparity pair.

#include "zv_core/opencv_compat.h"

#include <string>
#include <vector>

namespace zv {

class configuration;
class Multi_scale_model;

class Model_database {
 public:
  Model_database();
  // Then init(cfg).
  explicit Model_database(configuration& cfg);
  // Deletes every model.
  virtual ~Model_database();

  // The models are owned: a copy would delete them twice.
  Model_database(const Model_database&) = delete;
  Model_database& operator=(const Model_database&) = delete;

  // One model per model_loc entry, in order; nothing without the key. A file
  // that cannot be loaded raises exception_l (the models loaded before stay).
  void init(configuration& cfg);
  // A model of the configuration's shape and camera, built and loaded from
  // `path`, in a new slot; returns the number of slots. A file that cannot be
  // loaded raises exception_l and adds nothing.
  int add_model(configuration& cfg, const std::string& path);
  // Deletes slot i's model and leaves the slot empty, so slot numbers stay;
  // an index outside the slots raises std::out_of_range.
  void remove_model(int i);
  int num_models() const;      // slots holding a model
  int max_model_index() const; // slots, empty ones included

  // The slot of the best-matching model (the earlier one on ties), or -1 when
  // there are no slots or the best score is below 0. Each slot's score (-1 for
  // an empty slot) is printed and, when `scores` is given, appended to it.
  int compare(const IplImage* appearance, const IplImage* disparity,
              const std::vector<double>* pose, int x_offset, int y_offset,
              std::vector<double>* scores) const;

  std::vector<Multi_scale_model*> models;         // owned; null for a removed model
  std::vector<std::string>* model_locs = nullptr;  // the configuration's own list
};

}  // namespace zv

#endif
