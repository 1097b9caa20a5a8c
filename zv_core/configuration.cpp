#include "zv_core/configuration.h"

#include "zv_core/configuration_rules.h"
#include "zv_core/exception_l.h"

#include <filesystem>
#include <iostream>

namespace zv {
namespace {

// What the store knows about each cell kind: its name in messages and how its
// cell is released (containers with everything they own).
struct kind_info {
  const char* name;
  void* (*make_null)();  // containers: a new cell holding a null pointer
  void (*release)(void* cell);
};

template <typename P>
void* null_cell() {
  return new P(nullptr);
}

template <typename T>
void release_value(void* cell) {
  delete static_cast<T*>(cell);
}

template <typename C>
void release_container(void* cell) {
  C** held = static_cast<C**>(cell);
  delete *held;
  delete held;
}

void release_entry_lists(void* cell) {
  auto** held = static_cast<std::vector<std::vector<double>*>**>(cell);
  if (*held != nullptr) {
    for (std::vector<double>* entry : **held) delete entry;
    delete *held;
  }
  delete held;
}

void release_structuring_element(void* cell) {
  auto** held = static_cast<IplConvKernel**>(cell);
  if (*held != nullptr) cvReleaseStructuringElement(held);
  delete held;
}

// Indexed by cell_kind.
const kind_info kinds[] = {
    {"int", nullptr, release_value<int>},
    {"double", nullptr, release_value<double>},
    {"bool", nullptr, release_value<bool>},
    {"std::string", nullptr, release_value<std::string>},
    {"std::vector<double>*", null_cell<std::vector<double>*>, release_container<std::vector<double>>},
    {"std::vector<float>*", null_cell<std::vector<float>*>, release_container<std::vector<float>>},
    {"std::vector<int>*", null_cell<std::vector<int>*>, release_container<std::vector<int>>},
    {"std::vector<unsigned int>*", null_cell<std::vector<unsigned int>*>, release_container<std::vector<unsigned int>>},
    {"std::vector<std::string>*", null_cell<std::vector<std::string>*>, release_container<std::vector<std::string>>},
    {"std::vector<std::vector<double>*>*", null_cell<std::vector<std::vector<double>*>*>, release_entry_lists},
    {"std::vector<std::pair<double, double>>*", null_cell<std::vector<std::pair<double, double>>*>,
     release_container<std::vector<std::pair<double, double>>>},
    {"std::vector<lbp_scale>*", null_cell<std::vector<lbp_scale>*>, release_container<std::vector<lbp_scale>>},
    {"std::vector<stereo_setting>*", null_cell<std::vector<stereo_setting>*>, release_container<std::vector<stereo_setting>>},
    {"std::vector<sample>*", null_cell<std::vector<sample>*>, release_container<std::vector<sample>>},
    {"std::vector<haar_cascade_setting>*", null_cell<std::vector<haar_cascade_setting>*>, release_container<std::vector<haar_cascade_setting>>},
    {"CvRect*", null_cell<CvRect*>, release_container<CvRect>},
    {"IplConvKernel*", null_cell<IplConvKernel*>, release_structuring_element},
};

const kind_info& info(cell_kind kind) { return kinds[static_cast<int>(kind)]; }

// Identity of a file for import cycle detection: its canonical path when it
// can be resolved, else the path as given.
std::string file_identity(const std::string& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

// Keeps a file on the list of files being read while its tokens are applied,
// also when a token raises.
class reading_guard {
 public:
  reading_guard(std::vector<std::string>& files, std::string identity) : files_(files) {
    files_.push_back(std::move(identity));
  }
  ~reading_guard() { files_.pop_back(); }
  reading_guard(const reading_guard&) = delete;
  reading_guard& operator=(const reading_guard&) = delete;

 private:
  std::vector<std::string>& files_;
};

}  // namespace

void delete_param_val(parameter& p) {
  if (p.value != nullptr) info(p.kind).release(p.value);
  if (p.initial != nullptr) info(p.kind).release(p.initial);
  p.value = nullptr;
  p.initial = nullptr;
}

configuration::configuration() { initialise(); }

// Delegating to the default constructor makes the store complete before the file
// is read, so a malformed token that raises still releases every cell.
configuration::configuration(const char* path) : configuration() {
  if (path == nullptr) {
    std::cerr << "Null char array location passed to config file constructor." << std::endl;
    return;
  }
  read_file(path, false);
}

configuration::configuration(const std::string& path) : configuration() {
  if (path.empty()) {
    std::cerr << "Empty string location passed to config file constructor." << std::endl;
    return;
  }
  read_file(path, false);
}

configuration::~configuration() { release_all(); }

void configuration::release_all() {
  for (parameter& p : parameters) delete_param_val(p);
  parameters.clear();
  index_.clear();
}

void configuration::initialise() {
  for (const key_entry* key = key_table_begin(); key != key_table_end(); ++key) {
    const std::string name = key->name;
    switch (key->kind) {
      case cell_kind::int_value:
        add<int>(name, static_cast<int>(std::strtol(key->default_text, nullptr, 10)), 0);
        break;
      case cell_kind::double_value:
        add<double>(name, std::strtod(key->default_text, nullptr), 1);
        break;
      case cell_kind::bool_value:
        add<bool>(name, std::string(key->default_text) == "true", 2);
        break;
      case cell_kind::string_value:
        add<std::string>(name, key->default_text, 3);
        break;
      default:
        // Containers start as null; the first accepted value creates them.
        if (is_registered(name))
          report_duplicate(name);
        else
          append(name, info(key->kind).make_null(), -1, key->kind, nullptr);
        break;
    }
    parameter* p = find(name);
    if (p != nullptr && p->rule == nullptr) p->rule = &key->rule;
  }
}

const parameter* configuration::find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &parameters[it->second];
}

parameter* configuration::find(const std::string& key) {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &parameters[it->second];
}

bool configuration::is_registered(const std::string& name) const {
  return index_.count(name) != 0;
}

void configuration::append(const std::string& name, void* cell, int type_code, cell_kind kind,
                           void* initial) {
  index_.emplace(name, parameters.size());
  parameters.push_back(parameter{name, cell, type_code, kind, initial, nullptr});
}

void configuration::check_type_code(const std::string& name, int given, int expected) const {
  if (given != expected)
    ZV_RAISE("configuration::add() : parameter \"" << name << "\" registered with type code "
                                                   << given << " but its value type has code "
                                                   << expected);
}

void configuration::report_duplicate(const std::string& name) {
  std::cerr << "Matching parameter named \"" << name << "\" found at position i during add."
            << std::endl;
}

void configuration::report_missing(const std::string& key) {
  std::cerr << "Couldn't get parameter " << key << std::endl;
}

void configuration::raise_type_mismatch(const parameter& p, cell_kind asked) {
  ZV_RAISE("configuration::get_copy() : parameter \"" << p.name << "\" holds a value of type "
                                                      << info(p.kind).name << ", asked for as "
                                                      << info(asked).name);
}

void configuration::read_file(const std::string& path, bool is_import) {
  if (is_import) std::cout << "Importing additional config file: \"" << path << "\"" << std::endl;
  std::ifstream in(path.c_str());
  if (is_import ? !in.good() : !in.is_open()) {
    if (is_import)
      std::cerr << "Error opening import file: " << path << std::endl;
    else
      std::cerr << "Input config file was not opened: " << path << std::endl;
    return;
  }
  std::string identity = file_identity(path);
  for (const std::string& reading : files_being_read_) {
    if (reading == identity) {
      // Reading it again would recurse without end.
      std::cerr << "Import cycle: config file \"" << path
                << "\" is already being read, import skipped" << std::endl;
      return;
    }
  }
  reading_guard guard(files_being_read_, std::move(identity));
  configure(in);
  // A path that opens but cannot be read (a directory) would otherwise pass
  // silently as an empty file.
  if (in.bad()) std::cerr << "Error reading config file: " << path << std::endl;
}

void configuration::configure(std::ifstream& in) {
  // N counts tokens from 0 (the empty read at the end included); it is what the
  // messages call the "line".
  int n = 0;
  // good() also stops at a read error that is not the end of the file (a
  // directory opened as a file), which would otherwise loop for ever.
  while (in.is_open() && in.good()) {
    std::string token;  // fresh per read: a failed read at the end leaves it empty
    in >> token;
    const std::string::size_type equals = token.find('=');
    if (equals == std::string::npos) {
      if (!token.empty())
        ZV_RAISE("No equals sign found in config file line " << n << ": \"" << token << "\"\n");
    } else if (token.find('=', equals + 1) != std::string::npos) {
      ZV_RAISE("configuration::configure() : line " << n
                                                    << " contained more than one equals sign: \""
                                                    << token << "\"\n");
    } else {
      set_param(token.substr(0, equals), token.substr(equals + 1));
    }
    ++n;
  }
  in.close();
}

void configuration::set_param(const std::string& key, const std::string& value) {
  parameter* p = find(key);
  if (p == nullptr) {
    if (key == "import") {
      read_file(value, true);
      return;
    }
    std::cerr << "Parameter " << key
              << " was not found in parameters vector, it must not have been initialised."
              << std::endl;
    return;
  }
  if (p->rule == nullptr || p->rule->repeat == repeat_rule::via) {
    std::cerr << "Attempted to set an unrecognised parameter: \"" << key << "\" to a value of \""
              << value << "\", check it dosen't belong to a subconfiguration not yet specified."
              << std::endl;
    return;
  }
  config_rules::apply(*this, *p, value);
}

}  // namespace zv
