/*
 * Ends the process through std::exit, so static destructors and atexit handlers still run, after
 * std::endl has flushed the report.
 */
#include "zv_glview/vwr_error.h"

#include <cstdlib>
#include <iostream>

void error(const char* msg) {
  std::cerr << "error  :  " << msg << std::endl;
  std::exit(1);
}

void Error(const char* msg) {
  std::cout << "\n" << msg << std::endl;
  std::exit(1);
}

void vwr_error(const char* a, const char* b, const char* c) {
  std::cerr << a << ", error - " << b << " " << c << std::endl;
  std::exit(1);
}
