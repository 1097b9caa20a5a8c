// The general rule driver: repeat behaviour, then the key's value rule. Scalar
// rules are data in the key table; composite keys name a rule of their own.

#include "zv_core/configuration_rules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

namespace zv {
namespace {

template <typename T>
const T& held(const void* cell) {
  return *static_cast<const T*>(cell);
}

template <typename T>
T& held(void* cell) {
  return *static_cast<T*>(cell);
}

template <typename C>
bool exists(const parameter& p) {
  return held<C*>(p.value) != nullptr;
}

// Prints a refusal: the rule's message (after the key's name where the rule
// says so) and the value, then a line break.
template <typename V>
void refuse(const parameter& p, const char* message, const V& shown, bool quoted) {
  if (p.rule->name_first) std::cerr << p.name;
  std::cerr << message;
  if (quoted)
    std::cerr << '"' << shown << '"';
  else
    std::cerr << shown;
  std::cerr << std::endl;
}

void apply_flag(parameter& p, const std::string& value) {
  if (value == "1" || value == "true") {
    held<bool>(p.value) = true;
  } else if (value == "0" || value == "false") {
    held<bool>(p.value) = false;
  } else {
    refuse(p, p.rule->message, value, p.rule->quoted);
  }
}

void apply_text(parameter& p, const std::string& value) {
  const key_rule& r = *p.rule;
  bool accepted = true;
  if (r.check == value_check::names) {
    accepted = false;
    for (const char* const* name = r.names; *name != nullptr; ++name)
      if (value == *name) accepted = true;
  } else if (r.check == value_check::txt) {
    accepted = has_txt_extension(value);
  }
  if (accepted) {
    held<std::string>(p.value) = value;
    return;
  }
  refuse(p, r.message, value, r.quoted);
  if (r.message2 != nullptr) std::cerr << r.message2 << std::endl;
}

// Integers are read as the C library reads them (leading blanks, a sign and the
// digits; the rest ignored; no digits read as 0). A number outside the range of
// int is refused like any other number outside the key's range.
void apply_int(parameter& p, const std::string& value) {
  const key_rule& r = *p.rule;
  errno = 0;
  // Beyond the range of long, strtol answers LONG_MIN or LONG_MAX, which lie
  // outside every int range as well.
  const long number = std::strtol(value.c_str(), nullptr, 10);
  const double lo = r.lo > INT_MIN ? r.lo : INT_MIN;
  const double hi = r.hi < INT_MAX ? r.hi : INT_MAX;
  const char* message = nullptr;
  if (number < lo)
    message = r.message;
  else if (number > hi)
    message = r.message2 != nullptr && !r.odd ? r.message2 : r.message;
  else if (r.odd && number % 2 == 0)
    message = r.message2;
  if (message == nullptr) {
    held<int>(p.value) = static_cast<int>(number);
  } else if (r.shows_number) {
    refuse(p, message, number, false);
  } else {
    refuse(p, message, value, false);
  }
}

void apply_double(parameter& p, const std::string& value) {
  const key_rule& r = *p.rule;
  const double number = std::strtod(value.c_str(), nullptr);
  if (r.check == value_check::range) {
    // Written so that a value that is not a number fails every bound.
    const bool above_lo = r.lo_open ? number > r.lo : number >= r.lo;
    const bool below_hi = r.hi_open ? number < r.hi : number <= r.hi;
    const char* message = !above_lo ? r.message
                          : !below_hi ? (r.message2 != nullptr ? r.message2 : r.message)
                                      : nullptr;
    if (message != nullptr) {
      if (r.shows_number)
        refuse(p, message, number, false);
      else
        refuse(p, message, value, false);
      return;
    }
  }
  held<double>(p.value) = number;
}

}  // namespace

bool config_rules::counts_as_set(const parameter& p) {
  switch (p.kind) {
    case cell_kind::int_value:
      return held<int>(p.value) != held<int>(p.initial);
    case cell_kind::double_value:
      return held<double>(p.value) != held<double>(p.initial);
    case cell_kind::bool_value:
      return held<bool>(p.value) != held<bool>(p.initial);
    case cell_kind::string_value:
      return held<std::string>(p.value) != held<std::string>(p.initial);
    case cell_kind::structuring_element:
      return exists<IplConvKernel>(p);
    case cell_kind::rect:
      return exists<CvRect>(p);
    case cell_kind::doubles:
      return exists<std::vector<double>>(p);
    case cell_kind::floats:
      return exists<std::vector<float>>(p);
    case cell_kind::ints:
      return exists<std::vector<int>>(p);
    case cell_kind::uints:
      return exists<std::vector<unsigned int>>(p);
    case cell_kind::strings:
      return exists<std::vector<std::string>>(p);
    case cell_kind::entry_lists:
      return exists<std::vector<std::vector<double>*>>(p);
    case cell_kind::double_pairs:
      return exists<std::vector<std::pair<double, double>>>(p);
    case cell_kind::lbp_scales:
      return exists<std::vector<lbp_scale>>(p);
    case cell_kind::stereo_settings:
      return exists<std::vector<stereo_setting>>(p);
    case cell_kind::samples:
      return exists<std::vector<sample>>(p);
    case cell_kind::haar_settings:
      return exists<std::vector<haar_cascade_setting>>(p);
  }
  return false;
}

void config_rules::apply(configuration& store, parameter& p, const std::string& value) {
  const key_rule& r = *p.rule;
  if (r.repeat == repeat_rule::first || r.repeat == repeat_rule::renew) {
    if (counts_as_set(p)) {
      std::cerr << p.name << " parameter encountered multiple times in config file";
      if (r.repeat == repeat_rule::first) {
        std::cerr << std::endl;
        return;
      }
      std::cerr << " (using new one anyway)" << std::endl;
    }
  }
  if (r.check == value_check::special) {
    r.special(store, p, value);
    return;
  }
  switch (p.kind) {
    case cell_kind::bool_value:
      apply_flag(p, value);
      break;
    case cell_kind::string_value:
      apply_text(p, value);
      break;
    case cell_kind::int_value:
      apply_int(p, value);
      break;
    case cell_kind::double_value:
      apply_double(p, value);
      break;
    default:
      break;
  }
}

}  // namespace zv
