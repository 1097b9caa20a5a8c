#ifndef ZV_CORE_CLOCK_H
#define ZV_CORE_CLOCK_H

// Milliseconds for code that waits on time, behind a seam so that busy waits can
// be driven in tests: `Tick_clock` reads OpenCV's tick counter, `Stepping_clock`
// moves on a set step at every reading.

namespace zv {

class Clock {
 public:
  virtual ~Clock();
  // Milliseconds since an arbitrary origin.
  virtual double now_ms() = 0;
};

class Tick_clock : public Clock {
 public:
  double now_ms() override;  // ticks / (ticks per second / 1000)
};

// Reads start, start + step, start + 2 step, ...
class Stepping_clock : public Clock {
 public:
  explicit Stepping_clock(double step_ms, double start_ms = 0.0);
  double now_ms() override;

  double step_ms;
  double next_ms;
  long readings;
};

}  // namespace zv

#endif
