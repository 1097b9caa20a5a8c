/*
 * Runs chains of image_processing_step objects and checks who owns what at each hand-over. A batch
 * from heap_batch goes into chain.process(), which feeds each step's result to the next and
 * releases the batches it has finished with, so a test keeps just the batch that comes back. The
 * chain also owns the steps put into chain.steps and deletes them when it is destroyed. probe_step
 * records the batches it sees and makes, or fails on demand, while later tests build chains from
 * configuration names and check the resulting classes.
 */
#include "zv_input/image_processor.h"

#include "test_images.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/image_colour_steps.h"
#include "zv_input/image_depth_segmenter.h"
#include "zv_input/image_geometry_steps.h"
#include "zv_input/image_noise_steps.h"
#include "zv_input/image_selection_steps.h"

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

using namespace zv;
using namespace zv_test;

namespace {

// A step that clones its batch, or fails part-way through doing so: after
// cloning the first image it raises the given error kind.
class probe_step : public image_processing_step {
 public:
  enum failure { none, zv_error, std_error, no_batch };

  // deleted is not owned and must outlive the step, because the destructor writes to it. With the
  // defaults the step just clones and reports nothing.
  explicit probe_step(failure f = none, std::vector<int>* deleted = nullptr, int id = 0)
      : failure_(f), deleted_(deleted), id_(id) {}
  ~probe_step() override {
    if (deleted_) deleted_->push_back(id_);
  }
  std::vector<IplImage*>* process(std::vector<IplImage*>* batch) override {
    seen = batch;
    // The builder holds the clones until release() hands them over, so on a throw or a null return
    // they are still in its hands.
    batch_builder out;
    for (IplImage* image : *batch) {
      out.add(cvCloneImage(image));
      if (failure_ == zv_error) ZV_RAISE("probe_step::process() : failing on purpose");
      if (failure_ == std_error) throw std::runtime_error("probe failure");
    }
    if (failure_ == no_batch) return nullptr;
    // The address has to be taken before release(). It lets a test check that the next step
    // receives this very vector.
    made = &out.images();
    return out.release();
  }

  // Both pointers serve as identities only: the chain may have released the vectors by the time a
  // test compares them, so they must not be dereferenced then.
  std::vector<IplImage*>* seen = nullptr;
  const std::vector<IplImage*>* made = nullptr;

 private:
  failure failure_;
  std::vector<int>* deleted_;
  int id_;
};

// Image k is 4 x 3 with three channels, all holding 10 * k, so a count of 3 gives 0, 10 and 20.
// The vector comes from new because a chain with steps takes it over and releases it.
std::vector<IplImage*>* heap_batch(int count) {
  auto* batch = new std::vector<IplImage*>;
  for (int k = 0; k < count; ++k) batch->push_back(constant_image(4, 3, 3, 10 * k));
  return batch;
}

}  // namespace

// With no step to replace it, the input batch is also the result, so batch stays its one owner and
// the returned pointer must not be wrapped a second time.
TEST(ImageProcessor, EmptyChainReturnsSameBatch) {
  image_processor chain;
  batch_ptr batch(heap_batch(2));
  IplImage* first = (*batch)[0];
  EXPECT_EQ(chain.process(*batch), batch.get());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0], first);
}

TEST(ImageProcessor, PassesEachBatchToNextStepAndReturnsLast) {
  image_processor chain;
  auto* a = new probe_step;
  auto* b = new probe_step;
  chain.steps = {a, b};
  std::vector<IplImage*>* given = heap_batch(3);
  batch_ptr out(chain.process(*given));  // given is released by the chain
  EXPECT_EQ(a->seen, given);
  EXPECT_EQ(b->seen, a->made);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ(value_at((*out)[2], 3, 2, 2), 20);
}

TEST(ImageProcessor, RealStepsRunInOrder) {
  image_processor chain;
  chain.steps.push_back(new image_greyscale_converter);
  auto* split = new image_subregion_splitter;
  split->x_regions = 2;
  split->y_regions = 1;
  chain.steps.push_back(split);
  chain.steps.push_back(new image_greyscale_converter);  // a name given twice: two steps
  std::vector<IplImage*>* given = heap_batch(2);
  batch_ptr out(chain.process(*given));
  // Two images cut into two columns each give four cells of 2 x 3. Cell 3 is the right half of
  // image 1, whose value 10 in all three channels stays 10 in grey.
  ASSERT_EQ(out->size(), 4u);
  for (const IplImage* cell : *out) {
    EXPECT_EQ(cell->nChannels, 1);
    EXPECT_EQ(cell->width, 2);
    EXPECT_EQ(cell->height, 3);
  }
  EXPECT_EQ(value_at((*out)[3], 1, 2, 0), 10);
}

// Under AddressSanitizer these also show that neither the batch in hand nor
// the images the failing step had made are leaked.
TEST(ImageProcessor, FailingStepReleasesBatchAndRaisesExceptionL) {
  struct row {
    probe_step::failure failure;
    int position;  // of the failing step
    const char* text;
  };
  const row rows[] = {
      {probe_step::zv_error, 0, "failing on purpose"},
      {probe_step::zv_error, 1, "failing on purpose"},
      {probe_step::std_error, 0, "image_processor::process() : step 0 failed: probe failure"},
      {probe_step::std_error, 2, "image_processor::process() : step 2 failed: probe failure"},
      {probe_step::no_batch, 1, "image_processor::process() : step 1 yielded no batch"},
  };
  for (const row& r : rows) {
    image_processor chain;
    for (int k = 0; k < 3; ++k)
      chain.steps.push_back(new probe_step(k == r.position ? r.failure : probe_step::none));
    // The catch block frees nothing, because the chain has to release given even when a step
    // fails.
    std::vector<IplImage*>* given = heap_batch(2);
    try {
      release_batch(chain.process(*given));
      ADD_FAILURE() << "no error for " << r.text;
    } catch (const exception_l& e) {
      EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
      // An exception_l from a step passes through as it is, whereas a std::runtime_error or a null
      // batch becomes a new exception_l whose text gives the step's number.
      if (r.failure == probe_step::zv_error) {
        EXPECT_EQ(e.level, 0);  // passed on unchanged
      }
    }
  }
}

// Three images leave the combiner one without a partner; its std::out_of_range must reach the
// caller as exception_l.
TEST(ImageProcessor, OddCombineFailsAsExceptionL) {
  image_processor chain;
  chain.steps.push_back(new image_greyscale_converter);
  chain.steps.push_back(new image_combiner);
  std::vector<IplImage*>* given = heap_batch(3);
  testing::internal::CaptureStderr();
  EXPECT_THROW(chain.process(*given), exception_l);
  testing::internal::GetCapturedStderr();
}

TEST(ImageProcessor, DeletesStepsInListOrder) {
  // Declared outside the inner block because the probes write to it while chain is being
  // destroyed.
  std::vector<int> deleted;
  {
    image_processor chain;
    for (int id = 0; id < 3; ++id)
      chain.steps.push_back(new probe_step(probe_step::none, &deleted, id));
  }
  EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2}));
}

TEST(ImageProcessor, BuildsNamedStepsAndSkipsUnknownNames) {
  configuration cfg;
  // Setting ip_step again adds a value instead of replacing the last one, so order and repeats are
  // kept. Names match by exact case, which is why Greyscale is refused.
  for (const char* name : {"greyscale", "Greyscale", "downsample", "blur", "greyscale"})
    cfg.set_param("ip_step", name);
  cfg.set_param("ip_downsampling", "0.5");
  testing::internal::CaptureStderr();
  image_processor chain(cfg);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unrecognised image processing step: Greyscale\n"
            "Unrecognised image processing step: blur\n");
  ASSERT_EQ(chain.steps.size(), 3u);
  EXPECT_NE(dynamic_cast<image_greyscale_converter*>(chain.steps[0]), nullptr);
  auto* down = dynamic_cast<image_downsampler*>(chain.steps[1]);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->factor, 0.5);
  EXPECT_NE(dynamic_cast<image_greyscale_converter*>(chain.steps[2]), nullptr);

  chain.init(cfg);  // a further init appends again
  EXPECT_EQ(chain.steps.size(), 6u);

  auto* given = new std::vector<IplImage*>{constant_image(8, 6, 3, 50)};
  batch_ptr out(chain.process(*given));
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0]->width, 2);  // 8 x 6 halved twice
  // The height goes from 6 to 3 and then to 1, since 1.5 rows are cut to 1.
  EXPECT_EQ((*out)[0]->height, 1);
  EXPECT_EQ((*out)[0]->nChannels, 1);
}

TEST(ImageProcessor, NoStepsWithoutIpStep) {
  configuration cfg;
  image_processor chain(cfg);
  EXPECT_TRUE(chain.steps.empty());
}

TEST(ImageSteps, BuiltFromConfigurationTakeKeyValues) {
  configuration cfg;
  image_subregion_splitter split(cfg);  // registered defaults: -1 by -1, no cells
  EXPECT_EQ(split.x_regions, -1);
  EXPECT_EQ(split.y_regions, -1);
  batch_ptr in = batch_of({constant_image(4, 4, 1, 0)});
  EXPECT_TRUE(batch_ptr(split.process(in.get()))->empty());
  EXPECT_EQ(image_downsampler(cfg).factor, 1.0);

  cfg.set_param("x_subregions", "3");
  cfg.set_param("y_subregions", "2");
  cfg.set_param("image_dep_seg_thresh", "40");
  image_subregion_splitter set(cfg);
  EXPECT_EQ(set.x_regions, 3);
  EXPECT_EQ(set.y_regions, 2);
  EXPECT_EQ(image_depth_segmenter(cfg).threshold, 40);
}

TEST(ImageProcessor, EveryStepNameMakesItsClass) {
  using check = bool (*)(image_processing_step*);
  const std::pair<const char*, check> rows[] = {
      {"subregions", [](image_processing_step* s) { return !!dynamic_cast<image_subregion_splitter*>(s); }},
      {"combine", [](image_processing_step* s) { return !!dynamic_cast<image_combiner*>(s); }},
      {"greyscale", [](image_processing_step* s) { return !!dynamic_cast<image_greyscale_converter*>(s); }},
      {"remove_odd", [](image_processing_step* s) { return !!dynamic_cast<odd_image_remover*>(s); }},
      {"remove_even", [](image_processing_step* s) { return !!dynamic_cast<even_image_remover*>(s); }},
      {"CrCb", [](image_processing_step* s) { return !!dynamic_cast<image_cr_cb_converter*>(s); }},
      {"hue_saturation", [](image_processing_step* s) { return !!dynamic_cast<image_hue_saturation_converter*>(s); }},
      {"downsample", [](image_processing_step* s) { return !!dynamic_cast<image_downsampler*>(s); }},
      {"dep_seg", [](image_processing_step* s) { return !!dynamic_cast<image_depth_segmenter*>(s); }},
      {"gaussian_noise", [](image_processing_step* s) { return !!dynamic_cast<image_gaussian_noise*>(s); }},
      {"impulse_noise", [](image_processing_step* s) { return !!dynamic_cast<image_impulse_noise*>(s); }},
  };
  configuration cfg;
  for (const auto& row : rows) cfg.set_param("ip_step", row.first);
  image_processor chain(cfg);
  // The size is asserted first because rows[k] is paired with step k; a skipped name would shift
  // all later pairs.
  ASSERT_EQ(chain.steps.size(), std::size(rows));
  for (std::size_t k = 0; k < chain.steps.size(); ++k)
    EXPECT_TRUE(rows[k].second(chain.steps[k])) << rows[k].first;
}
