/*
 * Converts a caption to and from its three-line text and turns its times into frame numbers.
 * Reading goes strictly forward through number, start, arrow, end, bracketed confidence and text,
 * and raises at the first part that does not match. The time codes are left to the Timestamp
 * operators.
 */
#include "zv_core/Subtitle.h"

#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"

#include <iomanip>
#include <sstream>

namespace zv {

Subtitle::Subtitle() : Subtitle(23.976) {}

Subtitle::Subtitle(double frame_rate)
    : index(0), frame_rate(frame_rate), confidence(0.0f), text(), start(), end() {}

Subtitle::~Subtitle() {}

// A start of 10.5 s at 23.976 frames per second gives 251.748, hence frame 251.
int Subtitle::start_frame() const { return static_cast<int>(start.total_seconds() * frame_rate); }

int Subtitle::end_frame() const { return static_cast<int>(end.total_seconds() * frame_rate); }

std::ostream& operator<<(std::ostream& out, const Subtitle& s) {
  if (!out.good()) ZV_RAISE("Subtitle << operator : stream passed was not good");
  out << s.index << '\n';
  out << s.start << " --> " << s.end << '\n';
  out << '[' << std::fixed << std::setprecision(1) << s.confidence << "] " << s.text << '\n';
  return out;
}

std::istream& operator>>(std::istream& in, Subtitle& s) {
  in >> std::ws;
  i_helper<int>(in, s.index);
  in >> std::ws >> s.start;
  if (in.good()) in >> std::ws;

  // At the end of the input the arrow stays empty and is refused by the same test.
  std::string arrow;
  in >> arrow;
  if (arrow != "-->")
    ZV_RAISE("Subtitle >> operator : failed to find arrow (-->)  between timestamps. Instead found \""
             << arrow << "\"");
  in >> std::ws >> s.end;
  if (in.good()) in >> std::ws;

  // Peeking leaves the bracket in the stream, so the token read next still begins with it.
  const int next = in.peek();
  if (next != '[')
    ZV_RAISE("Subtitle >> operator : expected \"[\" before confidence. instead found \"" << next
                                                                                         << "\"");
  std::string bracketed;
  in >> bracketed;
  const char last = bracketed.back();  // not empty: it starts with '['
  if (last != ']')
    ZV_RAISE("Subtitle >> operator : expected \"]\" after confidence. instead found \"" << last
                                                                                        << "\"");
  // A lone "[" was refused above, so the token has at least two characters: "[0.9]" has 5, and the
  // 3 from position 1 are "0.9".
  const std::string inner = bracketed.substr(1, bracketed.size() - 2);
  std::istringstream number(inner);
  float confidence;
  if (!(number >> confidence))
    ZV_RAISE("Subtitle >> operator : confidence value read was \"" << inner
                                                                   << "\" which is not a float");
  s.confidence = confidence;
  std::getline(in, s.text);
  return in;
}

}  // namespace zv
