#include "zv_input/mkdir.h"

#include "zv_core/exception_l.h"
#include "zv_core/string_overloads.h"
#include "zv_input/loading_functions.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>

namespace zv {

namespace {
const char kSeparators[] = "/\\";

// The entry a path names, as open_file sees it (backslashes as '/'); false when
// it cannot be examined.
bool entry_of(const std::string& path, struct stat& info) {
  std::string corrected = path;
  correct_path(corrected);
  return stat(corrected.c_str(), &info) == 0;
}
}

bool copy_file(const std::string& source, const std::string& target) {
  try {
    std::ifstream in;
    open_file(in, source, std::ios::binary);
    // A directory opens as an input stream but reads nothing; and truncating a
    // target that is the source itself would wipe the source.
    struct stat from, to;
    const bool source_known = entry_of(source, from);
    if (source_known && S_ISDIR(from.st_mode))
      ZV_RAISE("copy_file() : source is a directory \"" << source << "\"");
    if (source_known && entry_of(target, to) && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino)
      ZV_RAISE("copy_file() : source and target are the same file \"" << target << "\"");
    std::ofstream out;
    open_file(out, target, std::ios::binary | std::ios::trunc);
    // Inserting an empty stream buffer counts as a failed insertion; an empty
    // source is a plain empty copy.
    if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
    out.close();
    if (out.fail()) ZV_RAISE("copy_file() : failed to write file \"" << target << "\"");
  }
  ZV_CATCH_ADD_CONTEXT("")
  return true;
}

bool del(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool isfile(const std::string& path) {
  std::ifstream in(path.c_str());
  return in.is_open();
}

bool isdir(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makedir(const std::string& path) { return mkdir(path.c_str(), 0744) == 0; }

bool makepath(const std::string& path) {
  // The search starts one past the last separator, so a leading '/' of an
  // absolute path is never taken as the end of an (empty) first component.
  std::string::size_type position = 0;
  for (;;) {
    const std::string::size_type separator = path.find_first_of(kSeparators, position + 1);
    const std::string prefix =
        separator == std::string::npos ? path : path.substr(0, separator);
    // A folder that another thread or process made between the two tests
    // (mkdir then fails with EEXIST) is made all the same.
    if (!isdir(prefix) && !makedir(prefix) && !isdir(prefix)) return false;
    if (separator == std::string::npos) return isdir(path);
    position = separator;
  }
}

bool makebasepath(const std::string& path) {
  const std::string::size_type separator = path.find_last_of(kSeparators);
  if (separator == std::string::npos)
    ZV_RAISE("makebaspath() : Couldn't find any slashes in path \"" << path << "\"");
  return makepath(path.substr(0, separator));
}

}  // namespace zv
