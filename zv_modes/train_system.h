#ifndef ZV_MODES_TRAIN_SYSTEM_H
#define ZV_MODES_TRAIN_SYSTEM_H

// Mode "train": one normalised feature vector per sample (or per cached
// record), the labels of the configuration's sample entries, then the
// classifier is trained and saved to its file.

#include "zv_modes/system_interface.h"

#include <vector>

namespace zv {

class feature_vector;

class train_system : public system_interface {
 public:
  train_system();
  // The pipeline and the keys; raises (nothing kept) when init does.
  explicit train_system(configuration& cfg);
  ~train_system() override;

  // The base's pipeline, then class_vector (required: a configuration without
  // sample entries is refused) and output_parameters.
  void init(configuration& cfg) override;
  void run() override;

  std::vector<feature_vector*>* training_vectors;  // owned with its vectors; null before run
  std::vector<double>* class_vector;                // the configuration's; not owned
  int output_parameters;

 private:
  void release();
};

}  // namespace zv

#endif
