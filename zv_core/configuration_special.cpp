// Rules of the composite and list keys.

#include "zv_core/configuration_rules.h"

#include <iostream>

namespace zv {
namespace {

void not_yet(parameter& p, const std::string& value) {
  std::cerr << p.name << " values are not accepted yet, ignored: \"" << value << "\"" << std::endl;
}

}  // namespace

#define ZV_NOT_YET(fn) \
  void config_rules::fn(configuration&, parameter& p, const std::string& value) { not_yet(p, value); }
ZV_NOT_YET(number_list)
ZV_NOT_YET(float_list)
ZV_NOT_YET(scale_noise)
ZV_NOT_YET(model_size)
ZV_NOT_YET(model_pose_limits)
ZV_NOT_YET(detector_neighbours)
ZV_NOT_YET(detector_roi)
ZV_NOT_YET(closing_kernel)
ZV_NOT_YET(text_list)
ZV_NOT_YET(model_loc)
ZV_NOT_YET(haar_setting)
ZV_NOT_YET(lbp_scale_entry)
ZV_NOT_YET(stereo_entry)
ZV_NOT_YET(bumblebee_params)
ZV_NOT_YET(extrinsic_params)
ZV_NOT_YET(projection_offsets)
ZV_NOT_YET(proj_mats)
ZV_NOT_YET(space_transform)
ZV_NOT_YET(pixel_sizes)
ZV_NOT_YET(sample_entry)
ZV_NOT_YET(sequence_lengths)

}  // namespace zv
