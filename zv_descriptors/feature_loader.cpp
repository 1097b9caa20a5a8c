/*
 * Serves descriptors from a text cache instead of computing them from images. init parses the
 * whole file into memory, and each extraction call then copies out one record and advances a
 * cursor that both extraction methods share. init has to come before the first extraction, because
 * without records the loader reports that nothing is ready and extraction raises.
 */
#include "zv_descriptors/feature_loader.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"

#include <fstream>

namespace zv {

feature_loader::feature_loader() : next_record(0) {}

feature_loader::feature_loader(configuration& cfg) : feature_loader() { init(cfg); }

feature_loader::~feature_loader() {}

void feature_loader::init(configuration& cfg) {
  feature_extractor::init(cfg);
  std::ifstream in(feature_path);
  if (!in.is_open()) ZV_RAISE("feature_loader::init() : couldn't open feature input at " << feature_path);
  in >> std::ws;
  // Skipping white space after each record sets end of file once the last one is consumed, which
  // ends the loop. An empty or blank file therefore yields no records and no error.
  while (in.good()) {
    std::vector<double> record;
    in >> record >> std::ws;
    records.push_back(std::move(record));
  }
  // A path that opens but cannot be read (a directory) ends the loop failed
  // without reaching the end of a file; that is not an empty cache.
  if (in.bad() || (in.fail() && !in.eof()))
    ZV_RAISE("feature_loader::init() : couldn't read feature input at " << feature_path);
}

std::vector<feature_vector*>* feature_loader::extract_features(std::vector<IplImage*>*) {
  if (!features_ready())
    ZV_RAISE("feature_loader::extract_features() : all " << records.size()
                                                         << " cached feature vectors have already been returned");
  feature_vector* descriptor = new feature_vector();
  try {
    *descriptor = records[static_cast<size_t>(next_record)];
  } catch (...) {
    delete descriptor;
    throw;
  }
  // The cursor moves only after the copy has succeeded, so a call that fails while copying leaves
  // the same record next in line.
  ++next_record;
  return new std::vector<feature_vector*>(1, descriptor);
}

std::vector<feature_vector*>* feature_loader::extract_concatenated_features(std::vector<IplImage*>* images, int) {
  return extract_features(images);
}

bool feature_loader::features_ready() const {
  // With three records the cursor is valid at 0, 1 and 2; after the third call it is 3 and this
  // turns false.
  return next_record >= 0 && static_cast<size_t>(next_record) < records.size();
}

}  // namespace zv
