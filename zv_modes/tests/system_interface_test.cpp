#include "zv_core/configuration.h"
#include "zv_modes/tests/modes_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using zv_test::ConfigFolder;

class SystemInterfaceInit : public ConfigFolder {
 protected:
  // Streams of one init call and the text of what it raised.
  struct outcome {
    std::string out, err, error;
  };
  static outcome init(zv::system_interface& mode, zv::configuration& cfg) {
    outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      mode.init(cfg);
    } catch (const std::exception& e) {
      o.error = e.what();
    }
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
  }
  // Only the lines of `text` that end in "initialised.".
  static std::string progress_lines(const std::string& text) {
    std::istringstream lines(text);
    std::string kept, line;
    const std::string tail = "initialised.";
    while (std::getline(lines, line))
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        kept += line + "\n";
    return kept;
  }
  static void quiet_delete(zv::system_interface* mode) {
    ::testing::internal::CaptureStdout();
    delete mode;
    ::testing::internal::GetCapturedStdout();
  }

  static constexpr const char* pipeline =
      "mode=train num_viewpoints=1 object_extractor=region_cropper features=lbp classes=2 distance_function=euclidean";
};

// The recognition pipeline a train mode would build, from factories that all succeed.
TEST_F(SystemInterfaceInit, BuildsThePipelineInOrderWithALinePerPart) {
  zv::configuration cfg(write("pipeline.cfg", std::string(pipeline) + " classifier_type=nn").c_str());
  auto* mode = new zv::system_interface();
  const outcome first = init(*mode, cfg);
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out,
            "Object Extractor initialised.\n"
            "Image processor initialised.\n"
            "Feature Extractor initialised.\n"
            "Classifier initialised.\n");
  EXPECT_NE(mode->extractor, nullptr);
  EXPECT_NE(mode->processor, nullptr);
  EXPECT_NE(mode->features, nullptr);
  EXPECT_NE(mode->learner, nullptr);

  // A second init replaces every part; the sanitizer finds any part left behind.
  const outcome second = init(*mode, cfg);
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(progress_lines(second.out), first.out);  // the replaced parts may say goodbye in between
  quiet_delete(mode);
}

TEST_F(SystemInterfaceInit, AFailingFactoryLeavesTheEarlierPartsOwned) {
  // No classifier_type: the classifier factory refuses once the other three parts exist.
  zv::configuration cfg(write("pipeline.cfg", pipeline).c_str());
  auto* mode = new zv::system_interface();
  const outcome o = init(*mode, cfg);
  EXPECT_NE(o.error.find("Unrecognised classifier type: "), std::string::npos) << o.error;
  EXPECT_EQ(o.out,
            "Object Extractor initialised.\n"
            "Image processor initialised.\n"
            "Feature Extractor initialised.\n");
  EXPECT_NE(mode->extractor, nullptr);
  EXPECT_NE(mode->features, nullptr);
  EXPECT_EQ(mode->learner, nullptr);
  quiet_delete(mode);
}

}  // namespace
