#ifndef ZV_MODES_SYSTEM_WRAPPER_H
#define ZV_MODES_SYSTEM_WRAPPER_H

// The dispatcher of one run: it owns the run's configuration and the one mode
// object, picks the mode's class by the key `mode`, runs it and tears both down
// with progress lines.

#include <vector>

namespace zv {

class configuration;
class system_interface;

// One row of the mode table: the `mode` value, the lines printed on standard
// output before and after construction (null: none) and the constructor (null
// while the mode is not part of this build: its value is then refused like an
// unknown one).
struct mode_row {
  const char* mode;
  const char* before;
  const char* after;
  system_interface* (*construct)(configuration&);
};

// The constructor of a row: `new M(cfg)`, which frees the object when M's
// constructor raises.
template <typename M>
system_interface* make_mode(configuration& cfg) {
  return new M(cfg);
}

// Every mode of the system, in the order of comparison.
const std::vector<mode_row>& standard_mode_table();

class system_wrapper {
 public:
  // Builds the configuration from the file at `path` and the mode it names. When
  // either step raises, the configuration is freed and the error passes on.
  explicit system_wrapper(const char* path);
  // The same over another table of modes; it must outlive the wrapper.
  system_wrapper(const char* path, const std::vector<mode_row>& modes);
  // Progress lines around deleting the mode, then the configuration.
  virtual ~system_wrapper();

  // Owns the configuration and the mode: a copy would delete them twice.
  system_wrapper(const system_wrapper&) = delete;
  system_wrapper& operator=(const system_wrapper&) = delete;

  // Loads the configuration and builds the mode it names (an unknown or empty
  // value is reported, builds nothing and raises nothing). A mode whose
  // constructor raises is freed; the error passes on, the configuration stays.
  // A configuration and mode of an earlier call are deleted first.
  void init(const char* path);
  // Runs the mode. A standard exception escaping it is reported on standard
  // error and ends the call normally; other exceptions pass on.
  void run();
  // True only when the last run() saw the mode's run() return normally without
  // refusing to work; every other outcome (no mode, a reported exception, a
  // missing pipeline part) is a failure of the run.
  bool succeeded() const { return run_completed; }

  configuration* config;     // owned; null until init
  system_interface* system;  // owned; null when no mode was built

 private:
  const std::vector<mode_row>* modes;
  bool run_completed;
};

}  // namespace zv

#endif
