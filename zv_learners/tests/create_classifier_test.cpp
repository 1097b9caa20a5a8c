/*
 * Checks which concrete classifier create_classifier returns for a given configuration. One helper
 * fills in a working nearest-neighbour setup, another turns the returned base pointer into a type
 * name, and the tests compare that name with the expected one. Wrappers are tested from the
 * outside in, first by suppressing them with the factory's flags and then by walking down the
 * chain of inner classifiers. The factory hands back a raw pointer, so the tests put successful
 * results in a unique_ptr.
 */
#include "zv_learners/create_classifier.h"

#include "zv_learners/Accumulation_classifier.h"
#include "zv_learners/Nearest_neighbour.h"
#include "zv_learners/Spotting_classifier.h"
#include "zv_learners/classification_tracker.h"
#include "zv_learners/multi_classifier.h"
#include "zv_learners/rdf.h"

#include "learners_test_support.h"

#include <memory>

using namespace zv;
using zv_test::expect_raises;

namespace {

// Without num_viewpoints or distance_function the nearest-neighbour constructor throws, as
// ConstructorErrorsReachTheCaller shows, so tests that need a working innermost classifier start
// from these keys.
void nn_settings(configuration& config) {
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "3");
  config.set_param("distance_function", "euclidean");
  config.set_param("classifier_type", "nn");
}

// Tries one dynamic_cast after another and returns the first match. A null pointer fails all of
// the casts and gives "?", so a missing classifier shows up as a failed comparison and not as a
// crash.
std::string type_name(const classifier* c) {
  if (dynamic_cast<const multi_classifier*>(c)) return "multi_classifier";
  if (dynamic_cast<const classification_tracker*>(c)) return "classification_tracker";
  if (dynamic_cast<const Accumulation_classifier*>(c)) return "Accumulation_classifier";
  if (dynamic_cast<const Spotting_classifier*>(c)) return "Spotting_classifier";
  if (dynamic_cast<const rdf*>(c)) return "rdf";
  if (dynamic_cast<const Nearest_neighbour*>(c)) return "Nearest_neighbour";
  return "?";
}

}  // namespace

TEST(CreateClassifier, NearestNeighbourRow) {
  configuration config;
  nn_settings(config);
  std::unique_ptr<classifier> made(create_classifier(config));
  auto* nn = dynamic_cast<Nearest_neighbour*>(made.get());
  ASSERT_NE(nn, nullptr);
  EXPECT_EQ(nn->classes, 3);
  ASSERT_NE(nn->distance, nullptr);
}

TEST(CreateClassifier, UnsetTypeIsUnrecognised) {
  configuration config;
  expect_raises([&] { create_classifier(config); }, "Unrecognised classifier type: ", "zv_learners/create_classifier");
}

TEST(CreateClassifier, ConstructorErrorsReachTheCaller) {
  configuration config;
  config.set_param("classifier_type", "nn");
  config.set_param("classes", "2");
  // Both num_viewpoints and distance_function are unset here, yet the error names the first, so
  // the base settings are checked before the distance is built. Supplying num_viewpoints below
  // then uncovers the second error.
  expect_raises([&] { create_classifier(config); },
                "classifier::init() : num_viewpoints from config file was -1 this will confuse the classifier.");
  config.set_param("num_viewpoints", "1");
  expect_raises([&] { create_classifier(config); },
                "create_distance_function() : config file specified unrecognised distance_function type \"\"");
}

TEST(CreateClassifier, DecisionOrderAndSuppressionFlags) {
  configuration config;
  nn_settings(config);
  config.set_param("output_parameters", "3");
  config.set_param("use_classification_tracker", "true");
  config.set_param("value_tracker_type", "kalman_filter");
  config.set_param("accumulation_classifier", "true");
  config.set_param("spotting_classifier", "true");
  // Each wrapper asks the factory with itself and the rows above suppressed.
  struct row {
    bool no_multi, no_tracker, no_accumulation, no_spotting;
    const char* builds;
  };
  // The configuration switches on all four wrappers, so the flags alone decide. The first five
  // rows peel off one wrapper at a time; the last two show that suppressing lower wrappers leaves
  // a higher one in force.
  const row rows[] = {
      {false, false, false, false, "multi_classifier"},
      {true, false, false, false, "classification_tracker"},
      {true, true, false, false, "Accumulation_classifier"},
      {true, true, true, false, "Spotting_classifier"},
      {true, true, true, true, "Nearest_neighbour"},
      {false, true, true, true, "multi_classifier"},
      {true, false, true, true, "classification_tracker"},
  };
  for (const row& r : rows) {
    std::unique_ptr<classifier> made(create_classifier(config, r.no_multi, r.no_tracker, r.no_accumulation, r.no_spotting));
    EXPECT_EQ(type_name(made.get()), r.builds);
  }
  // The wrappers' inner classifiers come from the same factory, one level down.
  std::unique_ptr<classifier> multi(create_classifier(config));
  auto* m = dynamic_cast<multi_classifier*>(multi.get());
  ASSERT_NE(m, nullptr);
  // output_parameters is 3, hence three inner classifiers. The last is followed to the bottom,
  // with ASSERT at each cast because the next line dereferences the result.
  ASSERT_EQ(m->classifiers.size(), 3u);
  auto* tracked = dynamic_cast<classification_tracker*>(m->classifiers[2]);
  ASSERT_NE(tracked, nullptr);
  auto* accumulation = dynamic_cast<Accumulation_classifier*>(tracked->inner_classifier);
  ASSERT_NE(accumulation, nullptr);
  auto* spotting = dynamic_cast<Spotting_classifier*>(accumulation->inner_classifier);
  ASSERT_NE(spotting, nullptr);
  EXPECT_EQ(type_name(spotting->inner_classifier), "Nearest_neighbour");

  // A fresh configuration with none of the wrapper keys set, so the factory goes straight to
  // classifier_type.
  configuration forest;
  forest.set_param("classifier_type", "rdf");
  forest.set_param("num_viewpoints", "1");
  forest.set_param("classes", "2");
  forest.set_param("ratio", "0.5");
  forest.set_param("feature_ratio", "0.5");
  forest.set_param("trees", "3");
  std::unique_ptr<classifier> made(create_classifier(forest));
  EXPECT_EQ(type_name(made.get()), "rdf");
}
