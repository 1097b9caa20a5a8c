#ifndef ZV_PARTICLES_PROGRESS_LINES_H
#define ZV_PARTICLES_PROGRESS_LINES_H

// Progress lines of the particle filters: printf formats on stdout, flushed at
// once so that they interleave in order with the display thread's output.

#include <cstdarg>
#include <cstdio>

namespace zv {

namespace progress {

inline void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

inline void say_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace progress

}  // namespace zv

#endif  // ZV_PARTICLES_PROGRESS_LINES_H
