#include "zv_input/pvRawImageIO.h"
#include "zv_core/opencv_compat.h"

#include <opencv2/imgproc.hpp>

#include <iostream>
#include <memory>
#include <vector>

namespace {

// Sample type codes of the codec beside the OpenCV depths they map to.
struct OpenCVSampleType {
  int dataType;
  int iplDepth;
  int cvDepth;
};

const OpenCVSampleType kOpenCVSampleTypes[] = {
    {8, IPL_DEPTH_8U, CV_8U},
    {-8, static_cast<int>(IPL_DEPTH_8S), CV_8S},
    {16, IPL_DEPTH_16U, CV_16U},
    {-16, static_cast<int>(IPL_DEPTH_16S), CV_16S},
    {32, IPL_DEPTH_32F, CV_32F},
    {64, IPL_DEPTH_64F, CV_64F},
};

const OpenCVSampleType* by_data_type(int dataType) {
  for (const OpenCVSampleType& t : kOpenCVSampleTypes)
    if (t.dataType == dataType) return &t;
  return nullptr;
}

const OpenCVSampleType* by_ipl_depth(int depth) {
  for (const OpenCVSampleType& t : kOpenCVSampleTypes)
    if (t.iplDepth == depth) return &t;
  return nullptr;
}

// A header over the whole pixel buffer of a one-channel image (ROI ignored),
// with the image's own row step.
cv::Mat pixels_of(IplImage* image, PvImageSize& size) {
  return cv::Mat(image->height, image->width, PvOpenCV_ImageIO::getCV2Type(size),
                 image->imageData, image->widthStep);
}

// A packed block of `size` as a matrix header (no copy).
cv::Mat block_of(char* data, PvImageSize& size) {
  return cv::Mat(size.height, size.width, PvOpenCV_ImageIO::getCV2Type(size), data);
}

bool rows_are_packed(const IplImage* image, const PvImageSize& size) {
  return image->widthStep == size.width * size.bytesPerSample * size.channels;
}

// Runs a reader of a packed block on the image's pixels: straight into them
// when the rows are packed, else through a packed copy placed row by row.
template <class Read>
bool read_into_image(IplImage* image, PvImageSize& size, Read read) {
  if (rows_are_packed(image, size)) return read(image->imageData);
  std::vector<char> packed(static_cast<size_t>(image->height) * image->width * size.bytesPerSample);
  if (read(packed.data())) return true;
  block_of(packed.data(), size).copyTo(pixels_of(image, size));
  return false;
}

// Runs a writer of a packed block on the image's pixels, packing padded rows
// first. Multi-channel images go to the writer as they are: it refuses them.
template <class Write>
bool write_from_image(IplImage* image, PvImageSize& size, Write write) {
  if (size.channels != 1 || rows_are_packed(image, size)) return write(image->imageData);
  std::vector<char> packed(static_cast<size_t>(image->height) * image->width * size.bytesPerSample);
  cv::Mat block = block_of(packed.data(), size);
  pixels_of(image, size).copyTo(block);
  return write(packed.data());
}

// The loaders only fill one-channel images of one of the six depths.
bool refuse_load_target(IplImage* image, PvImageSize& size) {
  if (image == nullptr) return true;
  if (PvOpenCV_ImageIO::setImageSize(image, size) || image->nChannels != 1) {
    std::cout << "Image type not supported\n";
    return true;
  }
  return false;
}

}  // namespace

bool PvOpenCV_ImageIO::setImageSize(IplImage* image, PvImageSize& size) {
  if (image == nullptr) return true;
  const OpenCVSampleType* type = by_ipl_depth(image->depth);
  if (type == nullptr) return true;
  size.width = image->width;
  size.height = image->height;
  size.dataType = type->dataType;
  size.bytesPerSample = (image->depth & 0xFF) / 8;
  size.channels = 1;
  return false;
}

int PvOpenCV_ImageIO::getIplDepth(PvImageSize& size) {
  const OpenCVSampleType* type = by_data_type(size.dataType);
  return type ? type->iplDepth : 0;
}

int PvOpenCV_ImageIO::getCV2Type(PvImageSize& size) {
  const OpenCVSampleType* type = by_data_type(size.dataType);
  if (type == nullptr) return 0;
  if (size.channels != 1 && size.channels != 3) {
    std::cerr << "PvOpenCV_ImageIO::getCV2Type() : unrecognised num of channels "
              << size.channels << "\n";
    return 0;
  }
  return CV_MAKETYPE(type->cvDepth, size.channels);
}

bool PvOpenCV_ImageIO::loadPGM(const char* path, IplImage* image, bool swap) {
  PvImageSize size;
  if (refuse_load_target(image, size)) return true;
  return read_into_image(image, size, [&](char* data) {
    return PvRawImageIO::loadPGM(path, size, data, swap);
  });
}

bool PvOpenCV_ImageIO::loadRawDataImage(const char* path, IplImage* image) {
  PvImageSize size;
  if (refuse_load_target(image, size)) return true;
  return read_into_image(image, size, [&](char* data) {
    return PvRawImageIO::loadRawDataImage(path, size, data);
  });
}

IplImage* PvOpenCV_ImageIO::loadRawDataImage(const char* path) {
  PvImageSize size;
  std::unique_ptr<char[]> data(PvRawImageIO::loadRawDataImage(path, size));
  if (!data) return nullptr;
  IplImage* image = cvCreateImage(cvSize(size.width, size.height), getIplDepth(size), 1);
  block_of(data.get(), size).copyTo(pixels_of(image, size));
  return image;
}

bool PvOpenCV_ImageIO::writePGM(const char* path, IplImage* image, bool swap) {
  PvImageSize size;
  if (setImageSize(image, size) || (size.dataType != 8 && size.dataType != 16)) return true;
  size.channels = image->nChannels;
  return write_from_image(image, size, [&](char* data) {
    return PvRawImageIO::writePGM(path, size, data, swap);
  });
}

bool PvOpenCV_ImageIO::writeRawDataImage(const char* path, IplImage* image,
                                         const char* comment) {
  PvImageSize size;
  if (setImageSize(image, size)) return true;
  size.channels = image->nChannels;
  return write_from_image(image, size, [&](char* data) {
    return PvRawImageIO::writeRawDataImage(path, size, data, comment);
  });
}

cv::Mat* PvOpenCV_ImageIO::loadPGM(const char* path, bool swap) {
  PvImageSize size;
  std::unique_ptr<char[]> data(PvRawImageIO::loadPGM(path, size, swap));
  if (!data) return nullptr;
  cv::Mat* mat = new cv::Mat(size.height, size.width, getCV2Type(size));
  block_of(data.get(), size).copyTo(*mat);
  return mat;
}

cv::Mat* PvOpenCV_ImageIO::loadPPM(const char* path, bool swap) {
  PvImageSize size;
  std::unique_ptr<char[]> data(PvRawImageIO::loadPPM(path, size, swap));
  if (!data) return nullptr;
  cv::Mat* mat = new cv::Mat(size.height, size.width, getCV2Type(size));
  // The copy and the reordering from red, green, blue to blue, green, red in
  // one pass.
  cv::cvtColor(block_of(data.get(), size), *mat, cv::COLOR_RGB2BGR);
  return mat;
}
