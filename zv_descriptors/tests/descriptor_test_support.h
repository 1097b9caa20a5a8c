#ifndef ZV_DESCRIPTORS_TESTS_DESCRIPTOR_TEST_SUPPORT_H
#define ZV_DESCRIPTORS_TESTS_DESCRIPTOR_TEST_SUPPORT_H

// Owning result pointers and small image builders, besides the helpers every
// test program shares.

#include "zv_core/opencv_compat.h"
#include "zv_core/tests/test_support.h"
#include "zv_descriptors/feature_vector.h"

#include <memory>
#include <string>
#include <vector>

namespace zv_test {

// A C-owned copy of `mat`.
inline ImagePtr ipl_of(const cv::Mat& mat) { return ImagePtr(zv::cv_compat::to_ipl_copy(mat)); }

// Deletes a result vector and every descriptor in it.
struct ResultDeleter {
  void operator()(std::vector<zv::feature_vector*>* result) const {
    if (result == nullptr) return;
    for (zv::feature_vector* f : *result) delete f;
    delete result;
  }
};
using ResultPtr = std::unique_ptr<std::vector<zv::feature_vector*>, ResultDeleter>;

inline std::vector<double> values_of(const zv::feature_vector& f) {
  return std::vector<double>(f.read(), f.read() + f.get_bins());
}

}  // namespace zv_test

#endif
