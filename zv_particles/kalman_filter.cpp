/*
 * Does no tracking: the bodies ignore their arguments and hold no state, so call order is
 * irrelevant.
 */
#include "zv_particles/kalman_filter.h"

namespace zv {

kalman_filter::kalman_filter(configuration&) {}
kalman_filter::~kalman_filter() {}
void kalman_filter::init(configuration&) {}
void* kalman_filter::current_prediction() { return nullptr; }
void kalman_filter::update(std::vector<double>*) {}
int kalman_filter::draw(int) { return -1; }

}  // namespace zv
