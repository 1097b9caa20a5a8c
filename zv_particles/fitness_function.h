#ifndef ZV_PARTICLES_FITNESS_FUNCTION_H
#define ZV_PARTICLES_FITNESS_FUNCTION_H

#include <vector>

namespace zv {

class configuration;

// Scores one hypothesis against the current observations. The result is an
// unnormalised likelihood: larger is better, 0.0 means no support. Created by
// a factory or its owner, init once with the owner's track type, then
// estimate_fitness once per hypothesis and frame. Owners delete scorers
// through this interface.
class fitness_function {
 public:
  fitness_function() {}
  explicit fitness_function(configuration& cfg);
  virtual ~fitness_function();

  virtual void init(configuration& cfg, int track_type);
  // inputs: whatever the tracker's caller handed to update, passed through
  // unchanged and defined by each scorer; hypothesis: one particle's state;
  // dt: the frame's time step in seconds. The base scores everything 0.0.
  virtual double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt);
};

}  // namespace zv

#endif
