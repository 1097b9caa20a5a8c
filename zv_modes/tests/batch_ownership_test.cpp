// Who frees a batch: the LBP extractor frees what it extracted from, the
// histogram extractors and the cache loader leave it to the mode, which frees
// it (the sanitizer's leak check fails the test otherwise). An extractor that
// turns "ready" after its first frame must not keep a sample loop going.

#include "zv_core/configuration.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_modes/tests/recognition_test_support.h"
#include "zv_modes/test_system.h"
#include "zv_modes/train_system.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace zv_test;

// Like the gradient and flow histogram extractors: answers "ready" once it has
// seen a frame and leaves every batch to its caller.
class histogram_like : public zv::feature_extractor {
 public:
  int frames = 0;
  std::vector<zv::feature_vector*>* extract_features(std::vector<IplImage*>* images) override {
    ++frames;
    auto* out = new std::vector<zv::feature_vector*>();
    for (size_t i = 0; i < images->size(); ++i) {
      out->push_back(new zv::feature_vector(4));
      out->back()->write(static_cast<int>(i % 4), 2.0);
    }
    return out;
  }
  std::vector<zv::feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int) override {
    return extract_features(images);
  }
  bool features_ready() const override { return frames > 0; }
};

// The modes free batches with zv_input's release_batch and define none of
// their own: looked up from libzv_modes (which a lookup searches before its
// dependencies), the symbol is found in libzv_input.
TEST(BatchOwnership, TheModesUseZvInputsOneReleaseBatch) {
  void* modes = dlopen("libzv_modes.so", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(modes, nullptr) << dlerror();
  void* found = dlsym(modes, "_ZN2zv13release_batchEPSt6vectorIP9_IplImageSaIS2_EE");
  Dl_info where{};
  ASSERT_NE(found, nullptr);
  ASSERT_NE(dladdr(found, &where), 0);
  EXPECT_NE(std::string(where.dli_fname).find("/libzv_input.so"), std::string::npos) << where.dli_fname;
  dlclose(modes);
}

TEST(BatchOwnership, LbpSaysWhetherItFreedTheBatch) {
  zv::configuration cfg;
  cfg.set_param("features", "lbp");
  cfg.set_param("scale", "(8,1,1)");
  std::unique_ptr<zv::feature_extractor> lbp;
  capture([&] { lbp.reset(zv::create_features(cfg)); });
  ASSERT_TRUE(lbp);
  EXPECT_FALSE(lbp->freed_last_batch());
  auto* batch = new std::vector<IplImage*>{ipl_copy(stripe_image(stripes::vertical, 2))};
  std::unique_ptr<std::vector<zv::feature_vector*>> made;
  capture([&] { made.reset(lbp->extract_concatenated_features(batch, -1)); });
  EXPECT_TRUE(lbp->freed_last_batch());
  for (zv::feature_vector* v : *made) delete v;
  // A group size that does not divide the batch: refused, the batch stays ours.
  batch = new std::vector<IplImage*>{ipl_copy(stripe_image(stripes::vertical, 2))};
  capture([&] { made.reset(lbp->extract_concatenated_features(batch, 2)); });
  EXPECT_TRUE(made->empty());
  EXPECT_FALSE(lbp->freed_last_batch());
  cvReleaseImage(&(*batch)[0]);
  delete batch;
}

class SampleLoop : public RecognitionFolder {};

TEST_F(SampleLoop, EndsWithTheSamplesWhenTheExtractorTurnsReadyAndFreesWhatItLeaves) {
  const std::string text = "mode=train " + pipeline_keys("nn") + " classifier_file=classifiers/nn.txt" +
                           stripe_samples(1);
  write("train.cfg", text);
  zv::configuration cfg("train.cfg");
  std::unique_ptr<zv::train_system> mode;
  capture([&] { mode.reset(new zv::train_system(cfg)); });
  ASSERT_TRUE(mode);
  delete mode->extractor;
  auto* extractor = new scripted_extractor();
  extractor->images = {stripe_image(stripes::vertical, 2), stripe_image(stripes::horizontal, 2)};
  mode->extractor = extractor;
  delete mode->features;
  mode->features = new histogram_like();
  delete mode->learner;
  auto* learner = new scripted_learner();
  mode->learner = learner;
  const captured c = capture([&] { mode->run(); });
  EXPECT_EQ(c.error, "");
  EXPECT_NE(c.out.find("image 1 loaded\nimage processed\ntraining_vectors size=2 with each vector having 4 entries\n"),
            std::string::npos)
      << c.out;
  EXPECT_EQ(learner->trained, (std::vector<size_t>{2}));
  // Normalised to unit sum.
  EXPECT_DOUBLE_EQ(mode->training_vectors->at(1)->read(0), 1.0);
  capture([&] { mode.reset(); });
}

TEST_F(SampleLoop, AForestFileAlglibCannotReadIsReportedByTheTestMode) {
  std::filesystem::create_directories("classifiers");
  write("classifiers/rdf.txt", "3.1 0.9 2 20 768 this is no forest");
  write("test.cfg", "mode=test " + pipeline_keys("rdf") + " classifier_file=classifiers/rdf.txt" + stripe_samples(1));
  zv::configuration cfg("test.cfg");
  const captured c = capture([&] { zv::test_system mode(cfg); });
  EXPECT_EQ(c.error.rfind("zv_modes/test_system(", 0), 0u) << c.error;
  EXPECT_NE(c.error.find("\nDetails: ap_error thrown during classifier unserialization in test_system init: "),
            std::string::npos)
      << c.error;
}

}  // namespace
