#ifndef ZV_MODES_TEST_SYSTEM_H
#define ZV_MODES_TEST_SYSTEM_H

// Mode "test": a saved classifier scores itself on one normalised feature vector
// per sample (or cached record) against the configuration's labels, writing the
// reports that output_bitmap selects.

#include "zv_modes/system_interface.h"

#include <vector>

namespace zv {

class feature_vector;

class test_system : public system_interface {
 public:
  test_system();
  // Keys, pipeline, then the classifier is read from its file. ALGLIB's error
  // while reading it becomes exception_l.
  explicit test_system(configuration& cfg);
  ~test_system() override;

  // class_vector (required), output_parameters and output_bitmap first, then the
  // base's pipeline and the classifier's unserialize.
  void init(configuration& cfg) override;
  void run() override;

  std::vector<feature_vector*> testing_vectors;  // owned
  std::vector<double>* class_vector;             // the configuration's; not owned
  int output_bitmap;
  int output_parameters;

 private:
  void release();
};

}  // namespace zv

#endif
