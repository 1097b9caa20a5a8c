#include "zvrun/entry.h"

#include "zv_core/exception_l.h"
#include "zv_modes/system_wrapper.h"

#include <libalglib/ap.h>

#include <exception>
#include <iostream>
#include <sstream>
#include <string>

namespace zv {

namespace {

const std::string dash_line(73, '-');

}  // namespace

int guarded_run(const std::function<int()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    std::cout << "Exception occurred\n" << dash_line << "\n" << e.what() << std::endl;
    std::cerr << "Exception occurred\n" << dash_line << "\n" << e.what() << std::endl;
  } catch (const alglib::ap_error& e) {
    // Not a standard exception; its text is in msg.
    std::cout << "Alglib Exception occurred\n" << dash_line << "\n" << e.msg << std::endl;
    std::cerr << "AlglibException occurred\n" << dash_line << "\n" << e.msg << std::endl;
  } catch (...) {
    std::cout << "Unknown exception type thrown" << std::endl;
    std::cerr << "Unknown exception type thrown" << std::endl;
  }
  return 1;
}

int zvrun_main(int argc, char** argv) {
  return guarded_run([argc, argv]() -> int {
    if (argc != 2) {
      // Composed by hand, with the location main has always reported, so the
      // text stays the same wherever this code moves.
      std::ostringstream text;
      text << "zvrun/main" << "(" << 15 << ")\n"
           << "int main(int, char**)" << "\n"
           << "Details: " << "zvrun::main() : " << argc - 1
           << " arguments were passed. Exactly one argument is required, which is the path of the config file to use."
           << "\n";
      throw exception_l(text.str(), 0);
    }
    // Destroyed on the way out of this block, so its teardown lines come before
    // any report of an exception from run().
    system_wrapper wrapper(argv[1]);
    wrapper.run();
    return wrapper.succeeded() ? 0 : 1;
  });
}

}  // namespace zv
