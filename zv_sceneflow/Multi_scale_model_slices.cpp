// The 2-D slices of a multi-scale model and the window that steps through them.

#include "zv_sceneflow/Multi_scale_model.h"
#include "zv_core/Gui.h"

#include <iostream>
#include <memory>
#include <stdexcept>

namespace zv {

// Models without a gui of their own share one Highgui_gui. As a function-local static it is built
// on the first call that needs it and lives until the program ends, so the returned reference
// stays valid.
Gui& Multi_scale_model::windows() const {
  if (gui != nullptr) return *gui;
  static Highgui_gui highgui;
  return highgui;
}

int Multi_scale_model::dimension_size(int d) const {
  switch (d) {
    case 0:
      return cells_x;
    case 1:
      return cells_y;
    case 2:
      return cells_z;
    // Slice dimensions from 3 on are pose dimensions: d = 4 reads pose_sizes[1]. The channel has
    // no slice dimension, although tensor indices hold it at position 3.
    default:
      if (d < 0 || d - 3 >= static_cast<int>(pose_sizes.size()))
        throw std::out_of_range("Multi_scale_model : the model has no dimension " +
                                std::to_string(d));
      return pose_sizes[static_cast<size_t>(d - 3)];
  }
}

// Works in two passes: the first divides each cell's channels by its weight and finds the weight
// range, the second fades each mean towards a background colour where the weight is low. The
// caller owns the result and frees it with cvReleaseImage. A bad dimension or index length gives
// null, while a scale outside the model throws from at().
IplImage* Multi_scale_model::image_slice(int x_dim, int y_dim, int scale,
                                         const std::vector<int>& index) const {
  if (!built)
    std::cerr << "Multi_scale_model::image_slice: Model not built before viewing." << std::endl;
  const int dims = pose_dims + 3;
  if (x_dim < 0 || x_dim >= dims) {
    std::cerr << "Invalid x dimension passed to image_slice: " << x_dim << std::endl;
    return nullptr;
  }
  const double s = scales.at(scale);
  if (y_dim < 0 || y_dim >= dims) {
    std::cerr << "Invalid y dimension passed to image_slice: " << y_dim << std::endl;
    return nullptr;
  }
  if (index.size() != static_cast<size_t>(dims)) {
    std::cerr << index.size() << " indices passed to image_slice but model has " << dims
              << " dimensions." << std::endl;
    return nullptr;
  }
  const tensor<float>& t = tensors.at(scale);
  // The cast cuts fractions off: 15 cells at scale 0.5 give 7 pixels.
  const int width = static_cast<int>(dimension_size(x_dim) * s);
  const int height = static_cast<int>(dimension_size(y_dim) * s);
  // The last channel holds the weight and is not drawn as a colour.
  const int colours = channels - 1;
  if (width < 1 || height < 1 || colours < 1 || colours > 4) {
    std::cerr << "A slice of " << width << "x" << height << " pixels with " << colours
              << " channels cannot be shown." << std::endl;
    return nullptr;
  }

  // The element index (x, y, z, channel, pose bins...) of slice position `at`.
  std::vector<int> cell(static_cast<size_t>(dims) + 1);
  const auto element = [&](const std::vector<int>& at, int channel) -> std::vector<int>& {
    cell[0] = at[0];
    cell[1] = at[1];
    cell[2] = at[2];
    cell[3] = channel;
    for (int k = 3; k < dims; ++k) cell[static_cast<size_t>(k) + 1] = at[static_cast<size_t>(k)];
    return cell;
  };

  cv::Mat mean(height, width, CV_8UC(colours), cv::Scalar::all(0));
  cv::Mat weights(height, width, CV_32F);
  // The x_dim and y_dim entries are overwritten for each pixel, so the values the caller put there
  // have no effect.
  std::vector<int> at(index);
  float lowest = 99999, highest = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      at[static_cast<size_t>(x_dim)] = c;
      at[static_cast<size_t>(y_dim)] = r;
      const float w = t[element(at, channels - 1)];
      weights.at<float>(r, c) = w;
      if (w < lowest) lowest = w;
      if (w > highest) highest = w;
      // An empty cell would divide by zero. Its mean stays black, but its weight has already
      // counted towards `lowest`.
      if (w == 0) continue;
      for (int k = 0; k < colours; ++k) {
        const double m = t[element(at, k)] / w;
        // Low eight bits of the truncated mean, as the byte image stores it.
        const long long truncated = std::isfinite(m) ? static_cast<long long>(m) : 0;
        // A mean of 300.7 is truncated to 300 and stored as 44.
        mean.ptr<unsigned char>(r)[c * colours + k] = static_cast<unsigned char>(truncated & 0xFF);
      }
    }
  }
  windows().show("slice", mean);

  const float background[4] = {colours == 3 ? 17.0f : 122.0f, colours == 3 ? 253.0f : 122.0f,
                               colours == 3 ? 47.0f : 122.0f, 122.0f};
  std::unique_ptr<IplImage, void (*)(IplImage*)> result(
      cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, colours),
      [](IplImage* image) { cvReleaseImage(&image); });
  cvZero(result.get());
  const float range = highest - lowest;
  for (int r = 0; r < height; ++r) {
    unsigned char* row =
        reinterpret_cast<unsigned char*>(result->imageData + r * result->widthStep);
    for (int c = 0; c < width; ++c) {
      // With weights from 2 to 10, a weight of 4 gets alpha 0.25, so colour 200 over background
      // 122 becomes 141. When all weights are equal the range is 0; the test avoids dividing by it
      // and the slice shows background only.
      const float alpha = highest != lowest ? (weights.at<float>(r, c) - lowest) / range : 0.0f;
      for (int k = 0; k < colours; ++k) {
        const float colour = mean.ptr<unsigned char>(r)[c * colours + k];
        row[c * colours + k] =
            static_cast<unsigned char>(static_cast<int>(colour * alpha + background[k] * (1 - alpha)));
      }
    }
  }
  return result.release();
}

// The slice_dim entry of the caller's index is overwritten and keeps the last slice tried.
void Multi_scale_model::view_slices(int slice_dim, int x_dim, int y_dim, int scale,
                                    std::vector<int>& index, int delay) {
  const int dims = pose_dims + 3;
  if (index.size() != static_cast<size_t>(dims)) {
    std::cerr << index.size() << " indices passed to view slices but model has " << dims
              << " dimensions." << std::endl;
    return;
  }
  build();
  const int slices = static_cast<int>(dimension_size(slice_dim) * scales.at(scale));
  Gui& gui_used = windows();
  const std::string window = "Multi Model Slice View";
  gui_used.open_window(window);
  try {
    for (int i = 0; i < slices; ++i) {
      index[static_cast<size_t>(slice_dim)] = i;
      IplImage* slice = image_slice(x_dim, y_dim, scale, index);
      if (slice == nullptr) break;  // reported by image_slice; the next ones fail alike
      gui_used.show(window, cv::cvarrToMat(slice));
      // cvarrToMat wraps the pixels without copying them, so the slice may be released only after
      // it has been shown.
      cvReleaseImage(&slice);
      gui_used.wait_key(delay);
    }
  } catch (...) {
    gui_used.destroy_window(window);  // an index outside the model: no window left behind
    throw;
  }
  gui_used.destroy_window(window);
}

}  // namespace zv
