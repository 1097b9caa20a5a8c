/*
 * Turns known motion into samples and scores them with a fitness function.
 * samples_from_ground_truth() and samples_from_flow() each append a state to samples and, at the
 * same index, a list of pixel positions to projections. In that list entry 2c is where the motion
 * ends in camera c and entry 2c + 1 where it starts. weight_all() hands both to the fitness
 * function and stores the likelihood. read_last_two_frames() supplies the images and the
 * images_read count that selects the ground-truth entry, so it must run before
 * samples_from_ground_truth().
 */
#include "zv_modes/gt_sample.h"

#include "zv_core/configuration.h"
#include "zv_core/opencv_compat.h"
#include "zv_input/image_processing_step.h"
#include "zv_input/image_processor.h"
#include "zv_input/object_extractor.h"
#include "zv_modes/Scene_flow_demo_system.h"
#include "zv_particles/ff_gc.h"
#include "zv_particles/ff_linear_bc.h"
#include "zv_particles/ff_linear_gc.h"
#include "zv_particles/ff_ofc.h"
#include "zv_particles/fitness_function_brightness_consistency_inverse.h"
#include "zv_particles/fitness_interpolator.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"
#include "zv_sceneflow/Scene_flow_estimator.h"
#include "zv_smoothing/filter_interface.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace zv {
namespace eval_detail {

// Only fitness_choice::built comes with an object, which the caller then owns; for every other
// result out is null. Two known names return a choice of their own, so the caller can tell them
// from an unknown type.
fitness_choice make_fitness(configuration& cfg, const std::string& type, fitness_function*& out) {
  out = nullptr;
  if (type == "fitness_interpolator")
    out = new fitness_interpolator(cfg, 0);
  else if (type == "fitness_function_brightness_consistency_inverse")
    out = new fitness_function_brightness_consistency_inverse(cfg, 0);
  else if (type == "fitness_function_patch_ssd")
    return fitness_choice::patch_ssd;
  else if (type == "fitness_function_learned_bc")
    return fitness_choice::learned_not_inverse;
  else if (type == "fitness_function_learned_bc_inverse")
    out = new Fitness_function_learned_bc_inverse(cfg, 0);
  else if (type == "ff_gc")
    out = new ff_gc(cfg, 0);
  else if (type == "ff_linear_gc")
    out = new ff_linear_gc(cfg, 0);
  else if (type == "ff_linear_bc")
    out = new ff_linear_bc(cfg, 0);
  else if (type == "ff_ofc")
    out = new ff_ofc(cfg, 0);
  else
    return fitness_choice::unknown;
  return fitness_choice::built;
}

// Both borders are inclusive and refer to pixel centres: at width 640, u = 639 is accepted and
// 639.5 is not. NaN fails the comparisons and counts as off the grid.
bool on_grid(const Camera& cam, double u, double v) {
  return u >= 0 && v >= 0 && u <= cam.width - 1 && v <= cam.height - 1;
}

// Each pointer is nulled after its delete, so a later delete of the same member does nothing.
void release_base_parts(Scene_flow_demo_system& mode) {
  delete mode.extractor;
  mode.extractor = nullptr;
  delete mode.processor;
  mode.processor = nullptr;
  delete mode.estimator;
  mode.estimator = nullptr;
  delete mode.flow_filter;
  mode.flow_filter = nullptr;
}

void say(const char* text) { std::cout << text << std::endl; }

// Takes the pointer by reference to null the caller's own variable, so that later cleanup does not
// release the same batch again.
void free_batch(std::vector<IplImage*>*& batch) {
  release_batch(batch);
  batch = nullptr;
}

// Assigning a cv::Mat only shares its pixels; copyTo() gives each target pixels of its own.
void deep_copy(std::vector<cv::Mat>& to, const std::vector<cv::Mat>& from) {
  to.resize(from.size());
  for (size_t k = 0; k < from.size(); ++k) from[k].copyTo(to[k]);
}

// Collects images until there is one per camera, then moves the window on by a frame. After frames
// 0, 1 and 2, last holds frame 2 and penultimate frame 1; after a single frame penultimate is
// empty. Images of an incomplete final frame are dropped, though images_read still counts them.
void read_last_two_frames(Scene_flow_demo_system& mode, std::vector<cv::Mat>& last,
                          std::vector<cv::Mat>& penultimate) {
  say("Beginning extraction");
  mode.images_read = 0;
  const int cams = static_cast<int>(mode.cameras.size());
  std::vector<cv::Mat> frame;
  std::vector<IplImage*>* batch = nullptr;
  while (mode.extractor->obtain_object_image(batch, nullptr)) {
    std::vector<IplImage*>* processed = nullptr;
    try {
      const int frame_number = cams > 0 ? mode.images_read / cams : 0;
      std::printf("frame %i loaded %i images\n", frame_number, static_cast<int>(batch->size()));
      std::fflush(stdout);
      if (mode.processor != nullptr) {
        processed = mode.processor->process(*batch);
        if (processed != batch) delete batch;  // the processor released its images
      } else {
        processed = batch;
      }
      // From here processed owns the images. Without the null, the catch block would release them
      // through both pointers when no processor is set.
      batch = nullptr;
      std::printf("frame %i processed %i images\n", frame_number, static_cast<int>(processed->size()));
      std::fflush(stdout);
      for (IplImage* image : *processed) {
        // The clone has to outlive the batch, which is released at the end of this pass, while a
        // frame may need several batches.
        frame.push_back(cv_compat::as_mat(image).clone());
        ++mode.images_read;
      }
      if (cams > 0 && mode.images_read % cams == 0) {
        std::printf("All images loaded for frame %i\n", mode.images_read / cams);
        std::fflush(stdout);
        // This copy comes first, as the next one overwrites last.
        deep_copy(penultimate, last);
        deep_copy(last, frame);
        say("SF drawn");
        frame.clear();
        say("Images cleaned");
      }
    } catch (...) {
      free_batch(batch);
      free_batch(processed);
      throw;
    }
    free_batch(processed);
  }
  // An extractor may hand out an empty batch with its final false.
  free_batch(batch);
}

void samples_from_ground_truth(Scene_flow_demo_system& mode, motion_change& change, std::vector<gt_sample>& samples,
                               gt_projection_table& projections) {
  // at() raises when there are no cameras, which also keeps the division by cams below from
  // dividing by zero.
  const Camera& cam0 = mode.cameras.at(0);
  const int width = cam0.width, height = cam0.height;
  const int cams = static_cast<int>(mode.cameras.size());
  // Entry 0 describes the motion from frame 0 to frame 1. With 2 cameras and 6 images read, 6 / 2
  // - 2 = 1 selects the motion from frame 1 to frame 2, the two frames that were kept.
  const int entry = mode.images_read / cams - 2;
  // Positions 3 to 6 of the six tensors: disparity, then the motion in u, v, d.
  const matrix<double>& t3 = mode.ground_truth.at(2).at(entry, 0);
  const matrix<double>& t4 = mode.ground_truth.at(3).at(entry, 0);
  const matrix<double>& t5 = mode.ground_truth.at(4).at(entry, 0);
  const matrix<double>& t6 = mode.ground_truth.at(5).at(entry, 0);
  samples.reserve(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)));
  int failures = 0;
  std::vector<std::pair<double, double> > pairs(static_cast<size_t>(2 * cams));
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const unsigned ux = static_cast<unsigned>(x), uy = static_cast<unsigned>(y);
      const double d = t3.get(ux, uy);
      // Without a positive disparity there is no depth to unproject; such pixels are skipped
      // without counting as failures.
      if (d <= 0) continue;
      double p[3], q[3];
      cam0.unproject(x, y, d, p[0], p[1], p[2]);
      // The ground truth is stored at the later frame's pixel, so the start point is found by
      // going back: x = 100, disparity 20 and motion 3 in u and 1 in d give x = 97 and disparity
      // 19.
      cam0.unproject(x - t4.get(ux, uy), y - t5.get(ux, uy), d - t6.get(ux, uy), q[0], q[1], q[2]);
      float motion[3] = {static_cast<float>(p[0] - q[0]), static_cast<float>(p[1] - q[1]),
                         static_cast<float>(p[2] - q[2])};
      // When the motion was altered, the start point is rebuilt from it, so that the projections
      // below agree with the motion in the state.
      if (change.apply(motion))
        for (int k = 0; k < 3; ++k) q[k] = static_cast<float>(p[k] - motion[k]);
      bool ok = true;
      // Both ends of the motion must be visible in every camera; one miss discards the sample, so
      // pairs is stored only when completely refilled.
      for (int c = 0; c < cams && ok; ++c) {
        const Camera& cam = mode.cameras[static_cast<size_t>(c)];
        double u, v, w;
        cam.project(p[0], p[1], p[2], u, v, w);
        if (w <= 0 || !on_grid(cam, u, v)) {
          ok = false;
          break;
        }
        pairs[static_cast<size_t>(2 * c)] = {u, v};
        cam.project(q[0], q[1], q[2], u, v, w);
        if (w <= 0 || !on_grid(cam, u, v)) {
          ok = false;
          break;
        }
        pairs[static_cast<size_t>(2 * c + 1)] = {u, v};
      }
      if (!ok) {
        ++failures;
        continue;
      }
      gt_sample s;
      s.state = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                 motion[0],              motion[1],              motion[2]};
      samples.push_back(std::move(s));
      projections.push_back(pairs);
    }
  }
  // The base is the space reserved, at least one slot per pixel, so pixels skipped for lack of
  // disparity count in it as well: 3072 failures in 640 x 480 are 1%.
  std::cout << failures << " samples (" << 100.0f * failures / static_cast<float>(samples.capacity())
            << "%) failed to project to all sensors" << std::endl;
}

void samples_from_flow(const matrix<std::pair<double, double> >& flow, int cameras, flow_change& change,
                       std::vector<gt_sample>& samples, gt_projection_table& projections) {
  // The matrix is indexed by x first: rows() is the image width and flow[x][y] belongs to pixel
  // (x, y).
  const int width = static_cast<int>(flow.rows()), height = static_cast<int>(flow.cols());
  samples.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  int failures = 0;
  std::vector<std::pair<double, double> > pairs(static_cast<size_t>(2 * cameras));
  for (int x = 0; x < width; ++x) {
    const std::pair<double, double>* row = flow[static_cast<unsigned>(x)];
    for (int y = 0; y < height; ++y) {
      double u = row[y].first, v = row[y].second;
      // Tested before the change is applied, so skipped pixels neither reach change nor count as
      // failures.
      if (std::fabs(u) > 1e9 || std::fabs(v) > 1e9) continue;
      // Once per pixel: every camera of the image-plane variant sees the same flow.
      change.apply(u, v);
      const double a = x + u, b = y + v;
      // The end point must lie on the grid: at width 640, x = 638 with u = 1.5 ends at 639.5,
      // beyond 639, and fails.
      if (a < 0 || b < 0 || a > width - 1 || b > height - 1) {
        ++failures;
        continue;
      }
      for (int c = 0; c < cameras; ++c) {
        pairs[static_cast<size_t>(2 * c + 1)] = {static_cast<double>(x), static_cast<double>(y)};
        pairs[static_cast<size_t>(2 * c)] = {a, b};
      }
      gt_sample s;
      // A flow vector gives no 3-D position, so the state is only filled to its length of six; the
      // sample's motion is in its projections.
      s.state.assign(6, -1.0f);
      samples.push_back(std::move(s));
      projections.push_back(pairs);
    }
  }
  std::cout << failures << " samples (" << 100.0f * failures / static_cast<float>(samples.capacity())
            << "%) failed to project to all sensors" << std::endl;
}

// The index pushed for a sample is also its row in projections, so the two lists must stay
// parallel. Popping from the back yields the images first, then the index, then the projections; a
// change to the push order would make the scorer misread the untyped pointers.
void weight_all(fitness_function& fitness, std::vector<gt_sample>& samples, gt_projection_table& projections,
                std::vector<cv::Mat>& images, std::vector<void*>& stack) {
  int index = 0;
  stack.reserve(3);
  for (size_t i = 0; i < samples.size(); ++i) {
    index = static_cast<int>(i);
    // The scorer pops what it reads: refill the same storage for every sample.
    stack.clear();
    stack.push_back(&projections);
    stack.push_back(&index);
    stack.push_back(&images);
    samples[i].likelihood = fitness.estimate_fitness(&stack, &samples[i].state, 1.0);
  }
}

}  // namespace eval_detail
}  // namespace zv
