#ifndef ZV_PARTICLES_FITNESS_FACTORY_H
#define ZV_PARTICLES_FITNESS_FACTORY_H

#include <string>

namespace zv {

class fitness_function;

// The scorer named by a fitness_type value, default-constructed (its init is the
// caller's to run), or null when the name has no row. The caller owns it.
fitness_function* create_fitness_function(const std::string& type);

// True for the learned scorers, which only a scene-flow system can provide: it
// installs them itself, so the factory builds nothing for these names.
bool is_learned_fitness(const std::string& type);

}  // namespace zv

#endif
