#ifndef ZV_PARTICLES_TRAJECTORY_TRACKER_H
#define ZV_PARTICLES_TRAJECTORY_TRACKER_H

#include "zv_core/matrix.h"

#include <istream>
#include <ostream>
#include <vector>

namespace zv {

class configuration;

// Follows a varying set of objects through frames. Each update takes one state
// per detected object, predicts the objects of the last frame with s (I + D),
// pairs measurements and predictions by mutual nearest neighbours closer than
// `threshold`, and appends the frame: an object's index (its track id) is the
// same in every frame, unpaired measurements open new tracks after the existing
// ones, and a track that gets no measurement keeps its slot with an empty
// state. The store's text form (the nested-vector text) is the file
// trajectories.txt.
class Trajectory_tracker {
 public:
  Trajectory_tracker();
  explicit Trajectory_tracker(configuration& cfg);  // then init(cfg)
  virtual ~Trajectory_tracker();

  // Reads trajectory_threshold, value_hypothesis_dimensions and the dims x dims
  // value_dynamics_matrix (required). Keeps the stored frames.
  void init(configuration& cfg);

  unsigned int num_frames() const;
  unsigned int num_tracks() const;  // objects in the last frame; 0 without frames
  int state_dims() const;
  void clear();  // removes every frame; the parameters stay

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
  // Element `element` of the state of `object` in `frame`, every index tested.
  const double lookup(const int& frame, const int& object, const int& element) const;
#pragma GCC diagnostic pop
  double& lookup(const int& frame, const int& object, const int& element);

  // Exchanges the states of objects a and b in `frame` and every later frame.
  void switch_labels(int frame, int a, int b);
  // For each measurement the prediction (track) it pairs with, or -1. An empty
  // prediction (a track without a state in the last frame) pairs with nothing.
  std::vector<int> assign_labels(const std::vector<std::vector<double>>& measurements,
                                 const std::vector<std::vector<double>>& predictions);
  // One prediction per object of the last frame, empty for an object without a
  // state there; no prediction without frames.
  std::vector<std::vector<double>> predict_states() const;
  // Per frame the object's state, empty where a frame has no slot for it.
  const std::vector<std::vector<double>> get_trajectory(unsigned int object) const;
  // Appends a frame: measurement i goes to slot labels[i], or is appended when
  // the label is negative.
  void update_trajectories(const std::vector<std::vector<double>>& measurements, std::vector<int>& labels);
  // predict_states, assign_labels, update_trajectories; a failure appends nothing.
  void update(const std::vector<std::vector<double>>& measurements);
  // The same for pointed-to states, none of which may be null.
  void update(const std::vector<std::vector<double>*>* measurements);

  std::vector<std::vector<std::vector<double>>> trajectories;  // frame -> object -> state
  int dims;
  matrix<double> dynamics;  // D of the prediction s (I + D)
  double threshold;         // pairs are closer than this
};

// The store in the nested-vector text form, nothing else.
std::ostream& operator<<(std::ostream& out, Trajectory_tracker& tracker);
// Appends the frames of a complete text (with a warning on standard error when
// frames are already stored); a malformed or truncated text raises and leaves
// the store unchanged.
std::istream& operator>>(std::istream& in, Trajectory_tracker& tracker);

}  // namespace zv

#endif
