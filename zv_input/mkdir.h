#ifndef ZV_INPUT_MKDIR_H
#define ZV_INPUT_MKDIR_H

// File-system helpers. Paths go to the operating system unchanged (no
// separator conversion) and are never handed to a shell.

#include <string>

namespace zv {

// Copies `source` into `target` byte for byte (target truncated first) and
// returns true; throws exception_l when either file cannot be opened, the
// source is a directory, both paths name the same file, or the target cannot be
// written. The source is opened and these tested first, so a refused copy
// creates or truncates no target.
bool copy_file(const std::string& source, const std::string& target);
// Removes a file or an empty directory; true on success.
bool del(const std::string& path);
// True when the path can be opened for reading (a directory can, too).
bool isfile(const std::string& path);
bool isdir(const std::string& path);
// Creates one directory with mode 0744 (subject to the umask); true only when
// it was created, so an existing directory gives false.
bool makedir(const std::string& path);
// Creates every missing directory along the path, the last component
// included ("out/run1/file.txt" makes a directory "file.txt"). Stops at the
// first prefix it cannot create (directories made so far stay) and returns
// false; otherwise returns whether the whole path is a directory.
bool makepath(const std::string& path);
// makepath of the folder a file named by `path` would lie in (the text before
// the last '/' or '\'); throws exception_l when there is no separator.
bool makebasepath(const std::string& path);

}  // namespace zv

#endif
