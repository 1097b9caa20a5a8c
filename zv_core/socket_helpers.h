#ifndef ZV_CORE_SOCKET_HELPERS_H
#define ZV_CORE_SOCKET_HELPERS_H

// Transfers to the signing-avatar player. There is no socket transport on this
// platform: both report that on standard error and send nothing.

#include <fstream>
#include <string>

namespace zv {

// Reads nothing from `file`.
void write_file_to_socket(std::ifstream& file, std::string host, int port);
void write_string_to_socket(std::string text, std::string host, int port);

}  // namespace zv

#endif
