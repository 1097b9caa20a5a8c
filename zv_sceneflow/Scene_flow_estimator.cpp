/*
 * Holds the pyramid settings and the two owned pyramid slots that derived estimators fill, and
 * supplies fallbacks for the virtual calls. The base update does nothing, while draw and the
 * look-ups raise, so a derived class that lacks one fails loudly instead of reporting no flow.
 */
#include "zv_sceneflow/Scene_flow_estimator.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <iostream>

namespace zv {

Scene_flow_estimator::Scene_flow_estimator()
    : pyramid_levels(1), pyramid_scale_factor(32.0), previous_pyramid(nullptr), current_pyramid(nullptr) {}

Scene_flow_estimator::Scene_flow_estimator(configuration& cfg) : Scene_flow_estimator() {
  // Qualified: a derived estimator's init must not run before its members exist.
  Scene_flow_estimator::init(cfg);
}

Scene_flow_estimator::~Scene_flow_estimator() {
  std::cout << "~Scene_flow_estimator() : destructor called" << std::endl;
  // By now the derived part is already destroyed, so its destructor must not leave either slot
  // pointing at freed pyramids.
  clear_pyramid(current_pyramid);
  clear_pyramid(previous_pyramid);
  std::cout << "~Scene_flow_estimator() : destructor finished" << std::endl;
}

void Scene_flow_estimator::init(configuration& cfg) {
  cfg.get_copy("sf_pyramid_levels", pyramid_levels);
  cfg.get_copy("sf_pyramid_scale_factor", pyramid_scale_factor);
}

void Scene_flow_estimator::update(std::vector<cv::Mat>*) {}

int Scene_flow_estimator::draw(int) { ZV_RAISE("Draw function called from Scene_flow_estimator base class"); }

bool Scene_flow_estimator::flow_lookup_3d(const double&, const double&, const double&,
                                                std::vector<float>&) const {
  ZV_RAISE("Scene_flow_estimator::flow_lookup_3d() : called from base class!");
}

bool Scene_flow_estimator::flow_lookup_2d(const int&, const int&, const int&, std::vector<float>&) const {
  ZV_RAISE("Scene_flow_estimator::flow_lookup_2d() : called from base class!");
}

// Takes the slot by reference so it can null the caller's pointer, which makes a second clear
// harmless. Releasing a level drops one reference; pixels shared with another cv::Mat survive.
void Scene_flow_estimator::clear_pyramid(pyramid_set*& slot) {
  if (slot == nullptr) return;
  for (std::vector<cv::Mat>* levels : *slot) {
    if (levels == nullptr) continue;
    for (cv::Mat& level : *levels) level.release();
    delete levels;
  }
  delete slot;
  slot = nullptr;
}

}  // namespace zv
