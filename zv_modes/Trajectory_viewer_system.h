#ifndef ZV_MODES_TRAJECTORY_VIEWER_SYSTEM_H
#define ZV_MODES_TRAJECTORY_VIEWER_SYSTEM_H

// The run mode "trajectory_viewer": replays the tracks of
// <sf_results_loc>trajectories.txt in the particle display, one frame a
// second, each track state shown as one particle with its motion magnified
// five times.

#include "zv_modes/system_interface.h"
#include "zv_particles/Trajectory_tracker.h"
#include "zv_sceneflow/Particle_filter_hacked.h"

namespace zv {

class configuration;

class Trajectory_viewer_system : public system_interface, public Particle_filter_hacked {
 public:
  explicit Trajectory_viewer_system(configuration& cfg);
  ~Trajectory_viewer_system() override;

  // Reads the trajectory file (exception_l when it does not open), then the
  // particle filter's set-up from the value_ keys.
  void init(configuration& cfg) override;
  using Particle_filter_hacked::init;
  // Per frame of track 0: the tracks' states at that frame, packed from slot 0,
  // shown for a second. A state longer than a particle (six values) is cut to
  // six, with one warning per run.
  void run() override;

  Trajectory_tracker trajectories;
};

}  // namespace zv

#endif
