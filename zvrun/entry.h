#ifndef ZVRUN_ENTRY_H
#define ZVRUN_ENTRY_H

// The body of zvrun's main, kept apart from main itself so that every kind of
// error can be sent through the same last-resort handlers in tests.

#include <functional>

namespace zv {

// Runs `work` inside the protected block and returns its status. What escapes
// it is reported on standard output and then on standard error (standard
// exceptions, ALGLIB errors, anything else, in that order) and gives status 1.
int guarded_run(const std::function<int()>& work);

// The whole program: exactly one argument, the configuration file's path, which
// the dispatcher loads and runs. Status 0 only when the mode's run() returned
// normally; 1 after any reported failure.
int zvrun_main(int argc, char** argv);

}  // namespace zv

#endif
