#ifndef ZV_CORE_CONFIGURATION_RULES_H
#define ZV_CORE_CONFIGURATION_RULES_H

// Inside of the configuration store: the key table and the value rules it names.
// Only the configuration's own sources include this header.

#include "zv_core/configuration.h"

#include <cstddef>
#include <limits>
#include <string>

namespace zv {

// What a key does when it is given again after it counts as set (a scalar
// differs from its registered default, a container exists).
enum class repeat_rule {
  first,  // the first value stays; the repeat is reported
  renew,  // the new value is taken, with "(using new one anyway)"
  last,   // always overwritten, silently
  list,   // one entry per occurrence
  via,    // filled only through another key; never given directly
};

enum class value_check {
  none,     // any text (strings), any number (doubles)
  flag,     // exactly 0, 1, false or true
  names,    // one of a fixed set of names
  txt,      // the last four characters are ".txt"
  range,    // a number within [lo, hi] (ends open where flagged)
  special,  // a composite or list value with a rule of its own
};

using special_rule = void (*)(configuration& store, parameter& p, const std::string& value);

struct key_rule {
  repeat_rule repeat;
  value_check check;
  const char* message;   // refusal text: below the range for ranges
  const char* message2;  // above the range, even kernel width, or second line of a names refusal
  bool name_first;       // the key's name is printed before `message`
  bool quoted;           // the refused text is shown in double quotes
  bool shows_number;     // the refused value is shown as read rather than as text
  double lo, hi;
  bool lo_open, hi_open;
  bool odd;              // integers: must be odd
  const char* const* names;  // value_check::names: null-terminated list
  special_rule special;
};

// One row of the key table: registration order is table order.
struct key_entry {
  const char* name;
  cell_kind kind;
  const char* default_text;  // scalars: the registered default as text; special: null
  key_rule rule;
};

// The ".txt" test of file-name keys; a text shorter than ".txt" fails it.
inline bool has_txt_extension(const std::string& value) {
  return value.size() >= 4 && value.compare(value.size() - 4, 4, ".txt") == 0;
}

const key_entry* key_table_begin();
const key_entry* key_table_end();

// Rules of the composite and list keys, and the general rule driver.
struct config_rules {
  // Repeat test, then the key's rule. `p.rule` is set and not `via`.
  static void apply(configuration& store, parameter& p, const std::string& value);

  static bool counts_as_set(const parameter& p);

  static void number_list(configuration& store, parameter& p, const std::string& value);
  static void float_list(configuration& store, parameter& p, const std::string& value);
  static void scale_noise(configuration& store, parameter& p, const std::string& value);
  static void model_size(configuration& store, parameter& p, const std::string& value);
  static void model_pose_limits(configuration& store, parameter& p, const std::string& value);
  static void detector_neighbours(configuration& store, parameter& p, const std::string& value);
  static void detector_roi(configuration& store, parameter& p, const std::string& value);
  static void closing_kernel(configuration& store, parameter& p, const std::string& value);
  static void text_list(configuration& store, parameter& p, const std::string& value);
  static void model_loc(configuration& store, parameter& p, const std::string& value);
  static void haar_setting(configuration& store, parameter& p, const std::string& value);
  static void lbp_scale_entry(configuration& store, parameter& p, const std::string& value);
  static void stereo_entry(configuration& store, parameter& p, const std::string& value);
  static void bumblebee_params(configuration& store, parameter& p, const std::string& value);
  static void extrinsic_params(configuration& store, parameter& p, const std::string& value);
  static void projection_offsets(configuration& store, parameter& p, const std::string& value);
  static void proj_mats(configuration& store, parameter& p, const std::string& value);
  static void space_transform(configuration& store, parameter& p, const std::string& value);
  static void pixel_sizes(configuration& store, parameter& p, const std::string& value);
  static void sample_entry(configuration& store, parameter& p, const std::string& value);
  static void sequence_lengths(configuration& store, parameter& p, const std::string& value);

  // The container of a special key, created empty when it does not exist yet.
  template <typename C>
  static C& container(parameter& p) {
    C*& cell = *static_cast<C**>(p.value);
    if (cell == nullptr) cell = new C();
    return *cell;
  }
  template <typename C>
  static C*& cell(parameter& p) {
    return *static_cast<C**>(p.value);
  }
  static parameter& record(configuration& store, const char* name) { return *store.find(name); }
};

}  // namespace zv

#endif
