#ifndef ZV_CORE_TIMESTAMP_H
#define ZV_CORE_TIMESTAMP_H

#include <istream>
#include <ostream>

namespace zv {

// A time code of a video: hours, minutes, seconds and milliseconds. Its text form
// is HH:MM:SS,mmm (the time-code layout of SubRip caption files).
class Timestamp {
 public:
  Timestamp();
  virtual ~Timestamp();

  // ((hours * 60 + minutes) * 60 + seconds) + milliseconds / 1000, in seconds.
  double total_seconds() const;
  // Splits a number of seconds into the four fields; the milliseconds are
  // truncated, not rounded.
  void input_seconds(double s);
  // The frame shown at this time at `rate` frames per second (truncated).
  int get_frame(double rate) const;
  bool operator<(const Timestamp& other) const;

  int hours;
  int minutes;
  int seconds;
  int milliseconds;
};

// Writes HH:MM:SS,mmm with no line break. All four fields are converted before
// anything is written, so a refused time code writes nothing.
std::ostream& operator<<(std::ostream& out, const Timestamp& t);
// Reads one white-space delimited token H:M:S,ms (any number of digits per
// field; the part after the comma counts milliseconds) and the white space after it.
std::istream& operator>>(std::istream& in, Timestamp& t);

}  // namespace zv

#endif
