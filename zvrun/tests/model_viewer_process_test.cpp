// The model viewer run as the program, its standard input a pipe: a quit word,
// or the end of the input, ends it at once.

#include "zv_sceneflow/tests/model_fixtures.h"

#include "zvrun/tests/process_runner.h"
#include "zvrun/tests/small_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Saves a small model, writes a configuration that names it, then runs the program once per input
// and checks how the run ended, its exit status and its output. The model has to be saved first,
// because the returned keys, with the model's path among them, become part of the configuration.
class ViewerProcess : public zv_test::TempFolder {
 protected:
  using result = zv_test::process_result;
  result run(const std::string& config, const std::string& input) const {
    return zv_test::run_zvrun(dir_, config, input);
  }
};

TEST_F(ViewerProcess, QuitOrTheEndOfInputEndsTheViewer) {
  const std::string keys = zv_test::save_small_model(path("model.txt"));
  const std::string config =
      write("view.cfg", "mode=model_viewer object_extractor=dep_and_app_extractor features=lbp scale=(8,1,1) "
                        "classes=3 num_viewpoints=1 distance_function=euclidean classifier_type=nn " +
                            keys);
  // With the empty string nothing is written before the pipe closes, so the program's first read
  // meets the end of input.
  for (const char* input : {"q", ""}) {
    SCOPED_TRACE(std::string("input \"") + input + "\"");
    const result r = run(config, input);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("Model viewer system created.\n"));
    // One unbroken string, so nothing may be printed between the prompt and the teardown, not even
    // a newline.
    EXPECT_THAT(r.out, testing::HasSubstr("Type [q]uit at any time to exit model viewer.\n"
                                          "Model has 3 spatial (0,1,2) and 1 pose dimensions (3).\n"
                                          "Enter the number of the dimension you will slice along: "
                                          "system_wrapper destructor called...\n"));
  }
}

}  // namespace
