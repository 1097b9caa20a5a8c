/*
 * Builds labelled feature vectors from the last two frames of a sequence and trains a classifier
 * on them, once per pass. init() must come first, since run() refuses to start without the
 * classifier and fitness it creates. In each pass read_pass() leaves the final frames in
 * previous_images and current_images, a sample builder turns pixel positions into features through
 * the shared fitness object, and bootstrap samples are appended before saving and training.
 * images_read links these steps, because the ground-truth entry is derived from it. Samples travel
 * as raw pointers, so each step must respect who deletes them.
 */
#include "zv_modes/Scene_flow_ml_train.h"

#include "zv_core/Three_d_point.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/opencv_compat.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_input/image_processor.h"
#include "zv_input/loading_functions.h"
#include "zv_input/mkdir.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/classifier.h"
#include "zv_learners/create_classifier.h"
#include "zv_modes/gt_sample.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>

namespace zv {

namespace {

using eval_detail::deep_copy;
using eval_detail::free_batch;
using eval_detail::say;

// Deletes only the first `count` vectors. After combine_features() the tail of `samples` points at
// bootstrap vectors that later passes reuse, so run() passes the number the pass itself created.
void free_samples(std::vector<feature_vector*>& samples, size_t count) {
  for (size_t i = 0; i < count && i < samples.size(); ++i) delete samples[i];
}

// Both sample builders end alike: report the samples that missed a sensor,
// then copy each sample's per-viewpoint entries into the label column.
void report_and_label(int failures, size_t room, size_t count, int nv, const std::vector<int>& entries,
                      matrix<double>& labels) {
  // The percentage is taken of `room`, two samples for each pixel of camera 0, not of the samples
  // attempted: 500 failures on a 100 x 50 image give 5%, however many pixels were skipped.
  std::cout << failures << " samples (" << 100.0f * failures / static_cast<float>(room)
            << "%) failed to project to all sensors" << std::endl;
  // One row per sample and viewpoint, a sample's rows being adjacent: 3 samples and 4 viewpoints
  // give 12 rows, and rows 4 to 7 belong to sample 1.
  labels.set_size(static_cast<int>(count) * nv, 1);
  int positives = 0, negatives = 0;
  for (size_t i = 0; i < count * static_cast<size_t>(nv); ++i) {
    labels[static_cast<unsigned>(i)][0] = entries[i];
    if (entries[i] != 0)
      ++positives;
    else
      ++negatives;
  }
  // Each sample wrote nv equal entries, so dividing by nv turns row counts back into sample
  // counts. The callers keep nv at 1 or more.
  std::cout << "got " << positives / nv << " positive and " << negatives / nv << " negative samples, for training"
            << std::endl;
}

// Projects p, moved by `half` a pixel on both axes, into pair 2i and q into pair
// 2i + 1 of every camera i. Every pair is filled; the answer is whether all of
// them lie in front of their camera and on its pixel grid, where the fitness
// function can read their colours.
bool project_pairs(const std::vector<Camera>& cameras, const Three_d_point& p, const Three_d_point& q, double half,
                   std::vector<std::pair<double, double> >& pairs) {
  // The loop has no early exit, because get_gt_projections() ignores the answer and still needs
  // the pairs of all cameras. `pairs` must already hold two elements per camera.
  bool ok = true;
  Three_d_point out;
  for (size_t i = 0; i < cameras.size(); ++i) {
    cameras[i].project(p, out);
    pairs[2 * i] = {out.x + half, out.y + half};
    ok = ok && out.z > 0 && eval_detail::on_grid(cameras[i], out.x + half, out.y + half);
    cameras[i].project(q, out);
    pairs[2 * i + 1] = {out.x, out.y};
    ok = ok && out.z > 0 && eval_detail::on_grid(cameras[i], out.x, out.y);
  }
  return ok;
}

}  // namespace

bool particle_sample_greater_operator(const particle_sample& a, const particle_sample& b) {
  return a.error > b.error;
}

Scene_flow_ml_train::Scene_flow_ml_train()
    : viewpoints(0),
      ml_holistic_mean(false),
      ml_holistic_var(false),
      ml_holistic_color_hist(false),
      ml_holistic_mean_per_view(false),
      ml_holistic_var_per_view(false),
      ml_holistic_ssd(false),
      trained(nullptr),
      bootstrap_iterations(1),
      training_fraction(0.0),
      config(nullptr),
      fitness(nullptr),
      flow_paths(nullptr),
      gui(nullptr) {}

Scene_flow_ml_train::Scene_flow_ml_train(configuration& cfg) : Scene_flow_ml_train() {
  // The delegated constructor has finished by now, so the object counts as constructed and its
  // destructor also runs if this body throws. release_own() is then called twice, which works
  // because it nulls each pointer after deleting.
  try {
    Scene_flow_ml_train::init(cfg);
  } catch (...) {
    release_own();
    throw;
  }
}

Scene_flow_ml_train::~Scene_flow_ml_train() { release_own(); }

void Scene_flow_ml_train::release_own() {
  delete trained;
  trained = nullptr;
  delete fitness;
  fitness = nullptr;
}

// Reads and checks the settings, then creates the classifier and the fitness. The estimator and
// classifier types are checked before the base class is initialised, so a wrong one is reported
// before that work starts.
void Scene_flow_ml_train::init(configuration& cfg) {
  std::string type;
  cfg.get_copy("sf_estimator", type);
  if (type.empty()) {
    // The default is written into cfg and not just kept locally, because the base init below is
    // given the same cfg.
    cfg.set_param("sf_estimator", "particles");
    cfg.get_copy("sf_estimator", type);
  }
  if (type != "particles")
    ZV_RAISE("Scene_flow_ml_train::init() : training of scene flow ml is only compatible with particle based sfe. \""
             << type << "\" was specified.");
  // The learned fitness reads entry 1 of classify(feature, true) as the
  // probability of the ground-truth class; a nearest neighbour gives a distance.
  if (classifier_scores_are_distances(cfg))
    ZV_RAISE("Scene_flow_ml_train::init() : classifier_type nn asks for a nearest-neighbour classifier, whose class "
             "scores are distances; the learned fitness reads the probability of the ground-truth class, so train a "
             "classifier that gives probabilities (classifier_type rdf)");
  Scene_flow_demo_system::init(cfg);
  delete trained;
  // Nulled at once, so that release_own() does not delete the old classifier a second time if
  // create_classifier() throws.
  trained = nullptr;
  trained = create_classifier(cfg, false, false, false, false);
  std::string output;
  cfg.get_copy("sf_ml_classifier_output", output);
  if (output.empty())
    ZV_RAISE("Scene_flow_ml_train::init() : sf_ml_classifier_output parameter was blank. There is no point in "
             "training a scene flow classifier if we don't save it!");
  trained->classifier_file = output;
  cfg.get_copy("sf_ml_bootstrap_iters", bootstrap_iterations);
  cfg.get_copy("sf_ml_training_fraction", training_fraction);
  // The first test rejects zero and also tiny values of either sign, such as 0.00005; 0.25 passes.
  // The fraction is required even though only create_training_data() uses it.
  if (std::fabs(training_fraction) <= 1e-4 || training_fraction < 0)
    ZV_RAISE("Scene_flow_ml_train::init() : sf_ml_training_fraction does not seem to have been set in config file");
  cfg.get_copy("bootstrapping_feature_input", bootstrap_input);
  cfg.get_copy("feature_path", feature_path);
  config = &cfg;
  cfg.get_copy("sf_ml_holistic_mean", ml_holistic_mean);
  cfg.get_copy("sf_ml_holistic_var", ml_holistic_var);
  cfg.get_copy("sf_ml_holistic_color_hist", ml_holistic_color_hist);
  cfg.get_copy("sf_ml_holistic_mean_per_view", ml_holistic_mean_per_view);
  cfg.get_copy("sf_ml_holistic_var_per_view", ml_holistic_var_per_view);
  cfg.get_copy("sf_ml_holistic_ssd", ml_holistic_ssd);
  // This object computes the features of training samples; the particle filter has a fitness of
  // its own. It is built before the old one is deleted, so a throwing constructor leaves `fitness`
  // valid.
  Fitness_function_learned_bc* fresh = new Fitness_function_learned_bc(cfg, 0);
  delete fitness;
  fitness = fresh;
  cfg.get_copy("num_viewpoints", viewpoints);
  cfg.get_copy("precomputed_of_paths", flow_paths);
}

// Lays the images out in the order of the position pairs: slot 2i holds camera i's current image,
// slot 2i + 1 its previous one. Assigning a cv::Mat shares its pixels, so the slots are no copies.
// The returned reference is to a member that the next call refills.
std::vector<cv::Mat>& Scene_flow_ml_train::sample_images() {
  const size_t cams = cameras.size();
  slots.resize(2 * cams);
  for (size_t i = 0; i < cams; ++i) {
    if (i >= current_images.size() || i >= previous_images.size())
      ZV_RAISE("Scene_flow_ml_train::sample_images() : camera " << i << " has no image pair; the frames held "
                                                                << current_images.size() << " current and "
                                                                << previous_images.size() << " previous images");
    slots[2 * i] = current_images[i];
    slots[2 * i + 1] = previous_images[i];
  }
  return slots;
}

// Reads until the extractor has nothing more and keeps only the last two complete frames. Images
// are counted one by one, so a frame may arrive spread over several batches. An incomplete final
// frame does not count: 5 images from 2 cameras return 2.
int Scene_flow_ml_train::read_pass() {
  // Every pass reads its own sequence: the counts, the time sum and the frames
  // start again, so its ground-truth entry is that of its own last pair.
  images_read = 0;
  total_iteration_time = 0.0;
  previous_images.clear();
  current_images.clear();
  const int cams = static_cast<int>(cameras.size());
  std::vector<cv::Mat> frame;
  int64 start = cv::getTickCount();
  std::vector<IplImage*>* batch = nullptr;
  while (extractor->obtain_object_image(batch, nullptr)) {
    std::vector<IplImage*>* processed = nullptr;
    try {
      const int number = cams > 0 ? images_read / cams : 0;
      std::printf("frame %i loaded %i images\n", number, static_cast<int>(batch->size()));
      std::fflush(stdout);
      if (processor != nullptr) {
        processed = processor->process(*batch);
        // The processor may hand back the vector it was given or a new one. In the second case
        // this deletes the old vector alone, not the images it points to.
        if (processed != batch) delete batch;
      } else {
        processed = batch;
      }
      // From here only `processed` refers to the images. If batch stayed set while both named one
      // vector, an exception below would make the catch block free it twice.
      batch = nullptr;
      std::printf("frame %i processed %i images\n", number, static_cast<int>(processed->size()));
      std::fflush(stdout);
      for (IplImage* image : *processed) {
        // The clone gives the frame its own pixels, which must outlast the freeing of the batch at
        // the end of this round.
        frame.push_back(cv_compat::as_mat(image).clone());
        ++images_read;
      }
      if (cams > 0 && images_read % cams == 0) {
        std::printf("All images loaded for frame %i\n", images_read / cams);
        std::fflush(stdout);
        // The order matters: the old current images must reach previous_images before the new
        // frame overwrites them. At the first frame there is nothing to move, so a usable pair
        // exists only from the second frame on.
        deep_copy(previous_images, current_images);
        deep_copy(current_images, frame);
        say("SF estimator updated");
        say("SF drawn");
        frame.clear();
        const int64 tick = cv::getTickCount();
        const bool forward = forward_and_back || forward_est;
        // The first frame completes no pair and is not timed. With 2 cameras and a forward
        // estimate, 4 images give (4 + 1) / 2 = 2, which is not above 2, so timing starts at 6
        // images; without one it starts at 4.
        if (images_read / cams > 1 && (!forward || (images_read + 1) / cams > 2)) {
          const double ms = static_cast<double>(tick - start) / (cv::getTickFrequency() / 1000.0);
          std::cout << "Scene_flow_demo_system::run() : scene flow iteration time: " << ms << "ms." << std::endl;
          total_iteration_time += ms;
        }
        say("Images cleaned");
        start = tick;
      }
    } catch (...) {
      free_batch(batch);
      free_batch(processed);
      throw;
    }
    free_batch(processed);
  }
  free_batch(batch);
  return cams > 0 ? images_read / cams : 0;
}

// Cleanup has two levels because ownership does: the inner one frees the vectors a pass created,
// the outer one the bootstrap vectors, which are loaded once and joined to the samples of each
// pass.
void Scene_flow_ml_train::run() {
  if (extractor == nullptr) ZV_RAISE("Object extractor not initialised before calling run function.");
  if (estimator == nullptr) ZV_RAISE("Scene flow estimator was not created before system was run");
  if (trained == nullptr) ZV_RAISE("Classifier was null, must not have been initialised");
  if (fitness == nullptr) ZV_RAISE("Fitness function was null, must not have been initialised");

  std::vector<feature_vector*> bootstrap;
  matrix<double> bootstrap_labels;
  try {
    load_bootstrap_features(bootstrap, bootstrap_labels);
    say("Beginning extraction");
    images_read = 0;
    for (int pass = 1; pass <= bootstrap_iterations; ++pass) {
      const int frames = read_pass();
      const int cams = static_cast<int>(cameras.size());
      // With a single frame the ground-truth entry, frames - 2, would be negative, and the average
      // below would divide by zero.
      if (frames < 2)
        ZV_RAISE("Failed to load sufficient images for scene flow estimation. "
                 << cams << " cameras were expected (with at least 2 frames from each), but only " << images_read
                 << " images were read");
      const double average = total_iteration_time / (frames - 1);
      std::cout << "Scene_flow_demo_system::run() : Average scene flow iteration time: " << average << "ms."
                << std::endl;
      if (frame_interval == 0.0) frame_interval = average;

      std::vector<feature_vector*> samples;
      matrix<double> labels;
      size_t own = 0;
      try {
        create_gt_vs_outlier_samples(samples, labels);
        // Taken before combine_features() appends pointers that must outlive this pass. With 200
        // new and 50 bootstrap samples, `own` is 200 and the last 50 are left alone.
        own = samples.size();
        combine_features(samples, labels, bootstrap, bootstrap_labels);
        save_features(samples, labels);
        generate_classifier(samples, labels);
        if (pass != bootstrap_iterations) {
          std::cout << "resetting system for iteration " << pass << std::endl;
          Particle_scene_flow_estimator* particles = dynamic_cast<Particle_scene_flow_estimator*>(estimator);
          if (particles == nullptr)
            ZV_RAISE("Scene_flow_ml_train::run() : the estimator holds no scene-flow particle filter to hand the "
                     "new classifier to");
          std::string output;
          config->get_copy("sf_ml_classifier_output", output);
          // The new fitness and the next classifier are both built from *config, so the path must
          // be set before them, and generate_classifier() must already have written the file.
          config->set_param("classifier_file", output);
          // Built before the old ones go, so a failed construction leaves
          // every pointer valid.
          Fitness_function_learned_bc* fresh = new Fitness_function_learned_bc(*config, 0);
          // Only the filter's fitness is replaced here. The member `fitness`, which computes the
          // training features, stays the same through all passes.
          delete particles->pf.fitness;
          particles->pf.fitness = fresh;
          particles->pf.fitness_type = "fitness_function_learned_bc";
          classifier* next = create_classifier(*config, false, false, false, false);
          next->classifier_file = output;
          delete trained;
          trained = next;
          // read_pass() ran the extractor to its end, so without this the next pass would start
          // with no images left to read.
          extractor->rewind();
        }
      } catch (...) {
        if (own == 0) own = samples.size();
        free_samples(samples, own);
        throw;
      }
      free_samples(samples, own);
    }
  } catch (...) {
    free_samples(bootstrap, bootstrap.size());
    throw;
  }
  free_samples(bootstrap, bootstrap.size());
}

// Computes the features shared by all samples of one builder call. The builders call this once,
// before their loops, and hand the result to get_features() for each sample.
std::vector<float> Scene_flow_ml_train::get_holistic_features() {
  int r = 0;
  for (const Camera& c : cameras) r = std::max(r, std::max(c.width, c.height));
  std::vector<cv::Mat>& images = sample_images();
  feature_vector fv;
  int position = 0;
  fitness->calc_region_features(fv, position, r + 1, images, ml_holistic_mean, ml_holistic_var,
                                ml_holistic_color_hist, ml_holistic_mean_per_view, ml_holistic_var_per_view,
                                ml_holistic_ssd);
  const int c = images.empty() ? 0 : images[0].channels();
  const int n = static_cast<int>(images.size());
  // The flags count as 0 or 1. With 3 channels and 2 cameras there are n = 4 images, so mean and
  // per-view mean together give 3 * 1 + 3 * 4 * 1 = 15; the histogram adds 27 whatever the channel
  // count. Any other size means the fitness laid its features out differently, and stops the run.
  const int expected = c * (ml_holistic_mean + ml_holistic_var + ml_holistic_ssd) + 27 * ml_holistic_color_hist +
                       c * n * (ml_holistic_mean_per_view + ml_holistic_var_per_view);
  if (fv.get_bins() != expected)
    ZV_RAISE("Particle_filter_hacked::calculate_holistic_features() : expected "
             << expected << " features but output from ff had size of " << fv.get_bins());
  std::vector<float> out(static_cast<size_t>(fv.get_bins()));
  for (int i = 0; i < fv.get_bins(); ++i) out[static_cast<size_t>(i)] = static_cast<float>(fv.read(i));
  return out;
}

// Follows pixel (x, y) of camera 0's current image back along the ground-truth motion and projects
// both ends into every camera. The pixel must lie inside the ground-truth matrices.
Scene_flow_ml_train::position_pairs Scene_flow_ml_train::get_gt_projections(int x, int y) {
  const Camera& cam0 = cameras.at(0);
  // N frames form N - 1 pairs numbered from 0, so the last pair is N - 2: 10 images from 2 cameras
  // are 5 frames, and the entry is 3.
  const int entry = images_read / static_cast<int>(cameras.size()) - 2;
  const unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
  const double d = ground_truth.at(2).at(entry, 0).get(ux, uy);
  // The stored motion leads from the previous frame to the current one, so it is subtracted: x =
  // 100 with a motion of 3 came from 97.
  const double px = x - ground_truth.at(3).at(entry, 0).get(ux, uy);
  const double py = y - ground_truth.at(4).at(entry, 0).get(ux, uy);
  const double pd = d - ground_truth.at(5).at(entry, 0).get(ux, uy);
  Three_d_point p, q;
  cam0.unproject(Three_d_point(x, y, d, 0, 0, 0), p);
  cam0.unproject(Three_d_point(px, py, pd, 0, 0, 0), q);
  position_pairs pairs(2 * cameras.size());
  project_pairs(cameras, p, q, 0.5, pairs);  // no visibility test here: the caller's
  return pairs;
}

// Computes one sample's features. Each call overwrites fitness->holistic_features and the image
// slots, so two calls on one object must not overlap.
feature_vector Scene_flow_ml_train::get_features(const position_pairs& positions, const std::vector<float>& holistic) {
  fitness->holistic_features = holistic;
  std::vector<position_pairs> table(1, positions);
  int index = 0;
  // These pointers are untyped, so their order is the contract: position table, row index, images.
  // The table has a single row, hence index 0.
  std::vector<void*> stack = {&table, &index, &sample_images()};
  std::vector<cv::Mat>* images = nullptr;
  // The qualified name calls the brightness-consistency version itself, past any override in the
  // learned class. `images` starts null and goes on to create_features(), so this call has to come
  // first.
  fitness->fitness_function_brightness_consistency::handle_inputs(&stack, images);
  feature_vector features;
  fitness->create_features(features, images);
  fitness->projections = nullptr;  // the table is this call's
  return features;
}

// Adds up to two samples for each pixel of camera 0 that has ground truth. When flow paths are
// configured the other builder takes over, and no ground truth is read here.
void Scene_flow_ml_train::create_gt_vs_outlier_samples(std::vector<feature_vector*>& samples,
                                                       matrix<double>& labels) {
  const Camera& cam0 = cameras.at(0);
  const int w = cam0.width, h = cam0.height, nv = std::max(viewpoints, 1);
  const size_t room = 2 * static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0));
  samples.reserve(room);
  // The -5 is only a filler: each push_back in the builders is followed by label(), and
  // report_and_label() reads no further than the samples that exist.
  std::vector<int> entries(room * static_cast<size_t>(nv), -5);
  if (flow_paths != nullptr) {
    create_gt_vs_outlier_samples_op_flow(samples, labels, entries);
    return;
  }
  const std::vector<float> holistic = get_holistic_features();
  std::cout << "Total of " << holistic.size() << " holistic features " << std::endl;
  const int entry = images_read / static_cast<int>(cameras.size()) - 2;
  const matrix<double>& t3 = ground_truth.at(2).at(entry, 0);
  const matrix<double>& t4 = ground_truth.at(3).at(entry, 0);
  const matrix<double>& t5 = ground_truth.at(4).at(entry, 0);
  const matrix<double>& t6 = ground_truth.at(5).at(entry, 0);
  int failures = 0;
  auto label = [&](size_t k, int value) {
    // Sample k owns nv entries starting at k * nv: with nv = 3, sample 2 fills entries 6 to 8.
    for (int j = 0; j < nv; ++j) entries.at(k * static_cast<size_t>(nv) + static_cast<size_t>(j)) = value;
  };
  position_pairs pairs(2 * cameras.size());
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
      const double d = t3.get(ux, uy);
      // A pixel without a positive value here is skipped and does not count as a failure.
      if (d <= 0) continue;
      Three_d_point p, q;
      cam0.unproject(Three_d_point(x, y, d, 0, 0, 0), p);
      cam0.unproject(Three_d_point(x - t4.get(ux, uy), y - t5.get(ux, uy), d - t6.get(ux, uy), 0, 0, 0), q);
      // The ground-truth pairs (get_gt_projections' half pixel on the current
      // position) and the outlier's face the same test; each that fails is
      // dropped and counted on its own.
      if (project_pairs(cameras, p, q, 0.5, pairs)) {
        samples.push_back(new feature_vector(get_features(pairs, holistic)));
        label(samples.size() - 1, 1);
      } else {
        ++failures;
      }
      // Moves q onto p, so the two points coincide up to float rounding. The test below then uses
      // no half pixel, which would otherwise shift the current position away from the previous
      // one. `pairs` can be reused because the first sample already has its features.
      q.x += static_cast<float>(p.x - q.x);
      q.y += static_cast<float>(p.y - q.y);
      q.z += static_cast<float>(p.z - q.z);
      if (!project_pairs(cameras, p, q, 0.0, pairs)) {
        ++failures;
        continue;
      }
      samples.push_back(new feature_vector(get_features(pairs, holistic)));
      label(samples.size() - 1, 0);
    }
  report_and_label(failures, room, samples.size(), nv, entries, labels);
}

// Here (x, y) is a pixel of the previous image and the flow leads forward to the current one, the
// reverse of the ground-truth builder. Only the first flow path is read, and no camera projection
// takes place.
void Scene_flow_ml_train::create_gt_vs_outlier_samples_op_flow(std::vector<feature_vector*>& samples,
                                                               matrix<double>& labels, std::vector<int>& entries) {
  try {
    const std::string& path = flow_paths->at(0);
    matrix<std::pair<double, double> > flow;
    read_flo_file(path, flow);
    const Camera& cam0 = cameras.at(0);
    const int w = cam0.width, h = cam0.height, nv = std::max(viewpoints, 1);
    // The field is indexed [x][y], so its rows must match the width and its columns the height.
    if (static_cast<int>(flow.rows()) != w || static_cast<int>(flow.cols()) != h)
      ZV_RAISE("the flow field of " << path << " is " << flow.rows() << " x " << flow.cols()
                                    << " but camera 0's images are " << w << " x " << h);
    const std::vector<float> holistic = get_holistic_features();
    std::cout << "Total of " << holistic.size() << " holistic features " << std::endl;
    const size_t room = 2 * static_cast<size_t>(w) * static_cast<size_t>(h);
    auto inside = [&](double a, double b) { return a >= 0 && a <= w - 1 && b >= 0 && b <= h - 1; };
    auto label = [&](size_t k, int value) {
      for (int j = 0; j < nv; ++j) entries.at(k * static_cast<size_t>(nv) + static_cast<size_t>(j)) = value;
    };
    int failures = 0;
    const size_t n = 2 * cameras.size();
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const std::pair<double, double> uv = flow[static_cast<unsigned>(x)][y];
        const double u = uv.first, v = uv.second;
        if (std::fabs(u) > 1e9 || std::fabs(v) > 1e9) continue;
        // The outlier moves twice as far as the flow, and both ends must be on the image. With w =
        // 20, x = 10 and u = 4 they are at 14 and 18; with u = 6 the outlier would be at 22, so
        // the pixel takes the else branch.
        if (inside(x + u, y + v) && inside(x + 2 * u, y + 2 * v)) {
          position_pairs truth(n), outlier(n);
          for (size_t i = 0; i < cameras.size(); ++i) {
            truth[2 * i] = {x + u, y + v};
            truth[2 * i + 1] = {double(x), double(y)};
            outlier[2 * i] = {x + 2 * u, y + 2 * v};
            outlier[2 * i + 1] = {double(x), double(y)};
          }
          samples.push_back(new feature_vector(get_features(truth, holistic)));
          label(samples.size() - 1, 1);
          samples.push_back(new feature_vector(get_features(outlier, holistic)));
          label(samples.size() - 1, 0);
        } else {
          ++failures;
          position_pairs truth(n, {0.0, 0.0});
          truth[1] = {double(x), double(y)};
          if (inside(x + u, y + v)) truth[0] = {x + u, y + v};
          samples.push_back(new feature_vector(get_features(truth, holistic)));
          label(samples.size() - 1, 1);
        }
      }
    report_and_label(failures, room, samples.size(), nv, entries, labels);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

void Scene_flow_ml_train::combine_features(std::vector<feature_vector*>& samples, matrix<double>& labels,
                                           std::vector<feature_vector*>& further,
                                           matrix<double>& further_labels) const {
  if (further_labels.rows() == 0) return;
  // This comes before the column check, so after a throw `samples` may already hold borrowed
  // pointers; the caller must have noted its own count earlier.
  samples.insert(samples.end(), further.begin(), further.end());
  if (labels.cols() != further_labels.cols())
    ZV_RAISE("Scene_flow_ml_train::combine_features() : the second dimensions of the newly created class vector was "
             << labels.cols() << " but the bootstrapping features loaded, had second dimension "
             << further_labels.cols());
  matrix<double> both;
  both.set_size(static_cast<int>(labels.rows() + further_labels.rows()), static_cast<int>(labels.cols()));
  for (unsigned r = 0; r < labels.rows(); ++r)
    for (unsigned c = 0; c < labels.cols(); ++c) both[r][c] = labels[r][c];
  // Bootstrap rows follow in the same order as their vectors: after 200 own rows, bootstrap row 0
  // becomes row 200.
  for (unsigned r = 0; r < further_labels.rows(); ++r)
    for (unsigned c = 0; c < labels.cols(); ++c) both[labels.rows() + r][c] = further_labels[r][c];
  labels = both;
}

// run() calls this after combine_features(), so the file also holds the bootstrap samples, and
// feeding it back accumulates samples from run to run.
void Scene_flow_ml_train::save_features(std::vector<feature_vector*>& samples, matrix<double>& labels) const {
  if (feature_path.empty()) return;
  say("writing out features");
  if (!makebasepath(feature_path)) ZV_RAISE("failed to create output base folder for " << feature_path);
  std::ofstream out;
  open_file(out, feature_path, std::ios::out);
  // Every digit: the file is read back as the next run's bootstrap samples.
  out.precision(std::numeric_limits<double>::max_digits10);
  // The list is written by hand because `samples` holds pointers. load_bootstrap_features() reads
  // this part as a vector of vectors and then the labels, so the two methods must change together.
  out << " Size: " << samples.size() << " { ";
  std::vector<double> values;
  for (const feature_vector* s : samples) {
    values.assign(s->read(), s->read() + s->get_bins());
    out << values << " ";
  }
  out << "} " << labels << std::endl;
}

void Scene_flow_ml_train::load_bootstrap_features(std::vector<feature_vector*>& samples,
                                                  matrix<double>& labels) const {
  if (bootstrap_input.empty()) return;
  std::ifstream in;
  open_file(in, bootstrap_input, std::ios::in);
  std::vector<std::vector<double> > values;
  in >> values;
  in >> labels;
  // resize() fills the vector with null pointers, so if a later allocation throws, run() can still
  // free the whole vector: deleting null does nothing.
  samples.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    samples[i] = new feature_vector(static_cast<int>(values[i].size()));
    for (size_t k = 0; k < values[i].size(); ++k) samples[i]->write(static_cast<int>(k), values[i][k]);
  }
}

// Training has to precede serialize(), and run() relies on the file being written on return, since
// it sets up the next pass from it.
void Scene_flow_ml_train::generate_classifier(std::vector<feature_vector*>& samples, matrix<double>& labels) {
  say("Training classifeir");
  trained->train(&samples, &labels);
  std::cout << "Saving classifier to " << trained->classifier_file << std::endl;
  trained->serialize();
}

// Collects the particles that can be compared with the ground truth of the last frame pair, so a
// pass must have been read first. The result is sorted worst first, the order
// create_training_data() depends on.
void Scene_flow_ml_train::get_orderered_particles(std::vector<particle_sample>& out) {
  Particle_scene_flow_estimator* particles = dynamic_cast<Particle_scene_flow_estimator*>(estimator);
  if (particles == nullptr)
    ZV_RAISE("Scene_flow_ml_train::get_orderered_particles() : the estimator holds no scene-flow particle filter");
  Particle_filter_hacked& pf = particles->pf;
  const unsigned n = pf.size();
  out.reserve(n);
  std::cout << "Reading " << n << " particle samples" << std::endl;
  const std::vector<float> holistic = get_holistic_features();
  std::cout << "Total of " << holistic.size() << " holistic features " << std::endl;
  const int entry = images_read / static_cast<int>(cameras.size()) - 2;
  const matrix<double>& t3 = ground_truth.at(2).at(entry, 0);
  const matrix<double>& t4 = ground_truth.at(3).at(entry, 0);
  const matrix<double>& t5 = ground_truth.at(4).at(entry, 0);
  double sum = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (pf.projections == nullptr) break;
    const position_pairs& pairs = pf.projections->at(i);
    // The sign tests come before the casts below, since converting a negative position to unsigned
    // has no defined result. Particles of zero weight are dropped too.
    if (pairs.at(0).first < 0 || pairs.at(0).second < 0 || particles->weight(i) == 0) continue;
    const unsigned xi = static_cast<unsigned>(pairs[0].first), yi = static_cast<unsigned>(pairs[0].second);
    const double d = t3.get(xi, yi), fx = t4.get(xi, yi), fy = t5.get(xi, yi);
    if (std::fabs(d) <= 1e-4 || std::fabs(fx - 255) <= 1e-4) continue;
    // The true motion minus the particle's, in pixels of camera 0. For a true motion of (5, 2) and
    // a particle now at (100, 50) and before at (98, 52), the particle's motion is (2, -2), so ex
    // = 3, ey = 4 and the error is 5.
    const double ex = fx - (xi - pairs.at(1).first), ey = fy - (yi - pairs.at(1).second);
    particle_sample s;
    s.particle = particles->particle(i);
    s.positions = pairs;
    s.error = std::sqrt(ex * ex + ey * ey);
    sum += s.error;
    s.features = get_features(pairs, holistic);
    out.push_back(std::move(s));
  }
  std::cout << out.size() << " particle samples were valid." << std::endl;
  std::cout << "Average error was " << sum / static_cast<double>(out.size()) << std::endl;
  say("Sorting now");
  std::sort(out.begin(), out.end(), particle_sample_greater_operator);
}

// Takes the leading particles, those with the largest errors, as outliers and pairs each with the
// true motion at its pixel. `samples` is resized and overwritten, not appended to, and its new
// vectors are the caller's to free.
void Scene_flow_ml_train::create_training_data(std::vector<particle_sample>& particles,
                                               std::vector<feature_vector*>& samples, matrix<double>& labels) {
  // Rounded down: 7 particles at 0.5 give a = 3, so 6 samples, with rows 0 to 2 labelled 0 and
  // rows 3 to 5 labelled 1.
  const int a = static_cast<int>(static_cast<float>(particles.size()) * training_fraction);
  samples.resize(2 * static_cast<size_t>(a));
  labels.set_size(2 * a, 1);
  // A clone, because get_features() reads the pixels of current_images during the loop, and
  // circles drawn into them would change the features.
  cv::Mat display = current_images.at(0).clone();
  const std::vector<float> holistic = get_holistic_features();
  std::cout << "Total of " << holistic.size() << " holistic features " << std::endl;
  std::cout << "Choosing " << a << " datapoints" << std::endl;
  for (int i = 0; i < a; ++i) {
    const particle_sample& p = particles.at(static_cast<size_t>(i));
    samples[static_cast<size_t>(i)] = new feature_vector(p.features);
    labels[static_cast<unsigned>(i)][0] = 0;
    const int px = static_cast<int>(p.positions.at(0).first), py = static_cast<int>(p.positions.at(0).second);
    cv::circle(display, cv::Point(px, py), 1, cv::Scalar(255, 255, 0), cv::FILLED, cv::LINE_8);
    samples[static_cast<size_t>(a + i)] = new feature_vector(get_features(get_gt_projections(px, py), holistic));
    labels[static_cast<unsigned>(a + i)][0] = 1;
  }
  // A gui set from outside is used as it is and not owned. One made here belongs to own_gui and is
  // kept for later calls.
  if (gui == nullptr) {
    if (!own_gui) own_gui = std::make_unique<Highgui_gui>();
    gui = own_gui.get();
  }
  gui->open_window("Sampling display");
  gui->show("Sampling display", display);
}

}  // namespace zv
