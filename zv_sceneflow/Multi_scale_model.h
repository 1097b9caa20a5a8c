#ifndef ZV_SCENEFLOW_MULTI_SCALE_MODEL_H
#define ZV_SCENEFLOW_MULTI_SCALE_MODEL_H

// An appearance-and-depth model of an object: a regular grid of cells in front
// of the model camera, extended by pose bins and held at several scales. Each
// cell keeps, per appearance channel, a weighted colour sum and, in one last
// channel, the sum of the weights, so a mean colour is their quotient. Pairs of
// an appearance and a disparity image taken at a known pose fill it: each valid
// pixel becomes a coloured 3-D point that is spread over its neighbouring cells
// (a Gaussian in space) and pose bins (a Gaussian in pose).
//
// The tensor of scale s has the dimensions (x, y, z, channel, pose bin 0, ...)
// with sizes ceil_s(cells_x), ceil_s(cells_y), ceil_s(cells_z), channels,
// ceil_s(pose bins 0), ..., where ceil_s(n) = int(n * s + 0.99999999); the
// channel dimension is not scaled. Flat indices are row-major, last index
// fastest.

#include "zv_core/Camera.h"
#include "zv_core/Three_d_point.h"
#include "zv_core/Vector.h"
#include "zv_core/opencv_compat.h"
#include "zv_core/tensor.h"

#include <string>
#include <vector>

namespace zv {

class configuration;
class Gui;

class Multi_scale_model {
 public:
  // Every count, width and channel count 0, no pose dimensions, no scales.
  Multi_scale_model();
  // Cells along x, y, z and c appearance channels (channels = c + 1).
  Multi_scale_model(int x, int y, int z, int c);
  // The default, then init(cfg).
  explicit Multi_scale_model(configuration& cfg);
  virtual ~Multi_scale_model();

  // Reads model_size, model_pose_limits (each only when given), model_loc
  // entry 0 as the default file (left empty without the key; a present but
  // empty list raises std::out_of_range) and camera 0. Keeps &cfg for the
  // temporary models of compare_input_images.
  void init(configuration& cfg);

  // x cells, x width, y cells, y width, z cells, z width, appearance channels,
  // then scales to append. Fewer than 7 values are reported on standard error
  // and change nothing.
  void set_model_size(const std::vector<double>& v);
  // cells_x = cx always; every other value of -1 keeps the present one.
  void set_model_size(int cx, double wx, int cy, double wy, int cz, double wz, int c);
  // Triples (minimum, maximum, step). A step not above 0 is refused with
  // exception_l before anything changes; a count not a multiple of three takes
  // every value and then raises std::out_of_range.
  void set_pose_limits(const std::vector<double>& limits);
  void set_pose_dimensions(int n);
  void set_channels(int c);  // c appearance channels
  void add_scale(double s);
  void remove_scale(int i);  // an index outside the scales raises std::out_of_range
  // Counts, channels, tensors, pose dimensions and scales cleared; widths and
  // pose limits stay.
  void reset();
  // Sizes the tensors to the current shape and zeroes them (only when not
  // built). A pose dimension without its limits raises exception_l.
  void build();
  void blank_model();  // every element of every scale 0

  // Reads do not build: on an unbuilt model they say so on standard error and
  // read the tensors as they are. A scale outside `scales` raises
  // std::out_of_range; an element outside its tensor the tensor's exception_l.
  float get_element_value(int flat, int scale) const;
  float get_element_value(int x, int y, int z, int channel, int scale,
                          const std::vector<int>& pose) const;
  // Writes build an unbuilt model first.
  void set_element(int flat, int scale, float value);
  void set_element(int x, int y, int z, int channel, int scale, const std::vector<int>& pose,
                   float value);
  void increment_element(int flat, int scale, float value);
  void increment_element(int x, int y, int z, int channel, int scale,
                         const std::vector<int>& pose, float value);

  // Adds every pixel of disparity 1..253 as a point at `pose`. The images'
  // pixel (0, 0) lies at (x_offset, y_offset) of the model camera's image;
  // pixels that fall outside the camera's image are skipped. Inputs of other
  // sizes, channel counts or pose lengths are reported on standard error and
  // change nothing.
  void add_image_pair(const IplImage* appearance, const IplImage* disparity,
                      const std::vector<double>* pose, int x_offset, int y_offset);
  // Splats every point of the cloud around its centre; the points are moved
  // into grid coordinates. Pose index and pose must have pose_dims entries
  // (exception_l otherwise); the index is restored on return.
  void add_points(std::vector<Three_d_point>& cloud, std::vector<int>* pose_index,
                  const std::vector<double>& pose);
  void spatial_spread_point(Three_d_point& point, const Vector& centre,
                            std::vector<int>& pose_index, const std::vector<double>& pose,
                            double pose_variance);
  void pose_spread_weighted_point(Three_d_point& point, std::vector<int>& pose_index,
                                  const std::vector<double>& pose, double weight,
                                  double pose_variance);
  // Adds the point's colour times weight, and the weight, to its cell and pose
  // bins at every scale; a point outside the grid or bins is refused silently.
  void add_point(const Three_d_point& point, const std::vector<int>& pose_index, double weight);
  // Mean x, mean y, and the z of the first nearest point.
  Vector find_cloud_centre(const std::vector<Three_d_point>& cloud) const;
  // The bin of each pose value, truncating toward zero; new vector owned by the
  // caller. Uses the pose limits, so it needs no build.
  std::vector<int>* orientation_to_index(const std::vector<double>* pose) const;

  // One value per line, six significant digits, scales in order, no final line
  // break. An empty path means default_file. A model never built, or a file
  // that cannot be created or written, raises exception_l naming the path.
  void serialize(std::string path) const;
  // Reads a file written by serialize into the (built) model. A file that
  // cannot be opened, holds a malformed number, or gives fewer or more values
  // than the model has elements raises exception_l naming the path (and for a
  // short file the scale and both counts); the model is then left as it was.
  void unserialize(std::string path);

  // A 2-D slice at `scale`: dimension numbers 0, 1, 2 are x, y, z and 3 + k
  // pose dimension k; `index` holds pose_dims + 3 entries (the slice position).
  // Shows the mean colours in the window "slice". New image owned by the
  // caller, or null for an invalid dimension or index length (reported on
  // standard error). A scale outside `scales` raises std::out_of_range.
  IplImage* image_slice(int x_dim, int y_dim, int scale, const std::vector<int>& index) const;
  // Shows every slice along slice_dim in the window "Multi Model Slice View",
  // waiting `delay` ms for a key after each (0: for ever); leaves the entry at
  // its last value. Stops at the first slice that cannot be made.
  void view_slices(int slice_dim, int x_dim, int y_dim, int scale, std::vector<int>& index,
                   int delay);
  // How well the pair matches this model at `pose`, on the first scale, which
  // must be 1; the model must come from a configuration (exception_l
  // otherwise). Null images give 0 after a message.
  double compare_input_images(const IplImage* appearance, const IplImage* disparity,
                              const std::vector<double>* pose, int x_offset, int y_offset) const;

  // The score of compare_input_images for a pair already splatted into
  // `input`: a built model of this model's cells and channels with one pose bin
  // and a first scale of 1 (exception_l otherwise), read at this model's bins
  // of `pose`.
  double correlate(const Multi_scale_model& input, const std::vector<double>* pose) const;

  // The size of slice dimension d at scale factor 1; std::out_of_range beyond
  // the last pose dimension.
  int dimension_size(int d) const;
  int element_count(int scale) const;  // of a built model's scale
  bool is_built() const { return built; }
  const tensor<float>& scale_tensor(int scale) const { return tensors.at(scale); }

  int cells_x, cells_y, cells_z;
  double cell_width_x, cell_width_y, cell_width_z;
  int channels;  // appearance channels + 1 (the weights)
  int pose_dims;
  std::vector<double> pose_min, pose_max, pose_step;
  std::vector<double> scales;
  std::vector<tensor<float>> tensors;
  bool built;
  Camera camera;
  configuration* config;  // not owned
  std::string default_file;
  std::vector<int> pose_sizes;  // bins per pose dimension, made by build
  Gui* gui;  // not owned; null: the process's HighGUI windows

 private:
  Gui& windows() const;
  // Flat offset of the pose bins `index` scaled by s, in a tensor of scale j.
  int scaled_pose_offset(int j, const std::vector<int>& index, double s) const;

  // Per scale: element strides of x, y, z and channel (the pose bins of a
  // cell and channel are contiguous).
  struct scale_layout {
    int sx, sy, sz;  // cells per axis
    int stride_x, stride_y, stride_z, stride_c;
    std::vector<int> pose_sizes;  // scaled
  };
  std::vector<scale_layout> layouts;
};

}  // namespace zv

#endif
