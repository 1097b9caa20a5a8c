/*
 * Supplies the steps of a k-means style clustering: choosing starting centres, labelling samples
 * with their nearest centre, refilling clusters that have no members, and rejecting malformed
 * input. init reads the cameras, bounds and distance function from the configuration, and
 * labelling raises while no distance function is set. Starting centres are copies of samples,
 * drawn at random or picked by their projection into camera 0. Results are passed as indices:
 * labels point into the centres, member lists into the samples.
 */
#include "zv_grouping/Cluster_interface.h"

#include "zv_core/configuration.h"
#include "zv_core/create_distance_function.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_grouping/range_workers.h"

#include <cmath>
#include <iostream>

namespace zv {

Cluster_interface::Cluster_interface()
    : empty_clusters_at_boundary(false),
      use_extremes(false),
      lower_bounds(nullptr),
      upper_bounds(nullptr),
      distance_function(nullptr),
      label_workers(8) {}

// Only the distance function is deleted here; the bounds pointers are left alone.
Cluster_interface::~Cluster_interface() { delete distance_function; }

void Cluster_interface::init(configuration& cfg) {
  std::cout << "Cluster_interface::init() : called" << std::endl;
  // Every init switches the extremes off again, so init_extremes takes effect only when called
  // after it.
  use_extremes = false;
  create_camera_vector(cameras, cfg);
  cfg.get_copy("value_particle_upper_bounds", upper_bounds);
  cfg.get_copy("value_particle_lower_bounds", lower_bounds);
  // Each normaliser is the width of one dimension's range, so bounds of -2 and 3 give 5. at()
  // throws if the upper list is the shorter one; if either list is missing, earlier normalisers
  // stay as they were.
  if (upper_bounds != nullptr && lower_bounds != nullptr) {
    normalisers.clear();
    for (std::size_t i = 0; i < lower_bounds->size(); ++i)
      normalisers.push_back(upper_bounds->at(i) - (*lower_bounds)[i]);
  }
  cfg.get_copy("empty_clusters_at_boundary", empty_clusters_at_boundary);
  if (empty_clusters_at_boundary && (upper_bounds == nullptr || lower_bounds == nullptr))
    std::cerr << "Warning: Cluster_interface::init() : empty_clusters_at_boundary is set but "
                 "value_particle_upper_bounds or value_particle_lower_bounds is missing, so empty clusters "
                 "are refilled without the boundary test"
              << std::endl;
  // Built before the old one is deleted, so an exception from the factory leaves the previous
  // distance function in place.
  Distance_function<double>* made = create_distance_function<double>(cfg);
  delete distance_function;  // a second init replaces the first one's
  distance_function = made;
  std::cout << "Cluster_interface::init() : returning" << std::endl;
}

void Cluster_interface::init_extremes(bool on) { use_extremes = on; }

// Linear search in which the strict comparison gives a tie to the lower index. The result is -1
// when there are no centres or none lies nearer than 1e7, so test it before using it as an index.
int Cluster_interface::cluster_sample(const std::vector<double>& sample, const sample_list& centres) const {
  if (distance_function == nullptr)
    ZV_RAISE("Cluster_interface::cluster_sample() : distance function not set, maybe missing from config file");
  double best = 1e7;
  int index = -1;
  for (std::size_t j = 0; j < centres.size(); ++j) {
    const double d = distance_function->distance(sample, centres[j]);
    if (d < best) {
      best = d;
      index = static_cast<int>(j);
    }
  }
  return index;
}

std::vector<int> Cluster_interface::cluster_sample(const sample_list& samples, const sample_list& centres) const {
  // Tested here as well as per sample, so that a missing distance function raises before any
  // worker is created.
  if (distance_function == nullptr)
    ZV_RAISE("Cluster_interface::cluster_sample() : distance function not set, maybe missing from config file");
  // Sized up front so that jobs assign existing elements and the vector never reallocates under
  // them.
  std::vector<int> labels(samples.size(), 0);
  range_workers workers(label_workers);
  auto job = [&](int t) {
    std::size_t begin, end;
    split_rounded_up(samples.size(), workers.size(), t, begin, end);
    for (std::size_t s = begin; s < end; ++s) {
      labels[s] = -1;
      labels[s] = cluster_sample(samples[s], centres);
    }
  };
  workers.run(job);
  return labels;
}

void Cluster_interface::initialise_clusters(const sample_list& samples, sample_list& centres) const {
  if (use_extremes)
    initialise_clusters_extremes(samples, centres);
  else
    initialise_clusters_randomly(samples, centres);
}

void Cluster_interface::initialise_clusters_randomly(const sample_list& samples, sample_list& centres) const {
  fill_randomly(samples, centres, 0);
}

void Cluster_interface::fill_randomly(const sample_list& samples, sample_list& centres, std::size_t first) const {
  // Comes before the empty-samples test, so having nothing to fill is accepted even without
  // samples.
  if (first >= centres.size()) return;
  if (samples.empty())
    ZV_RAISE("Cluster_interface::initialise_clusters_randomly() : there are no samples to choose "
             << centres.size() - first << " cluster centres from");
  const double n = static_cast<double>(samples.size());
  for (std::size_t i = first; i < centres.size(); ++i) {
    std::size_t pick = 0;
    // Redraws while the pick equals an earlier centre, including those before first. The tenth
    // draw is taken even if it repeats, which keeps the loop finite when there are fewer distinct
    // samples than centres. Slot 0 has nothing to repeat and takes its first draw.
    for (int draw = 1;; ++draw) {
      pick = static_cast<std::size_t>(rand_frac() * n);
      if (i == 0 || draw == 10) break;
      bool repeat = false;
      for (std::size_t j = 0; j < i && !repeat; ++j) repeat = centres[j] == samples[pick];
      if (!repeat) break;
    }
    centres[i] = samples[pick];
  }
}

void Cluster_interface::initialise_clusters_extremes(const sample_list& samples, sample_list& centres) const {
  std::cerr << "WARNING: Cluster_interface is initialising clusters onto extremes based on projection to camera 0."
            << std::endl;
  if (cameras.empty())
    ZV_RAISE("Cluster_interface::initialise_clusters_extremes() : " << cameras.size()
                                                                    << " cameras in config file. Need at least 1.");
  if (samples.empty())
    ZV_RAISE("Cluster_interface::initialise_clusters_extremes() : there are no samples to choose cluster centres from");
  const Camera& camera = cameras[0];
  // A score has to exceed 0 to win, so a kind for which no sample does so falls back to sample 0.
  double best[3] = {0, 0, 0};
  std::size_t chosen[3] = {0, 0, 0};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::vector<double>& s = samples[i];
    if (s.size() < 3)
      ZV_RAISE("Cluster_interface::initialise_clusters_extremes() : sample " << i << " has " << s.size()
                                                                             << " coordinates, but 3 are projected");
    double u, v, disparity;
    camera.project(s[0], s[1], s[2], u, v, disparity);
    if (disparity <= 0) continue;
    const double x = u / camera.width;
    const double y = v / camera.height;
    // Each score grows towards its own part of the image, with height counting double for the two
    // bottom corners. A sample at x = 0.25, y = 1 scores 0 for top, (0.75 + 2) / 3 = 0.92 for
    // bottom-left and 2.25 / 3 = 0.75 for bottom-right.
    const double score[3] = {1 - y, (1 - x + 2 * y) / 3, (x + 2 * y) / 3};  // top, bottom-left, bottom-right
    for (int kind = 0; kind < 3; ++kind) {
      if (score[kind] > best[kind]) {
        best[kind] = score[kind];
        chosen[kind] = i;
      }
    }
  }
  // Fewer than three slots take the first kinds only; more are filled at random.
  const std::size_t extremes = std::min<std::size_t>(centres.size(), 3);
  for (std::size_t kind = 0; kind < extremes; ++kind) centres[kind] = samples[chosen[kind]];
  fill_randomly(samples, centres, extremes);
}

bool Cluster_interface::boundary_test_on() const {
  return empty_clusters_at_boundary && lower_bounds != nullptr && upper_bounds != nullptr;
}

// Maps each of the first three coordinates to its distance from the middle of its range, 0 at the
// centre and 1 at either bound. With bounds 0 and 10, a centre at 9 gives |1.8 - 1| = 0.8 and
// counts as boundary, while 8 gives 0.6 and does not. Call it only when boundary_test_on() holds,
// as the bounds are dereferenced unchecked.
bool Cluster_interface::at_boundary(const std::vector<double>& centre) const {
  for (std::size_t c = 0; c < 3; ++c) {
    const double lower = lower_bounds->at(c);
    const double position = std::fabs(2 * (centre.at(c) - lower) / (upper_bounds->at(c) - lower) - 1);
    if (position > 0.7) return true;
  }
  return false;
}

// Gives each empty cluster the sample nearest to its centre, taken from whichever cluster holds
// it. Only the member lists change; the centres stay put, so they no longer match the new
// membership until recomputed. With the boundary test on, an empty cluster whose centre is near
// the bounds stays empty.
void Cluster_interface::correct_empty_clusters(const sample_list& samples, const sample_list& centres,
                                               std::vector<std::vector<int>>& members, int dims) const {
  std::cout << "Cluster_interface::correct_empty_clusters() : called" << std::endl;
  if (samples.size() < members.size())
    ZV_RAISE("correct_empty_clusters() : There are " << samples.size() << " datapoints, and " << members.size()
                                                     << " cluster centres were requested from kmeans_cluster. This is "
                                                        "impossible.");
  const bool boundary = boundary_test_on();
  for (std::size_t a = 0; a < members.size(); ++a) {
    if (!members[a].empty()) continue;
    const std::vector<double>& centre = centres.at(a);
    if (boundary && at_boundary(centre)) continue;
    double best = 1e7;
    std::size_t donor = 0, position = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = 0; j < members[i].size(); ++j) {
        // Uses euclidean_dist over dims, not the configured distance function that labelling uses.
        const double d = euclidean_dist(samples.at(static_cast<std::size_t>(members[i][j])), centre, dims);
        if (d < best) {
          best = d;
          donor = i;
          position = j;
        }
      }
    }
    // best still at its starting value means that no member lay nearer than 1e7, so donor and
    // position name nothing.
    if (std::fabs(best - 1e7) <= 1e-4) continue;
    std::cout << "Cluster " << a << " Stealing point " << position << " from cluster " << donor << ", with distance "
              << best << std::endl;
    // Cluster a is empty and so is never its own donor. The index has to be copied before the
    // erase shifts the donor's later entries down.
    members[a].push_back(members[donor][position]);
    members[donor].erase(members[donor].begin() + static_cast<std::ptrdiff_t>(position));
  }
  std::cout << "Cluster_interface::correct_empty_clusters() : returning" << std::endl;
}

// Takes the first sample's length as the one the rest must match; an empty list passes.
void Cluster_interface::check_samples(const sample_list& samples, const char* caller) const {
  if (samples.empty()) return;
  const std::size_t D = samples[0].size();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::vector<double>& s = samples[i];
    if (s.size() != D)
      ZV_RAISE(caller << " : sample " << i << " has " << s.size() << " coordinates, but the first sample has " << D);
    for (std::size_t c = 0; c < D; ++c)
      if (!std::isfinite(s[c]))
        ZV_RAISE(caller << " : coordinate " << c << " of sample " << i << " is " << s[c] << ", not a finite number");
  }
}

// D is the samples' coordinate count, so centres that pass can be compared with samples coordinate
// by coordinate.
void Cluster_interface::check_centres(const sample_list& centres, std::size_t D, const char* caller) const {
  for (std::size_t j = 0; j < centres.size(); ++j) {
    const std::vector<double>& m = centres[j];
    if (m.size() != D)
      ZV_RAISE(caller << " : starting centre " << j << " has " << m.size() << " coordinates, but the samples have "
                      << D);
    for (std::size_t c = 0; c < D; ++c)
      if (!std::isfinite(m[c]))
        ZV_RAISE(caller << " : coordinate " << c << " of starting centre " << j << " is " << m[c]
                        << ", not a finite number");
  }
}

// Zero stands for all coordinates: with D = 6, dims 0 returns 6, 3 returns 3 and 7 raises.
int Cluster_interface::check_dims(int dims, std::size_t D, const char* caller) const {
  if (dims < 0 || static_cast<std::size_t>(dims) > D)
    ZV_RAISE(caller << " : " << dims << " dims were asked for, but the samples have " << D << " coordinates");
  return dims == 0 ? static_cast<int>(D) : dims;
}

}  // namespace zv
