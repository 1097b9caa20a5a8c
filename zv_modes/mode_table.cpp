/*
 * Holds the table that joins each mode name to its console texts and to the function that
 * constructs the mode. Every mode header is included because make_mode<class> can only construct a
 * class whose full definition is visible here. Callers get a reference to one shared, constant
 * table, so a new mode needs its header above and a row below.
 */
#include "zv_modes/Cc_full_eval.h"
#include "zv_modes/Cc_noise_eval.h"
#include "zv_modes/Colour_constancy_eval.h"
#include "zv_modes/Model_recognition_test_system.h"
#include "zv_modes/Scene_flow_demo_system.h"
#include "zv_modes/Scene_flow_ml_train.h"
#include "zv_modes/Scene_flow_viewer_system.h"
#include "zv_modes/Trajectory_viewer_system.h"
#include "zv_modes/crossvalidate_system.h"
#include "zv_modes/live_system.h"
#include "zv_modes/model_builder_system.h"
#include "zv_modes/model_viewer_system.h"
#include "zv_modes/pss_demo_system.h"
#include "zv_modes/system_interface.h"
#include "zv_modes/system_wrapper.h"
#include "zv_modes/test_system.h"
#include "zv_modes/train_system.h"

namespace zv {

// Each row's constructor, make_mode<class>, joins with its mode class; until
// then the row's value is refused like an unknown one. The configuration admits only
// the first fifteen values; the two op-flow rows are reachable only through the
// batch evaluation's own factories and keep their lines here for it.
const std::vector<mode_row>& standard_mode_table() {
  // Built during the first call and kept until the program ends, so the returned reference stays
  // valid and later calls build nothing; the language makes this first initialisation thread-safe.
  // A row is read by position: name, two text slots, constructor. A slot without a text holds
  // nullptr, so "train" fills the first slot alone, the op-flow rows the second alone, and "test"
  // both. Swapping the slots would still compile, since both hold strings.
  static const std::vector<mode_row> table = {
      {"train", "Train system created.", nullptr, &make_mode<train_system>},
      {"test", "Creating test system... ", "Test system created.", &make_mode<test_system>},
      {"live", "Live system created.", nullptr, &make_mode<live_system>},
      {"pss", "PSS system created.", nullptr, &make_mode<pss_demo_system>},
      {"model_builder", "Model builder system created.", nullptr, &make_mode<model_builder_system>},
      {"model_viewer", "Model viewer system created.", nullptr, &make_mode<model_viewer_system>},
      {"crossvalidate", "Crossvalidate system created.", nullptr, &make_mode<crossvalidate_system>},
      {"model_recognition", "model_recognition_test system created.", nullptr, &make_mode<Model_recognition_test_system>},
      {"scene_flow_demo", "scene_flow_demo system created.", nullptr, &make_mode<Scene_flow_demo_system>},
      {"scene_flow_viewer", "scene_flow_viewer system created.", nullptr, &make_mode<Scene_flow_viewer_system>},
      {"trajectory_viewer", "trajectory_viewer system created.", nullptr, &make_mode<Trajectory_viewer_system>},
      {"scene_flow_ml_train", "scene_flow_ml_train system created.", nullptr, &make_mode<Scene_flow_ml_train>},
      {"colour_constancy_eval", "colour_constancy_eval system created.", nullptr, &make_mode<Colour_constancy_eval>},
      {"cc_noise_eval", "cc_noise_eval system created.", nullptr, &make_mode<Cc_noise_eval>},
      {"cc_full_eval", "cc_full_eval system created.", nullptr, &make_mode<Cc_full_eval>},
      {"colour_constancy_eval_op_flow", nullptr, "Colour_constancy_eval_op_flow system created",
       &make_mode<Colour_constancy_eval_op_flow>},
      {"cc_noise_eval_op_flow", nullptr, "Cc_noise_eval_op_flow system created", &make_mode<Cc_noise_eval_op_flow>},
  };
  return table;
}

}  // namespace zv
