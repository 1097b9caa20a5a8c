/*
 * Drives a particle filter from camera images and structure data, and answers flow look-ups from
 * its particles. init must come first: it sets up the filter, the cameras and the structure
 * source. Each update moves a frame's structure into the filter, then passes the new pyramids
 * along a chain of owners, from a local guard to current_pyramid to previous_pyramid, and filters
 * once both slots are filled. Look-ups by pixel read either the filter directly or, when a value
 * filter is configured, a cloud that is rebuilt at the end of each completed update. The free
 * filter functions gather a window of look-ups and smooth it.
 */
#include "zv_sceneflow/Particle_scene_flow_estimator.h"

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/ImageReaderONI.h"
#include "zv_smoothing/create_filter.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>
#include <memory>

namespace zv {

namespace {

// The match is exact, so a name ending in ".ONI" counts as an ordinary structure file.
bool ends_with_oni(const std::string& s) {
  // An entry too short to hold the suffix is simply not a recording.
  return s.size() >= 4 && s.compare(s.size() - 4, 4, ".oni") == 0;
}

// Pads with zeros or cuts to the six values of a flow.
void six(std::vector<float>& v) { v.resize(6, 0.0f); }

}  // namespace

Particle_scene_flow_estimator::Particle_scene_flow_estimator()
    : Scene_flow_estimator(),
      oni_reader(nullptr),
      frame_number(-1),
      kinect_start_frame(0),
      structure_locations(nullptr),
      forward_and_back(false),
      forward_est(false),
      write_traj(false),
      write_flows(true),
      frames_per_cam(2),
      live_structure_loaded(false),
      value_filter(nullptr),
      smoothed_cloud(nullptr) {}

// Delegating first means the object counts as constructed before init runs, so if init raises, the
// destructor still frees whatever init had allocated.
Particle_scene_flow_estimator::Particle_scene_flow_estimator(configuration& cfg) : Particle_scene_flow_estimator() {
  init(cfg);
}

// Only this class's own heap objects are freed here; the pyramids are released afterwards by the
// base destructor.
Particle_scene_flow_estimator::~Particle_scene_flow_estimator() {
  std::cout << "Particle_scene_flow_estimator destructor called" << std::endl;
  delete oni_reader;
  delete value_filter;
  delete smoothed_cloud;
  std::cout << "Particle_scene_flow_estimator destructor complete" << std::endl;
}

ImageReaderONI* Particle_scene_flow_estimator::open_structure_recording(const std::string& path) {
  return new ImageReaderONI(path, true);
}

void Particle_scene_flow_estimator::init(configuration& cfg) {
  Scene_flow_estimator::init(cfg);
  pf.init(cfg, 0);
  int workers = 1;
  cfg.get_copy("sf_threads", workers);
  pf.set_workers(cfg, 0, workers);
  cfg.get_copy("sf_gt_pos_kinect_start", kinect_start_frame);
  cfg.get_copy("sf_gt_disp_loc", structure_locations);
  cfg.get_copy("object_extractor", object_extractor_type);
  // Only the first entry is examined: if it is a recording, update reads every frame's structure
  // from it in sequence and ignores the rest of the list.
  if (structure_locations != nullptr && !structure_locations->empty() &&
      ends_with_oni(structure_locations->front())) {
    // The pointer is nulled before the new reader is opened, so a failed open cannot leave a
    // dangling pointer for the destructor to delete again.
    delete oni_reader;
    oni_reader = nullptr;
    oni_reader = open_structure_recording(structure_locations->front());
    int skipped = 0;
    // Reads and discards the leading frames; with a start of 10, frames 0 to 9 are dropped and the
    // first update gets frame 10.
    for (; skipped < kinect_start_frame; ++skipped) oni_reader->readImage();
    std::cout << "OpenNI imagereader created for gt pos reading. Opened to frame " << skipped << "\n" << std::flush;
  }
  cfg.get_copy("sf_forward_and_back", forward_and_back);
  cfg.get_copy("sf_forward_est", forward_est);
  cfg.get_copy("sf_write_traj", write_traj);
  cfg.get_copy("sf_write_flows", write_flows);
  if (forward_est) frames_per_cam = 3;
  // Starting at -2 makes the first filtered update, the third, run as frame 0: the two updates
  // before it only fill the pyramid slots.
  if (forward_and_back) {
    frames_per_cam = 3;
    frame_number = -2;
  }
  bool smooth = false;
  cfg.get_copy("filter_sf_vals_3d", smooth);
  if (smooth) {
    // The new filter is created before the old one is deleted, so an error in create_filter leaves
    // value_filter valid.
    Filter_interface* f = create_filter(cfg);
    delete value_filter;
    value_filter = f;
  }
  create_camera_vector(cameras, cfg);
}

// Processes one frame, or half of one with "live_kinect": there the first call brings the depth
// image alone and returns early, and the next brings the appearance images. frame_number advances
// only when the image half completes.
void Particle_scene_flow_estimator::update(std::vector<cv::Mat>* images) {
  // The old cloud belongs to the previous particles; dropping it first makes smoothed look-ups
  // raise, rather than return stale flow, until it is rebuilt.
  delete smoothed_cloud;
  smoothed_cloud = nullptr;

  // Each update loads the structure of its own frame: entry u on update u, so
  // the forward-and-back mode (whose frame numbers start at -2) reads from
  // entry 0 like the others.
  const int entry = frame_number + (forward_and_back ? 2 : 1);
  // Both negative start values are passed to the dynamics as -1.
  const int dynamics_frame = frame_number < 0 ? -1 : frame_number;
  const bool live = object_extractor_type == "live_kinect" || object_extractor_type == "live_kinect_depth";
  if (!live) {
    if (structure_locations != nullptr) {
      pf.run_dynamics(dynamics_frame);
      if (oni_reader != nullptr) {
        cv::Mat depth = oni_reader->readImage();
        pf.load_kinect_positions(depth);
      } else {
        // With 5 entries, updates 1 to 5 read entries 0 to 4 and a sixth raises here.
        if (entry < 0 || static_cast<size_t>(entry) >= structure_locations->size())
          ZV_RAISE("Particle_scene_flow_estimator::update() : tried to load gt position for frame "
                   << entry << " but only " << structure_locations->size() << " locs were in config file");
        std::string path = (*structure_locations)[static_cast<size_t>(entry)];
        pf.load_positions(path);
      }
    }
  } else if (!live_structure_loaded) {
    pf.run_dynamics(dynamics_frame);
    const size_t count = images == nullptr ? 0 : images->size();
    if (count != 1)
      ZV_RAISE("Particle_scene_flow_estimator::update() : when using live_kinect system, only appearance viewpoint "
               "should be specified in config file. Currently there"
               << "Appear to be " << count << " viewpoints.");
    cv::Mat& depth = (*images)[0];
    // The depth image must hold one channel of doubles; both checks come before the filter sees
    // the data.
    if (depth.depth() != CV_64F)
      ZV_RAISE("Particle_scene_flow_estimator::update() : image passed for use as structure by live_kinect had depth "
               "of "
               << depth.depth() << " instead of " << CV_64F);
    if (depth.channels() != 1)
      ZV_RAISE("Particle_scene_flow_estimator::update() : image passed for use as structure by live_kinect had depth "
               "of "
               << depth.channels() << " instead of 1");
    pf.load_kinect_positions(depth);
    // Sends the next call past the structure step to the images; it is reset once that call
    // finishes.
    live_structure_loaded = true;
    if (object_extractor_type == "live_kinect") return;
    ZV_RAISE("Particle_scene_flow_estimator::update() : system running with live_kinect passing depth only, but "
             "STRUCT_LIKELIHOOD_ONLY is not defined, and so"
             << "appearance images are expected");
  }

  if (images == nullptr || images->empty())
    ZV_RAISE("Particle_scene_flow_estimator::update() : no input images when building image pyramid.");
  // The guard owns the new pyramids until a slot takes them, so an error while building frees
  // every level vector along with the outer one.
  std::unique_ptr<pyramid_set, void (*)(pyramid_set*)> fresh(new pyramid_set(), [](pyramid_set* p) {
    for (auto* e : *p) delete e;
    delete p;
  });
  for (const cv::Mat& img : *images) {
    fresh->push_back(new std::vector<cv::Mat>());
    // buildPyramid yields pyramid_levels + 1 images, the input size at index 0, so a setting of 0
    // still gives one level.
    cv::buildPyramid(img, *fresh->back(), pyramid_levels);
  }
  const bool forward = forward_and_back || forward_est;
  // Keeps the new set reachable after release() empties the guard.
  pyramid_set* made = fresh.get();
  if (!forward) {
    // This slot is normally null here; it is filled only if an earlier update raised after taking
    // its pyramids.
    clear_pyramid(current_pyramid);
    current_pyramid = fresh.release();
  }

  if (previous_pyramid != nullptr && current_pyramid != nullptr) {
    const int levels = static_cast<int>(made->front()->size());
    const size_t n_images = made->size();
    // Sized up front so that the addresses collected in level_lists stay valid while the lists are
    // filled.
    std::vector<std::vector<cv::Mat>> lists(static_cast<size_t>(levels));
    std::vector<std::vector<cv::Mat>*> level_lists;
    for (int l = 0; l < levels; ++l) {
      const size_t L = static_cast<size_t>(levels - 1 - l);  // coarsest first
      std::vector<cv::Mat>& list = lists[static_cast<size_t>(l)];
      for (size_t i = 0; i < n_images; ++i) {
        // The order within a list is current, previous, then next in the forward modes, camera by
        // camera. Two cameras with three frames each put camera 1's current image at index 3,
        // which is the slot flow_lookup_2d computes.
        list.push_back(current_pyramid->at(i)->at(L));
        list.push_back(previous_pyramid->at(i)->at(L));
        if (forward) list.push_back(made->at(i)->at(L));
      }
      level_lists.push_back(&list);
    }
    pf.update(&level_lists, frame_number, 0);
    if (write_traj) pf.write_clustered_flow();
    if (write_flows) pf.write_flow_frame();
  }

  ++frame_number;
  // The order matters: the old previous set is freed, current moves into its place, and only then
  // is current overwritten. Each set therefore has one owner throughout.
  clear_pyramid(previous_pyramid);
  previous_pyramid = current_pyramid;
  current_pyramid = forward ? fresh.release() : nullptr;
  live_structure_loaded = false;
  if (value_filter != nullptr) create_3d_smoothed_cloud();
}

int Particle_scene_flow_estimator::draw(int milliseconds) { return pf.draw(milliseconds); }

bool Particle_scene_flow_estimator::flow_lookup_3d(const double& x, const double& y, const double& z,
                                                   std::vector<float>& flow) const {
  return pf.flow_lookup_3d(x, y, z, flow);
}

bool Particle_scene_flow_estimator::flow_lookup_2d(const int& x, const int& y, const int& camera,
                                                   std::vector<float>& flow) const {
  try {
    // Outside the camera's image there is no flow; the window of the 2-D
    // smoothing reaches there at the borders.
    if (camera < 0 || static_cast<size_t>(camera) >= cameras.size() || x < 0 || y < 0 ||
        x >= cameras[static_cast<size_t>(camera)].width || y >= cameras[static_cast<size_t>(camera)].height) {
      flow.assign(6, 0.0f);
      return false;
    }
    // The third index is the slot of the camera's current image: with frames_per_cam 3, camera 2
    // maps to slot 6.
    const std::vector<int> key{x, y, camera * frames_per_cam};
    if (value_filter == nullptr) return pf.calculate_weighted_average(key, flow);
    if (smoothed_cloud == nullptr)
      ZV_RAISE("Particle_scene_flow_estimator::flow_lookup_2d() : supposed to use 3d value smoothing, but no "
               "smooth_cloud has been created");
    // Only camera 0's slot is filled in the cloud, so other cameras find an empty element here and
    // get false.
    flow = (*smoothed_cloud)[key];
    return flow.size() == 6;
  }
  ZV_CATCH_ADD_CONTEXT("Lookup requested for pixel " << x << "," << y << " from camera " << camera)
}

const std::vector<float>* Particle_scene_flow_estimator::particle(unsigned int i) { return pf.particle(i); }

double Particle_scene_flow_estimator::weight(unsigned int i) const { return pf.weight(i); }

// Averages the particles at each pixel of camera 0, smooths around the averaged 3-D point and
// stores the result under slot 0, since key[2] stays 0. Needs at least one camera; at(0) throws
// otherwise.
void Particle_scene_flow_estimator::create_3d_smoothed_cloud() {
  std::cout << "creating smoothed cloud" << std::endl;
  const Camera& cam = cameras.at(0);
  delete smoothed_cloud;
  smoothed_cloud = nullptr;
  smoothed_cloud =
      new tensor<std::vector<float>>({cam.width, cam.height, static_cast<int>(cameras.size()) * frames_per_cam});
  std::vector<int> key(3, 0);
  std::vector<float> average, smoothed;
  int count = 0;
  for (int x = 0; x < cam.width; ++x)
    for (int y = 0; y < cam.height; ++y) {
      key[0] = x;
      key[1] = y;
      // A pixel without an average keeps an empty element: its look-up answers
      // false rather than a zero flow.
      if (!pf.calculate_weighted_average(key, average)) continue;
      filter(pf, value_filter, average[0], average[1], average[2], smoothed);
      std::vector<float>& element = (*smoothed_cloud)[key];
      // The size test must come first, as it guards the reads of smoothed[2]. A result whose depth
      // is NaN or within 1e-4 of zero is discarded in favour of the plain average.
      if (smoothed.size() < 6 || std::fabs(smoothed[2]) <= 1e-4f || std::isnan(smoothed[2])) {
        element.assign(average.begin(), average.begin() + 6);
      } else {
        element.assign(smoothed.begin(), smoothed.begin() + 6);
        // Smoothing changes only the motion: the position is put back to the pixel's own average.
        std::copy(average.begin(), average.begin() + 3, element.begin());
      }
      std::cout << "smoothed " << x << "," << y << " in cam " << 0 << "\n";
      ++count;
    }
  std::cout << "*****SUCCEEDED=" << count << "\n" << std::flush;
}

// On a particle estimator with a value filter, these look-ups read the 3-D smoothed cloud, so both
// smoothings apply.
void filter(Scene_flow_estimator* estimator, Filter_interface* f, const int& x, const int& y,
            std::vector<float>& flow) {
  const int w = f->width();
  tensor<std::vector<float>> window({w, w});
  std::vector<int> at(2, 0);
  for (int a = 0; a < w; ++a)
    for (int b = 0; b < w; ++b) {
      at[0] = a;
      at[1] = b;
      std::vector<float>& element = window[at];
      // The window is centred by w / 2: width 5 covers offsets -2 to 2, width 4 covers -2 to 1. A
      // failed look-up still supplies six values, zero where nothing was written.
      if (!estimator->flow_lookup_2d(x + a - w / 2, y + b - w / 2, 0, element)) six(element);
    }
  flow = f->filter(window, w / 2, w / 2);
}

void filter(Particle_filter_hacked& pf, Filter_interface* f, const float& x, const float& y, const float& z,
            std::vector<float>& flow) {
  double vx = 0, vy = 0, vz = 0;
  // Takes the largest width per axis over all cameras, so the sampling step suits the coarsest
  // one.
  for (const Camera& cam : pf.cameras) {
    const Three_d_point widths = cam.voxel_widths(x, y, z);
    vx = std::max(vx, static_cast<double>(widths.x));
    vy = std::max(vy, static_cast<double>(widths.y));
    vz = std::max(vz, static_cast<double>(widths.z));
  }
  const int w = f->width();
  tensor<std::vector<float>> window({w, w, w});
  std::vector<int> at(3, 0);
  int found = 0;
  for (int a = 0; a < w; ++a)
    for (int b = 0; b < w; ++b)
      for (int c = 0; c < w; ++c) {
        at[0] = a;
        at[1] = b;
        at[2] = c;
        // With width 3 and vx 0.5, the samples lie at x - 0.5, x and x + 0.5.
        const float px = x + static_cast<float>(a - w / 2) * static_cast<float>(vx);
        const float py = y + static_cast<float>(b - w / 2) * static_cast<float>(vy);
        const float pz = z + static_cast<float>(c - w / 2) * static_cast<float>(vz);
        std::vector<float>& element = window[at];
        if (pf.flow_lookup_3d(px, py, pz, element))
          ++found;
        else
          six(element);
      }
  std::cout << found << " neighbours" << "\n";
  flow = f->filter(window, w / 2, w / 2, w / 2);
}

void filter(Scene_flow_estimator* estimator, Filter_interface* f, const float& x, const float& y, const float& z,
            std::vector<float>& flow) {
  // The cast gives null for another estimator type and for a null pointer, so both raise.
  auto* particles = dynamic_cast<Particle_scene_flow_estimator*>(estimator);
  if (particles == nullptr)
    ZV_RAISE("filter() : 3-D smoothing needs a particle scene-flow estimator, whose particle filter it reads");
  filter(particles->pf, f, x, y, z, flow);
}

}  // namespace zv
