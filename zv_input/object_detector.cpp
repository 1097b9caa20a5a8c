/*
 * Supplies the do-nothing base search and the factory that picks a detector from the
 * configuration. The factory settles the tracker question first and only then looks the name up in
 * a table of makers.
 */
#include "zv_input/object_detector.h"

#include "zv_input/haar_detector.h"
#include "zv_input/object_tracker.h"

#include <functional>
#include <iostream>
#include <string>
#include <utility>

namespace zv {

std::vector<double> object_detector::detect(IplImage*, IplImage*, std::vector<CvRect*>*&) {
  return std::vector<double>();
}

namespace {

using detector_maker = std::function<object_detector*(configuration&)>;

// "object_detector" values and the detectors they make.
const std::pair<const char*, detector_maker> detector_table[] = {
    {"haar_detector", [](configuration& cfg) { return new haar_detector(cfg); }},
};

}  // namespace

object_detector* create_detector(configuration& cfg, bool inner) {
  bool use_tracker = false;
  std::string name;
  cfg.get_copy("use_object_tracker", use_tracker);
  cfg.get_copy("object_detector", name);
  // This precedes the name lookup, so a tracker is returned without the name being checked here.
  // With inner true the branch is skipped, which keeps a tracker from being given another tracker.
  if (use_tracker && !inner) return new object_tracker(cfg);
  for (const auto& row : detector_table)
    if (name == row.first) return row.second(cfg);
  std::cerr << "Unrecognised object_detector type: " << name << std::endl;
  return nullptr;
}

}  // namespace zv
