/*
 * Runs the same frame step as the base estimator but takes the 2-D flow from files, one per frame
 * pair, instead of computing it. update enters the shared run_update, whose virtual call to
 * pair_flow lands here and loads the file chosen by frame_index. The file is checked against
 * camera 0's size and its own length before the pixels are read, and the result goes back to the
 * base to be lifted. init must have supplied the cameras and the path list first.
 */
#include "zv_sceneflow/sf_from_of_precomputed.h"

#include "zv_core/Opencv_io.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_input/loading_functions.h"

#include <fstream>
#include <iostream>

namespace zv {

namespace {

[[noreturn]] void update_failed(const std::string& details) { ZV_RAISE(details); }

}  // namespace

Sf_from_of_precomputed::Sf_from_of_precomputed() : flow_paths(nullptr) {}

// The base is default-constructed because its configuration constructor would run the base's own
// init, and this init calls that again. If init throws, this class's destructor does not run, but
// the finished base part is still destroyed.
Sf_from_of_precomputed::Sf_from_of_precomputed(configuration& cfg) : Sf_from_of(), flow_paths(nullptr) {
  try {
    init(cfg);
  } catch (...) {
    release_owned();
    throw;
  }
}

// Frees nothing itself; the base destructor runs afterwards and releases the maps, pyramids and
// cameras' helpers.
Sf_from_of_precomputed::~Sf_from_of_precomputed() {
  std::cout << "Sf_from_of_precomputed destructor called" << std::endl;
  std::cout << "Sf_from_of_precomputed destructor complete" << std::endl;
}

void Sf_from_of_precomputed::init(configuration& cfg) {
  Sf_from_of::init(cfg);
  flow_paths = nullptr;
  cfg.get_copy("precomputed_of_paths", flow_paths);
  // Refuses a null list alone. An empty list passes and raises in load_precomputed_flows at the
  // second frame, the first one that needs flow.
  if (flow_paths == nullptr)
    ZV_RAISE("precomputed_of_paths was empty, perhaps none were set in config file");
}

void Sf_from_of_precomputed::update(std::vector<cv::Mat>* images) {
  try {
    run_update(images, "Sf_from_of_precomputed", update_failed);
  }
  ZV_CATCH_ADD_CONTEXT("Sf_from_of_precomputed::update()")
}

// The grey images are ignored. The loaded matrix holds doubles, so run_update chooses the double
// version of lift_flow.
void Sf_from_of_precomputed::pair_flow(const cv::Mat&, const cv::Mat&, cv::Mat& flow) {
  load_precomputed_flows(flow);
}

void Sf_from_of_precomputed::load_precomputed_flows(cv::Mat& flow) {
  try {
    // run_update raises frame_index after the flow step, so during the second frame it is still 0
    // and entry 0 is the flow from frame 0 to frame 1. Three frames therefore use two entries.
    const int n = frame_index;
    if (flow_paths == nullptr || n < 0 || n >= static_cast<int>(flow_paths->size()))
      ZV_RAISE("Attempted to load precomputed OF for frame "
               << n << " but config file only contained " << (flow_paths ? flow_paths->size() : 0)
               << " entries for precomputed_of_paths");
    const std::string& path = (*flow_paths)[static_cast<size_t>(n)];
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in.is_open()) ZV_RAISE("Failed to open flow file at " << path);
    flo_header header;
    const bool whole_header = read_flo_header(in, header);
    // The tag is judged before the header's completeness, so a file of another kind is reported as
    // such and not as one with bad dimensions.
    if (!(header.tag == flo_tag))
      ZV_RAISE("Error reading first value in flow header, should be 202021.25 but read "
               << header.tag << " maybe system is not little endian");
    std::cout << "OF image size=" << header.width << "," << header.height << std::endl;
    if (!whole_header || header.width < 1 || header.height < 1)
      ZV_RAISE("Error reading image dimensions from flow file at " << path);
    const cv::Size size(header.width, header.height);
    // lift_flow visits every flow pixel and reads the previous map at the same place, so the sizes
    // must be equal.
    if (cameras.empty() || cameras[0].width != header.width || cameras[0].height != header.height)
      ZV_RAISE("Flow file at " << path << " holds flow of size " << size
                               << " but camera 0's resolution is "
                               << (cameras.empty() ? cv::Size() : cv::Size(cameras[0].width, cameras[0].height)));
    // Length first: a header claiming more pairs than the file holds allocates
    // nothing, and a pair cut short is never stored.
    const flo_extent extent = measure_flo_pairs(in, header);
    if (extent.too_long)
      ZV_RAISE("attempting to read value to position " << extent.end_x << "," << extent.end_y
                                                       << " but image size was " << size);
    // For a file cut short these keep the measured stopping position, reading is skipped, and the
    // last check reports them.
    int end_x = extent.end_x, end_y = extent.end_y;
    if (extent.complete(header)) {
      // Filled apart from the output, which is assigned once all rows have arrived; a failed read
      // leaves flow as it was.
      cv::Mat read(header.height, header.width, CV_64FC2);
      end_y = read_flo_rows(in, header, row_buffer, [&](int y, const float* uv) {
        double* out = read.ptr<double>(y);
        // A row holds interleaved pairs, so a width of 640 means 1280 floats, each widened to
        // double.
        for (int i = 0; i < 2 * header.width; ++i) out[i] = uv[i];
      });
      end_x = 0;
      if (end_y == header.height) flow = read;
    }
    // Success is the position just after the last pixel: column 0 of row height, so (0, 480) for a
    // 640x480 file.
    if (end_y != header.height || end_x != 0)
      ZV_RAISE("Finished reading file from " << path
                                             << " but only filled everything up to pixel (not including) "
                                             << end_x << "," << end_y << " for an image fo size " << size);
  }
  ZV_CATCH_ADD_CONTEXT("Sf_from_of_precomputed::load_precomputed_flows()")
}

int Sf_from_of_precomputed::draw(int) {
  std::cerr << "Sf_from_of_precomputed::draw() not implemented." << std::endl;
  return -1;
}

bool Sf_from_of_precomputed::flow_lookup_3d(const double&, const double&, const double&,
                                                  std::vector<float>&) const {
  std::cerr << "Sf_from_of_precomputed::flow_lookup_3d() not implemented." << std::endl;
  return false;
}

// The vectors lie in the base's flows whatever their 2-D source, so the base lookup serves
// unchanged.
bool Sf_from_of_precomputed::flow_lookup_2d(const int& x, const int& y, const int& camera,
                                                  std::vector<float>& flow) const {
  return Sf_from_of::flow_lookup_2d(x, y, camera, flow);
}

}  // namespace zv
