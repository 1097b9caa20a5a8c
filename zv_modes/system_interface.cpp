/*
 * Builds and tears down the four pipeline parts that derived modes work through. init replaces
 * them one at a time from a single configuration, and the destructor deletes whatever is there, so
 * a pipeline left half built by an error is freed too. Derived modes supply the working run, which
 * threaded_system_run reaches through the virtual call.
 */
#include "zv_modes/system_interface.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/create_classifier.h"

#include <iostream>

namespace zv {

system_interface::system_interface()
    : extractor(nullptr), processor(nullptr), features(nullptr), learner(nullptr), run_refused(false) {}

system_interface::~system_interface() {
  std::cout << "system_interface destructor called..." << std::endl;
  delete extractor;
  delete processor;
  delete features;
  delete learner;
  std::cout << "system_interface destructor done." << std::endl;
}

void system_interface::init(configuration& cfg) {
  // Each part is stored as soon as it exists, so a later factory's error leaves
  // it to the destructor.
  delete extractor;
  // Nulled before the factory is called: if that raises, the destructor would otherwise delete the
  // old extractor a second time. The other three parts follow the same pattern.
  extractor = nullptr;
  extractor = create_extractor(cfg, false);
  std::cout << "Object Extractor initialised." << std::endl;

  delete processor;
  processor = nullptr;
  processor = new image_processor(cfg);
  std::cout << "Image processor initialised." << std::endl;

  delete features;
  features = nullptr;
  features = create_features(cfg);
  std::cout << "Feature Extractor initialised." << std::endl;

  delete learner;
  learner = nullptr;
  learner = create_classifier(cfg, false, false, false, false);
  std::cout << "Classifier initialised." << std::endl;
}

void system_interface::run() {
  std::cerr << "Run called from system_interface class. It must be called from a child class" << std::endl;
}

void threaded_system_run(system_interface* mode) {
  if (mode == nullptr) ZV_RAISE("threaded_system_run() : no system to run");
  mode->run();
}

}  // namespace zv
