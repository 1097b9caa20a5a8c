#ifndef ZV_MODES_LIVE_SYSTEM_H
#define ZV_MODES_LIVE_SYSTEM_H

// Mode "live": a saved classifier labels every sample as it arrives and prints
// its output values.

#include "zv_modes/system_interface.h"

#include <vector>

namespace zv {

class feature_vector;

class live_system : public system_interface {
 public:
  live_system();
  // Prints "System initialisation complete" once more after init.
  explicit live_system(configuration& cfg);
  ~live_system() override;

  // The base's pipeline, then the classifier's unserialize.
  void init(configuration& cfg) override;
  // Until the extractor has no sample left: extract, classify, print.
  void run() override;

  std::vector<feature_vector*> pass_features;  // this pass's vectors, owned until classified (the base's `features` is the extractor)

 private:
  void release();
};

}  // namespace zv

#endif
