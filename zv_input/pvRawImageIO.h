#ifndef ZV_INPUT_PVRAWIMAGEIO_H
#define ZV_INPUT_PVRAWIMAGEIO_H

// The system's own codec for uncompressed image files: binary PGM (P5) and PPM
// (P6) at 8 and 16 bits per sample, and a raw-data format (a short text header
// followed by the samples of one of six numeric types).
//
// Conventions kept by every operation, since callers test them this way:
// - a bool result is true on FAILURE and false on success;
// - a returned buffer or image is null on failure;
// - reasons are printed on standard output; nothing throws and nothing ends
//   the process.
//
// Both classes are stateless and live outside namespace zv.

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include <fstream>

// Size and sample type of an image's sample block. The block holds
// width x height x channels samples, rows top to bottom, the channels of a pixel
// next to each other, no padding at the ends of rows.
struct PvImageSize {
  int width = 0;           // pixels per row
  int height = 0;          // rows
  int bytesPerSample = 0;  // 1, 2, 4 or 8
  int dataType = 0;        // 8, -8, 16, -16 (integers; negative = signed), 32, 64 (floats)
  int channels = 1;        // 1 for PGM and raw data, 3 for PPM
};

class PvRawImageIO {
 public:
  // Whole-file operations. Buffers they return are new char[] arrays owned by
  // the caller (release with delete[]). `swap` asks for 16-bit samples to be
  // taken most significant byte first, as the Netpbm format prescribes.
  static char* loadPGM(const char* path, PvImageSize& size, bool swap);
  static char* loadPPM(const char* path, PvImageSize& size, bool swap);
  // Reads into the caller's buffer; the file must match `size` in width,
  // height, dataType and bytesPerSample, otherwise nothing is read.
  static bool loadPGM(const char* path, PvImageSize& size, char* data, bool swap);
  // Single-channel records only (the P5 format holds one channel).
  static bool writePGM(const char* path, PvImageSize& size, char* data, bool swap);

  static char* loadRawDataImage(const char* path, PvImageSize& size);
  static bool loadRawDataImage(const char* path, PvImageSize& size, char* data);
  // Single-channel records only; `comment` may be null (no comment line).
  static bool writeRawDataImage(const char* path, PvImageSize& size, char* data,
                                const char* comment);

  // Reverses the byte order of every sample of the block in place (2, 4 or
  // 8 bytes per sample).
  static bool byteSwapImage(char* data, PvImageSize& size);

  // Building blocks on open streams.
  static bool readRawDataHeader(std::ifstream& in, int& width, int& height, int& type);
  static bool readPgmHeader(std::ifstream& in, int& width, int& height, int& maxval,
                            int channels);
  static bool loadRawDataFileHeader(std::ifstream& in, PvImageSize& size);
  static bool loadPGMfileHeader(std::ifstream& in, PvImageSize& size);
  static bool loadPPMfileHeader(std::ifstream& in, PvImageSize& size);
  static bool readData(std::ifstream& in, char* data, PvImageSize& size);
  static bool loadPGMdata(std::ifstream& in, PvImageSize& size, char* data, bool swap);
  static bool writeData(std::ofstream& out, PvImageSize& size, char* data);
  static bool writeData(std::ofstream& out, PvImageSize& size, char* data, bool swap);
  static void writePgmHeader(std::ofstream& out, PvImageSize& size, int maxval);
  static void writeRawDataHeader(std::ofstream& out, PvImageSize& size, const char* comment);
  // The header letter of a type code; null for an unsupported code.
  static const char* writeDataType(int type);
};

// The same files for OpenCV images. All file work goes through PvRawImageIO.
// Images are copied row by row with their own row step, so padded rows are
// handled; only one-channel IplImages are read or written.
class PvOpenCV_ImageIO {
 public:
  // width, height and sample type of the image (channels always 1); fails for
  // a null image or a depth outside the six sample types.
  static bool setImageSize(IplImage* image, PvImageSize& size);
  // IplImage depth of size.dataType; 0 for an unsupported code.
  static int getIplDepth(PvImageSize& size);
  // cv::Mat type of size.dataType and size.channels (1 or 3); 0 otherwise.
  static int getCV2Type(PvImageSize& size);

  // The image must already have the file's size and depth.
  static bool loadPGM(const char* path, IplImage* image, bool swap);
  static bool loadRawDataImage(const char* path, IplImage* image);
  // A new one-channel image owned by the caller (release with cvReleaseImage).
  static IplImage* loadRawDataImage(const char* path);
  // IPL_DEPTH_8U and IPL_DEPTH_16U images only.
  static bool writePGM(const char* path, IplImage* image, bool swap);
  static bool writeRawDataImage(const char* path, IplImage* image, const char* comment);

  // New continuous matrices owned by the caller (release with delete):
  // CV_8UC1/CV_16UC1 from a PGM file, CV_8UC3/CV_16UC3 in blue, green, red
  // order from a PPM file.
  static cv::Mat* loadPGM(const char* path, bool swap);
  static cv::Mat* loadPPM(const char* path, bool swap);
};

#endif
