/*
 * Lifts dense 2-D optical flow between consecutive grey frames to 3-D vectors by unprojecting both
 * ends of every flow vector with the disparity maps of the two frames. Once init has made the
 * cameras, update hands a frame to run_update, which checks it, reads its map, asks pair_flow for
 * the 2-D flow and lets lift_flow sort the results into flows by end pixel. The previous pyramid,
 * curr_disp and frame_index carry state between frames and advance together when a frame succeeds.
 * flow_lookup_2d then answers from flows.
 */
#include "zv_sceneflow/sf_from_of.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/ImageReaderONI.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace zv {

namespace {

// Must throw and not return: run_update dereferences images right after reporting a null pointer
// through it, and camera_zero reads cameras[0] after reporting an empty list.
[[noreturn]] void update_failed(const std::string& details) { ZV_RAISE(details); }

// Where the recording route expects the depth camera's calibration: a fixed
// path of the recordings' folder layout, not a configuration key.
const char* const kDepthCameraFile = "videos/scene_flow/Kinect/dep_param.txt";

// Case-sensitive, which is why read_structure asks for both spellings of a marker.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string size_text(int width, int height) {
  std::ostringstream text;
  text << width << "x" << height;
  return text.str();
}

}  // namespace

Sf_from_of::Sf_from_of()
    : camera_params(nullptr),
      prev_disp(nullptr),
      curr_disp(nullptr),
      depth_camera(nullptr),
      oni_reader(nullptr),
      frame_index(-1),
      kinect_start_frame(0),
      gt_disp_locs(nullptr),
      write_flows(true) {}

// Delegating sets the pointers to null first, so the handler can release whatever part init had
// reached.
Sf_from_of::Sf_from_of(configuration& cfg) : Sf_from_of() {
  try {
    init(cfg);
  } catch (...) {
    release_owned();  // no destructor runs for a constructor that throws
    throw;
  }
}

// The reader and the depth camera go between the two messages; release_owned then finds them null
// and frees the maps and pyramids.
Sf_from_of::~Sf_from_of() {
  std::cout << "Sf_from_of destructor called" << std::endl;
  delete oni_reader;
  oni_reader = nullptr;
  delete depth_camera;
  depth_camera = nullptr;
  std::cout << "Sf_from_of destructor complete" << std::endl;
  release_owned();
}

// Nulls each pointer it deletes because it can run twice on one object: a throw out of init
// reaches it in the constructor's handler and again through this class's destructor. The
// configuration's lists are not owned and stay untouched.
void Sf_from_of::release_owned() {
  delete oni_reader;
  oni_reader = nullptr;
  delete depth_camera;
  depth_camera = nullptr;
  delete prev_disp;
  prev_disp = nullptr;
  delete curr_disp;
  curr_disp = nullptr;
  clear_pyramid(current_pyramid);
  clear_pyramid(previous_pyramid);
}

void Sf_from_of::init(configuration& cfg) {
  Scene_flow_estimator::init(cfg);
  cfg.get_copy("sf_gt_pos_kinect_start", kinect_start_frame);
  cfg.get_copy("sf_gt_disp_loc", gt_disp_locs);
  if (gt_disp_locs != nullptr && !gt_disp_locs->empty()) {
    const std::string& first = gt_disp_locs->front();
    if (first.substr(first.size() - 4) == ".oni") {  // std::out_of_range under four characters
      // Nulled between delete and new, so that a reader that fails to open leaves no dangling
      // pointer for release_owned. The first entry alone decides whether the whole sequence comes
      // from a recording.
      delete oni_reader;
      oni_reader = nullptr;
      oni_reader = new ImageReaderONI(first, true);
      int dropped = 0;
      // With a start frame of 3, three images are read and dropped here, and the first update gets
      // the fourth.
      for (; dropped < kinect_start_frame; ++dropped) oni_reader->readImage();
      std::cout << "OpenNI imagereader created for gt pos reading. Opened to frame " << dropped
                << std::endl;
    }
  }
  // Cleared before the lookup so that the null test below cannot pass on a list left by an earlier
  // init.
  camera_params = nullptr;
  cfg.get_copy("bumblebee_params", camera_params);
  cameras.clear();
  if (camera_params != nullptr)
    for (size_t i = 0; i < camera_params->size(); ++i) {
      cameras.push_back(Camera());
      cameras.back().init(cfg, static_cast<unsigned>(i));
    }
  // Every flow vector is lifted through camera 0 and `flows` has its size.
  if (cameras.empty())
    ZV_RAISE("Sf_from_of::init() : bumblebee_params gave no camera, but sf from of lifts the "
             "optical flow through camera 0.");
  cfg.get_copy("sf_write_flows", write_flows);
}

// The reference points into cameras, so it holds until that vector is next changed, for example by
// init.
const Camera& Sf_from_of::camera_zero(const char* name, failure fail) const {
  if (cameras.empty())
    fail(std::string(name) + "::update() : no camera 0 was initialised (bumblebee_params), but the "
                             "flow is lifted through it.");
  return cameras[0];
}

void Sf_from_of::update(std::vector<cv::Mat>* images) { run_update(images, "Sf_from_of", update_failed); }

// Works in two phases: everything that can refuse the frame runs first on local or per-frame
// objects, and the lasting state moves on in the last lines. The first frame just stores its map
// and pyramid; the second is the first to yield flow.
void Sf_from_of::run_update(std::vector<cv::Mat>* images, const char* name, failure fail) {
  std::ostringstream details;
  details << name << "::update() : ";
  const std::string prefix = details.str();
  if (images == nullptr) fail(prefix + "Image vector passed was NULL.");
  if (images->size() != 1) {
    details << "only implemented for monocular cases right now, but a vector of " << images->size()
            << " was passed.";
    fail(details.str());
  }
  if (pyramid_levels != 0) {
    details << "only implemented for single scale cases right now, but config file specified "
               "pyramid_levels="
            << pyramid_levels << ".";
    fail(details.str());
  }
  clear_pyramid(current_pyramid);
  current_pyramid = new pyramid_set();
  try {
    for (size_t i = 0; i < images->size(); ++i) {
      cv::Mat& image = (*images)[i];
      if (image.channels() == 3) {
        cv::Mat grey;
        // Converted into a separate matrix and then assigned, so the caller's vector entry is
        // rebound to the grey image while other matrices sharing the colour pixels keep them.
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        image = grey;
      } else if (image.channels() != 1) {
        details << "image " << i << " had " << image.channels()
                << " channels, but only 1 and 3 are supported.";
        fail(details.str());
      }
      const Camera& camera = camera_zero(name, fail);
      if (image.cols != camera.width || image.rows != camera.height) {
        details << "image " << i << " is " << size_text(image.cols, image.rows)
                << " but camera 0's resolution is " << size_text(camera.width, camera.height)
                << ".";
        fail(details.str());
      }
      current_pyramid->push_back(new std::vector<cv::Mat>());
      // Maximum level 0 gives a vector of one matrix, the image itself, which the flow step reads
      // as element [0].
      cv::buildPyramid(image, *current_pyramid->back(), 0);
    }
    if (gt_disp_locs == nullptr)
      fail(prefix + "Config file did not contain gt_disp_locs, but sf from of needs depth data to work.");

    std::unique_ptr<cv::Mat> map;
    if (oni_reader != nullptr) {
      // This route ends in an exception, so the code below does not dereference the map that is
      // still null here.
      load_structure(*oni_reader);
    } else {
      // The count of finished frames picks the file: frame_index is -1 at first, giving entry 0.
      // With three entries the fourth frame computes 3 and is refused.
      const int next = frame_index + 1;
      if (next >= static_cast<int>(gt_disp_locs->size())) {
        std::ostringstream text;
        text << prefix << "tried to load gt position for frame " << next << " but only "
             << gt_disp_locs->size() << " locs were in config file\n";
        throw std::logic_error(text.str());
      }
      map.reset(read_structure((*gt_disp_locs)[static_cast<size_t>(next)]));
    }

    // Both tests are needed, since load_structure(path) can set curr_disp before any frame has
    // left a pyramid. At this point curr_disp is still the previous frame's map, because the new
    // one is adopted further down.
    if (previous_pyramid != nullptr && !previous_pyramid->empty() && curr_disp != nullptr) {
      const Camera& camera = cameras[0];
      pair_flow((*previous_pyramid->front())[0], (*current_pyramid->front())[0], flow_buffer);
      const std::vector<int> sizes{camera.width, camera.height, 1};
      // lift_flow appends, so every entry must be empty before a new pair. get_max_index is itself
      // a valid index, hence the <=.
      if (flows.get_dimensions() == 3 && flows.get_sizes() == sizes) {
        for (int i = 0; i <= flows.get_max_index(); ++i) flows[i].clear();  // keeps each capacity
      } else {
        flows.set_size(sizes);
      }
      int invalid_start = 0, invalid_end = 0;
      // lift_flow reads the flow through raw pointers of its template type, so that type has to
      // match the matrix: Farneback gives floats, the precomputed files arrive as doubles.
      if (flow_buffer.depth() == CV_64F)
        lift_flow<double>(flow_buffer, *curr_disp, *map, camera, invalid_start, invalid_end);
      else
        lift_flow<float>(flow_buffer, *curr_disp, *map, camera, invalid_start, invalid_end);
      std::cout << "invalid_start=" << invalid_start << " invalid_end=" << invalid_end << std::endl;
      if (write_flows) std::cerr << name << " writing out of flows not implemented" << std::endl;
    }

    std::cout << name << " finished frame " << frame_index << std::endl;
    // Nothing before this point has moved the lasting state, so a failed frame can be repeated and
    // picks the same file. Ownership of the map passes to curr_disp, and current_pyramid is nulled
    // so that the next frame does not free what is now the previous pyramid.
    ++frame_index;
    adopt_structure(map.release());
    clear_pyramid(previous_pyramid);
    previous_pyramid = current_pyramid;
    current_pyramid = nullptr;
  } catch (...) {
    clear_pyramid(current_pyramid);
    throw;
  }
}

// Pyramid scale 0.5, 4 levels, window 10, 30 iterations, neighbourhood 5 and sigma 1.5. With flags
// 0 the old content of the reused flow buffer is not taken as a first guess.
void Sf_from_of::pair_flow(const cv::Mat& previous_grey, const cv::Mat& current_grey, cv::Mat& flow) {
  cv::calcOpticalFlowFarneback(previous_grey, current_grey, flow, 0.5, 4, 10, 30, 5, 1.5, 0);
}

// The maps and the flow have camera 0's size (checked where they are made), so
// every start pixel reads, and an end pixel inside the current map lies inside
// `flows`. The end test is made on the rounded position before it is converted,
// so a flow of NaN or of any size ends outside and counts as invalid_end.
template <typename T>
void Sf_from_of::lift_flow(const cv::Mat& flow, const cv::Mat& previous_map, const cv::Mat& current_map,
                           const Camera& camera, int& invalid_start, int& invalid_end) {
  const int height = flows.get_size(1);
  const double end_columns = current_map.cols, end_rows = current_map.rows;
  // Columns are the outer loop, so vectors ending on one pixel are appended by start column first,
  // then by start row.
  for (int x = 0; x < flow.cols; ++x) {
    for (int y = 0; y < flow.rows; ++y) {
      // The two channels are interleaved: horizontal motion at 2 * x, vertical at 2 * x + 1.
      const T* f = flow.ptr<T>(y) + 2 * x;
      const double fx = f[0], fy = f[1];
      const double d0 = get_pix(previous_map, x, y, 0);
      const double ex = x + fx, ey = y + fy;
      // Adding 0.5 and truncating picks the nearest pixel: a start at 10 moved by 2.6 ends at
      // 12.6, becomes 13.1 and reads column 13. In a map 640 wide, 639.4 still gives column 639,
      // while 639.5 reaches 640.0 and is outside.
      const double rx = ex + 0.5, ry = ey + 0.5;
      int ax = 0, ay = 0;
      // An end outside the map keeps disparity 0 and pixel (0, 0), so unproject has to return z1
      // <= 0 for it; the z1 test is all that keeps it out of that pixel's entry.
      double d1 = 0;
      if (rx > -1.0 && rx < end_columns && ry > -1.0 && ry < end_rows) {
        ax = static_cast<int>(rx);  // toward zero: (-1, 0) gives column 0
        ay = static_cast<int>(ry);
        d1 = get_pix(current_map, ax, ay, 0);
      }
      double x0, y0, z0, x1, y1, z1;
      camera.unproject(x, y, d0, x0, y0, z0);
      // Uses the unrounded end position; rounding serves the map lookup and the choice of entry.
      camera.unproject(ex, ey, d1, x1, y1, z1);
      // The start is tested first, so a vector bad at both ends counts once, as invalid_start.
      if (z0 <= 0) {
        ++invalid_start;
      } else if (z1 <= 0) {
        ++invalid_end;
      } else {
        // Column-major index: with a height of 480, pixel (2, 3) is entry 2 * 480 + 3 = 963.
        std::vector<double>& entry = flows[ax * height + ay];
        const double values[6] = {x1, y1, z1, x1 - x0, y1 - y0, z1 - z0};
        entry.insert(entry.end(), values, values + 6);
      }
    }
  }
}

int Sf_from_of::draw(int) {
  std::cerr << "sf_from_of::draw() not implemented." << std::endl;
  return -1;
}

// Leaves the output vector as it was, so a caller has to test the result before reading it.
bool Sf_from_of::flow_lookup_3d(const double&, const double&, const double&,
                                      std::vector<float>&) const {
  std::cerr << "sf_from_of::flow_lookup_3d() not implemented." << std::endl;
  return false;
}

bool Sf_from_of::flow_lookup_2d(const int& x, const int& y, const int& camera,
                                      std::vector<float>& flow) const {
  const std::vector<double>& entry = flows.at(x, y, camera);
  if (flow.size() < 6) flow.resize(6);
  // Six values mean exactly one vector ended here. An empty entry, or one of 12 values from two
  // vectors, gives zeros, and the result is true either way.
  if (entry.size() == 6)
    for (int i = 0; i < 6; ++i) flow[i] = static_cast<float>(entry[i]);
  else
    for (int i = 0; i < 6; ++i) flow[i] = 0.0f;
  return true;
}

// Reading finishes before anything is adopted, so a throw leaves both maps in place. frame_index
// does not move, so update still picks its file by its own count.
void Sf_from_of::load_structure(const std::string& path) { adopt_structure(read_structure(path)); }

// Takes ownership of the map. After maps A, B and C have been adopted in turn, A is deleted,
// prev_disp is B and curr_disp is C.
void Sf_from_of::adopt_structure(cv::Mat* map) {
  delete prev_disp;
  prev_disp = curr_disp;
  curr_disp = map;
}

// The caller owns the returned map; until the final release the smart pointer frees it on every
// throw.
cv::Mat* Sf_from_of::read_structure(const std::string& path) const {
  const bool point_list = path.substr(path.size() - 4) == ".txt";  // std::out_of_range under four
  if (cameras.empty() || camera_params == nullptr || camera_params->empty())
    ZV_RAISE("Sf_from_of::load_structure() : no camera 0 was initialised (bumblebee_params), but "
             "the structure at "
             << path << " is read in its image.");
  const Camera& camera = cameras[0];
  std::unique_ptr<cv::Mat> map(new cv::Mat());
  if (point_list) {
    std::ifstream in(path.c_str());
    if (!in.is_open())
      throw std::logic_error("Sf_from_of::load_structure() : file " + path + " could not be opened\n");
    // Elements 5 and 4 give the map's rows and columns; an entry of fewer than six values raises
    // std::out_of_range.
    const std::vector<double>& first = *camera_params->front();
    *map = cv::Mat::zeros(static_cast<int>(first.at(5)), static_cast<int>(first.at(4)), CV_64F);
    while (in.good()) {
      double x = 0, y = 0, z = 0;
      in >> x >> y >> z;
      double u = 0, v = 0, d = 0;
      camera.project(x, y, z, u, v, d);
      // Zero marks an empty cell in the map, so a point of zero disparity could not be told from
      // no point.
      if (d == 0) {
        std::cout << "not using loaded disp of " << d << " at " << u << "," << v << " projected from "
                  << x << "," << y << "," << z << std::endl;
        continue;
      }
      double& cell = get_pix<double>(*map, static_cast<int>(u + 0.5), static_cast<int>(v + 0.5), 0);
      // Larger disparity means nearer: over a stored 8, a new 12 replaces it and a new 5 is
      // reported as behind.
      if (cell == 0 || cell < d)
        cell = d;  // of two points on one pixel the nearer one stays
      else
        std::cout << "point is behind an existing point" << std::endl;
    }
  } else {
    *map = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    // imread reports a missing or undecodable file by an empty matrix, not by an exception.
    if (map->empty())
      ZV_RAISE("Sf_from_of::load_structure() : could not read a disparity image from " << path);
    // The whole path is searched, so a directory name counts too. A stored 40 becomes 10, or 5 for
    // a Venus scene.
    if (contains(path, "Basha") || contains(path, "basha")) {
      // This data set stores its disparities scaled by 4, its Venus scenes by 8.
      const double scale = (contains(path, "Venus") || contains(path, "venus")) ? 8.0 : 4.0;
      cv::Mat scaled;
      // Converted to double so that fractions survive: 42 / 4 stays 10.5, which an integer image
      // would round.
      map->convertTo(scaled, CV_64F, 1.0 / scale);
      *map = scaled;
    }
  }
  if (map->cols != camera.width || map->rows != camera.height)
    ZV_RAISE("Sf_from_of::load_structure() : the disparity map at "
             << path << " is " << size_text(map->cols, map->rows) << " but camera 0's resolution is "
             << size_text(camera.width, camera.height));
  return map.release();
}

// Each call that gets past the camera checks takes one frame from the reader before it raises, so
// a repeated call meets the following frame.
void Sf_from_of::load_structure(ImageReaderONI& reader) {
  std::cout << "Loading gt kinect positions" << std::endl;
  if (cameras.size() != 1)
    ZV_RAISE("Sf_from_of::load_structure(ImageReaderONI&) : "
             << cameras.size()
             << " cameras were specified in config file. But when using the kinect only 1 should be "
                "specified (the app camera). The depth camera will be read from "
             << kDepthCameraFile << ".");
  // Made on first use and kept. It is stored after its init has succeeded, so a failed init leaves
  // the pointer null and the next call tries again.
  if (depth_camera == nullptr) {
    configuration depth_cfg{std::string(kDepthCameraFile)};
    std::unique_ptr<Camera> camera(new Camera());
    camera->init(depth_cfg, 0);
    depth_camera = camera.release();
  }
  std::cout << "Loading gt kinect positions" << std::endl;
  const cv::Mat depth = reader.readImage();
  std::cout << "loaded kinect dep image size (" << depth.cols << "," << depth.rows << ")" << std::endl;
  // Registering the depth camera's frame into camera 0's pixel grid is not
  // built; computing flow from maps never loaded would give silent zeros.
  ZV_RAISE("Sf_from_of::load_structure(ImageReaderONI&) : turning a recorded depth frame into a "
           "disparity map of camera 0 is not supported yet (recording "
           << reader.path() << ").");
}

}  // namespace zv
