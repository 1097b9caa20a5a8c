#include "zv_core/configuration.h"
#include "zv_sceneflow/Particle_scene_flow_demo.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"
#include "zv_sceneflow/Scene_flow_estimator.h"
#include "zv_sceneflow/sf_from_of.h"
#include "zv_sceneflow/sf_from_of_precomputed.h"

#include <iostream>
#include <string>

namespace zv {

namespace {

struct estimator_row {
  const char* name;
  // Null while the estimator is not part of this build: its name is then
  // refused like any unknown one.
  Scene_flow_estimator* (*construct)(configuration&);
};

template <class Estimator>
Scene_flow_estimator* construct(configuration& cfg) {
  return new Estimator(cfg);
}

// Compared in this order, exactly (case matters). "gpu_particles" builds the same
// class as "particles". The configuration leaves sf_estimator unchecked, so this
// table alone decides.
const estimator_row estimator_table[] = {
    {"particles", construct<Particle_scene_flow_estimator>},
    {"particles_demo", construct<Particle_scene_flow_demo>},
    {"sf_from_of", construct<Sf_from_of>},
    {"sf_from_of_precomputed", construct<Sf_from_of_precomputed>},
    {"gpu_particles", construct<Particle_scene_flow_estimator>},
};

}  // namespace

Scene_flow_estimator* create_sf_estimator(configuration& cfg) {
  std::string type;
  cfg.get_copy("sf_estimator", type);
  for (const estimator_row& row : estimator_table)
    if (row.construct != nullptr && type == row.name) return row.construct(cfg);  // new frees a failed object
  std::cerr << "Unrecognised Scene flow estimator type: " << type << std::endl;
  return nullptr;
}

}  // namespace zv
