/*
 * Maps a configured scorer name to a new object through one static table. Both public functions
 * use the same lookup, so a name's row alone decides whether it is built here, reported as learned
 * or unknown.
 */
#include "zv_particles/fitness_factory.h"

#include "zv_particles/ff_gc.h"
#include "zv_particles/ff_linear_bc.h"
#include "zv_particles/ff_linear_gc.h"
#include "zv_particles/ff_ofc.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_particles/fitness_function_brightness_consistency_inverse.h"
#include "zv_particles/fitness_function_patch_ssd.h"
#include "zv_particles/fitness_interpolator.h"

#include <cstring>

namespace zv {

namespace {

// Gives each scorer type a creator with the same signature, so the table can hold plain function
// pointers.
template <typename F>
fitness_function* make() {
  return new F();
}

struct fitness_row {
  const char* name;
  fitness_function* (*create)();  // null: a learned scorer, installed by its system
};

// One row per scorer; a new scorer is one more line.
const fitness_row fitness_table[] = {
    {"fitness_interpolator", &make<fitness_interpolator>},
    {"fitness_function_brightness_consistency", &make<fitness_function_brightness_consistency>},
    {"fitness_function_brightness_consistency_inverse", &make<fitness_function_brightness_consistency_inverse>},
    {"fitness_function_patch_ssd", &make<fitness_function_patch_ssd>},
    {"fitness_function_learned_bc", nullptr},
    {"fitness_function_learned_bc_inverse", nullptr},
    {"ff_gc", &make<ff_gc>},
    {"ff_linear_gc", &make<ff_linear_gc>},
    {"ff_linear_bc", &make<ff_linear_bc>},
    {"ff_ofc", &make<ff_ofc>},
};

// Exact, case-sensitive match; the returned pointer refers to static storage and must not be
// freed.
const fitness_row* find_row(const std::string& type) {
  for (const fitness_row& row : fitness_table)
    if (type == row.name) return &row;
  return nullptr;
}

}  // namespace

fitness_function* create_fitness_function(const std::string& type) {
  const fitness_row* row = find_row(type);
  // Null covers two cases, a learned name and an unknown one; is_learned_fitness tells them apart.
  // "fitness_function_learned_bc" gives null here and true there, an unlisted name null and false.
  return row != nullptr && row->create != nullptr ? row->create() : nullptr;
}

bool is_learned_fitness(const std::string& type) {
  const fitness_row* row = find_row(type);
  return row != nullptr && row->create == nullptr;
}

}  // namespace zv
