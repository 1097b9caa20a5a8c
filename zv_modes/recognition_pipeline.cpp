/*
 * Carries samples from the extractor to a list of normalised feature vectors, and labels from the
 * configuration to a matrix. collect_samples drives the loop: obtain_batch fetches images, the
 * processor turns them into another batch, and extract_into makes vectors from that and settles
 * who frees it. The parts come from the mode object and are dereferenced unchecked in the loop, so
 * callers test them first with missing_part or pipeline_ready.
 */
#include "zv_modes/recognition_pipeline.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_descriptors/feature_extractor.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_modes/system_interface.h"

#include <iostream>
#include <memory>

namespace zv {

const char* missing_part(const system_interface& mode, bool with_extractor) {
  if (with_extractor && mode.extractor == nullptr)
    return "Object extractor not initialised before calling run function.";
  if (mode.processor == nullptr) return "Image processor not initialised before calling run function.";
  if (mode.features == nullptr) return "Feature extractor not initialised before calling run function.";
  if (mode.learner == nullptr) return "Classifier not initialised before calling run function.";
  return nullptr;
}

bool pipeline_ready(system_interface& mode, bool with_extractor) {
  const char* missing = missing_part(mode, with_extractor);
  if (missing == nullptr) return true;
  std::cerr << missing << std::endl;
  mode.run_refused = true;
  return false;
}

bool obtain_batch(object_extractor& extractor, std::vector<IplImage*>*& batch) {
  batch = nullptr;
  if (extractor.obtain_object_image(batch, nullptr)) return true;
  release_batch(batch);
  batch = nullptr;
  return false;
}

void extract_into(system_interface& mode, std::vector<IplImage*>* processed, int count,
                  std::vector<feature_vector*>& out) {
  std::vector<feature_vector*>* made = nullptr;
  try {
    made = mode.features->extract_concatenated_features(processed, count);
  } catch (...) {
    // The extractor is asked even after a failure: it may have freed the batch before raising, and
    // releasing it again would be a double free.
    if (!mode.features->freed_last_batch()) release_batch(processed);
    throw;
  }
  // HOG, HOF and the cache loader leave the batch to their caller.
  if (!mode.features->freed_last_batch()) release_batch(processed);
  std::unique_ptr<std::vector<feature_vector*>> list(made);
  if (!list) return;
  // Room is made first so that no push_back has to reallocate and fail halfway, with some vectors
  // handed over and the rest owned by nobody. The unique_ptr frees only the list, not the vectors.
  out.reserve(out.size() + list->size());
  for (feature_vector* v : *list) {
    v->normalise(-1);
    out.push_back(v);
  }
}

void collect_samples(system_interface& mode, std::vector<feature_vector*>& out, bool allow_cache,
                     bool batch_count) {
  // Asked once: a histogram extractor says "ready" after its first frame, which
  // must not turn the sample loop into an endless replay of one batch.
  const bool cache = allow_cache && mode.features->features_ready();
  for (int pass = 0;; ++pass) {
    std::vector<IplImage*>* batch = nullptr;
    // In cache mode the extractor is asked before each pass and batch stays null; otherwise
    // obtaining the batch is itself the end test.
    if (cache ? !mode.features->features_ready() : !obtain_batch(*mode.extractor, batch)) break;
    std::printf("image %i loaded\n", pass);
    std::fflush(stdout);
    // The cache loader is given no batch. The processor frees `batch` when it
    // makes a new one, also when a step fails.
    std::vector<IplImage*>* processed = cache ? nullptr : mode.processor->process(*batch);
    std::cout << "image processed" << std::endl;
    // A processed batch of 5 images passes 5 when batch_count is set; a cached pass has no batch
    // and passes -1.
    const int count = batch_count && processed != nullptr ? static_cast<int>(processed->size()) : -1;
    extract_into(mode, processed, count, out);
  }
}

std::vector<double>* required_labels(configuration& cfg, const char* who) {
  std::vector<double>* labels = nullptr;
  cfg.get_copy("class_vector", labels);
  if (labels == nullptr)
    ZV_RAISE(who << " : the configuration has no sample entries, so there are no labels to learn or test "
                    "against");
  return labels;
}

void fill_label_matrix(matrix<double>& labels, const std::vector<double>& values, int outputs) {
  // Checked before the division below, where 0 would divide by zero and a negative value would
  // become a huge size_t. With 2 outputs, 6 values give 3 rows.
  if (outputs < 1) ZV_RAISE("fill_label_matrix() : " << outputs << " output parameters per sample");
  labels.set_size(static_cast<int>(values.size() / static_cast<size_t>(outputs)), outputs);
  labels = values;
}

}  // namespace zv
