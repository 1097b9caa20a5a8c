#ifndef ZV_MODES_MODEL_RECOGNITION_TEST_SYSTEM_H
#define ZV_MODES_MODEL_RECOGNITION_TEST_SYSTEM_H

// Mode "model_recognition": matches every sample against a database of
// multi-scale models (one per model_loc entry) at the pose the classifier
// estimates, and prints the matches per true model, normalised per true model,
// with the average matching time.

#include "zv_core/matrix.h"
#include "zv_modes/system_interface.h"
#include "zv_sceneflow/Model_database.h"

namespace zv {

class Model_recognition_test_system : public system_interface {
 public:
  Model_recognition_test_system();
  explicit Model_recognition_test_system(configuration& cfg);
  ~Model_recognition_test_system() override;

  // The pipeline, the classifier from its file, the labels (row i, column 0:
  // the true model of sample i) and the database. No sample entries (no
  // labels) or no model_loc raise exception_l.
  void init(configuration& cfg) override;
  void run() override;

  Model_database database;
  matrix<double> class_matrix;
  int output_parameters;
};

}  // namespace zv

#endif
