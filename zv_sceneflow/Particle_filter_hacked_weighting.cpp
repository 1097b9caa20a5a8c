// Weighting of the scene-flow particles: fitness, the optional modifiers
// (structure conformance, smoothness, skin colour), normalisation, the respread
// when no particle lies in bounds, the holistic features of the learned fitness
// and the occlusion scores.

#include "zv_sceneflow/Particle_filter_hacked_detail.h"

#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace zv {

using pf_detail::say;
using pf_detail::say_line;

namespace {

enum verdict : unsigned char { out_of_bounds = 0, scored = 1, not_a_number = 2 };

// Particles per block of the weighting.
const int kWeighingBlock = 1024;

}  // namespace

void Particle_filter_hacked::calculate_image_normalisation(std::vector<cv::Mat>*) {}

double Particle_filter_hacked::filter_weights() {
  std::cerr << "Particle_filter_hacked::filter_weights() : NOT IMPLEMENTED" << std::endl;
  return 1.0;
}

void Particle_filter_hacked::weight_particles(void* images, int stage) {
  weight_pass(static_cast<std::vector<cv::Mat>*>(images), stage, false);
}

void Particle_filter_hacked::weight_pass(std::vector<cv::Mat>* images, int stage, bool retry) {
  say_line("Particle_filter_hacked::weight_particles() : called");
  calculate_image_normalisation(images);
  cycle_state& cs = cycle_buffers();
  const int workers = cs.workers();
  cs.inputs.resize(static_cast<size_t>(workers));
  say("Weighting %lu particles->\n", static_cast<unsigned long>(active_particles));

  const double dt = frame_interval == 0 ? measured_dt : frame_interval;

  if (fitness_type == "fitness_function_learned_bc") {
    auto* learned = dynamic_cast<Fitness_function_learned_bc*>(fitness);
    if (learned != nullptr) {
      learned->holistic_features = calculate_holistic_features(images);
      for (auto& f : cs.worker_fitness)
        if (auto* copy = dynamic_cast<Fitness_function_learned_bc*>(f.get()))
          copy->holistic_features = learned->holistic_features;
    }
  }

  const int n = active_particles;
  cs.verdicts.assign(static_cast<size_t>(n), out_of_bounds);
  const size_t D = static_cast<size_t>(dimensions);
  if (lower_bounds->size() < D || upper_bounds->size() < D)
    throw std::out_of_range("Particle_filter_hacked::weight_particles() : the bounds hold fewer values than the " +
                            std::to_string(D) + " dimensions of a particle");

  auto score = [&](int w, int begin, int end) {
    fitness_function* f = cs.fitness_of(w, fitness);
    auto* bc = dynamic_cast<fitness_function_brightness_consistency*>(f);
    std::vector<void*>& stack = cs.inputs[static_cast<size_t>(w)].stack;
    int& slot = cs.inputs[static_cast<size_t>(w)].particle;
    for (int i = begin; i < end; ++i) {
      std::vector<float>& p = (*particles)[static_cast<size_t>(i)];
      bool inside = p.size() >= D;
      for (size_t d = 0; inside && d < D; ++d) {
        const double v = p[d];
        if ((*lower_bounds)[d] > v || v > (*upper_bounds)[d]) inside = false;
      }
      if (!inside) {
        (*weights)[static_cast<size_t>(i)] = 0.0;
        continue;
      }
      if (bc != nullptr) bc->stage = stage;
      slot = i;
      stack.clear();  // keeps its capacity: refilling allocates nothing
      stack.push_back(projections);
      stack.push_back(&slot);
      stack.push_back(images);
      double wt = f != nullptr ? f->estimate_fitness(&stack, &p, dt) : 0.0;
      if (weight_prev_pos_conformancy && prev_disp != nullptr) weight_by_gt_pos_dist(i, wt);
      if (smoothness_weighting) smoothness_weight(i, wt, stage, 1);
      if (favour_skin_colour) weight_by_skin_colour(i, wt);
      unsigned char v = scored;
      if (std::isnan(wt)) {
        wt = 0.0;
        v = not_a_number;
      }
      if (wt <= DBL_MIN) wt = 0.0;
      (*weights)[static_cast<size_t>(i)] = wt;
      cs.verdicts[static_cast<size_t>(i)] = v;
    }
  };
  {
    pf_detail::display_guard guard(*this);
    // The smoothness factor scans the neighbouring rays of every particle:
    // packed once per pass, view slot by view slot on the workers.
    struct motions_in_use {
      bool& current;
      ~motions_in_use() { current = false; }
    } in_use{cs.motions_current};
    if (smoothness_weighting) {
      cs.motions.prepare(*ray_index);
      auto pack = [&](int, int begin, int end) {
        for (int t = begin; t < end; ++t) cs.motions.fill_slot(*ray_index, *particles, t);
      };
      cs.blocks(ray_index->get_size(2), 1, pack);
      cs.motions_current = true;
    }
    // Blocks go to whichever worker is free: a worker started late by a busy
    // machine holds nobody up. Each worker scores with its own fitness object,
    // and a particle's weight depends on the particle alone.
    cs.blocks(n, kWeighingBlock, score);
  }

  // Summed in particle order on this thread, so the total does not depend on
  // how the particles were shared out.
  double total = 0.0;
  int in_bounds = 0, nans = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char v = cs.verdicts[static_cast<size_t>(i)];
    if (v == out_of_bounds) continue;
    ++in_bounds;
    if (v == not_a_number) ++nans;
    total += (*weights)[static_cast<size_t>(i)];
  }
  if (nans > 0)
    std::cerr << "Particle_filter_hacked::weight_particles() : " << nans
              << " particles had a fitness that is not a number; they count as 0" << std::endl;
  say("%f percent of particles were in bounds\n", n > 0 ? 100.0 * in_bounds / n : 0.0);
  if (weight_filter != nullptr) total = filter_weights();
  say("All particles weighted. total weight=%f\n", total);

  if (in_bounds == 0) {
    if (retry)
      ZV_RAISE("Particle_filter_hacked::weight_particles() : no particle was inside the bounds, even after spreading "
               << num_particles << " particles over the whole bounds");
    randomly_spread_particles(0, num_particles);
    switch_particles(num_particles);
    perform_projections();
    calculate_occlusion_scores();
    weight_pass(images, -1, true);
    return;
  }
  if (nans == in_bounds) {
    // Nothing could be scored: every particle in bounds is equally likely.
    const double even = static_cast<double>(1.0f / static_cast<float>(in_bounds));
    for (int i = 0; i < n; ++i)
      (*weights)[static_cast<size_t>(i)] = cs.verdicts[static_cast<size_t>(i)] == out_of_bounds ? 0.0 : even;
  } else if (!(total > 0)) {
    ZV_RAISE("Particle_filter_hacked::weight_particles() : Every particle has 0 weight. Probably no particles project "
             "to all views, or a weighting modifier is always returning 0.");
  } else {
    for (int i = 0; i < n; ++i) (*weights)[static_cast<size_t>(i)] /= total;
  }
  placed_unweighted = false;
  say_line("Particle_filter_hacked::weight_particles() : ending");
}

void Particle_filter_hacked::weight_by_gt_pos_dist(const int& particle, double& weight) {
  const std::vector<float>& p = particles->at(static_cast<size_t>(particle));
  const double x = p.at(0), y = p.at(1), z = p.at(2), vx = p.at(3), vy = p.at(4), vz = p.at(5);
  const Three_d_point prev(x - vx, y - vy, z - vz, 0, 0, 0), next(x + vx, y + vy, z + vz, 0, 0, 0);
  const Camera& cam = cameras.at(0);
  Three_d_point prev_px, next_px;
  cam.project(prev, prev_px);
  const bool forward = forward_and_back || forward_est;
  if (forward) cam.project(next, next_px);
  double next_d = -1.0, prev_d = -1.0;
  if (forward) next_d = closest_disp_search(next_disp, next_px);
  if (!forward_est) prev_d = closest_disp_search(prev_disp, prev_px);
  if (std::fabs(next_d - 1e6) <= 1e-4 || std::fabs(prev_d - 1e6) <= 1e-4) {
    weight = 0.0;
    return;
  }
  const double f_prev = std::exp(-std::fabs(prev.z - cam.switch_disp_to_z(prev_d)));
  const double f_next = std::exp(-std::fabs(next.z - cam.switch_disp_to_z(next_d)));
  if (forward_est)
    weight *= f_next;
  else if (forward_and_back)
    weight *= f_next * f_prev;
  else
    weight *= f_prev;
}

namespace {

// What the smoothness factor measures between two particles, by stage.
enum smoothness_kind { depth_and_motion, depth_only, motion_only };

// The distance measure of `kind` from the particle with depth and motion
// `p` (z, vx, vy, vz) to those of a ray, and the smallest of them. Differences
// and their squares are taken in single precision and summed in double
// precision. The root is taken once, of the smallest sum: it is monotone and
// correctly rounded, so it gives the bits of the smallest root. Sums that are
// not numbers never win, as their roots never would; nor does the order of
// the particles matter, as no two different bit patterns compare equal here
// (squares and absolute values are never -0).
template <smoothness_kind kind>
struct nearest_of {
  const float* p;
  double smallest = kind == depth_only ? 1e9 : HUGE_VAL;
  void see(const float* q) {
    if (kind == depth_only) {
      const double d = static_cast<double>(std::fabs(p[0] - q[0]));
      if (d < smallest) smallest = d;
      return;
    }
    auto sq = [this, q](int k) {
      const float d = p[k] - q[k];
      return static_cast<double>(d * d);
    };
    const double sum = kind == depth_and_motion ? sq(0) + sq(1) + sq(2) + sq(3) : sq(1) + sq(2) + sq(3);
    if (sum < smallest) smallest = sum;
  }
  // 1e9 and above when the ray held no particle nearer.
  double distance() const { return kind == depth_only ? smallest : std::sqrt(smallest); }
};

// The smoothness factors of one particle, view slot by view slot (see
// smoothness_weight); nearest(x, y, t) is the smallest distance on a ray.
template <typename Nearest>
void smoothness_factors(const Nearest& nearest, const std::vector<std::pair<double, double>>& own, int W, int H,
                        int slots, int radius, double& weight) {
  for (int t = 0; t < slots; ++t) {
    const double px = own[static_cast<size_t>(t)].first, py = own[static_cast<size_t>(t)].second;
    // A view that does not see the particle says nothing about its neighbours.
    if (px < 0 || py < 0) continue;
    double s = 0.0;
    int count = 0;
    for (int k = -radius; k <= radius; ++k)
      for (int l = -radius; l <= radius; ++l) {
        if (k == 0 && l == 0) continue;
        const int y = static_cast<int>(k + py), x = static_cast<int>(l + px);
        if (y < 0 || y >= H || x < 0 || x >= W) continue;
        const double d = nearest(x, y, t);
        if (d < 1e9) {
          s += std::exp(-d);
          ++count;
        }
      }
    if (count > 0) weight *= s / count;
  }
}

// Four particles at a time, one per lane, in two halves of two doubles: the
// same single- and double-precision operations in each lane as nearest_of's,
// in the same order.
typedef float four_floats __attribute__((vector_size(16)));
typedef int four_ints __attribute__((vector_size(16)));
typedef double two_doubles __attribute__((vector_size(16)));

struct four_distances {
  two_doubles low, high;  // lanes 0 and 1, lanes 2 and 3
};

inline four_floats lanes_at(const float* b, int component) {
  four_floats v;
  std::memcpy(&v, b + component * ray_motion_table::kLanes, sizeof v);
  return v;
}
inline four_distances widened(four_floats v) {
  return {__builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), two_doubles),
          __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), two_doubles)};
}
inline void add_square(four_distances& sum, four_floats d) {
  const four_distances sq = widened(d * d);
  sum.low += sq.low;
  sum.high += sq.high;
}

// The smallest distance from `p` (z, vx, vy, vz) to the particles of the
// blocks [b, end) of a packed ray; see nearest_of. The lanes that fill up a
// ray's last block hold values that are not numbers and never win.
template <smoothness_kind kind>
double nearest_in_blocks(const float* b, const float* end, const float* p) {
  const four_floats pz = {p[0], p[0], p[0], p[0]}, pvx = {p[1], p[1], p[1], p[1]}, pvy = {p[2], p[2], p[2], p[2]},
                    pvz = {p[3], p[3], p[3], p[3]};
  const double start = kind == depth_only ? 1e9 : HUGE_VAL;
  two_doubles low = {start, start}, high = {start, start};
  for (; b != end; b += ray_motion_table::kBlock) {
    four_distances d;
    if (kind == depth_only) {
      const four_ints magnitude = reinterpret_cast<four_ints>(pz - lanes_at(b, 0)) & 0x7fffffff;
      d = widened(reinterpret_cast<four_floats>(magnitude));
    } else {
      // The first square, then the others added one by one.
      const four_floats first = kind == depth_and_motion ? pz - lanes_at(b, 0) : pvx - lanes_at(b, 1);
      d = widened(first * first);
      if (kind == depth_and_motion) add_square(d, pvx - lanes_at(b, 1));
      add_square(d, pvy - lanes_at(b, 2));
      add_square(d, pvz - lanes_at(b, 3));
    }
    low = d.low < low ? d.low : low;
    high = d.high < high ? d.high : high;
  }
  double m = low[0];
  for (double v : {low[1], high[0], high[1]})
    if (v < m) m = v;
  return kind == depth_only ? m : std::sqrt(m);
}

// Over the packed rays when `packed` is given, else over the index itself.
template <smoothness_kind kind>
void smoothness_of(const ray_index_table& index, const ray_motion_table* packed,
                   const std::vector<std::vector<float>>& all, const float* p,
                   const std::vector<std::pair<double, double>>& own, int W, int H, int slots, int radius,
                   double& weight) {
  if (packed != nullptr) {
    auto nearest = [packed, p](int x, int y, int t) {
      return nearest_in_blocks<kind>(packed->begin(x, y, t), packed->end(x, y, t), p + 2);
    };
    smoothness_factors(nearest, own, W, H, slots, radius, weight);
  } else {
    auto nearest = [&index, &all, p](int x, int y, int t) {
      nearest_of<kind> n{p + 2};
      for (int i : index.at(x, y, t)) n.see(all[static_cast<size_t>(i)].data() + 2);
      return n.distance();
    };
    smoothness_factors(nearest, own, W, H, slots, radius, weight);
  }
}

}  // namespace

void Particle_filter_hacked::smoothness_weight(const int& particle, double& weight, int stage, int radius) {
  const std::vector<int>& sizes = ray_index->get_sizes();
  if (sizes.size() != 3)
    throw std::logic_error("Particle_filter_hacked::smoothness_weight() : projection_locations has " +
                           std::to_string(sizes.size()) + " dimensions instead of 3\n");
  const int W = sizes[0], H = sizes[1], slots = sizes[2];
  const std::vector<std::vector<float>>& all = *particles;
  const float* p = all[static_cast<size_t>(particle)].data();
  const std::vector<std::pair<double, double>>& own = (*projections)[static_cast<size_t>(particle)];
  // Packed by the weighting pass that calls this; a call on its own reads the
  // index.
  const ray_motion_table* packed = cycle && cycle->motions_current ? &cycle->motions : nullptr;
  if (stage == -1)
    smoothness_of<depth_and_motion>(*ray_index, packed, all, p, own, W, H, slots, radius, weight);
  else if (stage == 0)
    smoothness_of<depth_only>(*ray_index, packed, all, p, own, W, H, slots, radius, weight);
  else
    smoothness_of<motion_only>(*ray_index, packed, all, p, own, W, H, slots, radius, weight);
}

void Particle_filter_hacked::weight_by_skin_colour(const int& particle, double& weight) {
  if (g_particle_colours.size() < static_cast<size_t>(active_particles))
    ZV_RAISE("Particle_filter_hacked::weight_by_skin_colour() : global particle colour container had size "
             << g_particle_colours.size() << " but there are " << active_particles << " particles in system");
  const std::vector<Three_d_point>& colours = g_particle_colours[static_cast<size_t>(particle)];
  double total = 0.0;
  const int models = static_cast<int>(colour_models.size());
  for (int f = 0; f < frames_per_cam; ++f) {
    for (int j = 0; j < models; ++j) {
      const Three_d_point& c = colours.at(static_cast<size_t>(f + frames_per_cam * j));
      const colour_model& m = colour_models[static_cast<size_t>(j)];
      const int bins = static_cast<int>(m.size());
      const double step = 255.0 / bins;
      const int b0 = std::min(static_cast<int>(c.x / step + 0.5), bins - 1);
      const int b1 = std::min(static_cast<int>(c.y / step + 0.5), static_cast<int>(m.at(b0).size()) - 1);
      const int b2 = std::min(static_cast<int>(c.z / step + 0.5), static_cast<int>(m.at(b0).at(b1).size()) - 1);
      if (b0 + b1 + b2 <= 0) {
        total = 0.0;
        break;
      }
      const double h = m[b0][b1].at(static_cast<size_t>(b2));
      const double s = 2.0 * std::log(1.0 + 0.5 * h / 34.0);
      const double limit = static_cast<size_t>(j) < colour_model_limits.size() ? colour_model_limits[j] : -1.0;
      total += limit > 0 ? std::min(limit, s) : s;
    }
  }
  const double mean = total / (static_cast<double>(models) * frames_per_cam);
  const double factor = mean > 1.0 ? 1.0 : (mean >= 0.2 ? mean : 0.0);
  weight *= factor;
}

std::vector<float> Particle_filter_hacked::calculate_holistic_features(std::vector<cv::Mat>* images) {
  auto* learned = dynamic_cast<Fitness_function_learned_bc*>(fitness);
  if (learned == nullptr || images == nullptr) return {};
  const cv::Mat& first = images->at(0);
  const int C = first.channels(), V = static_cast<int>(images->size());
  // Over the whole of each image: the features describe the frame, not the
  // particle that happened to be scored last.
  feature_vector features;
  int offset = 0;
  learned->calc_image_features(features, offset, *images, ml_holistic_mean, ml_holistic_var, ml_holistic_color_hist,
                               ml_holistic_mean_per_view, ml_holistic_var_per_view, ml_holistic_ssd);
  const int expected = C * (ml_holistic_mean + ml_holistic_var + ml_holistic_ssd) + 27 * ml_holistic_color_hist +
                       C * V * (ml_holistic_mean_per_view + ml_holistic_var_per_view);
  if (offset != expected)
    ZV_RAISE("Particle_filter_hacked::calculate_holistic_features() : expected "
             << expected << " features but output from ff had size of " << offset);
  std::vector<float> out(static_cast<size_t>(offset));
  for (int i = 0; i < offset; ++i) out[static_cast<size_t>(i)] = static_cast<float>(features.read(i));
  return out;
}

void Particle_filter_hacked::calculate_occlusion_scores() {
  say_line("Particle_filter_hacked::calculate_occlusion_scores(): called");
  if (!occlusion_aware) return;
  const int W = ray_index->get_size(0), H = ray_index->get_size(1), slots = ray_index->get_size(2);
  occlusion_scores.resize(static_cast<size_t>(active_particles));
  for (auto& row : occlusion_scores) row.resize(static_cast<size_t>(slots), 0.0);
  std::vector<std::pair<int, double>>& pairs = cycle_buffers().depths;
  for (int t = 0; t < slots; ++t) {
    // Slot t belongs to camera t / frames_per_cam.
    const Camera& cam = cameras.at(static_cast<size_t>(t / frames_per_cam));
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        const ray_index_table::ray r = ray_index->at(x, y, t);
        if (r.empty()) continue;
        pairs.clear();
        for (int q : r) {
          const std::vector<float>& p = (*particles)[static_cast<size_t>(q)];
          double px = p[0], py = p[1], pz = p[2];
          cam.apply_extrinsic(px, py, pz);
          pairs.emplace_back(q, pz);
        }
        // Depths that are not numbers go last: the comparison alone would not
        // give the sort a consistent order.
        std::sort(pairs.begin(), pairs.end(), [](const std::pair<int, double>& a, const std::pair<int, double>& b) {
          const bool an = std::isnan(a.second), bn = std::isnan(b.second);
          if (an || bn) return !an && bn;
          return pair_less_than_second(a, b);
        });
        double S = 0.0;
        for (const auto& e : pairs) {
          const double w = (*weights)[static_cast<size_t>(e.first)];
          S += w;
          occlusion_scores[static_cast<size_t>(e.first)][static_cast<size_t>(t)] = S == 0.0 ? 0.0 : w / S;
        }
      }
  }
  if (auto* bc = bc_fitness()) bc->store_occlusions(&occlusion_scores);
  if (cycle)
    for (auto& f : cycle->worker_fitness)
      if (auto* bc = dynamic_cast<fitness_function_brightness_consistency*>(f.get())) bc->store_occlusions(&occlusion_scores);
  say_line("Particle_filter_hacked::calculate_occlusion_scores(): returning");
}

}  // namespace zv
