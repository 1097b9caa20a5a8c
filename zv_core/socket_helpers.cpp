/*
 * Both transfer functions ignore their arguments and share one notice helper.
 */
#include "zv_core/socket_helpers.h"

#include <iostream>

namespace zv {

namespace {
void report_no_sockets() { std::cerr << "socket class not implemented outside windows yet" << std::endl; }
}  // namespace

// The void return gives callers no failure status to test.
void write_file_to_socket(std::ifstream&, std::string, int) { report_no_sockets(); }

void write_string_to_socket(std::string, std::string, int) { report_no_sockets(); }

}  // namespace zv
