#ifndef ZV_LEARNERS_TESTS_LEARNERS_TEST_SUPPORT_H
#define ZV_LEARNERS_TESTS_LEARNERS_TEST_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zv_test {

// Writes a key's stored value past the store's value rules, as a caller that
// bypasses the configuration's checks would (e.g. a distance name the file
// reader refuses). The store still owns and releases the value.
template <typename T>
void poke(zv::configuration& config, const std::string& key, T value) {
  for (const zv::parameter& p : config.parameter_list())
    if (p.name == key) {
      ASSERT_EQ(p.kind, zv::cell_kind_of<T>::value) << key;
      *static_cast<T*>(p.value) = value;
      return;
    }
  ADD_FAILURE() << "no key " << key;
}

}  // namespace zv_test

#endif
