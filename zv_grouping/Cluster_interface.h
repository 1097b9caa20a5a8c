#ifndef ZV_GROUPING_CLUSTER_INTERFACE_H
#define ZV_GROUPING_CLUSTER_INTERFACE_H

// The clusterers' common base. Samples and centres are vectors of double
// vectors, one inner vector per sample or centre; D is the length of the first
// sample, and `dims` the number of leading coordinates that take part in
// distances (0: all D).

#include "zv_core/Camera.h"
#include "zv_core/Distance_function.h"

#include <cstddef>
#include <vector>

namespace zv {

class configuration;

using sample_list = std::vector<std::vector<double>>;

class Cluster_interface {
 public:
  // Both flags false, vectors empty, no bounds and no distance function.
  Cluster_interface();
  virtual ~Cluster_interface();  // deletes the distance function
  Cluster_interface(const Cluster_interface&) = delete;
  Cluster_interface& operator=(const Cluster_interface&) = delete;

  // Reads the cameras (bumblebee_params), the value bounds (the configuration's
  // own vectors, null when not given), the normalisers upper - lower per lower
  // bound when both bounds are given (an upper vector shorter than the lower
  // raises std::out_of_range), empty_clusters_at_boundary, and makes the
  // distance function named by distance_function (an unset or unknown name
  // raises). Resets use_extremes. The boundary flag without both bounds is
  // reported on standard error; the repair then refills without the test.
  virtual void init(configuration& cfg);

  // Cluster `samples` around k centres. On entry `centres` may hold k starting
  // centres; on return it holds the result.
  virtual void cluster(const sample_list& samples, sample_list& centres, int k, int dims) = 0;
  virtual void cluster(const sample_list& samples, sample_list& centres, int k, int dims) const = 0;

  // Start from the three "extremes" seen from camera 0 instead of at random.
  virtual void init_extremes(bool on);

  // Index of the nearest centre under the distance function's two-vector
  // distance: strictly nearer wins, so ties keep the earlier centre and a
  // distance of 1e7 or more (or NaN) never wins. -1 when none wins. Raises
  // without a distance function.
  int cluster_sample(const std::vector<double>& sample, const sample_list& centres) const;
  // The same for every sample, by `label_workers` threads.
  std::vector<int> cluster_sample(const sample_list& samples, const sample_list& centres) const;

  // Fills the slots `centres` already holds: by initialise_clusters_extremes
  // when use_extremes is set, else initialise_clusters_randomly.
  void initialise_clusters(const sample_list& samples, sample_list& centres) const;
  // Each slot a copy of a random sample; a sample equal to an earlier slot is
  // drawn again, at most ten draws a slot (the tenth kept). Raises when there are
  // no samples to draw from.
  void initialise_clusters_randomly(const sample_list& samples, sample_list& centres) const;
  // Slots 0, 1 and 2 (as many as there are) take the samples projecting highest,
  // lowest-leftmost and lowest-rightmost in camera 0's image; further slots are
  // filled by the random rule. Raises without a camera, without samples, or for a
  // sample of fewer than three coordinates.
  void initialise_clusters_extremes(const sample_list& samples, sample_list& centres) const;

  // members[c] lists the samples of cluster c. Each empty cluster, in order,
  // takes the member nearest its centre (plain Euclidean over `dims`) from the
  // clusters that have members, unless the boundary test keeps it empty. Only
  // `members` changes. Raises when there are fewer samples than clusters.
  void correct_empty_clusters(const sample_list& samples, const sample_list& centres,
                              std::vector<std::vector<int>>& members, int dims) const;

  bool empty_clusters_at_boundary;
  bool use_extremes;
  // Per coordinate: factors handed to the distance function (k-means) or
  // divisors (mean shift).
  std::vector<double> normalisers;
  std::vector<Camera> cameras;  // only camera 0 is used
  std::vector<double>* lower_bounds;  // the configuration's; null when not given
  std::vector<double>* upper_bounds;  // the configuration's; null when not given
  Distance_function<double>* distance_function;  // owned; null before init
  // Threads of the many-sample cluster_sample (the system runs 8).
  int label_workers;

  // True when the boundary test of the repairs runs: the flag set and both
  // bounds given.
  bool boundary_test_on() const;
  // The boundary test: |2 (centre[c] - lower[c]) / (upper[c] - lower[c]) - 1| >
  // 0.7 for any c < 3. Short bounds or centre raise std::out_of_range.
  bool at_boundary(const std::vector<double>& centre) const;

 protected:
  // The random rule for slots from `first` on, comparing with every earlier slot.
  void fill_randomly(const sample_list& samples, sample_list& centres, std::size_t first) const;

  // Refusals shared by the clusterers, named after `caller`: samples of another
  // length than the first or with a coordinate that is not finite (either would
  // be read past its end or spread NaN into the centres), starting centres not D
  // long or not finite, and `dims` outside 0..D. check_dims returns `dims` with 0
  // read as D.
  void check_samples(const sample_list& samples, const char* caller) const;
  void check_centres(const sample_list& centres, std::size_t D, const char* caller) const;
  int check_dims(int dims, std::size_t D, const char* caller) const;
};

}  // namespace zv

#endif
