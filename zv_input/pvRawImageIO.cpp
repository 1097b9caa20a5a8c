#include "zv_input/pvRawImageIO.h"

#include "zv_core/opencv_compat.h"
#include "zv_input/stream_size.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The six sample types: type code, bytes per sample, the letter a raw-data
// header names, and the OpenCV depths the adaptor maps them to.
struct SampleType {
  int dataType;
  int bytesPerSample;
  const char* letter;
  int iplDepth;
  int cvDepth;
};

const SampleType kSampleTypes[] = {
    {8, 1, "h", IPL_DEPTH_8U, CV_8U},
    {-8, 1, "c", static_cast<int>(IPL_DEPTH_8S), CV_8S},
    {16, 2, "t", IPL_DEPTH_16U, CV_16U},
    {-16, 2, "s", static_cast<int>(IPL_DEPTH_16S), CV_16S},
    {32, 4, "f", IPL_DEPTH_32F, CV_32F},
    {64, 8, "d", IPL_DEPTH_64F, CV_64F},
};

const SampleType* by_data_type(int dataType) {
  for (const SampleType& t : kSampleTypes)
    if (t.dataType == dataType) return &t;
  return nullptr;
}

const SampleType* by_ipl_depth(int depth) {
  for (const SampleType& t : kSampleTypes)
    if (t.iplDepth == depth) return &t;
  return nullptr;
}

// Byte count of the block a record describes; -1 when a field is negative or
// the count exceeds what an OpenCV image can address (int).
long long block_bytes(const PvImageSize& size) {
  const int factors[] = {size.width, size.height, size.bytesPerSample, size.channels};
  long long total = 1;
  for (int f : factors) {
    if (f < 0) return -1;
    if (f != 0 && total > INT_MAX / f) return -1;
    total *= f;
  }
  return total;
}

// Header tokens of a PGM, PPM or raw-data file, read line by line. Lines whose
// first character is '#' are comments; tokens are blank-delimited and may be
// spread over several lines. A line longer than the 254-character limit, or a
// line that ends the file (no line break after it), ends the header unread.
class HeaderTokens {
 public:
  explicit HeaderTokens(std::ifstream& in) : in_(in) {}

  bool next(std::string& token) {
    for (;;) {
      if (pos_ != nullptr) {
        while (*pos_ != '\0' && std::isspace(static_cast<unsigned char>(*pos_))) ++pos_;
        if (*pos_ != '\0') {
          const char* start = pos_;
          while (*pos_ != '\0' && !std::isspace(static_cast<unsigned char>(*pos_))) ++pos_;
          token.assign(start, pos_);
          return true;
        }
      }
      in_.getline(line_, sizeof line_);
      if (in_.fail() || in_.eof()) return false;
      pos_ = line_[0] == '#' ? nullptr : line_;
    }
  }

  // A decimal integer (optional sign) that fills the whole token.
  bool next_int(int& value) {
    std::string token;
    if (!next(token)) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
      return false;
    value = static_cast<int>(v);
    return true;
  }

 private:
  std::ifstream& in_;
  char line_[255];
  const char* pos_ = nullptr;
};

// Width and height must be positive and the block must fit an OpenCV image.
bool refuse_size(const PvImageSize& size, const char* label) {
  if (size.width > 0 && size.height > 0 && block_bytes(size) >= 0) return false;
  std::cout << label << ": Image size " << size.width << " x " << size.height
            << " not supported \n";
  return true;
}

// PGM (channels 1) or PPM (channels 3) header into a record; `label` prefixes
// the messages ("loadPGM" or "loadPPM").
bool load_netpbm_header(std::ifstream& in, PvImageSize& size, int channels, const char* label) {
  int width = 0, height = 0, maxval = 0;
  if (PvRawImageIO::readPgmHeader(in, width, height, maxval, channels)) {
    std::cout << label << ":  Cannot read header of input file\n";
    return true;
  }
  if (maxval > 65535) {
    std::cout << label << ": Max depth of " << maxval << " not supported \n";
    return true;
  }
  PvImageSize read;
  read.width = width;
  read.height = height;
  read.dataType = maxval < 256 ? 8 : 16;
  read.bytesPerSample = maxval < 256 ? 1 : 2;
  read.channels = channels;
  if (refuse_size(read, label)) return true;
  size = read;
  return false;
}

// What differs between the three file kinds when a whole file is loaded.
struct FileKind {
  const char* open_label;  // prefix of the cannot-open message
  const char* data_message;
  bool (*read_header)(std::ifstream&, PvImageSize&);
  bool swappable;
};

const FileKind kPgmFile = {"loadPGM", "loadPGM: input file's image data not correct \n",
                           &PvRawImageIO::loadPGMfileHeader, true};
const FileKind kPpmFile = {"loadPPM", "loadPGM: input file's image data not correct \n",
                           &PvRawImageIO::loadPPMfileHeader, true};
const FileKind kRawFile = {"loadRawDataImage",
                           "loadRawDataImage: input file's image data not correct \n",
                           &PvRawImageIO::loadRawDataFileHeader, false};

bool open_input(std::ifstream& in, const char* path, const FileKind& kind) {
  in.open(path, std::ios::in | std::ios::binary);
  if (in.is_open()) return true;
  std::cout << kind.open_label << ":  Cannot open the input file: " << path << "\n";
  return false;
}

bool read_block(std::ifstream& in, PvImageSize& size, char* data, bool swap, const FileKind& kind) {
  const bool failed = kind.swappable ? PvRawImageIO::loadPGMdata(in, size, data, swap)
                                     : PvRawImageIO::readData(in, data, size);
  if (failed) std::cout << kind.data_message;
  return failed;
}

// Header into `size`, then the block into the storage that `allocate(size,
// bytes)` provides once the header has been accepted; returns the block, or null
// on failure.
template <class Allocate>
char* load_new_block(const char* path, PvImageSize& size, bool swap, const FileKind& kind,
                     Allocate allocate) {
  std::ifstream in;
  if (!open_input(in, path, kind)) return nullptr;
  if (kind.read_header(in, size)) return nullptr;
  const long long bytes = block_bytes(size);
  // A file cut short is refused before the block is allocated.
  const long long left = zv::bytes_left(in);
  if (left >= 0 && left < bytes) {
    std::cout << "PGMread: Error reading data\n" << kind.data_message;
    return nullptr;
  }
  char* data = allocate(size, bytes);
  if (read_block(in, size, data, swap, kind)) return nullptr;
  return data;
}

// The same into a new char[] owned by the caller.
char* load_new_buffer(const char* path, PvImageSize& size, bool swap, const FileKind& kind) {
  std::unique_ptr<char[]> buffer;
  char* data = load_new_block(path, size, swap, kind, [&](const PvImageSize&, long long bytes) {
    buffer.reset(new char[bytes]);
    return buffer.get();
  });
  return data ? buffer.release() : nullptr;
}

// The same into a new continuous matrix owned by the caller: the file is read
// straight into it, so a load needs no more memory than the image.
cv::Mat* load_new_matrix(const char* path, bool swap, const FileKind& kind) {
  PvImageSize size;
  std::unique_ptr<cv::Mat> mat;
  char* data = load_new_block(path, size, swap, kind, [&](PvImageSize& s, long long) {
    mat.reset(new cv::Mat(s.height, s.width, PvOpenCV_ImageIO::getCV2Type(s)));
    return reinterpret_cast<char*>(mat->data);
  });
  return data ? mat.release() : nullptr;
}

// Header compared with the caller's record, then the block into its buffer.
bool load_into_block(const char* path, const PvImageSize& expected, char* data, bool swap,
                     const FileKind& kind, const char* mismatch_message) {
  std::ifstream in;
  if (!open_input(in, path, kind)) return true;
  PvImageSize size;
  if (kind.read_header(in, size)) return true;
  if (size.width != expected.width || size.height != expected.height ||
      size.dataType != expected.dataType || size.bytesPerSample != expected.bytesPerSample) {
    std::cout << mismatch_message;
    return true;
  }
  return read_block(in, size, data, swap, kind);
}

bool open_output(std::ofstream& out, const char* path, const char* label) {
  out.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (out.is_open()) return true;
  std::cout << label << ":  Cannot open the file " << path << "\n";
  return false;
}

// The formats hold one channel; refusing keeps channels from being dropped
// silently. Tested before the file is opened, so an existing file is kept.
bool refuse_channels(const PvImageSize& size, const char* label) {
  if (size.channels == 1) return false;
  std::cout << label << ":  Number of channels not supported \n";
  return true;
}


// A comment as header lines the reader skips: "# " and at most 252 characters
// each (the reader's 254-character line limit), a new line at each of the
// comment's own line breaks. A line break or an over-long line left inside the
// comment would make the file unreadable, or read numbers from the comment.
void write_comment_lines(std::ofstream& out, const char* comment) {
  const std::string::size_type kMaxText = 252;
  const std::string text(comment);
  std::string::size_type start = 0;
  do {
    const std::string::size_type line_end = std::min(text.find('\n', start), text.size());
    const std::string::size_type end = std::min(line_end, start + kMaxText);
    out << "# " << text.substr(start, end - start) << "\n";
    start = end == line_end ? end + 1 : end;
  } while (start < text.size());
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

// Files hold red, green, blue; OpenCV images blue, green, red. Reordered in
// place: cv::cvtColor would copy a matrix that is both its source and target.
template <class T>
void red_green_blue_to_bgr(cv::Mat& mat) {
  for (int y = 0; y < mat.rows; ++y) {
    T* p = mat.ptr<T>(y);
    for (T* end = p + 3 * mat.cols; p != end; p += 3) std::swap(p[0], p[2]);
  }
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

char* PvRawImageIO::loadPGM(const char* path, PvImageSize& size, bool swap) {
  return load_new_buffer(path, size, swap, kPgmFile);
}

char* PvRawImageIO::loadPPM(const char* path, PvImageSize& size, bool swap) {
  return load_new_buffer(path, size, swap, kPpmFile);
}

bool PvRawImageIO::loadPGM(const char* path, PvImageSize& size, char* data, bool swap) {
  return load_into_block(path, size, data, swap, kPgmFile,
                         "loadPGM: input image does not match input file \n");
}

char* PvRawImageIO::loadRawDataImage(const char* path, PvImageSize& size) {
  return load_new_buffer(path, size, false, kRawFile);
}

bool PvRawImageIO::loadRawDataImage(const char* path, PvImageSize& size, char* data) {
  return load_into_block(path, size, data, false, kRawFile,
                         "loadRawDataImage: input image does not match input file \n");
}

bool PvRawImageIO::writePGM(const char* path, PvImageSize& size, char* data, bool swap) {
  if (refuse_channels(size, "writePGM")) return true;
  std::ofstream out;
  if (!open_output(out, path, "writePGM")) return true;
  if (size.dataType != 8 && size.dataType != 16) {
    std::cout << "writePGM:  Data type not supported \n";
    return true;
  }
  writePgmHeader(out, size, size.dataType == 8 ? 255 : 65535);
  if (writeData(out, size, data, swap && size.dataType == 16)) {
    std::cout << "writePGM: output file failed to write \n";
    return true;
  }
  return false;
}

bool PvRawImageIO::writeRawDataImage(const char* path, PvImageSize& size, char* data,
                                     const char* comment) {
  if (refuse_channels(size, "writeRawData")) return true;
  std::ofstream out;
  if (!open_output(out, path, "writeRawData")) return true;
  writeRawDataHeader(out, size, comment);
  if (writeData(out, size, data)) {
    std::cout << "writeRawData: output file failed to write \n";
    return true;
  }
  return false;
}

bool PvRawImageIO::byteSwapImage(char* data, PvImageSize& size) {
  const int n = size.bytesPerSample;
  if (n != 2 && n != 4 && n != 8) {
    std::cout << "ByteSwap: Data type not supported\n";
    return true;
  }
  const long long bytes = block_bytes(size);
  if (bytes < 0) {
    std::cout << "ByteSwap: Image size not supported\n";
    return true;
  }
  if (n == 2) {
    for (long long i = 0; i < bytes; i += 2) std::swap(data[i], data[i + 1]);
  } else {
    for (long long i = 0; i < bytes; i += n) std::reverse(data + i, data + i + n);
  }
  return false;
}

bool PvRawImageIO::readRawDataHeader(std::ifstream& in, int& width, int& height, int& type) {
  HeaderTokens tokens(in);
  return !(tokens.next_int(width) && tokens.next_int(height) && tokens.next_int(type));
}

bool PvRawImageIO::readPgmHeader(std::ifstream& in, int& width, int& height, int& maxval,
                                 int channels) {
  HeaderTokens tokens(in);
  std::string magic;
  if (!tokens.next(magic)) return true;
  const bool magic_ok = (channels == 1 && (magic == "P5" || magic == "p5")) ||
                        (channels == 3 && (magic == "P6" || magic == "p6"));
  if (!magic_ok) return true;
  return !(tokens.next_int(width) && tokens.next_int(height) && tokens.next_int(maxval));
}

bool PvRawImageIO::loadRawDataFileHeader(std::ifstream& in, PvImageSize& size) {
  int width = 0, height = 0, type = 0;
  if (readRawDataHeader(in, width, height, type)) {
    std::cout << "loadRawData:  Cannot read header of input file\n";
    return true;
  }
  const SampleType* sample = by_data_type(type);
  if (sample == nullptr) {
    std::cout << "loadRawData: datatype not supported \n";
    return true;
  }
  PvImageSize read;
  read.width = width;
  read.height = height;
  read.dataType = type;
  read.bytesPerSample = sample->bytesPerSample;
  read.channels = 1;
  if (refuse_size(read, "loadRawData")) return true;
  size = read;
  return false;
}

bool PvRawImageIO::loadPGMfileHeader(std::ifstream& in, PvImageSize& size) {
  return load_netpbm_header(in, size, 1, "loadPGM");
}

bool PvRawImageIO::loadPPMfileHeader(std::ifstream& in, PvImageSize& size) {
  return load_netpbm_header(in, size, 3, "loadPPM");
}

bool PvRawImageIO::readData(std::ifstream& in, char* data, PvImageSize& size) {
  const long long bytes = block_bytes(size);
  if (bytes >= 0) {
    in.read(data, bytes);
    if (in.gcount() == bytes) return false;
  }
  std::cout << "PGMread: Error reading data\n";
  return true;
}

bool PvRawImageIO::loadPGMdata(std::ifstream& in, PvImageSize& size, char* data, bool swap) {
  if (readData(in, data, size)) return true;
  if (swap && size.dataType == 16) return byteSwapImage(data, size);
  return false;
}

bool PvRawImageIO::writeData(std::ofstream& out, PvImageSize& size, char* data) {
  return writeData(out, size, data, false);
}

bool PvRawImageIO::writeData(std::ofstream& out, PvImageSize& size, char* data, bool swap) {
  const long long bytes = block_bytes(size);
  if (bytes >= 0) {
    if (swap && size.bytesPerSample == 2) {
      // Swapped through a bounded scratch buffer: the caller's block is const
      // in spirit and a full-size copy would double the memory of a save.
      std::vector<char> chunk(static_cast<size_t>(std::min<long long>(bytes, 1 << 16)));
      for (long long done = 0; done < bytes && out;) {
        const long long n = std::min<long long>(bytes - done, chunk.size());
        for (long long i = 0; i < n; i += 2) {
          chunk[i] = data[done + i + 1];
          chunk[i + 1] = data[done + i];
        }
        out.write(chunk.data(), n);
        done += n;
      }
    } else {
      out.write(data, bytes);
    }
    // A small block may still sit in the stream's buffer: a device that refuses
    // it (a full disk) only tells so when the buffer goes out.
    out.flush();
    if (out) return false;
  }
  std::cout << "Error writing data\n";
  return true;
}

void PvRawImageIO::writePgmHeader(std::ofstream& out, PvImageSize& size, int maxval) {
  out << "P5\n" << size.width << " " << size.height << "\n" << maxval << "\n";
}

void PvRawImageIO::writeRawDataHeader(std::ofstream& out, PvImageSize& size,
                                      const char* comment) {
  if (comment != nullptr) write_comment_lines(out, comment);
  out << "# Width Height DataType(";
  const char* letter = writeDataType(size.dataType);
  if (letter == nullptr) {
    // No letter for this code: the header stops here and the stream is failed,
    // so the following block write reports the error.
    out.setstate(std::ios::badbit);
    return;
  }
  out << letter << ")\n" << size.width << " " << size.height << " " << size.dataType << "\n";
}

const char* PvRawImageIO::writeDataType(int type) {
  const SampleType* sample = by_data_type(type);
  return sample ? sample->letter : nullptr;
}

// ---------------------------------------------------------------- OpenCV adaptor

bool PvOpenCV_ImageIO::setImageSize(IplImage* image, PvImageSize& size) {
  if (image == nullptr) return true;
  const SampleType* type = by_ipl_depth(image->depth);
  if (type == nullptr) return true;
  size.width = image->width;
  size.height = image->height;
  size.dataType = type->dataType;
  size.bytesPerSample = (image->depth & 0xFF) / 8;
  size.channels = 1;
  return false;
}

int PvOpenCV_ImageIO::getIplDepth(PvImageSize& size) {
  const SampleType* type = by_data_type(size.dataType);
  return type ? type->iplDepth : 0;
}

int PvOpenCV_ImageIO::getCV2Type(PvImageSize& size) {
  const SampleType* type = by_data_type(size.dataType);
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
  return load_new_matrix(path, swap, kPgmFile);
}

cv::Mat* PvOpenCV_ImageIO::loadPPM(const char* path, bool swap) {
  cv::Mat* mat = load_new_matrix(path, swap, kPpmFile);
  if (mat == nullptr) return nullptr;
  if (mat->depth() == CV_8U)
    red_green_blue_to_bgr<unsigned char>(*mat);
  else
    red_green_blue_to_bgr<unsigned short>(*mat);
  return mat;
}
