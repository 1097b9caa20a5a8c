/*
 * Multi-object tracking by prediction and matching: update() chains predict_states(),
 * assign_labels() and update_trajectories(), and only the last of these changes the store. That
 * shared store, `trajectories`, is indexed by frame, object and state element. A track's identity
 * is nothing but its index within a frame, so updates never remove or reorder slots. The first
 * frame needs no dynamics, but init() must have set them before a second one is predicted.
 */
#include "zv_particles/Trajectory_tracker.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"

#include <iostream>
#include <utility>

namespace zv {

Trajectory_tracker::Trajectory_tracker() : dims(1), threshold(1000.0) {}

Trajectory_tracker::Trajectory_tracker(configuration& cfg) : Trajectory_tracker() { init(cfg); }

Trajectory_tracker::~Trajectory_tracker() {}

void Trajectory_tracker::init(configuration& cfg) {
  cfg.get_copy("trajectory_threshold", threshold);
  cfg.get_copy("value_hypothesis_dimensions", dims);
  std::vector<double>* list = nullptr;
  cfg.get_copy("value_dynamics_matrix", list);
  if (list == nullptr) ZV_RAISE("value_dynamics_matrix not specified in config file");
  // The configured list is flat and carries no shape, so dims, read above, has to shape the matrix
  // first.
  dynamics.set_size(dims, dims);
  dynamics = *list;
}

unsigned int Trajectory_tracker::num_frames() const { return static_cast<unsigned int>(trajectories.size()); }

// Updates only add slots, so the last frame then has the largest count. Frames read from a text
// need not keep to that.
unsigned int Trajectory_tracker::num_tracks() const {
  return trajectories.empty() ? 0u : static_cast<unsigned int>(trajectories.back().size());
}

int Trajectory_tracker::state_dims() const { return dims; }

void Trajectory_tracker::clear() { trajectories.clear(); }

// One set of tests for both lookup overloads. It leaves `state` in scope, which the const overload
// returns from; being a const reference, it can't serve the writable overload, which indexes the
// store again.
#define ZV_TRAJECTORY_LOOKUP_TESTS                                                                          \
  if (frame < 0 || static_cast<size_t>(frame) >= trajectories.size())                                      \
    ZV_RAISE("Trajectory_tracker::lookup() : requested frame " << frame << " was outside trajectory of length " \
                                                                << trajectories.size());                    \
  const auto& objects = trajectories[static_cast<size_t>(frame)];                                         \
  if (object < 0 || static_cast<size_t>(object) >= objects.size())                                         \
    ZV_RAISE("Trajectory_tracker::lookup() : requested object " << object << " at frame " << frame          \
                                                                << " was higher than number of objects "    \
                                                                << objects.size());                         \
  const auto& state = objects[static_cast<size_t>(object)];                                                \
  if (element < 0 || static_cast<size_t>(element) >= state.size())                                         \
    ZV_RAISE("Trajectory_tracker::lookup() : requested parameter " << element << " of object " << object    \
                                                                   << " at frame " << frame                 \
                                                                   << " was larger than state dims: " << state.size());

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-qualifiers"
const double Trajectory_tracker::lookup(const int& frame, const int& object, const int& element) const {
  ZV_TRAJECTORY_LOOKUP_TESTS
  return state[static_cast<size_t>(element)];
}
#pragma GCC diagnostic pop

double& Trajectory_tracker::lookup(const int& frame, const int& object, const int& element) {
  ZV_TRAJECTORY_LOOKUP_TESTS
  return trajectories[static_cast<size_t>(frame)][static_cast<size_t>(object)][static_cast<size_t>(element)];
}

#undef ZV_TRAJECTORY_LOOKUP_TESTS

// Undoes a mix-up of two tracks from one point on: with 5 frames stored, frame 2 exchanges the
// states in frames 2, 3 and 4 and leaves 0 and 1 alone.
void Trajectory_tracker::switch_labels(int frame, int a, int b) {
  if (frame < 0 || static_cast<size_t>(frame) >= trajectories.size())
    ZV_RAISE("Trajectory_tracker::switch_labels() : frame passed was " << frame << " but traj tracker only has "
                                                                       << trajectories.size()
                                                                       << " frames  of trajectory stored.");
  // Every frame is tested before any is changed (frames read from a text need
  // not hold every object).
  for (size_t f = static_cast<size_t>(frame); f < trajectories.size(); ++f)
    for (int id : {a, b})
      if (id < 0 || static_cast<size_t>(id) >= trajectories[f].size())
        ZV_RAISE("Trajectory_tracker::switch_labels() : object id " << id << " was passed but frame " << f
                                                                    << " of trajectory only has "
                                                                    << trajectories[f].size() << " objects.");
  for (size_t f = static_cast<size_t>(frame); f < trajectories.size(); ++f)
    std::swap(trajectories[f][static_cast<size_t>(a)], trajectories[f][static_cast<size_t>(b)]);
}

// Greedy matching in passes over a distance table. Each pair strikes out its row and column, so no
// track or measurement is used twice, and the next pass may find pairs that were blocked before.
// With threshold 10 and distances 3, 9 for track 0 and 1, 5 for track 1, the first pass gives
// measurement 0 to track 1; the second gives measurement 1 to track 0, so the labels are 1, 0.
std::vector<int> Trajectory_tracker::assign_labels(const std::vector<std::vector<double>>& measurements,
                                                   const std::vector<std::vector<double>>& predictions) {
  const size_t rows = predictions.size(), cols = measurements.size();
  std::vector<int> labels(cols, -1);
  if (rows == 0 || cols == 0) return labels;
  // Distances, prediction by row; -1 marks a struck-out cell. A track without a
  // state has no prediction: its row starts struck out.
  std::vector<double> table(rows * cols, -1.0);
  for (size_t p = 0; p < rows; ++p) {
    if (predictions[p].empty()) continue;
    for (size_t m = 0; m < cols; ++m) table[p * cols + m] = euclidean_dist(predictions[p], measurements[m], 0);
  }
  auto cell = [&](size_t p, size_t m) -> double& { return table[p * cols + m]; };
  // Ends after a pass without a new pair. Every other pass uses up at least one row and one
  // column, so the loop can't run forever.
  for (bool paired = true; paired;) {
    paired = false;
    for (size_t p = 0; p < rows; ++p) {
      // best_m == cols means that no usable cell was found in the row. The strict comparison keeps
      // the lowest index on a tie, and a NaN distance fails the >= 0 test, so it counts as struck
      // out.
      size_t best_m = cols;
      for (size_t m = 0; m < cols; ++m)
        if (cell(p, m) >= 0 && (best_m == cols || cell(p, m) < cell(p, best_m))) best_m = m;
      if (best_m == cols) continue;
      size_t best_p = rows;
      for (size_t q = 0; q < rows; ++q)
        if (cell(q, best_m) >= 0 && (best_p == rows || cell(q, best_m) < cell(best_p, best_m))) best_p = q;
      // The pair must be mutual: if another track is nearer to best_m, this one waits for a later
      // pass. A distance equal to the threshold does not pair.
      if (best_p != p || !(cell(p, best_m) < threshold)) continue;
      labels[best_m] = static_cast<int>(p);
      for (size_t q = 0; q < rows; ++q) cell(q, best_m) = -1.0;
      for (size_t m = 0; m < cols; ++m) cell(p, m) = -1.0;
      paired = true;
    }
  }
  return labels;
}

std::vector<std::vector<double>> Trajectory_tracker::predict_states() const {
  std::vector<std::vector<double>> predictions;
  if (trajectories.empty()) return predictions;
  // Works on a copy, so `dynamics` stays D for the next call. States are row vectors: with D = (0
  // 0; 1 0), state (5, 2) becomes (5 + 2, 2) = (7, 2), the second element acting as the velocity
  // of the first.
  matrix<double> step(dynamics);
  step.increment_diagonals();  // I + D
  predictions.reserve(trajectories.back().size());
  // Objects without a state still get an entry, because assign_labels() returns positions in this
  // list as track ids.
  for (const auto& state : trajectories.back())
    predictions.push_back(state.empty() ? std::vector<double>() : state * step);
  return predictions;
}

// The result has one entry per stored frame, so its index is the frame number: a track opened in
// frame 3 starts with three empty states.
const std::vector<std::vector<double>> Trajectory_tracker::get_trajectory(unsigned int object) const {
  if (object >= num_tracks())
    ZV_RAISE("Trajectory_tracker::get_trajectory() : trajectory for object " << object << " requested, but only "
                                                                            << num_tracks()
                                                                            << " objects have been tracked.");
  std::vector<std::vector<double>> result;
  result.reserve(trajectories.size());
  for (const auto& frame : trajectories)
    result.push_back(frame.size() > object ? frame[object] : std::vector<double>());
  return result;
}

// With two tracks and labels -1, 0, measurement 1 fills slot 0, slot 1 stays empty and measurement
// 0 opens slot 2. If a label occurs twice, the later measurement overwrites the earlier;
// assign_labels() produces no such duplicates.
void Trajectory_tracker::update_trajectories(const std::vector<std::vector<double>>& measurements,
                                             std::vector<int>& labels) {
  const size_t n = num_tracks();
  if (labels.size() != measurements.size())
    ZV_RAISE("Trajectory_tracker::update_trajectories() : " << measurements.size() << " measurements but "
                                                            << labels.size() << " labels");
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] >= 0 && static_cast<size_t>(labels[i]) >= n)
      ZV_RAISE("Trajectory_tracker::update_trajectories() : label " << labels[i] << " of measurement " << i
                                                                    << " is not below the number of tracks " << n);
  // Starting from n empty slots keeps the ids of unmatched tracks. An empty state yields no
  // prediction, so through update() such a track is not picked up again: an object that reappears
  // gets a new id.
  std::vector<std::vector<double>> frame(n);
  for (size_t i = 0; i < measurements.size(); ++i) {
    if (labels[i] >= 0)
      frame[static_cast<size_t>(labels[i])] = measurements[i];
    else
      frame.push_back(measurements[i]);
  }
  trajectories.push_back(std::move(frame));
}

// On the first frame there are no predictions, so each label is -1 and each measurement opens a
// track. An empty measurement list still appends a frame, with every slot empty.
void Trajectory_tracker::update(const std::vector<std::vector<double>>& measurements) {
  const std::vector<std::vector<double>> predictions = predict_states();
  std::vector<int> labels = assign_labels(measurements, predictions);
  update_trajectories(measurements, labels);
}

// Copies the states before tracking, so the caller's vectors are needed only during the call, and
// a null entry is found before the store changes.
void Trajectory_tracker::update(const std::vector<std::vector<double>*>* measurements) {
  if (measurements == nullptr) ZV_RAISE("Trajectory_tracker::update() : the measurement list is a null pointer");
  std::vector<std::vector<double>> states;
  states.reserve(measurements->size());
  for (size_t i = 0; i < measurements->size(); ++i) {
    if ((*measurements)[i] == nullptr)
      ZV_RAISE("Trajectory_tracker::update() : measurement " << i << " is a null pointer");
    states.push_back(*(*measurements)[i]);
  }
  update(states);
}

std::ostream& operator<<(std::ostream& out, Trajectory_tracker& tracker) {
  out << tracker.trajectories;
  return out;
}

std::istream& operator>>(std::istream& in, Trajectory_tracker& tracker) {
  // Read whole before anything is appended, so a malformed or cut-off text
  // leaves the store as it was.
  std::vector<std::vector<std::vector<double>>> frames;
  in >> frames;
  if (!tracker.trajectories.empty())
    std::cerr << "Warning: the vecor stream operator preserves previous vector contents and concatenates new data."
              << " Currently reading onto a vector with " << tracker.trajectories.size() << " previous entries"
              << std::endl;
  // With the room reserved, the moves below allocate nothing, so running out of memory can't leave
  // half of the frames appended. Object indices are taken as read, without matching them to the
  // tracks already stored.
  tracker.trajectories.reserve(tracker.trajectories.size() + frames.size());
  for (auto& frame : frames) tracker.trajectories.push_back(std::move(frame));
  return in;
}

}  // namespace zv
