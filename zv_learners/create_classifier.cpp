/*
 * Turns the configuration into one classifier: the keys and the caller's flags are gathered in a
 * request, which is tested against an ordered table of predicates paired with constructors. The
 * wrapper rows stand above the plain types, so a wrapper's key wins over the type until its flag
 * rules it out.
 */
#include "zv_learners/create_classifier.h"

#include "zv_core/exception_l.h"
#include "zv_learners/Accumulation_classifier.h"
#include "zv_learners/Nearest_neighbour.h"
#include "zv_learners/Spotting_classifier.h"
#include "zv_learners/classification_tracker.h"
#include "zv_learners/multi_classifier.h"
#include "zv_learners/rdf.h"

#include <string>

namespace zv {

namespace {

// What the factory decides on.
struct classifier_request {
  std::string type;
  int output_parameters = 0;
  bool tracker = false;
  bool accumulation = false;
  bool spotting = false;
  // Without initialisers: all four must be assigned before a row's predicate reads them.
  bool no_multi, no_tracker, no_accumulation, no_spotting;
};

// Gives constructors of different classes one function type, so that a table row can hold a
// pointer to any of them.
template <typename C>
classifier* make(configuration& config) {
  return new C(config);
}

struct classifier_row {
  const char* builds;
  bool (*wanted)(const classifier_request&);
  classifier* (*make)(configuration&);
};

// In decision order; the first row that is wanted builds.
const classifier_row rows[] = {
    {"multi_classifier", [](const classifier_request& r) { return r.output_parameters >= 2 && !r.no_multi; },
     &make<multi_classifier>},
    {"classification_tracker", [](const classifier_request& r) { return r.tracker && !r.no_tracker; },
     &make<classification_tracker>},
    {"Accumulation_classifier", [](const classifier_request& r) { return r.accumulation && !r.no_accumulation; },
     &make<Accumulation_classifier>},
    {"Spotting_classifier", [](const classifier_request& r) { return r.spotting && !r.no_spotting; },
     &make<Spotting_classifier>},
    {"rdf", [](const classifier_request& r) { return r.type == "rdf"; }, &make<rdf>},
    {"Nearest_neighbour", [](const classifier_request& r) { return r.type == "nn"; }, &make<Nearest_neighbour>},
};

}  // namespace

classifier* create_classifier(configuration& config, bool no_multi, bool no_tracker, bool no_accumulation,
                              bool no_spotting) {
  classifier_request request;
  request.no_multi = no_multi;
  request.no_tracker = no_tracker;
  request.no_accumulation = no_accumulation;
  request.no_spotting = no_spotting;
  // A key that cannot be read keeps the empty, 0 or false set above.
  config.get_copy("classifier_type", request.type);
  config.get_copy("output_parameters", request.output_parameters);
  config.get_copy("use_classification_tracker", request.tracker);
  config.get_copy("accumulation_classifier", request.accumulation);
  config.get_copy("spotting_classifier", request.spotting);
  // With 3 output parameters, accumulation on, the tracker off and type "rdf", a call without
  // flags stops at multi_classifier; no_multi moves it on to Accumulation_classifier, and
  // no_accumulation as well to rdf.
  for (const classifier_row& row : rows) {
    if (!row.wanted(request)) continue;
    return row.make(config);
  }
  ZV_RAISE("Unrecognised classifier type: " << request.type);
}

// Looks at the type alone, since wrapper keys do not change the answer; an unknown or unreadable
// type gives false here instead of raising.
bool classifier_scores_are_distances(configuration& config) {
  std::string type;
  config.get_copy("classifier_type", type);
  return type == "nn";
}

}  // namespace zv
