#ifndef ZVRUN_TESTS_SMALL_MODEL_H
#define ZVRUN_TESTS_SMALL_MODEL_H

// The smallest model file the model modes take, for runs of the program.

#include "zv_core/configuration.h"
#include "zv_sceneflow/Multi_scale_model.h"
#include "zv_sceneflow/tests/model_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zv_test {

// Builds an empty model of 8 x 8 x 8 cells, 3 channels and the weight, 1 pose
// bin (2048 values), saves it at `model` and returns the keys that describe it.
inline std::string save_small_model(const std::string& model) {
  const std::string keys = "bumblebee_params=" + std::string(model_camera) +
                           " model_size=8|0.002|8|0.002|8|0.002|3|1 model_pose_limits=0|1|1 model_loc=" + model;
  zv::configuration cfg;
  std::istringstream in(keys);
  for (std::string token; in >> token;)
    cfg.set_param(token.substr(0, token.find('=')), token.substr(token.find('=') + 1));
  testing::internal::CaptureStdout();
  zv::Multi_scale_model m(cfg);
  m.build();
  m.serialize("");
  testing::internal::GetCapturedStdout();
  return keys;
}

}  // namespace zv_test

#endif
