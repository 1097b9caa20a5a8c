#ifndef ZV_DESCRIPTORS_LBP_H
#define ZV_DESCRIPTORS_LBP_H

// The local-binary-pattern code of one element of a raw image buffer: `samples`
// points on a circle of `radius` around the element are compared with it, one
// bit each (sample i gives bit i).
//
// The bit rule is kept exactly because cached descriptors and trained
// classifiers depend on it:
// - 8- and 16-bit elements: bit i is bit (samples - 1) of C - V - 1 (in int), not
//   its sign: for 8 samples on 8-bit pixels that is V >= C only while
//   -127 <= C - V <= 128. 16-bit elements are read as signed.
// - 64-bit elements hold doubles: bit i is V >= C, the interpolated V staying a
//   double.
// - Row offsets are counted in elements of the buffer's type, so one unit of y
//   is one row at 8 bits and 2 (16 bits) or 8 (64 bits) rows for the wider types;
//   the callers keep a border wide enough for that.
// - Sample positions use the angle step 6.2831853 / samples; a fraction within
//   1e-10 of 0 snaps to 0; with interpolation the base point is the floor of the
//   position, without it the nearest point (halves away from zero).
// - Interpolated values: ((P00(1-a)(1-b) + P10 a(1-b)) + P11 ab) + P01 (1-a)b,
//   each product left to right, elements of zero weight unread; integer types
//   add 0.5 and truncate.
//
// No bounds are tested: initialise_lbp must have run, the pixel and its samples
// must lie inside the buffer, and samples must stay below 32 (a code is an int;
// the histogram extractor's table limit keeps it at 26 or less).

#include <cstddef>
#include <type_traits>
#include <utility>

namespace zv {

class Lbp {
 public:
  Lbp();  // 8 samples, radius 1, 3 channels, 8 bits, row step 0, flags off
  Lbp(int samples, double radius, int channels, int depth, int row_step);
  Lbp(int samples, double radius, int channels, int depth, int row_step, int interpolate, int uniform,
      int rotationally_invariant);
  virtual ~Lbp();

  // Fills the sample tables; call once before calc_lbp.
  void initialise_lbp();

  // The code (0 <= code < 2^samples) of channel `channel` of pixel (x, y) of the
  // buffer at `data` (row step in bytes), whose elements are of type T:
  // unsigned char (8 bits), short (16 bits) or double (64 bits).
  template <typename T>
  int calc_lbp(const char* data, int x, int y, int channel) const;

  // The codes of channel `channel` of pixels x0 .. x1 - 1 of row y into
  // codes[0 .. x1 - x0), equal to calc_lbp pixel by pixel; computed sample by
  // sample over the whole row, which the compiler can vectorise.
  template <typename T>
  void calc_lbp_row(const char* data, int x0, int x1, int y, int channel, int* codes) const;

  // The value type a sample of T is compared in: int for the integer types,
  // double for double.
  template <typename T>
  using value_t = typename std::conditional<std::is_floating_point<T>::value, double, int>::type;

  // The bilinear value of sample i whose base element is at `base`.
  template <typename T>
  value_t<T> interpolate_value(int i, const T* base) const;

  int get_depth() const { return depth; }
  int get_channels() const { return channels; }

  int interpolate;
  int uniform;  // recorded for the caller; the operator does not use it
  int depth;
  int top_bit;  // 2^(samples - 1)
  int channels;
  double radius;
  int samples;
  int rotationally_invariant;  // recorded for the caller
  int row_step;
  std::pair<int, int>* offsets;        // base point per sample: (x * channels, y), elements
  std::pair<double, double>* fractions;  // (dx, dy) of each sample from its base point

 private:
  // Per sample, from the tables: the base element's distance from the centre in
  // elements of the buffer's type (the row part scaled by row_step), and whether
  // the sample is read directly (no interpolation, or both fractions zero).
  std::ptrdiff_t* element_offsets_;
  bool* direct_;

  Lbp(const Lbp&) = delete;
  Lbp& operator=(const Lbp&) = delete;
};

template <typename T>
Lbp::value_t<T> Lbp::interpolate_value(int i, const T* base) const {
  const double a = fractions[i].first;
  const double b = fractions[i].second;
  double sum = static_cast<double>(base[0]) * (1 - a) * (1 - b);
  if (a != 0) sum += static_cast<double>(base[channels]) * a * (1 - b);
  if (a != 0 && b != 0) sum += static_cast<double>(base[row_step + channels]) * a * b;
  if (b != 0) sum += static_cast<double>(base[row_step]) * (1 - a) * b;
  if constexpr (std::is_floating_point<T>::value)
    return sum;
  else
    return static_cast<int>(sum + 0.5);
}

template <typename T>
int Lbp::calc_lbp(const char* data, int x, int y, int channel) const {
  const T* centre = reinterpret_cast<const T*>(data + static_cast<std::ptrdiff_t>(y) * row_step) +
                    (static_cast<std::ptrdiff_t>(x) * channels + channel);
  int code = 0;
  if constexpr (std::is_floating_point<T>::value) {
    const double c = *centre;
    for (int i = 0; i < samples; ++i) {
      const T* base = centre + element_offsets_[i];
      const double v = direct_[i] ? static_cast<double>(*base) : interpolate_value<T>(i, base);
      code |= static_cast<int>(v >= c) << i;
    }
  } else {
    const int c = *centre;
    const int shift = samples - 1;
    for (int i = 0; i < samples; ++i) {
      const T* base = centre + element_offsets_[i];
      const int v = direct_[i] ? static_cast<int>(*base) : interpolate_value<T>(i, base);
      // Bit (samples - 1) of C - V - 1, moved to bit i.
      const unsigned d = static_cast<unsigned>(c) - static_cast<unsigned>(v) - 1u;
      code |= static_cast<int>(((d & static_cast<unsigned>(top_bit)) >> shift) << i);
    }
  }
  return code;
}

template <typename T>
void Lbp::calc_lbp_row(const char* data, int x0, int x1, int y, int channel, int* codes) const {
  const int n = x1 - x0;
  if (n <= 0) return;
  const T* centre = reinterpret_cast<const T*>(data + static_cast<std::ptrdiff_t>(y) * row_step) +
                    (static_cast<std::ptrdiff_t>(x0) * channels + channel);
  const std::ptrdiff_t step = channels;
  for (int k = 0; k < n; ++k) codes[k] = 0;
  for (int i = 0; i < samples; ++i) {
    const T* base = centre + element_offsets_[i];
    if constexpr (std::is_floating_point<T>::value) {
      if (direct_[i]) {
        for (int k = 0; k < n; ++k) codes[k] |= static_cast<int>(base[k * step] >= centre[k * step]) << i;
      } else {
        for (int k = 0; k < n; ++k)
          codes[k] |= static_cast<int>(interpolate_value<T>(i, base + k * step) >= centre[k * step]) << i;
      }
    } else {
      const unsigned top = static_cast<unsigned>(top_bit);
      const int shift = samples - 1;
      if (direct_[i]) {
        for (int k = 0; k < n; ++k) {
          const unsigned d = static_cast<unsigned>(static_cast<int>(centre[k * step])) -
                             static_cast<unsigned>(static_cast<int>(base[k * step])) - 1u;
          codes[k] |= static_cast<int>(((d & top) >> shift) << i);
        }
      } else {
        const double a = fractions[i].first, b = fractions[i].second;
        const std::ptrdiff_t right = channels, below = row_step, below_right = row_step + channels;
        // The four cases of interpolate_value, each loop free of branches.
        auto run = [&](auto weights) {
          for (int k = 0; k < n; ++k) {
            const T* p = base + k * step;
            const int v = static_cast<int>(weights(p) + 0.5);
            const unsigned d =
                static_cast<unsigned>(static_cast<int>(centre[k * step])) - static_cast<unsigned>(v) - 1u;
            codes[k] |= static_cast<int>(((d & top) >> shift) << i);
          }
        };
        if (a != 0 && b != 0)
          run([&](const T* p) {
            return ((static_cast<double>(p[0]) * (1 - a) * (1 - b) + static_cast<double>(p[right]) * a * (1 - b)) +
                    static_cast<double>(p[below_right]) * a * b) +
                   static_cast<double>(p[below]) * (1 - a) * b;
          });
        else if (a != 0)
          run([&](const T* p) {
            return static_cast<double>(p[0]) * (1 - a) * (1 - b) + static_cast<double>(p[right]) * a * (1 - b);
          });
        else
          run([&](const T* p) {
            return static_cast<double>(p[0]) * (1 - a) * (1 - b) + static_cast<double>(p[below]) * (1 - a) * b;
          });
      }
    }
  }
}

}  // namespace zv

#endif
