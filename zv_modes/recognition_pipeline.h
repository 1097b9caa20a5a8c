#ifndef ZV_MODES_RECOGNITION_PIPELINE_H
#define ZV_MODES_RECOGNITION_PIPELINE_H

// What the recognition modes share: the run checks of the four pipeline parts,
// turning an obtained batch into normalised feature vectors with every batch
// freed exactly once, the sample loop of the collecting modes and the label
// matrix built from the configuration's label list.

#include "zv_core/matrix.h"
#include "zv_core/opencv_compat.h"
#include "zv_input/image_processing_step.h"  // release_batch, which the modes use with these

#include <vector>

namespace zv {

class configuration;
class feature_vector;
class object_extractor;
class system_interface;

// The run-check line of the first missing part (extractor, processor, feature
// extractor, classifier; the extractor only when `with_extractor`), or null
// when every part is there. The modes refuse such a pipeline in init with this
// text, before any sample is read.
const char* missing_part(const system_interface& mode, bool with_extractor = true);

// Prints the line of the first missing part on standard error, marks the run as
// refused (so that it counts as failed) and returns false; true when every part
// is there.
bool pipeline_ready(system_interface& mode, bool with_extractor = true);

// obtain_object_image with no rectangle list. When it answers false, whatever
// it left in `batch` (the multi-view extractor leaves the views it gathered
// before the inner extractor ran out) is freed and `batch` is null.
bool obtain_batch(object_extractor& extractor, std::vector<IplImage*>*& batch);

// Extracts from `processed` (null: no batch, for the feature cache) with
// extract_concatenated_features(processed, count), normalises every vector to
// unit sum and appends them to `out`, which then owns them. The batch is freed
// here unless the extractor says it freed it, also when the extraction raises.
void extract_into(system_interface& mode, std::vector<IplImage*>* processed, int count,
                  std::vector<feature_vector*>& out);

// The sample loop of train, test and cross-validation, with its progress lines.
// With `allow_cache` the feature extractor is asked once whether it replays a
// cache: then passes run while it says so, with no batch; otherwise every pass
// starts by obtaining a batch and the loop ends when none is left. `batch_count`
// passes the processed batch's image count to the extractor (one vector per
// batch), else -1 (the extractor's own count).
void collect_samples(system_interface& mode, std::vector<feature_vector*>& out, bool allow_cache,
                     bool batch_count);

// The configuration's label list (class_vector); raises exception_l naming
// `who` when the file has no "sample" entries and so no labels.
std::vector<double>* required_labels(configuration& cfg, const char* who);

// (values / outputs) x outputs, filled row by row; a length that is not a
// multiple of `outputs` raises the matrix's unflatten error.
void fill_label_matrix(matrix<double>& labels, const std::vector<double>& values, int outputs);

}  // namespace zv

#endif
