/*
 * Checks a delivered frame against its stream's expected pixel format and buffer size, then
 * converts it into a matrix of its own, so the result outlives the borrowed pixels.
 */
#include "zv_input/oni_frame_source.h"

#include "zv_core/exception_l.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace zv {

void convert_oni_frame(oni_stream stream, const oni_frame& frame, cv::Mat& image,
                       const char* reader) {
  const bool depth = stream == oni_stream::depth;
  const int format = depth ? oni_pixel_depth_1_mm : oni_pixel_rgb888;
  const int pixel_bytes = depth ? 2 : 3;
  // 64-bit, so that neither this product nor stride times rows below overflows an int.
  const std::int64_t row_bytes = std::int64_t(frame.width) * pixel_bytes;
  // The last row needs only its pixels, not a full stride: 3x2 depth samples with stride 8 need 8
  // * 1 + 6 = 14 bytes.
  if (frame.pixel_format != format || frame.width <= 0 || frame.height <= 0 ||
      frame.data == nullptr || frame.stride < row_bytes ||
      std::int64_t(frame.stride) * (frame.height - 1) + row_bytes > frame.data_size)
    ZV_RAISE(reader << " : " << (depth ? "depth" : "colour") << " frame of " << frame.width
                    << "x" << frame.height << " with pixel format " << frame.pixel_format
                    << ", row stride " << frame.stride << " and " << frame.data_size
                    << " bytes cannot be read: expected pixel format " << format << " and "
                    << pixel_bytes << " bytes per pixel");
  // A header over the borrowed buffer, without a copy; raw is only read from, despite the
  // const_cast.
  const cv::Mat raw(frame.height, frame.width, depth ? CV_16UC1 : CV_8UC3,
                    const_cast<void*>(frame.data), frame.stride);
  if (depth) {
    raw.convertTo(image, CV_64F);
    // A true division: scaling by 0.001 differs from it in the last bit.
    cv::divide(image, cv::Scalar::all(1000.0), image);
  } else {
    cv::cvtColor(raw, image, cv::COLOR_RGB2BGR);
  }
}

}  // namespace zv
