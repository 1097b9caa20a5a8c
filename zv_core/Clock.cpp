/*
 * Both clocks give milliseconds as doubles; the stepping one returns its stored time before
 * advancing it, so the first reading is the start itself.
 */
#include "zv_core/Clock.h"

#include <opencv2/core/utility.hpp>

namespace zv {

Clock::~Clock() {}

double Tick_clock::now_ms() {
  return static_cast<double>(cv::getTickCount()) / (cv::getTickFrequency() / 1000.0);
}

Stepping_clock::Stepping_clock(double step, double start) : step_ms(step), next_ms(start), readings(0) {}

double Stepping_clock::now_ms() {
  const double now = next_ms;
  next_ms += step_ms;
  ++readings;
  return now;
}

}  // namespace zv
