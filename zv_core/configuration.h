#ifndef ZV_CORE_CONFIGURATION_H
#define ZV_CORE_CONFIGURATION_H

// The run's typed settings store. Every key any component reads is registered
// up front (name, value type, default); values then come from a file of
// key=value tokens (with "import" of further files) and from set_param calls.
// Components read them with get_copy<T>.

#include "zv_core/config_records.h"
#include "zv_core/opencv_compat.h"

#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv {

// The exact type held by a parameter's cell. get_copy compares it with the type
// asked for, so a reader can never reinterpret a cell as another type.
enum class cell_kind : int {
  int_value,
  double_value,
  bool_value,
  string_value,
  doubles,              // std::vector<double>*
  floats,               // std::vector<float>*
  ints,                 // std::vector<int>*
  uints,                // std::vector<unsigned int>*
  strings,              // std::vector<std::string>*
  entry_lists,          // std::vector<std::vector<double>*>*, entries owned
  double_pairs,         // std::vector<std::pair<double, double>>*
  lbp_scales,           // std::vector<lbp_scale>*
  stereo_settings,      // std::vector<stereo_setting>*
  samples,              // std::vector<sample>*
  haar_settings,        // std::vector<haar_cascade_setting>*
  rect,                 // CvRect*
  structuring_element,  // IplConvKernel*
};

using double_pair_list = std::vector<std::pair<double, double>>;

template <typename T>
struct cell_kind_of;  // only the 17 value types below can be stored or read

#define ZV_CELL_KIND(T, K, CODE)                           \
  template <>                                              \
  struct cell_kind_of<T> {                                 \
    static constexpr cell_kind value = cell_kind::K;       \
    static constexpr int type_code = CODE;                 \
  };
ZV_CELL_KIND(int, int_value, 0)
ZV_CELL_KIND(double, double_value, 1)
ZV_CELL_KIND(bool, bool_value, 2)
ZV_CELL_KIND(std::string, string_value, 3)
ZV_CELL_KIND(std::vector<double>*, doubles, -1)
ZV_CELL_KIND(std::vector<float>*, floats, -1)
ZV_CELL_KIND(std::vector<int>*, ints, -1)
ZV_CELL_KIND(std::vector<unsigned int>*, uints, -1)
ZV_CELL_KIND(std::vector<std::string>*, strings, -1)
ZV_CELL_KIND(std::vector<std::vector<double>*>*, entry_lists, -1)
ZV_CELL_KIND(double_pair_list*, double_pairs, -1)
ZV_CELL_KIND(std::vector<lbp_scale>*, lbp_scales, -1)
ZV_CELL_KIND(std::vector<stereo_setting>*, stereo_settings, -1)
ZV_CELL_KIND(std::vector<sample>*, samples, -1)
ZV_CELL_KIND(std::vector<haar_cascade_setting>*, haar_settings, -1)
ZV_CELL_KIND(CvRect*, rect, -1)
ZV_CELL_KIND(IplConvKernel*, structuring_element, -1)
#undef ZV_CELL_KIND

struct key_rule;  // how a key's text value is parsed, tested and repeated

// One registered key. The store owns `value` and `initial` and releases them
// once, in its destructor.
struct parameter {
  std::string name;
  void* value;      // heap cell holding the current value (a T of the key's kind)
  int type;         // 0 int, 1 double, 2 bool, 3 string, -1 special (container)
  cell_kind kind;   // exact cell type
  void* initial;    // scalars: cell holding the registered default; special: null
  const key_rule* rule;  // null: the key takes no value of its own
};

// Releases one record's cells by their kind (containers with what they own).
void delete_param_val(parameter& p);

class configuration {
 public:
  // Registers every key with its default; reads no file.
  configuration();
  // Registers every key, then applies the file at `path`. A file that cannot be
  // opened is reported on standard error and every key keeps its default; a
  // malformed token raises exception_l.
  explicit configuration(const char* path);
  explicit configuration(const std::string& path);
  virtual ~configuration();

  // The store owns its cells once; copies would share or double-free them.
  configuration(const configuration&) = delete;
  configuration& operator=(const configuration&) = delete;

  // Registers the system's keys in their fixed order.
  virtual void initialise();

  // Registers one key. A name already registered is reported and ignored.
  // `type_code` must be T's code (0 int, 1 double, 2 bool, 3 string, -1 pointer).
  template <typename T>
  void add(const std::string& name, T default_value, int type_code) {
    check_type_code(name, type_code, cell_kind_of<T>::type_code);
    if (is_registered(name)) {
      report_duplicate(name);
      return;
    }
    constexpr bool scalar = cell_kind_of<T>::type_code >= 0;
    void* initial = scalar ? new T(default_value) : nullptr;
    // A container cell starts null whatever pointer is passed: the store owns and
    // releases what its cells point to, so it never adopts a caller's object.
    append(name, scalar ? new T(std::move(default_value)) : new T(), cell_kind_of<T>::type_code,
           cell_kind_of<T>::value, initial);
  }

  // Applies every token of an open file, then closes it.
  void configure(std::ifstream& in);

  // Applies one key and its text value through the key's rule.
  void set_param(const std::string& key, const std::string& value);

  // Typed read. Unregistered key: prints "Couldn't get parameter <key>" on
  // standard error, leaves `out` alone and returns false. T must be the key's
  // registered type, else exception_l. For container keys `out` receives the
  // store's own container (null until the key was given): changes made through
  // it are seen by every later reader, and no reader may release it.
  template <typename T>
  bool get_copy(const std::string& key, T& out) const {
    const parameter* p = find(key);
    if (p == nullptr) {
      report_missing(key);
      return false;
    }
    if (p->kind != cell_kind_of<T>::value) raise_type_mismatch(*p, cell_kind_of<T>::value);
    out = *static_cast<const T*>(p->value);
    return true;
  }

  // Every record in registration order.
  const std::vector<parameter>& parameter_list() const { return parameters; }

 private:
  friend struct config_rules;

  const parameter* find(const std::string& key) const;
  parameter* find(const std::string& key);
  bool is_registered(const std::string& name) const;
  void append(const std::string& name, void* cell, int type_code, cell_kind kind,
              void* initial);
  void check_type_code(const std::string& name, int given, int expected) const;
  static void report_duplicate(const std::string& name);
  static void report_missing(const std::string& key);
  [[noreturn]] static void raise_type_mismatch(const parameter& p, cell_kind asked);
  void read_file(const std::string& path, bool is_import);
  void release_all();

  std::vector<parameter> parameters;
  std::unordered_map<std::string, std::size_t> index_;  // name -> position in parameters
  std::vector<std::string> files_being_read_;            // for import cycle detection
};

}  // namespace zv

#endif
