#include "zv_learners/create_classifier.h"

#include "zv_learners/Nearest_neighbour.h"

#include "learners_test_support.h"

#include <memory>

using namespace zv;
using zv_test::expect_raises;

namespace {

void nn_settings(configuration& config) {
  config.set_param("num_viewpoints", "1");
  config.set_param("classes", "3");
  config.set_param("distance_function", "euclidean");
  config.set_param("classifier_type", "nn");
}

std::string not_provided(const std::string& what) {
  return "create_classifier() : the configuration asks for a " + what + ", which this build does not provide";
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
  config.set_param("accumulation_classifier", "true");
  config.set_param("spotting_classifier", "true");
  // Each wrapper asks the factory with itself and the rows above suppressed; the
  // classes of the wrappers' rows come with the wrappers.
  struct row {
    bool no_multi, no_tracker, no_accumulation, no_spotting;
    const char* builds;  // null: the nearest neighbour
  };
  const row rows[] = {
      {false, false, false, false, "multi_classifier"},
      {true, false, false, false, "classification_tracker"},
      {true, true, false, false, "Accumulation_classifier"},
      {true, true, true, false, "Spotting_classifier"},
      {true, true, true, true, nullptr},
      {false, true, true, true, "multi_classifier"},
      {true, false, true, true, "classification_tracker"},
  };
  for (const row& r : rows) {
    if (r.builds) {
      expect_raises([&] { create_classifier(config, r.no_multi, r.no_tracker, r.no_accumulation, r.no_spotting); },
                    not_provided(r.builds));
    } else {
      std::unique_ptr<classifier> made(create_classifier(config, r.no_multi, r.no_tracker, r.no_accumulation, r.no_spotting));
      EXPECT_NE(dynamic_cast<Nearest_neighbour*>(made.get()), nullptr);
    }
  }
  configuration forest;
  forest.set_param("classifier_type", "rdf");
  expect_raises([&] { create_classifier(forest); }, not_provided("rdf"));
}
