// create_extractor: the extractor types a configuration can name.

#include "zv_core/configuration.h"
#include "zv_input/multiview_extractor.h"

#include <iostream>
#include <map>

namespace zv {
namespace {

using extractor_maker = object_extractor* (*)(configuration&);

template <typename T>
object_extractor* make(configuration& cfg) {
  return new T(cfg);
}

// Names of the "object_extractor" key, compared exactly, and their classes.
const std::map<std::string, extractor_maker>& extractor_table() {
  static const std::map<std::string, extractor_maker> table = {
  };
  return table;
}

}  // namespace

object_extractor* create_extractor(configuration& cfg, bool inner) {
  std::string type;
  int num_viewpoints = -1;
  cfg.get_copy("object_extractor", type);
  cfg.get_copy("num_viewpoints", num_viewpoints);
  if (num_viewpoints != -1 && !inner) return make<multiview_extractor>(cfg);
  const auto& table = extractor_table();
  const auto found = table.find(type);
  if (found == table.end()) {
    std::cerr << "Unrecognised object_extractor type: " << type << std::endl;
    return nullptr;
  }
  return found->second(cfg);
}

}  // namespace zv
