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
  return correlate(input, pose);
}

double Multi_scale_model::correlate(const Multi_scale_model& input, const std::vector<double>* pose) const {
  if (pose == nullptr) ZV_RAISE("Multi_scale_model::correlate() : no pose given");
  if (!built || !input.built || scales.empty() || scales[0] != 1.0)
    ZV_RAISE("Multi_scale_model::correlate() : both models must be built and have a first scale of 1");
  if (input.cells_x != cells_x || input.cells_y != cells_y || input.cells_z != cells_z ||
      input.channels != channels || input.scales.empty() || input.scales[0] != 1.0 ||
      input.pose_sizes != std::vector<int>{1})
    ZV_RAISE("Multi_scale_model::correlate() : the input model must have this model's cells and "
             "channels at a first scale of 1, and one pose bin");

  int stride = 1;  // E: the pose bins of one cell and channel
  for (int k = 0; k < pose_dims; ++k) stride *= pose_sizes[static_cast<size_t>(k)];
  const std::unique_ptr<std::vector<int>> bins(orientation_to_index(pose));
  std::vector<int> start = {0, 0, 0, 0};
  for (int b : *bins) {
    if (b < 0)
      ZV_RAISE("Multi_scale_model::compare_input_images() : pose bin " << b << " lies below the model's bins");
    start.push_back(b);
  }
  const tensor<float>& model_tensor = tensors[0];
  const tensor<float>& in_tensor = input.tensors[0];
  const int base = model_tensor.convert_to_flat_index(start);

  const int C = channels;
  const int cells = cells_x * cells_y * cells_z;
  if (cells < 1 || C < 2) return 0;  // no cell or no appearance channel: nothing to match
  // The weight channel of element j is C * int((j + 1) / C + 0.9999999) - 1;
  // for the first element of a cell that is the cell's first index plus this
  // offset, the same for every cell.
  const int weight_offset = C * static_cast<int>(1.0 / C + 0.9999999) - 1;
  // Every element read lies in both tensors (tested once, here), so the passes
  // read the flat buffers directly.
  const long long last_in = static_cast<long long>(cells) * C - 1;
  const long long last_model = base + last_in * stride;
  if (last_in > in_tensor.get_max_index() || last_model > model_tensor.get_max_index() ||
      (weight_offset < 0 && cells > 0))
    ZV_RAISE("Multi_scale_model::correlate() : the model's tensors do not hold "
             << cells << " cells of " << C << " channels");
  const float* in = &const_cast<tensor<float>&>(in_tensor)[0];
  const float* model = &const_cast<tensor<float>&>(model_tensor)[base];
  const long long E = stride;

  double sums[6][16] = {};
  std::vector<double> wide;  // more than 16 channels: on the heap
  double *mean_m = sums[0], *mean_o = sums[1], *var_m = sums[2], *var_o = sums[3], *count_m = sums[4],
         *count_o = sums[5];
  if (C > 16) {
    wide.assign(6 * static_cast<size_t>(C), 0.0);
    mean_m = wide.data();
    mean_o = mean_m + C;
    var_m = mean_o + C;
    var_o = var_m + C;
    count_m = var_o + C;
    count_o = count_m + C;
  }

  // Pass 1: the channel means over the cells that hold weight.
  for (int cell = 0; cell < cells; ++cell) {
    const long long first = static_cast<long long>(cell) * C;
    const long long wj = first + weight_offset;
    const double w_in = in[wj];
    const double w_model = model[wj * E];
    for (int k = 0; k < C - 1; ++k) {
      const long long j = first + k;
      if (w_model > 1e-6) {
        mean_m[k] += model[j * E] / w_model;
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
    const long long first = static_cast<long long>(cell) * C;
    const long long wj = first + weight_offset;
    const double w_in = in[wj];
    const double w_model = model[wj * E];
    for (int k = 0; k < C - 1; ++k) {
      const long long j = first + k;
      if (w_model > 1e-6) {
        const double d = model[j * E] / w_model - mean_m[k];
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
    const long long first = static_cast<long long>(cell) * C;
    const long long wj = first + weight_offset;
    const double w_in = in[wj];
    const double w_model = model[wj * E];
    const double w = w_in * w_model;
    for (int k = 0; k < C - 1; ++k) {
      const long long j = first + k;
      if (var_o[k] > 1e-6 && var_m[k] > 1e-6) {
        const double o = w_in > 1e-6 ? in[j] / w_in : 0;
        const double m = w_model > 1e-6 ? model[j * E] / w_model : 0;
        score += (m - mean_m[k]) * (o - mean_o[k]) / (var_o[k] * var_m[k]) * w;
      }
      weight_sum += w;
    }
  }
  return weight_sum != 0 ? score / weight_sum : 0;
}

}  // namespace zv
