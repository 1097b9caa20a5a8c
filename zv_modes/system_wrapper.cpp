#include "zv_modes/system_wrapper.h"

#include "zv_core/configuration.h"
#include "zv_modes/system_interface.h"

#include <iostream>
#include <string>

namespace zv {

system_wrapper::system_wrapper(const char* path) : system_wrapper(path, standard_mode_table()) {}

system_wrapper::system_wrapper(const char* path, const std::vector<mode_row>& table)
    : config(nullptr), system(nullptr), modes(&table), run_completed(false) {
  try {
    init(path);
  } catch (...) {
    // No destructor runs for a constructor that raises: free what init kept,
    // silently, since the wrapper was never completed.
    delete system;
    system = nullptr;
    delete config;
    config = nullptr;
    throw;
  }
}

system_wrapper::~system_wrapper() {
  std::cout << "system_wrapper destructor called..." << std::endl;
  delete system;
  std::cout << "system destroyed, beginning configuration destruction." << std::endl;
  delete config;
  std::cout << "system_wrapper destructor done." << std::endl;
}

void system_wrapper::init(const char* path) {
  delete system;
  system = nullptr;
  delete config;
  config = nullptr;
  run_completed = false;

  config = new configuration(path);
  std::string mode;
  config->get_copy("mode", mode);
  for (const mode_row& row : *modes) {
    if (row.construct == nullptr || mode != row.mode) continue;
    if (row.before != nullptr) std::cout << row.before << std::endl;
    system = row.construct(*config);  // a constructor that raises frees its object
    if (row.after != nullptr) std::cout << row.after << std::endl;
    return;
  }
  std::cerr << "system_wrapper::init() : Unrecognised mode: " << mode << std::endl;
}

void system_wrapper::run() {
  run_completed = false;
  if (system == nullptr) {
    std::cerr << "System has not been initialised yet, and so cannot run" << std::endl;
    return;
  }
  system->run_refused = false;
  try {
    system->run();
    // A mode that gave up on a missing part printed why and returned normally.
    run_completed = !system->run_refused;
  } catch (const std::exception& e) {
    std::cerr << "Exception thrown when running system: " << e.what() << std::endl;
  }
}

}  // namespace zv
