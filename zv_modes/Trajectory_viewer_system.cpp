/*
 * Loads finished tracks once, at construction, and plays them back through the inherited particle
 * buffers. For each position run() fills next_weights and next_particles, then
 * switch_particles(count) and draw() put the packed slots on screen. init() has to succeed first,
 * as it both fills trajectories and runs the particle filter's own init.
 */
#include "zv_modes/Trajectory_viewer_system.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

namespace zv {

Trajectory_viewer_system::Trajectory_viewer_system(configuration& cfg) { init(cfg); }

Trajectory_viewer_system::~Trajectory_viewer_system() {}

void Trajectory_viewer_system::init(configuration& cfg) {
  std::string location;
  cfg.get_copy("sf_results_loc", location);
  // The parts are joined without a separator: "results/" gives "results/trajectories.txt", but
  // "results" gives "resultstrajectories.txt".
  const std::string path = location + "trajectories.txt";
  std::ifstream in(path.c_str());
  if (!in.is_open()) ZV_RAISE("Trajectory_viewer_system::init() : couldn't open trajectories file at " << path);
  in >> trajectories;
  in.close();
  Particle_filter_hacked::init(cfg, 0);
}

void Trajectory_viewer_system::run() {
  const unsigned int tracks = trajectories.num_tracks();
  if (tracks == 0) return;
  const std::vector<std::vector<std::vector<double>>>& frames = trajectories.trajectories;
  // Track 0 alone sets how many positions are played, so states of other tracks beyond its length
  // are not shown.
  const size_t positions = trajectories.get_trajectory(0).size();
  bool warned = false;
  for (size_t p = 0; p < positions; ++p) {
    int count = 0;
    for (unsigned int i = 0; i < tracks; ++i) {
      // A track without a state here takes no slot, so count can fall behind i and the filled
      // slots stay contiguous.
      if (p >= frames.size() || i >= frames[p].size() || frames[p][i].empty()) continue;
      const std::vector<double>& state = frames[p][i];
      next_weights->at(static_cast<size_t>(count)) = 1.0;
      std::vector<float>& particle = next_particles->at(static_cast<size_t>(count));
      // The particle keeps its own length: a longer state would be written
      // past its end.
      if (state.size() > particle.size() && !warned) {
        std::cerr << "Trajectory_viewer_system::run() : a track state has " << state.size()
                  << " values but a particle only " << particle.size() << "; the rest is not shown" << std::endl;
        warned = true;
      }
      const size_t n = std::min(state.size(), particle.size());
      for (size_t k = 0; k < n; ++k) particle[k] = static_cast<float>(state[k]);
      // Only the display copy is scaled: a motion of 0.2 is drawn as 1.0 while the stored track
      // keeps 0.2.
      for (size_t k = 3; k < 6 && k < n; ++k) particle[k] *= 5;
      ++count;
    }
    switch_particles(count);
    draw(1000);
  }
}

}  // namespace zv
