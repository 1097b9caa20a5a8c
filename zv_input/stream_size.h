#ifndef ZV_INPUT_STREAM_SIZE_H
#define ZV_INPUT_STREAM_SIZE_H

#include <fstream>

namespace zv {

// Bytes between the read position of a file stream and the end of its file,
// the read position left where it was; -1 when the stream cannot seek (a pipe)
// or is in a failed state. Readers use it to refuse a header that announces more
// data than the file holds before they allocate for it.
inline long long bytes_left(std::ifstream& in) {
  const std::ifstream::pos_type here = in.tellg();
  if (here == std::ifstream::pos_type(-1)) return -1;
  in.seekg(0, std::ios::end);
  const std::ifstream::pos_type end = in.tellg();
  in.seekg(here);
  if (end == std::ifstream::pos_type(-1) || !in) return -1;
  return static_cast<long long>(end - here);
}

}  // namespace zv

#endif
