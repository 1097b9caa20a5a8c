/*
 * Converts a time code between its four fields, a number of seconds, a frame number and text.
 * Comparison and frame lookup both go through the total in seconds. The stream operators raise on
 * a stream that is not good; the reader cuts one token at its separators before it converts any
 * field.
 */
#include "zv_core/Timestamp.h"

#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <cmath>
#include <string>

namespace zv {

Timestamp::Timestamp() : hours(0), minutes(0), seconds(0), milliseconds(0) {}

Timestamp::~Timestamp() {}

// The factors are doubles, so large hour counts do not overflow an int.
double Timestamp::total_seconds() const {
  return ((hours * 60.0 + minutes) * 60.0 + seconds) + milliseconds / 1000.0;
}

// Each unit is taken off before the next is split: 3723.5 gives 1 hour, leaving 123.5; 2 minutes,
// leaving 3.5; then 3 seconds and 500 milliseconds. Because floor rounds down, -0.5 becomes -1
// hour, 59 minutes, 59 seconds and 500 milliseconds, which still totals -0.5.
void Timestamp::input_seconds(double s) {
  hours = static_cast<int>(std::floor(s / 3600.0));
  s -= hours * 3600.0;
  minutes = static_cast<int>(std::floor(s / 60.0));
  s -= minutes * 60.0;
  seconds = static_cast<int>(std::floor(s));
  milliseconds = static_cast<int>((s - seconds) * 1000.0);
}

int Timestamp::get_frame(double rate) const { return static_cast<int>(total_seconds() * rate); }

// Totals are compared, not fields, so 1 minute 30 seconds and 0 minutes 90 seconds rank as equal.
bool Timestamp::operator<(const Timestamp& other) const {
  return total_seconds() < other.total_seconds();
}

std::ostream& operator<<(std::ostream& out, const Timestamp& t) {
  if (!out.good()) ZV_RAISE("Timestamp << operator : passed stream was not good");
  if (t.hours > 99)
    ZV_RAISE("Timestamp::operator<< : hours must be 2 digits long, the specified timestamp has "
             << t.hours << " hours, which is too large.");
  // Negative fields have no text form that reads back as the same time code.
  if (t.hours < 0 || t.minutes < 0 || t.seconds < 0 || t.milliseconds < 0)
    ZV_RAISE("Timestamp::operator<< : negative fields cannot be written, the specified timestamp has "
             << t.hours << " hours, " << t.minutes << " minutes, " << t.seconds << " seconds and "
             << t.milliseconds << " milliseconds.");
  const std::string ms = int_to_str(t.milliseconds, 3);
  const std::string s = int_to_str(t.seconds, 2);
  const std::string m = int_to_str(t.minutes, 2);
  const std::string h = int_to_str(t.hours, 2);
  out << h << ':' << m << ':' << s << ',' << ms;
  return out;
}

std::istream& operator>>(std::istream& in, Timestamp& t) {
  if (!in.good()) ZV_RAISE("Timestamp >> operator : passed stream was not good");
  std::string token;
  in >> std::ws >> token;
  // A token at the very end of the input leaves eof set; skipping further would
  // mark the stream failed although the read succeeded.
  if (in.good()) in >> std::ws;

  // Each search starts behind the previous separator, which fixes their order. In "01:02:03,500"
  // they stand at 2, 5 and 8, so the fields start at 0, 3, 6 and 9. A missing separator raises
  // before t is touched.
  const std::string::size_type first_colon = token.find(':');
  if (first_colon == std::string::npos)
    ZV_RAISE("Timestamp >> operator : first_colon not found in text block \"" << token << "\"");
  const std::string::size_type second_colon = token.find(':', first_colon + 1);
  if (second_colon == std::string::npos)
    ZV_RAISE("Timestamp >> operator : second_colon not found in text block \"" << token << "\"");
  const std::string::size_type comma = token.find(',', second_colon + 1);
  if (comma == std::string::npos)
    ZV_RAISE("Timestamp >> operator : comma not found in text block \"" << token << "\"");

  std::string failure;
  // Fields are converted straight into t, so those done before a failure keep their new values.
  // The message is kept and raised again below with this operator's name in front.
  try {
    i_helper<int>(token.substr(0, first_colon), t.hours);
    i_helper<int>(token.substr(first_colon + 1, second_colon - first_colon - 1), t.minutes);
    i_helper<int>(token.substr(second_colon + 1, comma - second_colon - 1), t.seconds);
    i_helper<int>(token.substr(comma + 1), t.milliseconds);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    ZV_RAISE("Timestamp::operator>> : an error occured reading substrings. Error message="
             << failure);
  return in;
}

}  // namespace zv
