// create_features: the descriptor types a configuration can name.

#include "zv_core/configuration.h"
#include "zv_descriptors/RHOF.h"
#include "zv_descriptors/RHOG.h"
#include "zv_descriptors/feature_loader.h"
#include "zv_descriptors/lbp_hist_generator.h"

#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace zv {
namespace {

using features_maker = feature_extractor* (*)(configuration&);

// Default construction, then the object's own (virtual) init; the object is
// released when init raises.
template <typename T>
feature_extractor* make(configuration& cfg) {
  T* made = new T();
  try {
    made->init(cfg);
  } catch (...) {
    delete made;
    throw;
  }
  return made;
}

// Values of the "features" key, compared exactly, and their classes.
const std::map<std::string, features_maker>& features_table() {
  static const std::map<std::string, features_maker> table = {
      {"hof", make<RHOF>},
      {"hog", make<RHOG>},
      {"lbp", make<lbp_hist_generator>},
  };
  return table;
}

}  // namespace

feature_extractor* create_features(configuration& cfg) {
  std::string path;
  cfg.get_copy("feature_path", path);
  {
    std::ifstream cached(path);
    if (cached.is_open()) {
      cached.close();
      return make<feature_loader>(cfg);
    }
  }
  std::string type;
  cfg.get_copy("features", type);
  if (type == "hos") {
    std::cerr << "Warning HOS_generator cannot currently be handled by feature_extractor factory, must be set up by "
                 "caller explicitly"
              << std::endl;
    return nullptr;
  }
  const auto& table = features_table();
  const auto found = table.find(type);
  if (found == table.end()) {
    std::cerr << "Unrecognised feature_extractor type: " << type << std::endl;
    return nullptr;
  }
  return found->second(cfg);
}

}  // namespace zv
