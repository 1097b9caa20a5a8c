#ifndef ZV_CORE_IPLIMAGE_OVERLOADS_H
#define ZV_CORE_IPLIMAGE_OVERLOADS_H

// Tested access to single channel values of IplImage and cv::Mat images.
// Positions are (x, y): x the column, y the row, counted from the start of the
// pixel buffer (an IplImage's region of interest is not consulted); channels are
// interleaved and count from 0. A successful typed access makes only integer tests
// and one address computation; messages are built on the failure path only.

#include "zv_core/exception_l.h"
#include "zv_core/opencv_compat.h"

#include <cstddef>
#include <string>
#include <type_traits>

namespace zv {

namespace pix_detail {
inline bool outside(int x, int y, int width, int height) {
  // Signed comparisons: a header without a plane size (a cv::Mat of more than
  // two dimensions has rows and cols -1) must refuse every position.
  return x < 0 || y < 0 || x >= width || y >= height;
}
inline int unsigned_depth(int depth) { return static_cast<int>(depth & ~IPL_DEPTH_SIGN); }
}  // namespace pix_detail

// The tests of each form are made in one combined branch; only when it is taken
// are they repeated one by one, in their documented order, to build the message.
#define ZV_IPL_PIX_TESTS(img, T, x, y, channel)                                               \
  if (__builtin_expect(                                                                       \
          (static_cast<int>(sizeof(T) * 8) != pix_detail::unsigned_depth((img).depth)) |      \
              pix_detail::outside(x, y, (img).width, (img).height) |                          \
              (static_cast<unsigned>(channel) >= static_cast<unsigned>((img).nChannels)),     \
          0)) {                                                                               \
    if (static_cast<int>(sizeof(T) * 8) != pix_detail::unsigned_depth((img).depth))           \
      ZV_RAISE("get_pix(): Pixel lookup for image was passed type with size "                 \
               << sizeof(T) * 8 << " but image has depth " << (img).depth << " ("             \
               << pix_detail::unsigned_depth((img).depth) << " without sign bit)");           \
    if (pix_detail::outside(x, y, (img).width, (img).height))                                 \
      ZV_RAISE("get_pix(): Pixel lookup at (" << x << "," << y                                \
                                              << ") but image dimensions are (" << (img).width \
                                              << "," << (img).height << ")");                 \
    ZV_RAISE("get_pix(): Pixel lookup from channel " << channel << " but image only has "     \
                                                     << (img).nChannels << " channels.");     \
  }

// The element size of T is compared with the element size of the matrix (sign
// and integer against floating point are not), so that a wrongly named type can
// never address past the end of a row.
#define ZV_MAT_PIX_TESTS(img, T, x, y, channel, channels)                                     \
  if (__builtin_expect(pix_detail::outside(x, y, (img).cols, (img).rows) |                    \
                           (static_cast<unsigned>(channel) >= static_cast<unsigned>(channels)) | \
                           (channels > 4) | ((img).elemSize1() != sizeof(T)),                 \
                       0)) {                                                                  \
    if (pix_detail::outside(x, y, (img).cols, (img).rows))                                    \
      ZV_RAISE("get_pix(): Pixel lookup at (" << x << "," << y                                \
                                              << ") but image dimensions are (" << (img).cols \
                                              << "," << (img).rows << ")");                   \
    if (static_cast<unsigned>(channel) >= static_cast<unsigned>(channels))                    \
      ZV_RAISE("get_pix(): Pixel lookup from channel " << channel << " but image only has "   \
                                                       << channels << " channels.");          \
    if (channels > 4)                                                                         \
      ZV_RAISE("get_pix<template> : number of image channels was not 1-4, value was : "       \
               << channels);                                                                  \
    ZV_RAISE("get_pix<template> : Pixel lookup was passed type with size "                    \
             << sizeof(T) * 8 << " but image elements have size " << (img).elemSize1() * 8);  \
  }

// Inlined into every caller: these are the per-pixel accessors of the image loops.
#define ZV_PIX_INLINE __attribute__((always_inline)) inline

// The value of channel `channel` of pixel (x, y). T's size in bits must equal the
// image depth without its sign bit (a float read of a 32-bit signed image returns
// the stored bits as a float).
template <typename T>
ZV_PIX_INLINE T get_pix(const IplImage& img, int x, int y, int channel) {
  ZV_IPL_PIX_TESTS(img, T, x, y, channel)
  const char* row = img.imageData + static_cast<std::ptrdiff_t>(y) * img.widthStep;
  return reinterpret_cast<const T*>(row)[static_cast<std::ptrdiff_t>(x) * img.nChannels + channel];
}

// A reference into the image's pixel buffer, valid while the buffer lives.
template <typename T>
ZV_PIX_INLINE T& get_pix(IplImage& img, int x, int y, int channel) {
  ZV_IPL_PIX_TESTS(img, T, x, y, channel)
  char* row = img.imageData + static_cast<std::ptrdiff_t>(y) * img.widthStep;
  return reinterpret_cast<T*>(row)[static_cast<std::ptrdiff_t>(x) * img.nChannels + channel];
}

// cv::Mat forms: 1 to 4 channels; T must have the matrix's element size.
template <typename T>
ZV_PIX_INLINE T get_pix(const cv::Mat& img, int x, int y, int channel) {
  const int channels = img.channels();
  ZV_MAT_PIX_TESTS(img, T, x, y, channel, channels)
  const uchar* row = img.data + static_cast<std::ptrdiff_t>(y) * img.step[0];
  return reinterpret_cast<const T*>(row)[static_cast<std::ptrdiff_t>(x) * channels + channel];
}

template <typename T>
ZV_PIX_INLINE T& get_pix(cv::Mat& img, int x, int y, int channel) {
  const int channels = img.channels();
  ZV_MAT_PIX_TESTS(img, T, x, y, channel, channels)
  uchar* row = img.data + static_cast<std::ptrdiff_t>(y) * img.step[0];
  return reinterpret_cast<T*>(row)[static_cast<std::ptrdiff_t>(x) * channels + channel];
}

#undef ZV_IPL_PIX_TESTS
#undef ZV_MAT_PIX_TESTS

// Any pixel as a double, read through the typed form that the image depth names.
// A depth outside the table is written to standard error and refused with
// std::logic_error.
double get_pix(const IplImage& img, int x, int y, int channel);
double get_pix(const cv::Mat& img, int x, int y, int channel);

namespace pix_detail {

// Bilinear sample of one channel at (x0 + fx, y0 + fy) with (x0, y0) inside the
// image and the channel valid. At the last column / row the missing neighbours
// repeat it, so no read leaves the image.
template <typename T>
ZV_PIX_INLINE double bilinear(const cv::Mat& img, int x0, int y0, double fx, double fy, int channels,
                              int channel) {
  const std::ptrdiff_t dx = (x0 + 1 < img.cols) ? channels : 0;
  const uchar* row0 = img.data + static_cast<std::ptrdiff_t>(y0) * img.step[0];
  const uchar* row1 = (y0 + 1 < img.rows) ? row0 + img.step[0] : row0;
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x0) * channels + channel;
  const T* p0 = reinterpret_cast<const T*>(row0) + at;
  const T* p1 = reinterpret_cast<const T*>(row1) + at;
  const double p00 = static_cast<double>(p0[0]);
  const double p10 = static_cast<double>(p0[dx]);
  const double p01 = static_cast<double>(p1[0]);
  const double p11 = static_cast<double>(p1[dx]);
  return (1 - fy) * ((1 - fx) * p00 + fx * p10) + fy * ((1 - fx) * p01 + fx * p11);
}

// The decimal text of v truncated toward zero, for refusal messages.
std::string truncated_text(double v);

// Integer depths keep the low bits of the component truncated toward zero;
// components beyond the 32-bit range are clamped to it first (NaN gives 0).
inline int truncate_to_int(double v) {
  if (__builtin_expect(!(v > -2147483648.0 && v < 2147483647.0), 0))
    return v != v ? 0 : (v > 0 ? 2147483647 : -2147483647 - 1);
  return static_cast<int>(v);
}

template <typename T>
ZV_PIX_INLINE void store_channels(uchar* pixel_bytes, int channels, const cv::Scalar& value) {
  T* pixel = reinterpret_cast<T*>(pixel_bytes);
  for (int i = 0; i < 4; ++i) {  // channels is 1 to 4: a loop the compiler unrolls
    if (i >= channels) break;
    if constexpr (std::is_floating_point<T>::value)
      pixel[i] = static_cast<T>(value[i]);
    else
      pixel[i] = static_cast<T>(static_cast<unsigned int>(truncate_to_int(value[i])));
  }
}

}  // namespace pix_detail

// Bilinear interpolation of one channel at (x, y). The position is truncated
// toward zero, so -1 < x < 0 extrapolates from columns 0 and 1; at the last
// column or row the missing neighbours repeat it. Errors of the channel and depth
// are those of the double reader.
ZV_PIX_INLINE double interp_pix(const cv::Mat& img, double x, double y, int channel) {
  // The range test comes before the conversion, so that no double beyond the int
  // range is converted.
  if (__builtin_expect(!(x > -1.0 && x < img.cols && y > -1.0 && y < img.rows), 0))
    ZV_RAISE("interp_pix() : the requested position "
             << x << "," << y << " rounded down to position " << pix_detail::truncated_text(x) << ","
             << pix_detail::truncated_text(y) << " outside image " << img.cols << "," << img.rows);
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const double fx = x - x0;
  const double fy = y - y0;
  const int channels = img.channels();
  if (__builtin_expect(static_cast<unsigned>(channel) >= static_cast<unsigned>(channels) || channels > 4, 0))
    return get_pix(img, x0, y0, channel);  // raises the reader's own error
  switch (img.depth()) {
    case CV_8U: return pix_detail::bilinear<unsigned char>(img, x0, y0, fx, fy, channels, channel);
    case CV_8S: return pix_detail::bilinear<signed char>(img, x0, y0, fx, fy, channels, channel);
    case CV_16U: return pix_detail::bilinear<unsigned short>(img, x0, y0, fx, fy, channels, channel);
    case CV_16S: return pix_detail::bilinear<short>(img, x0, y0, fx, fy, channels, channel);
    case CV_32S: return pix_detail::bilinear<int>(img, x0, y0, fx, fy, channels, channel);
    case CV_32F: return pix_detail::bilinear<float>(img, x0, y0, fx, fy, channels, channel);
    case CV_64F: return pix_detail::bilinear<double>(img, x0, y0, fx, fy, channels, channel);
    default: return get_pix(img, x0, y0, channel);  // raises the reader's own error
  }
}

// Writes every channel of pixel (x, y) from the scalar's components. Integer
// depths keep the low bits of the component truncated toward zero (300.7 into
// 8 bits stores 44, -1 stores 255). Every test comes before the first store.
ZV_PIX_INLINE void set_pix(cv::Mat& img, int x, int y, const cv::Scalar& value) {
  if (__builtin_expect(pix_detail::outside(x, y, img.cols, img.rows), 0))
    ZV_RAISE("requested position " << x << "," << y << " was outside image " << img.cols << ","
                                   << img.rows);
  const int depth = img.depth();
  const int channels = img.channels();
  if (__builtin_expect(depth > CV_64F || channels > 4, 0)) {
    // Refused before any store: the depth first, then, through the accessor of
    // channel 0, the channel count.
    switch (depth) {
      case CV_8U: (void)get_pix<unsigned char>(img, x, y, 0); break;
      case CV_8S: (void)get_pix<char>(img, x, y, 0); break;
      case CV_16U: (void)get_pix<unsigned short>(img, x, y, 0); break;
      case CV_16S: (void)get_pix<short>(img, x, y, 0); break;
      case CV_32S: (void)get_pix<int>(img, x, y, 0); break;
      case CV_32F: (void)get_pix<float>(img, x, y, 0); break;
      case CV_64F: (void)get_pix<double>(img, x, y, 0); break;
      default: ZV_RAISE("Unrecognised cv::Mat depth " << depth);
    }
  }
  uchar* pixel = img.data + static_cast<std::ptrdiff_t>(y) * img.step[0] +
                 static_cast<std::ptrdiff_t>(x) * channels * static_cast<std::ptrdiff_t>(img.elemSize1());
  switch (depth) {
    case CV_8U: pix_detail::store_channels<unsigned char>(pixel, channels, value); break;
    case CV_8S: pix_detail::store_channels<char>(pixel, channels, value); break;
    case CV_16U: pix_detail::store_channels<unsigned short>(pixel, channels, value); break;
    case CV_16S: pix_detail::store_channels<short>(pixel, channels, value); break;
    case CV_32S: pix_detail::store_channels<int>(pixel, channels, value); break;
    case CV_32F: pix_detail::store_channels<float>(pixel, channels, value); break;
    default: pix_detail::store_channels<double>(pixel, channels, value); break;
  }
}

// Copies one field of an interlaced image: `odd_field` selects rows 1, 3, 5...,
// otherwise rows 0, 2, 4... yScale 2 packs the field into a half-height `dst`;
// yScale 1 doubles every field row into a full-height `dst`. `dst` must already
// have its size and element size; xScale must be 1.
void get_rows(const cv::Mat& src, cv::Mat& dst, int xScale, int yScale, bool odd_field);
// The same on IplImages, through cv::Mat headers that share their pixels.
void get_rows(const IplImage* src, IplImage* dst, int xScale, int yScale, bool odd_field);

#undef ZV_PIX_INLINE

}  // namespace zv

#endif
