/*
 * Supplies the scorer interface's neutral defaults: init does nothing and every hypothesis scores
 * 0.0.
 */
#include "zv_particles/fitness_function.h"

namespace zv {

fitness_function::fitness_function(configuration&) {}
fitness_function::~fitness_function() {}
void fitness_function::init(configuration&, int) {}
double fitness_function::estimate_fitness(void*, std::vector<float>*, double) { return 0.0; }

}  // namespace zv
