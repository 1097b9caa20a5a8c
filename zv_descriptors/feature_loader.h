#ifndef ZV_DESCRIPTORS_FEATURE_LOADER_H
#define ZV_DESCRIPTORS_FEATURE_LOADER_H

// Replays a feature cache file: one record (" Size: n { v ... } " and a line
// break, the standard vector text form) per extraction call of the extractor that
// wrote it, handed out one per call in file order.

#include "zv_descriptors/feature_extractor.h"

#include <vector>

namespace zv {

class feature_loader : public feature_extractor {
 public:
  feature_loader();
  explicit feature_loader(configuration& cfg);  // then init(cfg)
  ~feature_loader() override;

  // Reads every record of the file named by "feature_path" and appends them to
  // `records` (a second init appends again). Raises exception_l when the file
  // cannot be opened or read (a directory), or holds a malformed record.
  void init(configuration& cfg) override;
  // One new vector holding record `next_record`; the images are ignored (they
  // stay the caller's and may be null). Raises exception_l past the last record.
  std::vector<feature_vector*>* extract_features(std::vector<IplImage*>* images) override;
  // The same; n is ignored.
  std::vector<feature_vector*>* extract_concatenated_features(std::vector<IplImage*>* images, int n) override;
  bool features_ready() const override;  // records remain

  std::vector<std::vector<double>> records;
  int next_record;
};

}  // namespace zv

#endif
