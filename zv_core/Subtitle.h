#ifndef ZV_CORE_SUBTITLE_H
#define ZV_CORE_SUBTITLE_H

#include "zv_core/Timestamp.h"

#include <istream>
#include <ostream>
#include <string>

namespace zv {

// A numbered caption shown from `start` to `end`. Its text form takes three
// lines: the number; start " --> " end; the confidence in square brackets, a
// blank and the text. No empty line follows.
class Subtitle {
 public:
  Subtitle();
  explicit Subtitle(double frame_rate);
  virtual ~Subtitle();

  // Frame numbers of the two time codes at `frame_rate` (truncated).
  int start_frame() const;
  int end_frame() const;

  int index;
  double frame_rate;  // frames per second
  float confidence;
  std::string text;  // one line
  Timestamp start;
  Timestamp end;
};

// Leaves the stream in fixed notation with a precision of 1 (the confidence's
// format). Writes part by part: a failing end time code leaves the number, the
// start and " --> " written.
std::ostream& operator<<(std::ostream& out, const Subtitle& s);
// Fields read before an error keep their new values. The text read back starts
// with the blank that the writer puts after "]".
std::istream& operator>>(std::istream& in, Subtitle& s);

}  // namespace zv

#endif
