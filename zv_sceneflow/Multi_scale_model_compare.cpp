// Matching an appearance/disparity pair against a model at one pose: the pair
// is splatted into a temporary one-bin model and correlated cell by cell,
// channel by channel, with the model's pose slice.

#include "zv_sceneflow/Multi_scale_model.h"

#include "zv_core/exception_l.h"

#include <iostream>
#include <memory>

namespace zv {

double Multi_scale_model::compare_input_images(const IplImage* appearance,
                                               const IplImage* disparity,
                                               const std::vector<double>* pose, int x_offset,
                                               int y_offset) const {
  if (appearance == nullptr || disparity == nullptr) {
    std::cerr << "Images passed to compare_input_images were null." << std::endl;
    return 0;
  }
  // The pass indexes this model's first tensor with the counts of scale 1.
  if (scales.empty() || scales[0] != 1.0)
    ZV_RAISE("Multi_scale_model::compare_input_images() : the first scale of the model must be 1, "
             "but the model has "
             << (scales.empty() ? std::string("no scales") : "first scale " + std::to_string(scales[0])));
  if (config == nullptr)
    ZV_RAISE("Multi_scale_model::compare_input_images() : the model was not initialised from a "
             "configuration, which the comparison's temporary model is built from");
  if (!built)
    ZV_RAISE("Multi_scale_model::compare_input_images() : the model was not built");
  if (pose == nullptr) ZV_RAISE("Multi_scale_model::compare_input_images() : no pose given");

  Multi_scale_model input(*config);
  input.set_pose_limits({0, 1, 1});
  input.build();
  const std::vector<double> one_bin = {0};
  input.add_image_pair(appearance, disparity, &one_bin, x_offset, y_offset);
  if (input.cells_x != cells_x || input.cells_y != cells_y || input.cells_z != cells_z ||
      input.channels != channels || input.scales.empty() || input.scales[0] != 1.0)
    ZV_RAISE("Multi_scale_model::compare_input_images() : the model's shape differs from the "
             "configuration's");

  int stride = 1;  // E: the pose bins of one cell and channel
  for (int k = 0; k < pose_dims; ++k) stride *= pose_sizes[static_cast<size_t>(k)];
  const std::unique_ptr<std::vector<int>> bins(orientation_to_index(pose));
  std::vector<int> start = {0, 0, 0, 0};
  for (int b : *bins) {
    if (b < 0)
      ZV_RAISE("Multi_scale_model::compare_input_images() : pose bin " << b << " lies below the model's bins");
    start.push_back(b);
  }
  const tensor<float>& model = tensors[0];
  const tensor<float>& in = input.tensors[0];
  const int base = model.convert_to_flat_index(start);

  const int C = channels;
  const int cells = cells_x * cells_y * cells_z;
  std::vector<double> sums(6 * static_cast<size_t>(C), 0.0);
  double* mean_m = sums.data();
  double* mean_o = mean_m + C;
  double* var_m = mean_o + C;
  double* var_o = var_m + C;
  double* count_m = var_o + C;
  double* count_o = count_m + C;

  // Pass 1: the channel means over the cells that hold weight.
  for (int cell = 0; cell < cells; ++cell) {
    const int first = cell * C;
    const int wj = C * static_cast<int>((first + 1) / static_cast<double>(C) + 0.9999999) - 1;
    const double w_in = in[wj];
    const double w_model = model[base + wj * stride];
    for (int k = 0; k < C - 1; ++k) {
      const int j = first + k;
      if (w_model > 1e-6) {
        mean_m[k] += model[base + j * stride] / w_model;
        count_m[k] += 1;
      }
      if (w_in > 1e-6) {
        mean_o[k] += in[j] / w_in;
        count_o[k] += 1;
      }
    }
  }
  for (int k = 0; k < C - 1; ++k) {
    mean_m[k] = count_m[k] > 0 ? mean_m[k] / count_m[k] : 0;
    mean_o[k] = count_o[k] > 0 ? mean_o[k] / count_o[k] : 0;
  }
  // Pass 2: the channel variances over the same cells.
  for (int cell = 0; cell < cells; ++cell) {
    const int first = cell * C;
    const int wj = C * static_cast<int>((first + 1) / static_cast<double>(C) + 0.9999999) - 1;
    const double w_in = in[wj];
    const double w_model = model[base + wj * stride];
    for (int k = 0; k < C - 1; ++k) {
      const int j = first + k;
      if (w_model > 1e-6) {
        const double d = model[base + j * stride] / w_model - mean_m[k];
        var_m[k] += d * d;
      }
      if (w_in > 1e-6) {
        const double d = in[j] / w_in - mean_o[k];
        var_o[k] += d * d;
      }
    }
  }
  for (int k = 0; k < C - 1; ++k) {
    var_m[k] = count_m[k] > 0 ? var_m[k] / count_m[k] : 0;
    var_o[k] = count_o[k] > 0 ? var_o[k] / count_o[k] : 0;
  }
  // Pass 3: the weighted, variance-normalised correlation.
  double score = 0, weight_sum = 0;
  for (int cell = 0; cell < cells; ++cell) {
    const int first = cell * C;
    const int wj = C * static_cast<int>((first + 1) / static_cast<double>(C) + 0.9999999) - 1;
    const double w_in = in[wj];
    const double w_model = model[base + wj * stride];
    const double w = w_in * w_model;
    for (int k = 0; k < C - 1; ++k) {
      const int j = first + k;
      if (var_o[k] > 1e-6 && var_m[k] > 1e-6) {
        const double o = w_in > 1e-6 ? in[j] / w_in : 0;
        const double m = w_model > 1e-6 ? model[base + j * stride] / w_model : 0;
        score += (m - mean_m[k]) * (o - mean_o[k]) / (var_o[k] * var_m[k]) * w;
      }
      weight_sum += w;
    }
  }
  return weight_sum != 0 ? score / weight_sum : 0;
}

}  // namespace zv
