#include "zv_input/image_noise_steps.h"

#include "zv_core/IplImage_overloads.h"
#include "zv_core/configuration.h"
#include "zv_core/framework_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zv {

// --- Gaussian noise ---

namespace {

// n rounded half away from zero (floor(n + 0.5) above 0, ceil(n - 0.5)
// otherwise), without a branch on the random sign, which would be mispredicted
// at every other sample. Beyond +-255 every sample saturates, so the magnitude
// is limited to 255 first.
inline int rounded_offset(double n) {
  const double magnitude = std::min(std::fabs(n), 255.0);
  const int rounded = static_cast<int>(magnitude + 0.5);  // floor: the value is not negative
  return static_cast<int>(std::copysign(static_cast<double>(rounded), n));
}

}  // namespace

image_gaussian_noise::image_gaussian_noise() : stddev(1.0) {}
image_gaussian_noise::image_gaussian_noise(configuration& cfg)
    : image_processing_step(cfg), stddev(1.0) {
  init(cfg);
}
image_gaussian_noise::~image_gaussian_noise() {}
void image_gaussian_noise::init(configuration& cfg) {
  cfg.get_copy("image_gaussian_noise_stddev", stddev);
}

std::vector<IplImage*>* image_gaussian_noise::process(std::vector<IplImage*>* batch) {
  return each_image(*batch, [this](IplImage* image, batch_builder& out) {
    IplImage& noisy = *out.add(cvCloneImage(image));
    for (int x = 0; x < noisy.width; ++x)
      for (int y = 0; y < noisy.height; ++y)
        for (int c = 0; c < noisy.nChannels; ++c) {
          const int r = rounded_offset(rand_frac_gauss() * stddev);
          unsigned char& sample = get_pix<unsigned char>(noisy, x, y, c);
          sample = static_cast<unsigned char>(std::clamp(sample + r, 0, 255));
        }
  });
}

// --- impulse noise ---

namespace {

// Positions 0 .. n-1 all present: node i of a Fenwick tree over ones counts
// the lowest set bit of i.
void fill_all_present(std::vector<int>& tree, int n) {
  tree.resize(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) tree[i] = i & -i;
}

// Position (from 0) of the k-th present position (k from 1), which it removes.
int take_kth(std::vector<int>& tree, int n, int k) {
  int pos = 0;
  int step = 1;
  while (step * 2 <= n) step *= 2;
  for (; step > 0; step /= 2) {
    const int next = pos + step;
    if (next <= n && tree[next] < k) {
      pos = next;
      k -= tree[next];
    }
  }
  for (int i = pos + 1; i <= n; i += i & -i) --tree[i];
  return pos;
}

}  // namespace

image_impulse_noise::image_impulse_noise() : level(1.0) {}
image_impulse_noise::image_impulse_noise(configuration& cfg)
    : image_processing_step(cfg), level(1.0) {
  init(cfg);
}
image_impulse_noise::~image_impulse_noise() {}
void image_impulse_noise::init(configuration& cfg) { cfg.get_copy("image_impulse_noise_level", level); }

std::vector<IplImage*>* image_impulse_noise::process(std::vector<IplImage*>* batch) {
  return each_image(*batch, [this](IplImage* image, batch_builder& out) {
    IplImage& noisy = *out.add(cvCloneImage(image));
    const int height = noisy.height;
    const int n = noisy.width * height;
    // A level above 1 asks for more picks than there are positions; the limit
    // is taken before the conversion, which a huge level would overflow.
    const std::int64_t count = static_cast<std::int64_t>(std::min(n * level, static_cast<double>(n)));
    if (count <= 0) return;
    fill_all_present(remaining_, n);
    for (std::int64_t pick = 0; pick < count; ++pick) {
      const int left = n - static_cast<int>(pick);
      const int index = static_cast<int>(rand_frac() * (left - 1));
      const int position = take_kth(remaining_, n, index + 1);
      const unsigned char value = rand_frac() > 0.5 ? 0 : 255;
      const int x = position / height;
      const int y = position % height;
      for (int c = 0; c < noisy.nChannels; ++c) get_pix<unsigned char>(noisy, x, y, c) = value;
    }
  });
}

}  // namespace zv
