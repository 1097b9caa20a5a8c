// The filter cycle of the scene-flow particle filter: passes over stages, noise
// loops and pyramid levels; resampling per ray or over the whole set; refilling
// rays that lost every particle from their neighbours; noise.

#include "zv_sceneflow/Particle_filter_hacked_detail.h"

#include "zv_core/framework_utils.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_particles/fitness_factory.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_particles/fitness_function_patch_ssd.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"

#include <opencv2/core/utility.hpp>

#include <cmath>
#include <iostream>
#include <algorithm>
#include <iterator>
#include <random>

namespace zv {

using pf_detail::say;
using pf_detail::say_line;

namespace {

// Particles per noise block: the unit that draws from one generator stream.
const int kNoiseBlock = 4096;

// Standard normal values of one noise block by the polar method, both values
// of a round used. std::normal_distribution draws the same way but takes its
// uniforms through generate_canonical, which costs twice the time here.
class block_normals {
 public:
  explicit block_normals(std::uint32_t seed) : generator_(seed) {}
  double operator()() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u, v, s;
    do {
      u = 2.0 * uniform() - 1.0;
      v = 2.0 * uniform() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double m = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * m;
    has_spare_ = true;
    return u * m;
  }

 private:
  double uniform() { return static_cast<double>(generator_() >> 11) * 0x1.0p-53; }  // [0, 1), 53 bits
  std::mt19937_64 generator_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

// Rays per block of the ray resampling, parents per block of the spawning.
const int kRayBlock = 512;
const int kParentBlock = 4096;

}  // namespace

void Particle_filter_hacked::cycle_deleter::operator()(cycle_state* c) const { delete c; }

Particle_filter_hacked::cycle_state& Particle_filter_hacked::cycle_buffers() {
  if (!cycle) cycle.reset(new cycle_state());
  return *cycle;
}

void Particle_filter_hacked::set_workers(configuration& cfg, int track_type, int workers) {
  cycle_state& cs = cycle_buffers();
  cs.pool.reset();
  cs.worker_fitness.clear();
  if (workers < 1) workers = 1;
  projection_workers = workers;  // projection needs no scorer of its own
  if (fitness == nullptr) workers = 1;
  // The learned fitness is built here as the filter builds its own, each copy
  // loading its own classifier from classifier_file.
  const bool learned = fitness_type == "fitness_function_learned_bc";
  for (int w = 1; w < workers; ++w) {
    std::unique_ptr<fitness_function> f(learned ? new Fitness_function_learned_bc(cfg, track_type)
                                                : create_fitness_function(fitness_type));
    if (!f) {
      workers = w;  // a scorer the factory cannot build again stays on one thread
      break;
    }
    if (!learned) f->init(cfg, track_type);
    if (auto* patch = dynamic_cast<fitness_function_patch_ssd*>(f.get()))
      patch->store_disp_ptrs(&prev_disp, &curr_disp, &next_disp);
    cs.worker_fitness.push_back(std::move(f));
  }
  cs.worker_fitness.resize(static_cast<size_t>(workers - 1));
  if (workers > 1) cs.pool.reset(new sf_worker_pool(workers));
}

int Particle_filter_hacked::worker_count() const { return cycle ? cycle->workers() : 1; }

int Particle_filter_hacked::resampled_cameras() const {
  return ray_resample_all_cameras ? static_cast<int>(cameras.size()) : 1;
}

// ---------------------------------------------------------------- the cycle

void Particle_filter_hacked::update(void* level_lists, const int& frame, int) {
  say_line("Updating particle filter.");
  run_dynamics(frame);
  perform_projections();

  auto* levels = static_cast<std::vector<std::vector<cv::Mat>*>*>(level_lists);
  const int level_count = levels == nullptr ? 0 : static_cast<int>(levels->size());

  int stages[2] = {-1, -1};
  int stage_count = 1;
  int range_end = 0;
  if (prev_disp != nullptr) {
    stages[0] = 1;
    range_end = 2;
  } else if (two_stage_pf) {
    stages[0] = 0;
    stages[1] = 1;
    stage_count = 2;
    range_end = 2;
  }
  const int noise_loops = (inner_noise_loop && max_noise_loops > 0) ? max_noise_loops : 1;

  for (int si = 0; si < stage_count; ++si) {
    const int stage = stages[si];
    for (int j = 0; j < noise_loops; ++j) {
      for (int k = 0; k < level_count; ++k) {
        noise_multiplier = powf(0.7f, static_cast<float>(j + k));
        say("pf hacked update: frame %i iteration %i of %i, scale %i of %i, noise loop %i of %i (noise multiplier "
            "%f).\n",
            current_frame, stage, range_end, k, level_count, j, noise_loops, static_cast<double>(noise_multiplier));
        // Particles placed since the last weighting (the spread of init, or every
        // structure load) all hold the same token weight: the first pass of the
        // update weighs them before anything resamples on it or scales noise by it.
        const bool very_first = si == 0 && j == 0 && k == 0 && placed_unweighted;
        if (!very_first) {
          resample();
          add_noise(stage);
        }
        perform_projections();
        fill_empty_rays();
        if (!very_first) calculate_occlusion_scores();
        weight_particles((*levels)[static_cast<size_t>(k)], stage);
        last_tick = cv::getTickCount();
      }
    }
  }
  say_line("Returning from update()");
}

// ---------------------------------------------------------------- resampling

void Particle_filter_hacked::resample() {
  say("Particle_filter_hacked::resample() : %lu particles before resample\n",
      static_cast<unsigned long>(active_particles));
  int produced = 0;
  if (ray_resampling) {
    ray_resample(produced);
  } else {
    std::vector<int>& children = cycle_buffers().children;
    const int total = calc_children(children);
    say("creating %i child particles\n", total);
    // The first parent whose children do not all fit ends the spawning.
    int parents = 0;
    for (long long sum = 0; parents < active_particles; ++parents) {
      sum += children[static_cast<size_t>(parents)];
      if (sum > num_particles) break;
    }
    produced = spawn_children(children, parents);
  }
  // The spread particles stay behind the produced ones, outside the active set:
  // the refilling writes its copies over them.
  if (randomly_spread_missing && produced < num_particles) randomly_spread_particles(produced, num_particles);
  say("Particle_filter_hacked::resample() : %i particles after resample\n", produced);
  switch_particles(produced);
  say_line("Returning from resample()");
}

int Particle_filter_hacked::calc_children(std::vector<int>& children) const {
  children.assign(static_cast<size_t>(active_particles), 0);
  int total = 0;
  double running = 0.0;
  for (int i = 0; i < active_particles; ++i) {
    running += static_cast<double>(num_particles) * weights->at(static_cast<size_t>(i));
    const int n = static_cast<int>(running);
    children[static_cast<size_t>(i)] = n;
    running -= n;
    total += n;
  }
  return total;
}

double Particle_filter_hacked::calc_ray_population() {
  const int W = ray_index->get_size(0), H = ray_index->get_size(1);
  const int cams = resampled_cameras();
  if (dont_copy_neighbour_rays) {
    long long rays = 0;
    for (int c = 0; c < cams; ++c) {
      const int s = c * frames_per_cam;
      for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
          double sum = 0.0;
          for (int q : ray_index->at(x, y, s)) sum += (*weights)[static_cast<size_t>(q)];
          if (sum > 0) ++rays;
        }
    }
    if (rays == 0)
      ZV_RAISE("Particle_filter_hacked::calc_ray_population() : every ray was empty when trying to calculate "
               "resample population per ray");
    return static_cast<double>(num_particles) / static_cast<double>(rays);
  }
  return static_cast<double>(num_particles) / (static_cast<double>(W) * H * cams);
}

int Particle_filter_hacked::calc_rr_children(std::vector<int>& children, std::vector<bool>& best,
                                             const double& population) const {
  say("Particle_filter_hacked::calc_rr_children() : called. resample pop=%f\n", population);
  const int W = ray_index->get_size(0), H = ray_index->get_size(1);
  const int cams = resampled_cameras();
  const int rays = W * H;
  // Within one view slot every particle lies on one ray at most, so the rays of
  // a slot share their particles' counts out among the workers; the slots go
  // one after another, as a particle may lie on a ray of each.
  cycle_state* cs = cycle.get();
  std::vector<int> own_best, own_totals;
  std::vector<int>& ray_best = cs != nullptr ? cs->ray_best : own_best;
  std::vector<int>& totals = cs != nullptr ? cs->block_children : own_totals;
  ray_best.assign(static_cast<size_t>(rays), -1);
  totals.assign(static_cast<size_t>((rays + kRayBlock - 1) / kRayBlock), 0);
  int total = 0;
  for (int c = 0; c < cams; ++c) {
    const int s = c * frames_per_cam;
    auto share = [&](int, int begin, int end) {
      int given = 0;
      for (int k = begin; k < end; ++k) {
        const ray_index_table::ray r = ray_index->at(k / H, k % H, s);
        if (r.empty()) continue;
        double W_ray = 0.0;
        int top = -1;
        double top_w = 0.0;
        for (int q : r) {
          const double w = weights->at(static_cast<size_t>(q));
          W_ray += w;
          if (top < 0 || w > top_w) {
            top = q;
            top_w = w;
          }
        }
        ray_best[static_cast<size_t>(k)] = top;
        if (!(W_ray > 0)) continue;
        double running = 0.0;
        for (int q : r) {
          const double share_q = (*weights)[static_cast<size_t>(q)] / W_ray * population + running;
          const int n = static_cast<int>(share_q);
          running = share_q - n;
          children.at(static_cast<size_t>(q)) += n;
          given += n;
        }
      }
      totals[static_cast<size_t>(begin / kRayBlock)] = given;
    };
    if (cs != nullptr)
      cs->blocks(rays, kRayBlock, share);
    else
      for (int b = 0; b < rays; b += kRayBlock) share(0, b, std::min(rays, b + kRayBlock));
    for (int& t : totals) {
      total += t;
      t = 0;
    }
    for (int& top : ray_best) {
      if (top >= 0) best.at(static_cast<size_t>(top)) = true;
      top = -1;
    }
  }
  say_line("Particle_filter_hacked::calc_rr_children() : returning");
  return total;
}

int Particle_filter_hacked::spawn_children(const std::vector<int>& children, int parents) {
  cycle_state& cs = cycle_buffers();
  // Each parent's children go to consecutive places from its first one on, in
  // parent order, up to the capacity.
  cs.first_child.resize(static_cast<size_t>(std::max(parents, 0)));
  long long next = 0;
  for (int i = 0; i < parents; ++i) {
    cs.first_child[static_cast<size_t>(i)] = static_cast<int>(std::min<long long>(next, num_particles));
    next += children[static_cast<size_t>(i)];
  }
  const int produced = static_cast<int>(std::min<long long>(next, num_particles));
  auto copy = [&](int, int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const int first = cs.first_child[static_cast<size_t>(i)];
      const int last = std::min(first + children[static_cast<size_t>(i)], produced);
      for (int child = first; child < last; ++child) make_child(i, child);
    }
  };
  cs.blocks(parents, kParentBlock, copy);
  return produced;
}

double Particle_filter_hacked::ray_resample(int& produced) {
  say_line("Particle_filter_hacked::ray_resample() : called");
  const double population = calc_ray_population();
  say("%f particles per ray\n", population);
  if (population < 1)
    ZV_RAISE("resample population is " << population << " particles per ray, the system will collapse to 0 particles");
  cycle_state& cs = cycle_buffers();
  best_particles.clear();
  cs.children.assign(static_cast<size_t>(active_particles), 0);
  cs.best.assign(static_cast<size_t>(active_particles), false);
  const int total = calc_rr_children(cs.children, cs.best, population);
  say("Particle_filter_hacked::ray_resample() : %i children assigned\n", total);
  best_particles.assign(static_cast<size_t>(total), false);
  say_line("Particle_filter_hacked::ray_resample() : spawning children");
  // Rays may together ask for more children than the buffer holds: spawning
  // stops at the capacity rather than writing past it.
  produced = spawn_children(cs.children, active_particles);
  // The first child of a ray's best particle carries its flag.
  for (int i = 0; i < active_particles; ++i) {
    const int first = cs.first_child[static_cast<size_t>(i)];
    if (cs.best[static_cast<size_t>(i)] && cs.children[static_cast<size_t>(i)] > 0 && first < produced)
      best_particles[static_cast<size_t>(first)] = true;
  }
  say("best particle flag vec is size %i\n", static_cast<int>(best_particles.size()));
  say("%i unfilled rays, %i new particles spawned so far\n", static_cast<int>(empty_rays.size()), produced);
  say_line("Particle_filter_hacked::ray_resample() : returning");
  return produced;
}

void Particle_filter_hacked::make_child(const int& parent, const int& child) {
  if (parent < 0 || parent >= active_particles)
    ZV_RAISE("Particle_filter_hacked::make_child() : tried to spawn a child for particle "
             << parent << " but there are only " << active_particles << " particles currently");
  if (child < 0 || child >= num_particles)
    ZV_RAISE("Particle_filter_hacked::make_child() : tried to spawn a child into position "
             << child << " but the filter is set up to use only " << num_particles << " particles");
  const std::vector<float>& from = (*particles)[static_cast<size_t>(parent)];
  std::vector<float>& to = (*next_particles)[static_cast<size_t>(child)];
  const size_t D = static_cast<size_t>(dimensions);
  if (to.size() < D) to.resize(D);
  std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(std::min(D, from.size())), to.begin());
  // The child carries its parent's normalised weight until it is weighed again:
  // the weight-scaled noise that follows reads it.
  (*next_weights)[static_cast<size_t>(child)] = (*weights)[static_cast<size_t>(parent)];
}

// ---------------------------------------------------------------- refilling

void Particle_filter_hacked::find_empty_rays() {
  say_line("Particle_filter_hacked::find_empty_rays() : called");
  if (dont_copy_neighbour_rays) ZV_RAISE("Function shouldn't be called when we are not copying neighbour rays");
  empty_rays.clear();
  const int W = ray_index->get_size(0), H = ray_index->get_size(1);
  const int cams = resampled_cameras();
  long long rays = 0;
  for (int c = 0; c < cams; ++c) {
    const int s = c * frames_per_cam;
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        ++rays;
        if (ray_index->at(x, y, s).empty()) empty_rays.emplace_back(x, y, s, 0, 0, 0);
      }
  }
  if (static_cast<long long>(empty_rays.size()) == rays)
    ZV_RAISE("every ray was empty when determining which rays to fill. Noise level may be too high?"
             << "Or (more likely) dynamics forced all particles out of range.");
}

void Particle_filter_hacked::fill_empty_rays() {
  say_line("Particle_filter_hacked::fill_empty_rays() : called");
  if (dont_copy_neighbour_rays) return;
  find_empty_rays();
  const long long cells = static_cast<long long>(ray_index->get_size(0)) * ray_index->get_size(1) * resampled_cameras();
  const int copies = cells > 0 ? static_cast<int>(num_particles / cells) : 0;
  int spawned = active_particles;
  const int first_copy = spawned;
  // With no copy per ray there is nothing to fill: the empty rays stay listed.
  if (copies > 0) {
    pf_detail::display_guard guard(*this);
    double sum = 0.0;
    bool full = spawned >= num_particles;
    while (!full && !empty_rays.empty()) {
      std::cout << empty_rays.size() << " unfilled rays. " << spawned << " particles already spawned" << std::endl;
      size_t removed = 0;
      for (auto it = empty_rays.begin(); it != empty_rays.end();) {
        if (spawned >= num_particles) {
          full = true;
          break;
        }
        if (copy_into_ray(static_cast<int>(it->x), static_cast<int>(it->y), static_cast<int>(it->z), copies, spawned,
                          sum, true)) {
          it = empty_rays.erase(it);
          ++removed;
        } else {
          ++it;
        }
      }
      if (full || spawned >= num_particles) break;
      if (removed == 0)
        ZV_RAISE("Particle_filter_hacked::ray_resample() : no rays were filled from neighbours during an iteration. "
                 << empty_rays.size() << " empty rays remain, while " << spawned << " particles have been spawned");
    }
    active_particles = spawned;
    // A walk reads only the resampled slots, so the copies enter the other
    // slots afterwards, in index order: the lists come out as if recorded one
    // copy at a time.
    project_range(first_copy, spawned, true);
  }
  say("Particle_filter_hacked::fill_empty_rays() : %i particles after filling\n", active_particles);
  say_line("Particle_filter_hacked::fill_empty_rays() : returning");
}

bool Particle_filter_hacked::copy_neighbouring_particle(int x, int y, int s, int copies, int& next,
                                                        double& weight_sum) {
  return copy_into_ray(x, y, s, copies, next, weight_sum, false);
}

bool Particle_filter_hacked::copy_into_ray(int x, int y, int s, int copies, int& next, double& weight_sum,
                                           bool defer) {
  cycle_state& cs = cycle_buffers();
  std::vector<int>& cand = cs.candidates;
  cand.clear();
  const int W = ray_index->get_size(0), H = ray_index->get_size(1);
  const int nx[4] = {x - 1, x + 1, x, x};
  const int ny[4] = {y, y, y - 1, y + 1};
  for (int k = 0; k < 4; ++k) {
    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
    for (int q : ray_index->at(nx[k], ny[k], s)) cand.push_back(q);
  }
  if (cand.empty()) return false;
  // The slot's own camera copies into it.
  const Camera& cam = cameras.at(static_cast<size_t>(s / frames_per_cam));
  std::vector<int>& key = cs.refill_key;
  if (key.size() != 3) key.assign(3, -1);
  // The candidates of every copy the buffer has room for, drawn first (in the
  // same order as one at a time) so their scattered particles can be fetched
  // together rather than one cache miss after another.
  std::vector<int>& picks = cs.picks;
  picks.clear();
  const int room = std::max(0, std::min(copies, num_particles - next));
  for (int c = 0; c < room; ++c) {
    const int q = cand[static_cast<size_t>(static_cast<double>(cand.size()) * rand_frac())];
    picks.push_back(q);
    __builtin_prefetch(&(*particles)[static_cast<size_t>(q)]);
    __builtin_prefetch(&(*weights)[static_cast<size_t>(q)]);
  }
  for (int c = 0; c < room; ++c) {
    __builtin_prefetch((*particles)[static_cast<size_t>(picks[static_cast<size_t>(c)])].data());
    __builtin_prefetch((*particles)[static_cast<size_t>(next + c)].data(), 1);
    __builtin_prefetch((*projections)[static_cast<size_t>(next + c)].data(), 1);
  }
  for (int q : picks) {
    const std::vector<float>& from = (*particles)[static_cast<size_t>(q)];
    // The candidate's depth in this camera's frame puts the copy on the empty
    // ray at the same distance.
    double cx = from[0], cy = from[1], cz = from[2];
    cam.apply_extrinsic(cx, cy, cz);
    const double disparity = cam.switch_disp_to_z(cz);
    double px, py, pz;
    cam.unproject(x, y, disparity, px, py, pz);
    double qx = px, qy = py, qz = pz;
    cam.apply_extrinsic(qx, qy, qz);
    if (std::fabs(qz - cz) > 1e-5)
      ZV_RAISE("Particle_filter_hacked::copy_neighbouring_particle() : particle "
               << q << " was " << from << " the modified version should have z of " << cz
               << " but actually backprojected to " << px << "," << py << "," << pz);
    std::vector<float>& to = (*particles)[static_cast<size_t>(next)];
    if (to.size() < 6) to.resize(6);
    to[0] = static_cast<float>(px);
    to[1] = static_cast<float>(py);
    to[2] = static_cast<float>(pz);
    to[3] = from[3];
    to[4] = from[4];
    to[5] = from[5];
    const double w = (*weights)[static_cast<size_t>(q)];
    (*weights)[static_cast<size_t>(next)] = w;
    weight_sum += w;
    if (defer)
      record_in_resampled_slots(next);
    else
      project_and_record(next, key);
    ++next;
  }
  if (!picks.empty() && next >= num_particles)
    say_line("Particle_filter_hacked::copy_neighbouring_particle() : no more space for particles, returning");
  return true;
}

// ---------------------------------------------------------------- noise

void Particle_filter_hacked::add_noise(int stage) {
  say_line("Particle_filter_hacked::add_noise() : called");
  if (weights->size() < static_cast<size_t>(active_particles))
    ZV_RAISE("Particle_filter_hacked::add_noise() : size of particles vector=" << active_particles
                                                                              << " but size of weights vector="
                                                                              << weights->size());
  say("%i best particles have been remembered\n", static_cast<int>(best_particles.size()));
  const int n = active_particles;
  cycle_state& cs = cycle_buffers();
  // Every block of particles draws from a generator of its own, seeded in block
  // order from the run's generator here, so the noise a seed gives does not
  // depend on how many workers share the blocks.
  const int blocks = (n + kNoiseBlock - 1) / kNoiseBlock;
  cs.noise_seeds.resize(static_cast<size_t>(std::max(blocks, 0)));
  for (std::uint32_t& seed : cs.noise_seeds) seed = static_cast<std::uint32_t>(rand_frac() * 4294967296.0);
  const double N = static_cast<double>(weights->size());
  auto perturb = [&](int, int begin, int end) {
    block_normals gauss(cs.noise_seeds[static_cast<size_t>(begin / kNoiseBlock)]);
    for (int i = begin; i < end; ++i) {
      if (no_noise_on_best_per_ray && static_cast<size_t>(i) < best_particles.size() &&
          best_particles[static_cast<size_t>(i)])
        continue;
      std::vector<float>& p = (*particles)[static_cast<size_t>(i)];
      if (p.empty()) continue;
      size_t first = 0, last = p.size();
      if (stage == 0) {
        last = 3;
      } else if (stage == 1) {
        first = 3;
        last = 6;
      }
      last = std::min(last, p.size());
      const float scale =
          noise_based_on_weight ? static_cast<float>(std::exp(-0.3 * N * (*weights)[static_cast<size_t>(i)])) : 1.0f;
      for (size_t d = first; d < last; ++d) {
        const double lo = lower_bounds->at(d), hi = upper_bounds->at(d);
        // A normal draw with its mean at the middle of the bounds and a sixth of
        // their range as deviation, clipped to them; taken as its offset from
        // that middle, so the perturbation is centred on zero whatever the bounds.
        const double drawn = (gauss() + 3.0) * (hi - lo) / 6.0 + lo;
        const double r = (lo > drawn ? lo : std::min(hi, drawn)) - (lo + hi) / 2.0;
        float noise = static_cast<float>(noise_multiplier * noise_level->at(d)) * static_cast<float>(r);
        if (noise_based_on_weight) noise *= scale;
        p[d] += noise;
      }
    }
  };
  {
    pf_detail::display_guard guard(*this);
    cs.blocks(n, kNoiseBlock, perturb);
  }
  say_line("Particle_filter_hacked::add_noise() : returning");
}

const std::vector<float>* Particle_filter_hacked::particle(unsigned int i) {
  if (i >= static_cast<unsigned int>(std::max(active_particles, 0)))
    ZV_RAISE("Particle_filter_hacked::particle() : index " << i << " greater than number of particles "
                                                           << active_particles);
  return &(*particles)[i];
}

double Particle_filter_hacked::weight(unsigned int i) const {
  if (i >= static_cast<unsigned int>(std::max(active_particles, 0)))
    ZV_RAISE("Particle_filter_hacked::weight() : index " << i << " greater than number of particles "
                                                         << active_particles);
  return (*weights)[i];
}

}  // namespace zv
