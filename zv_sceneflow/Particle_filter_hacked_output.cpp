// Flow from the weighted particles: per-ray averages, the mean-shift refinement,
// the 3-D look-up, and the two result files (flow_file.txt, trajectories.txt).

#include "zv_sceneflow/Particle_filter_hacked_detail.h"

#include "zv_core/std_vector_overloads.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace zv {

using pf_detail::say_line;

namespace {

// The single-precision value nearest 1.01: a weighted average may sit just over
// a pixel away from its ray's pixel centre.
const double kFlowTolerance = 1.0099999904632568;
// Camera-0 pixels per block of the averaging.
const int kAveragingBlock = 256;

}  // namespace

bool Particle_filter_hacked::calculate_weighted_average(const std::vector<int>& ray, std::vector<float>& flow) const {
  const size_t D = static_cast<size_t>(dimensions);
  flow.assign(D, 0.0f);
  float total = 0.0f;
  try {
    for (int q : (*ray_index)[ray]) {
      const float w = static_cast<float>((*weights)[static_cast<size_t>(q)]);
      const std::vector<float>& p = (*particles)[static_cast<size_t>(q)];
      for (size_t d = 0; d < 6 && d < D; ++d) flow[d] += w * p[d];
      total += w;
    }
  }
  ZV_CATCH_ADD_CONTEXT("looking up ray " << ray << " while loc to index sizes=" << ray_index->get_sizes())
  if (total > 0) {
    for (size_t d = 0; d < 6 && d < D; ++d) flow[d] /= total;
    return true;
  }
  // A total that is not a number also fails the test above, so the partial sums are cleared before
  // the caller can see them.
  for (size_t d = 0; d < 6 && d < D; ++d) flow[d] = 0.0f;
  return false;
}

// Refines the weighted average by mean shift over the same ray. The weights only decide the
// starting point: the samples are handed over without them, so from there on each particle counts
// alike.
bool Particle_filter_hacked::calculate_ray_mean_shift(const std::vector<int>& ray, std::vector<float>& flow) const {
  if (!calculate_weighted_average(ray, flow)) return false;
  sample_list samples;
  for (int q : (*ray_index)[ray]) {
    const std::vector<float>& p = (*particles)[static_cast<size_t>(q)];
    samples.emplace_back(p.begin(), p.end());
  }
  // One starting centre goes in, and the result is read back from the same element.
  sample_list centres(1, std::vector<double>(flow.begin(), flow.end()));
  mean_shift.cluster(samples, centres, 1, 6);
  flow.assign(centres[0].begin(), centres[0].end());
  return true;
}

// Averages the particles that lie on the point's ray in every camera at once, so a particle
// sharing only one line of sight with the point does not count. Returns false with a zeroed flow
// when there is no such particle.
bool Particle_filter_hacked::flow_lookup_3d(const double& x, const double& y, const double& z,
                                            std::vector<float>& flow) const {
  const size_t D = static_cast<size_t>(dimensions);
  flow.resize(D);
  const size_t cams = cameras.size();
  std::vector<std::vector<int>> lists(cams);
  for (size_t c = 0; c < cams; ++c) {
    int u = 0, v = 0;
    double d = 0.0;
    cameras[c].project(x, y, z, u, v, d);
    // A camera that cannot see the point has no ray for it.
    if (!(d > 0)) continue;
    try {
      // Only the first slot of each camera is searched: with two frames per camera, cameras 0, 1
      // and 2 use slots 0, 2 and 4.
      for (int q : ray_index->at(u, v, static_cast<int>(c) * frames_per_cam)) lists[c].push_back(q);
    } catch (const std::exception&) {
      // A look-up that throws counts as a ray without particles. The empty list then rules out
      // every candidate below, so the caller gets false instead of an exception.
      lists[c].clear();
    }
  }
  for (size_t d = 0; d < D; ++d) flow[d] = 0.0f;
  if (cams == 0) return false;
  std::vector<float> sum(D, 0.0f);
  double weight_sum = 0.0;
  bool any = false;
  // A particle found everywhere must be in camera 0's list, so that list alone supplies the
  // candidates.
  for (int q : lists[0]) {
    bool everywhere = true;
    for (size_t c = 1; c < cams && everywhere; ++c)
      everywhere = std::find(lists[c].begin(), lists[c].end(), q) != lists[c].end();
    if (!everywhere) continue;
    any = true;
    const double w = (*weights)[static_cast<size_t>(q)];
    const std::vector<float>& p = (*particles)[static_cast<size_t>(q)];
    // All dimensions are averaged here, not just the first six as on a single ray.
    for (size_t d = 0; d < D && d < p.size(); ++d) sum[d] += static_cast<float>(w * p[d]);
    weight_sum += w;
  }
  if (!any) return false;
  const float div = static_cast<float>(weight_sum);
  for (size_t d = 0; d < D; ++d) flow[d] = sum[d] / div;
  return true;
}

// Works in three passes: average on the workers, check on the calling thread, format on the
// workers. The has_average flag links them: 0 for no average, 1 for an average, 2 for one that
// goes to the file.
void Particle_filter_hacked::write_flow_frame() {
  say_line("Particle_filter_hacked::write_flow_frame() : called");
  if (flow_file == nullptr) {
    const std::string path = results_location + "flow_file.txt";
    // The first call truncates the file and later calls append through the same stream. The member
    // is set only once the file is open, so after a failed open the next call tries again.
    std::ofstream* f = new std::ofstream(path.c_str(), std::ios::out | std::ios::trunc);
    if (!f->is_open()) {
      delete f;
      ZV_RAISE("Particle_filter_hacked::write_flow_frame() : could not open the flow file " << path << " for writing");
    }
    flow_file = f;
  }
  cycle_state& cs = cycle_buffers();
  const Camera& cam = cameras.at(0);
  const int W = cam.width, H = cam.height;
  const size_t pixels = static_cast<size_t>(std::max(W, 0)) * static_cast<size_t>(std::max(H, 0));
  // Resizing keeps values of the previous frame; an entry is valid only where the flag, reset on
  // the next line, has been set again.
  cs.averages.resize(pixels * 6);
  cs.has_average.assign(pixels, 0);
  cs.projected.resize(pixels * 3);

  // Averages and their projections per pixel (x outer, y inner), shared out over
  // the workers; each pixel writes only its own entries.
  cs.inputs.resize(static_cast<size_t>(cs.workers()));
  auto average = [&](int w, int begin, int end) {
    std::vector<int>& key = cs.inputs[static_cast<size_t>(w)].ray_key;
    std::vector<float>& flow = cs.inputs[static_cast<size_t>(w)].flow;
    key.assign(3, 0);
    for (int k = begin; k < end; ++k) {
      // The third key entry stays 0, camera 0's first slot. With H = 480, k = 1000 is column 2,
      // row 40.
      key[0] = k / H;
      key[1] = k % H;
      if (!calculate_weighted_average(key, flow)) continue;
      double u, v, d;
      cam.project(flow[0], flow[1], flow[2], u, v, d);
      // Copies six values, so the filter needs at least six dimensions.
      std::copy(flow.begin(), flow.begin() + 6, cs.averages.begin() + static_cast<std::ptrdiff_t>(k) * 6);
      cs.projected[static_cast<size_t>(k) * 3] = u;
      cs.projected[static_cast<size_t>(k) * 3 + 1] = v;
      cs.projected[static_cast<size_t>(k) * 3 + 2] = d;
      cs.has_average[static_cast<size_t>(k)] = 1;
    }
  };
  cs.blocks(static_cast<int>(pixels), kAveragingBlock, average);

  // The frame is checked whole before any of it is written, so a failed check
  // leaves the file at the end of the last complete frame.
  int written = 0;
  for (size_t k = 0; k < pixels; ++k) {
    if (!cs.has_average[k]) continue;
    const int x = static_cast<int>(k) / H, y = static_cast<int>(k) % H;
    const float* f = &cs.averages[k * 6];
    const double u = cs.projected[k * 3], v = cs.projected[k * 3 + 1], d = cs.projected[k * 3 + 2];
    // For a ray at column 10, an average projecting to 11.005 passes and one at 11.02 raises.
    if (std::fabs(u - x) > kFlowTolerance || std::fabs(v - y) > kFlowTolerance)
      ZV_RAISE("Particle_filter_hacked::write_flow_frame() : the weighted average of particles labelled as being "
               << x << "," << y << " in camera " << 0 << "had real world position " << f[0] << "," << f[1] << ","
               << f[2] << " which projects to image position " << u << "," << v << "," << d);
    if (f[2] > 0 || d > 0) {
      cs.has_average[k] = 2;  // written
      ++written;
    }
  }

  // The lines, formatted per share (in pixel order, so joining the shares in
  // order gives the file's order). "%g" is the stream's default float form.
  const int shares = cs.workers();
  cs.share_text.resize(static_cast<size_t>(shares));
  auto format = [&](int w, int begin, int end) {
    std::string& out = cs.share_text[static_cast<size_t>(w)];
    out.clear();
    char line[160];
    for (int k = begin; k < end; ++k) {
      if (cs.has_average[static_cast<size_t>(k)] != 2) continue;
      const float* f = &cs.averages[static_cast<size_t>(k) * 6];
      const int n = std::snprintf(line, sizeof line, "Size: 6 { %g %g %g %g %g %g } \n", f[0], f[1], f[2], f[3],
                                  f[4], f[5]);
      // A float takes at most 12 characters in this form, so a line has at most 91 and n stays
      // within the buffer.
      out.append(line, static_cast<size_t>(n));
    }
  };
  // One share per worker, whatever the pixel count, so the buffers line up.
  if (cs.pool && static_cast<int>(pixels) >= 2 * shares) {
    cs.pool->run(static_cast<int>(pixels), format);
  } else {
    // The other shares still hold the previous frame's text, which the joining below would write
    // again.
    for (int w = 1; w < shares; ++w) cs.share_text[static_cast<size_t>(w)].clear();
    format(0, 0, static_cast<int>(pixels));
  }
  for (const std::string& part : cs.share_text) flow_file->write(part.data(), static_cast<std::streamsize>(part.size()));
  *flow_file << "frame\n";
  // Flushing first lets the check below see a failure that buffering would otherwise hide until
  // later.
  flow_file->flush();
  if (!*flow_file)
    ZV_RAISE("Particle_filter_hacked::write_flow_frame() : writing a frame to " << results_location
                                                                                << "flow_file.txt failed");
  std::cout << "Currently particle filter holds " << active_particles << " particles. Which were averaged to "
            << written << " before writing out flow field." << "\n";
  say_line("Particle_filter_hacked::write_flow_frame() : returning");
}

// Clusters the per-pixel averages of camera 0 around the tracker's predicted states and rewrites
// the trajectory file. Needs init to have been called, which supplies the clusterer.
void Particle_filter_hacked::write_clustered_flow() {
  say_line("Particle_filter_hacked::write_clustered_flow() : called");
  const Camera& cam = cameras.at(0);
  sample_list samples;
  std::vector<int> key(3, 0);
  std::vector<float> flow;
  for (int x = 0; x < cam.width; ++x)
    for (int y = 0; y < cam.height; ++y) {
      key[0] = x;
      key[1] = y;
      if (!calculate_weighted_average(key, flow)) continue;
      double u, v, d;
      cam.project(flow[0], flow[1], flow[2], u, v, d);
      if (std::fabs(u - x) > 1.0 || std::fabs(v - y) > 1.0)
        ZV_RAISE("Particle_filter_hacked::write_clustered_flow() : the weighted average of particles labelled as "
                 "being "
                 << x << "," << y << " in camera " << 0 << " had real world position " << flow[0] << "," << flow[1]
                 << "," << flow[2] << " which projects to image position " << u << "," << v << "," << d);
      if (flow[2] > 0 || d > 0) samples.emplace_back(flow.begin(), flow.begin() + 6);
    }
  // The order matters: the predictions are the starting centres, clustering adjusts them to this
  // frame's samples, and the tracker is then updated with the result.
  sample_list centres = trajectory_tracker.predict_states();
  if (clusterer == nullptr)
    ZV_RAISE("Particle_filter_hacked::write_clustered_flow() : no clusterer: init has not been called");
  clusterer->cluster(samples, centres, 3, 3);
  trajectory_tracker.update(centres);
  const std::string path = results_location + "trajectories.txt";
  // Each call replaces the file with the tracker's current output, while the flow file grows frame
  // by frame.
  std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc);
  if (!out.is_open())
    ZV_RAISE("Particle_filter_hacked::write_clustered_flow() : could not open the trajectory file " << path
                                                                                                    << " for writing");
  out << trajectory_tracker;
  out.close();
  say_line("Particle_filter_hacked::write_clustered_flow() : returning");
}

}  // namespace zv
