/*
 * Gives the tracker base inert bodies, so a derived tracker overrides just what it needs and other
 * calls yield null or -1.
 */
#include "zv_particles/tracker_interface.h"

namespace zv {

tracker_interface::tracker_interface(configuration&, int) {}
tracker_interface::~tracker_interface() {}
void tracker_interface::init(configuration&, int) {}
void* tracker_interface::get_current_prediction() { return nullptr; }
void tracker_interface::update(void*) {}
void tracker_interface::refine(void*) {}
int tracker_interface::draw(int) { return -1; }

}  // namespace zv
