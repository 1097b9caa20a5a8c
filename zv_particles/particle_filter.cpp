/*
 * Tracks a state vector with a set of weighted particles. init reads the settings, spreads a first
 * set and builds the scorer; each update then moves the particles, weights them, resamples them
 * and adds noise, and get_current_prediction condenses the best tenth into one vector. There are
 * two buffer pairs: new sets are written into the next pair and switch_particles makes them
 * current by swapping pointers. A display thread may read the current pair at the same time, so
 * changes to it go through lock_particles and unlock_particles.
 */
#include "zv_particles/particle_filter.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/framework_utils.h"
#include "zv_glview/visualise.h"
#include "zv_particles/fitness_factory.h"
#include "zv_particles/progress_lines.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zv {

namespace {

using progress::say;
using progress::say_line;

// A particle is inside when every entry lies in [lower, upper] (a bound itself is
// inside). Written as a negated test so that a NaN entry is outside.
inline bool inside_bounds(const std::vector<float>& p, const double* lower, const double* upper, int dims) {
  for (int k = 0; k < dims; ++k) {
    const double v = p[static_cast<size_t>(k)];
    if (!(lower[k] <= v && v <= upper[k])) return false;
  }
  return true;
}

// Highest weight first; NaN weights rank last (a plain > would not order them).
inline double rank(double w) { return std::isnan(w) ? -std::numeric_limits<double>::infinity() : w; }

}  // namespace

// The four buffers exist from here on, though empty, so the pointer swaps and the destructor need
// no null tests. The bound and noise lists stay null until init borrows them from the
// configuration.
particle_filter::particle_filter()
    : fitness(nullptr),
      current_frame(0),
      num_particles(0),
      dimensions(0),
      last_tick(0),
      measured_dt(0.0),
      upper_bounds(nullptr),
      lower_bounds(nullptr),
      noise_level(nullptr),
      frame_interval(0.0),
      locked(false),
      frame_ready(false),
      display_thread(nullptr),
      particles(new std::vector<std::vector<float>>()),
      weights(new std::vector<double>()),
      next_particles(new std::vector<std::vector<float>>()),
      next_weights(new std::vector<double>()),
      active_particles(0) {
  // This seeds the C library generator for the whole process, in whole seconds: constructing
  // another filter restarts the sequence for everyone who uses it.
  std::srand(static_cast<unsigned int>(std::time(nullptr)));
}

particle_filter::particle_filter(configuration& cfg, int track_type) : particle_filter() { init(cfg, track_type); }

particle_filter::~particle_filter() {
  say_line("particle_filter destructor called");
  if (display_thread != nullptr) {
    // The display reads the buffers freed below: it must have ended first.
    frame_ready = true;
    locked = true;
    end_visualise();
    // Joins in steps of one second and repeats the request to end before each further wait. The
    // loop has no limit, so destruction takes as long as the display needs to finish.
    while (display_thread->joinable() && !display_thread->timed_join(boost::posix_time::seconds(1))) {
      end_visualise();
      say_line("Waiting for display thread to join");
    }
    display_thread->detach();
    delete display_thread;
    display_thread = nullptr;
  }
  // With display_thread null by now, the lock that clear() takes for the current pair has no drawn
  // frame to wait for.
  clear(particles, weights);
  clear(next_particles, next_weights);
  delete particles;
  delete weights;
  delete next_particles;
  delete next_weights;
  delete fitness;
  say_line("particle_filter destructor complete");
}

// The order matters: the bounds are validated and narrowed before the first spread draws from
// them, and the buffers are sized before the spread writes into them. The bound and noise lists
// are borrowed, so the configuration has to outlive the filter.
void particle_filter::init(configuration& cfg, int track_type) {
  say_line("Requesting parameters");
  std::vector<double>* dynamics_list = nullptr;
  if (track_type == 0 || track_type == 1) {
    const std::string p = track_type == 0 ? "value_" : "object_";
    cfg.get_copy(p + "num_particles", num_particles);
    cfg.get_copy(p + "hypothesis_dimensions", dimensions);
    cfg.get_copy(p + "peak_extractor", peak_extractor);
    cfg.get_copy(p + "noise_level", noise_level);
    cfg.get_copy(p + "particle_upper_bounds", upper_bounds);
    cfg.get_copy(p + "particle_lower_bounds", lower_bounds);
    cfg.get_copy(p + "fitness_type", fitness_type);
    cfg.get_copy(p + "dynamics_matrix", dynamics_list);
  } else {
    // An unknown type reads nothing. On a fresh filter the bounds are then still null and the test
    // below ends init.
    std::cerr << "Unknown track_type during particle filter initialisation: " << track_type << std::endl;
  }
  if (lower_bounds == nullptr || upper_bounds == nullptr) ZV_RAISE("particle bounds not set in config file");
  say("Particle lower bounds vector size=%lu\n", static_cast<unsigned long>(lower_bounds->size()));
  say("Particle upper bounds vector size=%lu\n", static_cast<unsigned long>(upper_bounds->size()));
  if (num_particles < 0 || dimensions < 0)
    ZV_RAISE("particle_filter::init() : number of particles=" << num_particles << " and hypothesis dimensions="
                                                              << dimensions << " must not be negative");
  const size_t D = static_cast<size_t>(dimensions);
  const size_t N = static_cast<size_t>(num_particles);
  // Every later step indexes D bound entries: refuse short lists before anything
  // is changed.
  if (lower_bounds->size() < D || upper_bounds->size() < D) {
    std::ostringstream text;
    text << "particle_filter::init() : hypothesis dimensions=" << dimensions << " but the particle lower bounds hold "
         << lower_bounds->size() << " entries and the upper bounds " << upper_bounds->size();
    throw std::out_of_range(text.str());
  }

  // The motion components (3-5) start in the middle 30 % of their range. The
  // lists are the configuration's, so every init from it narrows them again.
  const size_t listed = std::min(lower_bounds->size(), upper_bounds->size());
  for (size_t k = 3; k <= 5 && k < listed; ++k) {
    // The range is taken before either bound moves, and the upper bound is set first because it is
    // computed from the old lower one. Bounds of -10 and 10 give r = 20 and become -3 and 3; a
    // second init from the same configuration narrows those to -0.9 and 0.9.
    const double r = (*upper_bounds)[k] - (*lower_bounds)[k];
    (*upper_bounds)[k] = (*lower_bounds)[k] + 0.65 * r;
    (*lower_bounds)[k] = (*lower_bounds)[k] + 0.35 * r;
  }

  if (noise_level == nullptr) ZV_RAISE("noise level not set in config file");
  if (noise_level->size() != D)
    ZV_RAISE("particle_filter::init() : number of hypothesis dimensions="
             << dimensions << " but size of noise_level vector=" << noise_level->size()
             << " If this is an old config file, it needs to be updated with a noise level per dimension.");

  // Both pairs get the full size because they change roles at every switch.
  for (auto* set : {particles, next_particles}) set->resize(N);
  for (auto* w : {weights, next_weights}) w->resize(N, 0.0);
  say("particle_filter::init() : outer vectors allocated size of %i\n", num_particles);
  for (auto* set : {particles, next_particles})
    for (auto& p : *set) p.resize(D, 0.0f);
  say("particle_filter::init() : inner vectors allocated size of %i\n", dimensions);

  // The spread fills the next pair only; the switch makes it the current one and sets the number
  // of active particles.
  randomly_spread_particles(0, num_particles);
  switch_particles(num_particles);

  // The list is flat and carries no shape, so the square size is fixed before the values are
  // assigned.
  dynamics.set_size(dimensions, dimensions);
  if (dynamics_list == nullptr) ZV_RAISE("config file didn't contain a dynamics matrix for system");
  say("Flat dynamics matrix size=%lu\n", static_cast<unsigned long>(dynamics_list->size()));
  dynamics = *dynamics_list;

  for (size_t j = 0; j < D; ++j) {
    const double hi = upper_bounds->at(j), lo = lower_bounds->at(j);
    if (!(hi > lo)) {  // also refuses NaN bounds
      std::ostringstream text;
      text << "particle_filter::init() : particle upper bound[" << j << "]=" << hi << " is <= particle_lower_bound["
           << j << "]=" << lo << "\n";
      throw std::logic_error(text.str());
    }
  }

  // For a learned type the scorer stays as it was, which is null on a fresh filter, and
  // weight_particles raises on a null scorer.
  if (is_learned_fitness(fitness_type)) {
    std::cerr << "Warning: learned bc fitness function will only work in a scene flow system. For standard particle "
                 "filtering, fitness function will not be set"
              << std::endl;
  } else {
    // The new scorer is created before the former one is deleted, so an unknown type raises with
    // the former scorer still in place. The filter owns the scorer and frees it in the destructor.
    fitness_function* created = create_fitness_function(fitness_type);
    if (created == nullptr) ZV_RAISE("particle_filter::init() : Unrecognised fitness_function type: " << fitness_type);
    delete fitness;  // a scorer of an earlier init
    fitness = created;
    fitness->init(cfg, track_type);
  }

  // An interval of 0 selects measured time: run_dynamics then takes the time step from the tick
  // counter.
  cfg.get_copy("frame_interval", frame_interval);
  // The first measured time step counts from here.
  last_tick = cv::getTickCount();
  say_line("particle_filter::init() complete");
}

// Hands out the address of a member, not a copy: the filter keeps ownership and the next call
// rewrites the contents. The particles are ranked anew at each call, so the result reflects the
// latest update.
void* particle_filter::get_current_prediction() {
  say_line("Updating best prediction.");
  update_best_prediction();
  return &prediction;
}

// One filter step. A refine passes the current frame number, for which run_dynamics returns at
// once, so the same particles are weighted again without moving in time. Weighting has to follow
// the motion, since it scores the moved positions, and noise comes after resampling because it is
// what separates the identical copies made there.
void particle_filter::update(void* inputs, bool refine) {
  say_line("Updating tracker.");
  run_dynamics(refine ? current_frame : current_frame + 1);
  weight_particles(inputs);
  resample();
  say_line("Adding noise.");
  add_noise();
  // Restarts the clock, so a measured time step runs from the end of one update to the motion step
  // of the next.
  last_tick = cv::getTickCount();
}

void particle_filter::refine(void* inputs) { update(inputs, true); }

namespace {

// Whether the display thread has ended; a thread already joined has.
bool display_ended(boost::thread* t, const boost::posix_time::time_duration& wait) {
  return !t->joinable() || t->timed_join(wait);
}

void sleep_ms(int ms) {
  if (ms > 0) boost::this_thread::sleep(boost::posix_time::microseconds(static_cast<int64_t>(ms) * 1000));
}

// Holds the particle lock for a scope, released on every way out.
class particle_lock {
 public:
  explicit particle_lock(particle_filter& pf) : pf_(pf) { pf_.lock_particles(); }
  ~particle_lock() { pf_.unlock_particles(); }
  particle_lock(const particle_lock&) = delete;
  particle_lock& operator=(const particle_lock&) = delete;

 private:
  particle_filter& pf_;
};

}  // namespace

// The window lives on its own thread, so this call only makes sure that one is running and then
// sleeps for ms. It returns -1 in both cases, so the result carries no key press.
int particle_filter::draw(int ms) {
  if (display_thread != nullptr) {
    if (!display_ended(display_thread, boost::posix_time::microseconds(5))) {
      sleep_ms(ms);
      return -1;
    }
    // The window was closed: the next one opens on a fresh thread.
    say_line("deleting display_thread");
    display_thread->detach();
    delete display_thread;
    display_thread = nullptr;
  }
  say_line("Creating thread");
  // The thread gets the addresses of the pointer members, not the buffers they hold now. That way
  // it finds the new current set after each switch, which a copied pointer would miss.
  display_thread = new boost::thread(visualise_thread, &particles, &weights, lower_bounds, upper_bounds, &locked,
                                     &particle_mutex, &frame_ready, static_cast<unsigned int>(dimensions),
                                     &active_particles);
  sleep_ms(ms);
  return -1;
}

// Moves the particles forward by exactly one frame. The current frame and -1 are accepted and do
// nothing; any other jump raises, because the motion matrix covers a single time step. The frame
// counter rises only after the move has succeeded.
void particle_filter::run_dynamics(const int& frame) {
  say("particle_filter::run_dynamics() : Called for frame %i.\n", frame);
  if (frame == current_frame || frame == -1) return;
  if (frame != current_frame + 1)
    ZV_RAISE("Particle_filter::run_dynamics() : attempting to go from frame " << current_frame << " to frame "
                                                                              << frame);
  if (active_particles > static_cast<int>(particles->size()))
    ZV_RAISE("particle_filter::run_dynamics() : " << active_particles
                                                  << " active particles but the particle buffer holds "
                                                  << particles->size());
  // The particles are rewritten in place, so the display has to be kept out. The handler below
  // releases the lock before passing an error on; otherwise the next lock would wait for ever.
  lock_particles();
  try {
    say_line("particle_filter::run_dynamics() : Creating next dynamics matrix.");
    const int64_t now = cv::getTickCount();
    double dt = frame_interval;
    if (dt == 0.0) {
      dt = static_cast<double>(now - last_tick) / cv::getTickFrequency();
      // Kept so that weight_particles hands the scorer the same time step that moved the
      // particles.
      measured_dt = dt;
    }
    // Works on a copy, so the stored matrix stays unscaled for the next frame. Particles are row
    // vectors, so entry [r][c] says how strongly component r drives component c. With A[3][0] = 1,
    // dt = 0.04, p[0] = 10 and p[3] = 5, the new p[0] is 10 + 5 * 0.04 = 10.2.
    matrix<double> step(dynamics);
    step *= dt;
    step.increment_diagonals();  // I + dt A

    const unsigned int n = step.rows();
    // The matrix flattened once and one row vector reused: nothing is allocated
    // or range-tested per particle.
    std::vector<double> m(static_cast<size_t>(n) * n), moved(n);
    for (unsigned int r = 0; r < n; ++r) std::copy(step[r], step[r] + n, m.begin() + static_cast<ptrdiff_t>(r) * n);
    for (int i = 0; i < active_particles; ++i) {
      std::vector<float>& p = (*particles)[static_cast<size_t>(i)];
      if (p.size() != n)
        ZV_RAISE("Error, cannot multiply a " << p.size() << " dimension vector with a " << n << " by "
                                             << step.cols() << " matrix.");
      // The whole product is collected in `moved` before p is overwritten, because each column
      // sums over the old entries.
      for (unsigned int c = 0; c < n; ++c) {
        double sum = 0.0;
        for (unsigned int r = 0; r < n; ++r) sum += p[r] * m[static_cast<size_t>(r) * n + c];
        moved[c] = sum;
      }
      for (unsigned int c = 0; c < n; ++c) p[c] = static_cast<float>(moved[c]);
    }
    last_tick = now;
  } catch (...) {
    unlock_particles();
    throw;
  }
  unlock_particles();
  current_frame += 1;
}

// Turns scores into weights that sum to 1. Each score is multiplied by the particle's previous
// weight, so support builds up over repeated calls until the set is replaced. If no particle lies
// inside the bounds, the whole set is thrown away, spread afresh and weighted once more.
void particle_filter::weight_particles(void* inputs) {
  if (fitness == nullptr)
    ZV_RAISE("particle_filter::weight_particles() : no fitness function is set (fitness_type \""
             << fitness_type << "\" builds none here)");
  if (lower_bounds == nullptr || upper_bounds == nullptr ||
      std::min(lower_bounds->size(), upper_bounds->size()) < static_cast<size_t>(std::max(dimensions, 0)))
    ZV_RAISE("particle_filter::weight_particles() : the particle bounds do not hold " << dimensions << " entries");
  if (active_particles > static_cast<int>(std::min(particles->size(), weights->size())))
    ZV_RAISE("particle_filter::weight_particles() : " << active_particles << " active particles but buffer sizes are "
                                                      << particles->size() << " and " << weights->size());

  // Tested up front because inside_bounds indexes the entries without checking their number.
  for (int i = 0; i < active_particles; ++i)
    if ((*particles)[static_cast<size_t>(i)].size() < static_cast<size_t>(std::max(dimensions, 0)))
      ZV_RAISE("particle_filter::weight_particles() : particle " << i << " has "
                                                                 << (*particles)[static_cast<size_t>(i)].size()
                                                                 << " entries but " << dimensions
                                                                 << " dimensions are bounded");

  // One weighting pass; false when no particle was inside the bounds (the
  // re-spread particles of a second pass have D entries each).
  auto weigh = [&]() {
    say("particle_filter::weight_particles() : Weighting %lu particles\n",
        static_cast<unsigned long>(active_particles));
    // Follows the same choice as run_dynamics: the configured interval if there is one, otherwise
    // the measured step.
    const double dt = frame_interval != 0.0 ? frame_interval : measured_dt;
    const double* lo = lower_bounds->data();
    const double* hi = upper_bounds->data();
    const int D = dimensions;
    // The current set is shared with the display.
    particle_lock lock(*this);
    std::vector<double>& w = *weights;
    double sum = 0.0;
    int in_bounds = 0;
    for (int i = 0; i < active_particles; ++i) {
      std::vector<float>& p = (*particles)[static_cast<size_t>(i)];
      // Particles outside get weight 0 without a call to the scorer. With no dimensions there is
      // nothing to test and each particle counts as inside.
      if (D > 0 && !inside_bounds(p, lo, hi, D)) {
        w[i] = 0.0;
        continue;
      }
      double f = fitness->estimate_fitness(inputs, &p, dt);
      if (!std::isfinite(f)) f = 0.0;  // a failed score gives no support
      // A previous weight of 0 is treated as no history, not as a factor: the score then stands
      // alone and the particle can regain support. A previous 0.2 with a score of 3 gives 0.6,
      // while a previous 0 gives 3.
      if (w[i] != 0.0) f *= w[i];
      w[i] = f;
      sum += f;
      ++in_bounds;
    }
    if (in_bounds == 0) return false;
    if (sum == 0.0) {
      // No support anywhere: the in-bounds particles share the weight evenly and
      // the ones outside stay at 0.
      const double even = 1.0 / in_bounds;
      // The bounds are tested again because a weight of 0 no longer tells an outside particle from
      // an inside one that scored 0. With three of four particles inside, those three get 1/3
      // each.
      for (int i = 0; i < active_particles; ++i)
        if (D == 0 || inside_bounds((*particles)[static_cast<size_t>(i)], lo, hi, D)) w[i] = even;
      std::cerr << "particle_filter::weight_particles() : Every particle has 0 weight" << std::endl;
      return true;
    }
    if (!std::isfinite(sum)) {
      // Finite scores whose sum overflowed: scale by the largest first.
      double top = 0.0;
      for (int i = 0; i < active_particles; ++i) top = std::max(top, w[i]);
      // Two weights of 1e308 add up to infinity, and dividing by that would leave only zeros.
      // Divided by the largest they become 1 and 1, the sum is 2 and each ends at 0.5.
      if (top > 0.0) {
        sum = 0.0;
        for (int i = 0; i < active_particles; ++i) sum += (w[i] /= top);
      }
    }
    for (int i = 0; i < active_particles; ++i) w[i] /= sum;
    return true;
  };

  if (weigh()) return;
  say_line("No particles were inside bounds. Re-initalising with random spread.");
  // The first pass released its lock when it returned, so switch_particles can take it here. With
  // num_particles at 0 the second pass finds nobody inside either, and the call raises.
  randomly_spread_particles(0, num_particles);
  switch_particles(num_particles);
  say_line("Recursively calling weight.");
  if (!weigh())
    ZV_RAISE("particle_filter::weight_particles() : no particle was inside the bounds after re-spreading "
             << num_particles << " particles");
  say_line("Recursion done.");
}

// Copies each particle in proportion to its weight, without random draws: the number of copies is
// w * N rounded to the nearest integer. With N = 100, a weight of 0.034 gives 3.9 and so 3 copies,
// while 0.004 gives 0.9 and so none. Slots are filled in index order until N is reached, and those
// left over are spread at random.
void particle_filter::resample() {
  say("particle_filter::resample() : %lu particles before resample\n", static_cast<unsigned long>(active_particles));
  const int N = num_particles;
  if (static_cast<int>(std::min(next_particles->size(), next_weights->size())) < N)
    ZV_RAISE("particle_filter::resample() : " << N << " particles requested but the next buffer sizes are "
                                              << next_particles->size() << " and " << next_weights->size());
  if (active_particles > static_cast<int>(std::min(particles->size(), weights->size())))
    ZV_RAISE("particle_filter::resample() : " << active_particles << " active particles but buffer sizes are "
                                              << particles->size() << " and " << weights->size());
  int c = 0;
  double s = 0.0;
  for (int i = 0; i < active_particles && c < N; ++i) {
    const double w = (*weights)[static_cast<size_t>(i)];
    const double share = w * N + 0.5;
    if (!(share >= 1.0)) continue;  // no copy (also for a NaN weight)
    // Clamped to the slots left, so a particle holding (nearly) all the weight
    // fills the buffer instead of being dropped.
    const int k = share >= static_cast<double>(N - c) ? N - c : static_cast<int>(share);
    const std::vector<float>& source = (*particles)[static_cast<size_t>(i)];
    for (int j = 0; j < k; ++j, ++c) {
      std::vector<float>& copy = (*next_particles)[static_cast<size_t>(c)];
      if (copy.size() != source.size()) copy.resize(source.size());  // only when a caller reshaped a buffer
      std::copy(source.begin(), source.end(), copy.begin());
      (*next_weights)[static_cast<size_t>(c)] = w;
      s += w;
    }
  }
  if (c > 0) {
    // Each copy carries its source's full weight, so the sum has to be brought back to 1. With N =
    // 3, weights 0.6 and 0.4 give two copies and one; the sum is 1.6 and the copies end at 0.375,
    // 0.375 and 0.25.
    for (int j = 0; j < c; ++j) {
      double& w = (*next_weights)[static_cast<size_t>(j)];
      w = s != 0.0 ? w / s : 1.0 / c;
    }
  }
  say("%lu particles after resample\n", static_cast<unsigned long>(c));
  // Has to come before the switch, because the spread writes into the next pair. If no particle
  // earned a copy, c is 0 and the whole set is fresh.
  if (c < N) randomly_spread_particles(c, N);
  // Brings the active count back to num_particles, even if assign_particles had installed a set of
  // another size.
  switch_particles(N);
}

// Shifts each entry by a random offset scaled with the noise level of its dimension; the weights
// stay as they are. Nothing is clamped, so an entry may leave its bounds, and the next weighting
// then gives that particle weight 0.
void particle_filter::add_noise() {
  say_line("particle_filter::add_noise() : called");
  if (active_particles > static_cast<int>(weights->size()))
    ZV_RAISE("particle_filter::add_noise() : size of particles vector=" << active_particles
                                                                        << " but size of weights vector="
                                                                        << weights->size());
  if (active_particles > static_cast<int>(particles->size()))
    ZV_RAISE("particle_filter::add_noise() : " << active_particles << " active particles but the particle buffer holds "
                                               << particles->size());
  const size_t D = static_cast<size_t>(std::max(dimensions, 0));
  if (active_particles > 0 && (noise_level == nullptr || lower_bounds == nullptr || upper_bounds == nullptr ||
                               noise_level->size() < D || lower_bounds->size() < D || upper_bounds->size() < D))
    ZV_RAISE("particle_filter::add_noise() : the noise levels and particle bounds do not hold " << dimensions
                                                                                              << " entries");
  // The current set is the one the display draws.
  particle_lock lock(*this);
  for (int i = 0; i < active_particles; ++i) {
    std::vector<float>& p = (*particles)[static_cast<size_t>(i)];
    // Only entries that have a bound and a noise level are moved. With bounds -2 and 6 the centre
    // is 2, so a draw of 3 is an offset of 1, and a noise level of 0.1 shifts the entry by 0.1.
    const size_t n = std::min(p.size(), D);
    for (size_t j = 0; j < n; ++j) {
      const double lo = (*lower_bounds)[j], hi = (*upper_bounds)[j];
      // Centred on zero, so noise does not drift the particles towards the
      // middle of asymmetric bounds; with symmetric bounds the centre is 0.
      const double offset = rand_val_gauss(lo, hi) - (lo + hi) / 2.0;
      p[j] += static_cast<float>((*noise_level)[j]) * static_cast<float>(offset);
    }
  }
  say_line("particle_filter::add_noise() : returning");
}

// Fills slots from (included) to `to` (excluded) of the next pair with uniform draws between the
// bounds. Nothing becomes current until the caller switches, so resample can use it to top up a
// partly filled set. An empty range is accepted even when the bounds are not set.
void particle_filter::randomly_spread_particles(const int& from, const int& to) {
  say("particle_filter::randomly_spread_particles() : spreading from %i to %i\n", from, to);
  if (from < 0 || static_cast<long long>(next_particles->size()) < to ||
      static_cast<long long>(next_weights->size()) < to)
    ZV_RAISE("particle_filter::randomly_spread_particles() : spreading particles from "
             << from << " to " << to << " but buffer sizes are only " << next_particles->size() << " and "
             << next_weights->size());
  const size_t D = static_cast<size_t>(std::max(dimensions, 0));
  if (from < to && (lower_bounds == nullptr || upper_bounds == nullptr || lower_bounds->size() < D ||
                    upper_bounds->size() < D))
    ZV_RAISE("particle_filter::randomly_spread_particles() : the particle bounds do not hold " << dimensions
                                                                                              << " entries");
  say("About to randomly spread %i particles in range\n", to - from);
  // The starting weight is tiny but not 0, so the next weighting multiplies it in instead of
  // ignoring it. Beside resampled copies, whose weights sum to 1, a fresh particle therefore
  // hardly counts; in a wholly fresh set the weights are equal and favour nobody.
  for (int i = from; i < to; ++i) {
    (*next_weights)[static_cast<size_t>(i)] = DBL_MIN;
    std::vector<float>& p = (*next_particles)[static_cast<size_t>(i)];
    if (p.size() != D) p.resize(D);  // only when a caller reshaped a buffer
    // With bounds -3 and 3, a random fraction of 0.25 gives -3 + 0.25 * 6 = -1.5.
    for (size_t k = 0; k < D; ++k) {
      const double lo = (*lower_bounds)[k];
      p[k] = static_cast<float>(lo + rand_frac() * ((*upper_bounds)[k] - lo));
    }
  }
  say_line("particle_filter::randomly_spread_particles() : returning");
}

// Condenses the best tenth of the current set into `prediction`, one entry per dimension. The
// weights only decide who belongs to that tenth; inside it each particle counts the same.
void particle_filter::update_best_prediction() {
  if (active_particles <= 0)
    ZV_RAISE("particle_filter::update_best_prediction() : Can't calculate prediction from top 10% when there are 0 "
             "particles");
  const int n = active_particles;
  // Truncated but at least 1: 57 particles give 5, and 4 particles still give 1.
  const int T = std::max(1, static_cast<int>(0.1 * n));
  say("Top 10 percent of %lu particles = %i particles->\n", static_cast<unsigned long>(n), T);
  std::vector<std::pair<int, double>> ranked(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ranked[static_cast<size_t>(i)] = {i, weights->at(static_cast<size_t>(i))};
  say_line("Sorting particles->");
  // Only the first T places are needed in order, so the rest stays unsorted. Indices are ranked
  // instead of particles, which leaves the shared buffers untouched.
  std::partial_sort(ranked.begin(), ranked.begin() + T, ranked.end(),
                    [](const std::pair<int, double>& a, const std::pair<int, double>& b) {
                      return rank(a.second) > rank(b.second);
                    });
  const size_t D = static_cast<size_t>(std::max(dimensions, 0));
  // Takes a place in the ranking, not a particle index, and looks up the particle behind it.
  auto entry = [&](int top, size_t d) {
    return static_cast<double>(particles->at(static_cast<size_t>(ranked[static_cast<size_t>(top)].first)).at(d));
  };
  if (peak_extractor == "mean") {
    say_line("Calculating mean in each dimension.");
    prediction.clear();
    for (size_t d = 0; d < D; ++d) {
      double sum = 0.0;
      for (int t = 0; t < T; ++t) sum += entry(t, d);
      const double mean = sum / T;
      say("Dimension %i mean = %f.\n", static_cast<int>(d), mean);
      prediction.push_back(mean);
    }
  } else if (peak_extractor == "median") {
    say_line("Calculating median in each dimension.");
    prediction.clear();
    std::vector<double> column(static_cast<size_t>(T));
    for (size_t d = 0; d < D; ++d) {
      for (int t = 0; t < T; ++t) column[static_cast<size_t>(t)] = entry(t, d);
      std::sort(column.begin(), column.end());
      // For an even T this is the upper of the two middle values: with T = 4 it is index 2, the
      // third smallest.
      const double median = column[static_cast<size_t>(T / 2)];
      say("Dimension %i median = %f.\n", static_cast<int>(d), median);
      prediction.push_back(median);
    }
  } else if (peak_extractor == "meanshift") {
    // Here and in the branch below `prediction` keeps what an earlier call left in it, or stays
    // empty if there was none.
    std::cerr << "Mean shift not implemented in particle filter yet" << std::endl;
  } else {
    std::cerr << "Unrecognised peak_extractor type: " << peak_extractor << std::endl;
  }
}

// The pointer leads into the current buffers, so use it before the next call that moves, switches
// or clears the particles. A count of 0 or less is tested first, because a negative one would turn
// into a huge unsigned limit.
const std::vector<float>* particle_filter::particle(unsigned int i) {
  if (active_particles <= 0 || i >= static_cast<unsigned int>(active_particles))
    ZV_RAISE("particle_filter::particle() : index " << i << " greater than number of particles " << active_particles);
  return &particles->at(i);
}

unsigned int particle_filter::size() const { return static_cast<unsigned int>(std::max(active_particles, 0)); }

// Null arguments stand for the current buffers. If either argument is a current buffer, the lock
// is taken and the active count drops to 0, so later loops over the active particles do not index
// the emptied vectors.
void particle_filter::clear(std::vector<std::vector<float>>* particle_set, std::vector<double>* weight_set) {
  say_line("Clearing particles");
  if (particle_set == nullptr) particle_set = particles;
  if (weight_set == nullptr) weight_set = weights;
  const bool current = particle_set == particles || weight_set == weights;
  // Emptying the current set must wait for the display to let go of it.
  if (current) lock_particles();
  // Swapping with an empty temporary gives the memory back, whereas vector::clear() would keep the
  // capacity.
  std::vector<std::vector<float>>().swap(*particle_set);
  std::vector<double>().swap(*weight_set);
  // An emptied current set has no particle left to use.
  if (current) {
    active_particles = 0;
    unlock_particles();
  }
}

// Replaces the current set with particles supplied from outside. The cloud may be smaller than
// num_particles but not larger than the buffers, which init has to have sized. The weights are
// taken over as given, without being normalised.
void particle_filter::assign_particles(const Point_cloud<double>& cloud, const std::vector<double>& w) {
  const size_t n = cloud.points.size();
  if (w.size() != n)
    ZV_RAISE("particle_filter::assign_particles() : point cloud had " << n << " points, but weights size was "
                                                                      << w.size());
  if (cloud.spatial_dims != dimensions)
    ZV_RAISE("particle_filter::assign_particles() : point cloud had "
             << cloud.spatial_dims << " spatial dimensions, but pf hypothesis dimensions=" << dimensions);
  if (next_particles->size() < n || next_weights->size() < n)
    ZV_RAISE("particle_filter::assign_particles() : point cloud had "
             << n << " points, but buffer size was " << std::min(next_particles->size(), next_weights->size()));
  for (size_t i = 0; i < n; ++i) {
    const NPoint<double>& point = cloud.points[i];
    std::vector<float>& p = (*next_particles)[i];
    p.resize(static_cast<size_t>(dimensions));
    for (int k = 0; k < dimensions; ++k) p[static_cast<size_t>(k)] = static_cast<float>(point.pos(k));
    (*next_weights)[i] = w[i];
  }
  switch_particles(static_cast<int>(n));
}

void particle_filter::lock_particles() {
  // Raised before waiting for the mutex, because this flag is what tells the display to let go of
  // it.
  locked = true;
  // Only a running display clears frame_ready: an ended one would make every
  // lock wait the full ten seconds.
  for (int waits = 0; waits < 10 && frame_ready && display_thread != nullptr &&
                      !display_ended(display_thread, boost::posix_time::microseconds(0));
       ++waits) {
    say_line("Checking a frame has been written before updating");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  say_line("particle_filter::switch_particles() : Trying to get a lock on particles.");
  // Blocking: the display holds the mutex at most for the particle it is
  // drawing once it sees `locked`.
  particle_mutex.lock();
}

void particle_filter::unlock_particles() {
  particle_mutex.unlock();
  locked = false;
}

// Makes the first n entries of the next pair current by exchanging pointers, so the cost does not
// grow with the number of particles. The former current pair becomes the next one, and its old
// contents are there to be overwritten.
void particle_filter::switch_particles(const int& n) {
  if (n < 0 || static_cast<size_t>(n) > next_particles->size() || static_cast<size_t>(n) > next_weights->size())
    ZV_RAISE("particle_filter::switch_particles() : " << n << " active particles requested but the next buffer sizes are "
                                                      << next_particles->size() << " and " << next_weights->size());
  lock_particles();
  say_line("particle_filter::switch_particles() : Particles locked.");
  say_line("particle_filter::switch_particles() : Swapping particles.");
  std::vector<std::vector<float>>* former_particles = particles;
  std::vector<double>* former_weights = weights;
  particles = next_particles;
  weights = next_weights;
  // Changed under the same lock as the pointers, so that the display cannot combine the new count
  // with the old, possibly shorter buffers.
  active_particles = n;
  say_line("particle_filter::switch_particles() : Particles swapped.");
  // Announces an undrawn set: with a display running, the next lock_particles gives it up to ten
  // seconds to draw this one before the set may change again.
  frame_ready = true;
  unlock_particles();
  // The display never reads the next buffers, so these need no lock.
  next_particles = former_particles;
  next_weights = former_weights;
  say_line("particle_filter::switch_particles() : Function returning.");
}

}  // namespace zv
