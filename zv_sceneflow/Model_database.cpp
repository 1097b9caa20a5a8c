/*
 * Owns a list of models and picks the one that scores highest for an image pair. Loading
 * configures, builds and fills one model per listed path, and gives it a slot only after all three
 * steps succeed. Removal leaves a null in the slot, which counting skips and comparison scores as
 * -1, so a slot number keeps its meaning for the life of the database.
 */
#include "zv_sceneflow/Model_database.h"

#include "zv_core/configuration.h"
#include "zv_sceneflow/Multi_scale_model.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zv {

Model_database::Model_database() {}

Model_database::Model_database(configuration& cfg) : Model_database() { init(cfg); }

Model_database::~Model_database() {
  for (Multi_scale_model* model : models) delete model;
}

void Model_database::init(configuration& cfg) {
  cfg.get_copy("model_loc", model_locs);
  if (model_locs == nullptr) return;
  for (const std::string& path : *model_locs) add_model(cfg, path);
}

int Model_database::add_model(configuration& cfg, const std::string& path) {
  // The unique_ptr holds the model while init, build and unserialize run, so an exception from one
  // of them frees it and leaves the slots unchanged.
  std::unique_ptr<Multi_scale_model> model(new Multi_scale_model());
  model->init(cfg);
  model->build();
  model->unserialize(path);
  models.push_back(model.release());
  return static_cast<int>(models.size());
}

void Model_database::remove_model(int i) {
  if (i < 0 || i >= static_cast<int>(models.size()))
    throw std::out_of_range("Model_database::remove_model() : no slot " + std::to_string(i));
  delete models[static_cast<size_t>(i)];
  models[static_cast<size_t>(i)] = nullptr;
}

int Model_database::num_models() const {
  int count = 0;
  for (const Multi_scale_model* model : models)
    if (model != nullptr) ++count;
  return count;
}

int Model_database::max_model_index() const { return static_cast<int>(models.size()); }

int Model_database::compare(const IplImage* appearance, const IplImage* disparity,
                            const std::vector<double>* pose, int x_offset, int y_offset,
                            std::vector<double>* scores) const {
  if (models.empty()) return -1;
  int best = 0;
  double best_score = 0;
  for (size_t i = 0; i < models.size(); ++i) {
    const double score = models[i] != nullptr ? models[i]->compare_input_images(
                                                    appearance, disparity, pose, x_offset, y_offset)
                                              : -1.0;
    // The first slot sets the starting score even when it is negative; after that only a strictly
    // higher score wins. Scores -1, 0.4, 0.4 return slot 1.
    if (i == 0 || score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
    if (scores != nullptr) scores->push_back(score);
    std::printf("Model_database::compare() : Match score for model %i was %f.\n",
                static_cast<int>(i), score);
    std::fflush(stdout);
  }
  return best_score < 0 ? -1 : best;
}

}  // namespace zv
