/*
 * Pins down what the PGM, PPM and raw data loaders and writers do, down to the exact file bytes,
 * the image records filled in and the messages printed. Two conventions run through the tests:
 * writers and loaders into a caller's buffer return true on failure, while loaders that allocate
 * return null. Messages are checked by capturing stdout around the calls, and the text is fetched
 * before the next capture begins. The first tests use packed blocks described by a PvImageSize;
 * the later ones go through PvOpenCV_ImageIO, where IplImage rows may be padded and colour is held
 * as blue, green, red.
 */
#include "zv_input/pvRawImageIO.h"

#include "zv_core/opencv_compat.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using zv_test::read_bytes;
using zv_test::write_bytes;

// Gives the same bytes for the same length and seed, so a test can call it again for the expected
// data instead of keeping a copy. With seed 1 the bytes start 71, 202, 77, the last being 333 cut
// to eight bits.
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 71 + i / 7) & 0xFF);
  return s;
}

// The bytes per sample are not derived from the data type, so a caller has to pass a matching
// pair, such as 16 with 2 or 64 with 8.
PvImageSize record(int width, int height, int dataType, int bytesPerSample, int channels = 1) {
  PvImageSize size;
  size.width = width;
  size.height = height;
  size.dataType = dataType;
  size.bytesPerSample = bytesPerSample;
  size.channels = channels;
  return size;
}

bool same_record(const PvImageSize& a, const PvImageSize& b) {
  return a.width == b.width && a.height == b.height && a.dataType == b.dataType &&
         a.bytesPerSample == b.bytesPerSample && a.channels == b.channels;
}

// Turns a packed 16-bit block into the opposite byte order: 01 02 03 04 becomes 02 01 04 03. It
// works on its own copy, and an odd last byte stays where it is.
std::string swapped_pairs(std::string bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

class PvRawImageIOTest : public zv_test::TempFolder {};

// ---------------------------------------------------------------- PGM round trips

struct PgmTrip {
  int width, height, dataType;
  // Passed to both writer and loader. It affects 16-bit samples only, so 8-bit cases with it set
  // must give the same file as without.
  bool swap;
};

// GoogleTest finds this overload by argument type and uses it to name the parameter in failure
// messages.
void PrintTo(const PgmTrip& c, std::ostream* os) {
  *os << c.width << "x" << c.height << " type " << c.dataType << (c.swap ? " swapped" : "");
}

class PvRawImageIOPgmTrip : public zv_test::TempFolder,
                            public testing::WithParamInterface<PgmTrip> {};

// Writes a block, compares the whole file with a header built by hand, then loads it through both
// kinds of loader. For 7x3 at 16 bits, the file is "P5\n7 3\n65535\n" followed by 7 * 3 * 2 = 42
// bytes.
TEST_P(PvRawImageIOPgmTrip, WritesNetpbmBytesAndReadsThemBack) {
  const PgmTrip& c = GetParam();
  const int bps = c.dataType == 16 ? 2 : 1;
  PvImageSize size = record(c.width, c.height, c.dataType, bps);
  std::string data = pattern(static_cast<size_t>(c.width) * c.height * bps);
  const std::string file = path("t.pgm");

  ASSERT_FALSE(PvRawImageIO::writePGM(file.c_str(), size, data.data(), c.swap));
  const std::string header = "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) +
                             "\n" + (bps == 1 ? "255" : "65535") + "\n";
  const bool swapped = c.swap && bps == 2;
  EXPECT_EQ(read_bytes(file), header + (swapped ? swapped_pairs(data) : data));
  // The writer gets a pointer it could write through, and a swapped file needs its bytes
  // reordered. Recomputing the pattern shows that any reordering is not left behind in the
  // caller's memory.
  EXPECT_EQ(data, pattern(data.size())) << "the caller's block must not change";

  PvImageSize loaded;
  // The loader allocates the block and the caller has to release it as an array, hence char[] in
  // the pointer type.
  std::unique_ptr<char[]> back(PvRawImageIO::loadPGM(file.c_str(), loaded, c.swap));
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_record(loaded, size));
  EXPECT_EQ(std::string(back.get(), data.size()), data);

  std::string into(data.size(), '\0');
  // Here the record is an input: it states what the buffer can hold, and the file has to agree
  // with it.
  ASSERT_FALSE(PvRawImageIO::loadPGM(file.c_str(), size, into.data(), c.swap));
  EXPECT_EQ(into, data);
}

// The second case sets the swap flag on 8-bit data, where it must do nothing. The last is the
// smallest image, a single sample of two bytes.
INSTANTIATE_TEST_SUITE_P(Cases, PvRawImageIOPgmTrip,
                         testing::Values(PgmTrip{5, 3, 8, false}, PgmTrip{5, 3, 8, true},
                                         PgmTrip{4, 2, 16, false}, PgmTrip{7, 3, 16, true},
                                         PgmTrip{1, 1, 16, true}));

TEST_F(PvRawImageIOTest, SwapFlagReadsMostSignificantByteFirst) {
  const std::string file = path("v.pgm");
  // The length counts 13 header bytes and two sample bytes.
  write_bytes(file, std::string("P5\n1 1\n65535\n\x01\x02", 15));
  for (bool swap : {true, false}) {
    PvImageSize size;
    std::unique_ptr<char[]> data(PvRawImageIO::loadPGM(file.c_str(), size, swap));
    ASSERT_TRUE(data);
    unsigned short value;
    std::memcpy(&value, data.get(), 2);
    // The bytes 01 02 read most significant first are 0x0102 = 258. Copied unswapped, a
    // little-endian host sees 0x0201 = 513, so the second expectation depends on such a host.
    EXPECT_EQ(value, swap ? 258 : 513);
  }
}

// Our swapped 16-bit files are standard Netpbm, and standard files read the same.
TEST_F(PvRawImageIOTest, AgreesWithOpenCVCodecs) {
  // Mat takes rows before columns, so the 3 by 5 matrix is described below as width 5, height 3. A
  // freshly allocated Mat has no gaps between rows, which lets its data pointer serve as a packed
  // block.
  cv::Mat grey16(3, 5, CV_16UC1), colour16(3, 5, CV_16UC3), grey8(4, 7, CV_8UC1);
  cv::randu(grey16, 0, 65535);
  cv::randu(colour16, 0, 65535);
  cv::randu(grey8, 0, 255);

  PvImageSize size = record(5, 3, 16, 2);
  ASSERT_FALSE(PvRawImageIO::writePGM(path("ours.pgm").c_str(), size,
                                      reinterpret_cast<char*>(grey16.data), true));
  cv::Mat theirs = cv::imread(path("ours.pgm"), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(cv::norm(theirs, grey16, cv::NORM_INF), 0);

  // OpenCV writes 16-bit samples most significant byte first, as Netpbm requires, so the loader
  // needs its swap flag for grey16. The flag makes no difference to grey8.
  for (const cv::Mat& m : {grey16, grey8}) {
    ASSERT_TRUE(cv::imwrite(path("cv.pgm"), m));
    std::unique_ptr<cv::Mat> ours(PvOpenCV_ImageIO::loadPGM(path("cv.pgm").c_str(), true));
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->type(), m.type());
    EXPECT_EQ(cv::norm(*ours, m, cv::NORM_INF), 0);
  }
  // The file stores red, green, blue, while colour16 is taken as blue, green, red. The comparison
  // therefore holds only if the loader reverses the channels as imwrite did.
  ASSERT_TRUE(cv::imwrite(path("cv.ppm"), colour16));
  std::unique_ptr<cv::Mat> ours(PvOpenCV_ImageIO::loadPPM(path("cv.ppm").c_str(), true));
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->type(), CV_16UC3);
  EXPECT_EQ(cv::norm(*ours, colour16, cv::NORM_INF), 0);
}

// ---------------------------------------------------------------- headers

struct HeaderCase {
  const char* name;
  // Selects the loader, not the kind of file. The cases that give one format to the other format's
  // loader rely on the two being independent.
  bool ppm;
  std::string file;
  bool ok;
  // Looked at only when ok is true; refused cases put zeros here.
  int width, height, dataType;
  std::string out;  // what the loader prints
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const char* const kBadPgmHeader = "loadPGM:  Cannot read header of input file\n";

// The 64 data bytes exceed what any accepted case needs, the largest being 2 * 3 * 2 = 12 for PGM
// and 2 * 1 * 3 * 2 = 12 for PPM. A refusal is thus due to the header and never to missing
// samples.
std::vector<HeaderCase> header_cases() {
  const std::string data(64, 'x');
  // A comment line of 302 characters with its line break. Although comments are skipped, one this
  // long makes the header unreadable.
  const std::string overlong = "#" + std::string(300, 'c') + "\n";
  // Numbers may be spread over lines with blank and comment lines between them, but a # after
  // other text on a line is not a comment. Text after the maximum value is dropped up to the line
  // break, which must be there. Maximum values up to 255 mean one byte per sample, 256 to 65535
  // mean two, and 65536 is refused. The overflow case asks for 100000 * 100000 * 2 =
  // 20,000,000,000 bytes, far beyond a 32-bit int.
  return {
      {"one_line", false, "P5 2 3 255\n" + data, true, 2, 3, 8, ""},
      {"split_with_comments", false, "P5\n\n# 9 9 comment\n2\n\t\n# c\n 3\n255\n" + data, true,
       2, 3, 8, ""},
      {"rest_of_last_line_dropped", false, "P5 2 3 255 junk\n" + data, true, 2, 3, 8, ""},
      {"lower_case_magic", false, "p5 2 3 255\n" + data, true, 2, 3, 8, ""},
      {"signed_number", false, "P5 +2 3 255\n" + data, true, 2, 3, 8, ""},
      {"maxval_256_is_16_bit", false, "P5 2 3 256\n" + data, true, 2, 3, 16, ""},
      {"maxval_65535", false, "P5 2 3 65535\n" + data, true, 2, 3, 16, ""},
      {"maxval_65536", false, "P5 2 3 65536\n" + data, false, 0, 0, 0,
       "loadPGM: Max depth of 65536 not supported \n"},
      {"plain_text_magic", false, "P2 2 3 255\n" + data, false, 0, 0, 0, kBadPgmHeader},
      {"longer_magic", false, "P5x 2 3 255\n" + data, false, 0, 0, 0, kBadPgmHeader},
      {"ppm_to_pgm_loader", false, "P6 2 3 255\n" + data, false, 0, 0, 0, kBadPgmHeader},
      {"no_line_break_at_end", false, "P5 2 3 255", false, 0, 0, 0, kBadPgmHeader},
      {"hash_inside_line", false, "P5 2 3 # 255\n" + data, false, 0, 0, 0, kBadPgmHeader},
      {"number_with_junk", false, "P5 2x 3 255\n" + data, false, 0, 0, 0, kBadPgmHeader},
      {"overlong_line", false, "P5\n" + overlong + "2 3 255\n" + data, false, 0, 0, 0,
       kBadPgmHeader},
      {"zero_width", false, "P5 0 3 255\n" + data, false, 0, 0, 0,
       "loadPGM: Image size 0 x 3 not supported \n"},
      {"negative_height", false, "P5 2 -3 255\n" + data, false, 0, 0, 0,
       "loadPGM: Image size 2 x -3 not supported \n"},
      {"size_overflows", false, "P5 100000 100000 65535\n" + data, false, 0, 0, 0,
       "loadPGM: Image size 100000 x 100000 not supported \n"},
      {"ppm", true, "P6\n# c\n2 1\n255\n" + data, true, 2, 1, 8, ""},
      {"ppm_lower_case", true, "p6 2 1 65535\n" + data, true, 2, 1, 16, ""},
      {"pgm_to_ppm_loader", true, "P5 2 1 255\n" + data, false, 0, 0, 0,
       "loadPPM:  Cannot read header of input file\n"},
      {"ppm_maxval", true, "P6 2 1 70000\n" + data, false, 0, 0, 0,
       "loadPPM: Max depth of 70000 not supported \n"},
  };
}

class PvRawImageIOHeader : public zv_test::TempFolder,
                           public testing::WithParamInterface<HeaderCase> {};

TEST_P(PvRawImageIOHeader, AcceptsOrRefuses) {
  const HeaderCase& c = GetParam();
  const std::string file = path("h.pnm");
  write_bytes(file, c.file);
  PvImageSize size;
  CaptureStdout();
  std::unique_ptr<char[]> data(c.ppm ? PvRawImageIO::loadPPM(file.c_str(), size, true)
                                     : PvRawImageIO::loadPGM(file.c_str(), size, true));
  // The capture is ended before the assertion below, which would leave the test early and keep
  // stdout redirected.
  EXPECT_EQ(GetCapturedStdout(), c.out);
  ASSERT_EQ(data != nullptr, c.ok);
  if (!c.ok) {
    // The record started out in its default state, so comparing with a new one shows that no field
    // was filled in before the refusal.
    EXPECT_TRUE(same_record(size, PvImageSize())) << "a refused header leaves the record";
    return;
  }
  const int bps = c.dataType == 16 ? 2 : 1;
  EXPECT_TRUE(same_record(size, record(c.width, c.height, c.dataType, bps, c.ppm ? 3 : 1)));
}

// The case names become part of the test names, so they have to be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PvRawImageIOHeader, testing::ValuesIn(header_cases()),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PvRawImageIOTest, RawHeaderTakesTypeCodeAndSkipsComments) {
  // An empty out marks a header that must load. For the others, the two numbers are not examined.
  // The message depends on what goes wrong first: "2 0 64" has a known type and fails on its
  // height, while "2 3 64" without a line break never completes its header.
  struct Case {
    std::string header;
    int dataType, bytesPerSample;
    std::string out;
  } cases[] = {
      {"# Width Height DataType(h)\n2 3 8\n", 8, 1, ""},
      {"# Width Height DataType(h)\n2 3 32\n", 32, 4, ""},  // the letter does not count
      {"# made by hand\n2\n# c\n\n3 -16\n", -16, 2, ""},
      {"2 3 24\n", 0, 0, "loadRawData: datatype not supported \n"},
      {"2 3 0\n", 0, 0, "loadRawData: datatype not supported \n"},
      {"2 3 64", 0, 0, "loadRawData:  Cannot read header of input file\n"},
      {"2 0 64\n", 0, 0, "loadRawData: Image size 2 x 0 not supported \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // The largest accepted case needs 2 * 3 * 4 = 24 bytes, so 48 are plenty. In the case without
    // a line break they run straight on from the number 64.
    write_bytes(path("r.raw"), c.header + std::string(48, 'x'));
    PvImageSize size;
    CaptureStdout();
    std::unique_ptr<char[]> data(PvRawImageIO::loadRawDataImage(path("r.raw").c_str(), size));
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(data != nullptr, c.out.empty());
    if (data) {
      EXPECT_TRUE(same_record(size, record(2, 3, c.dataType, c.bytesPerSample)));
    }
  }
}

// ---------------------------------------------------------------- sample block

TEST_F(PvRawImageIOTest, ShortFileFailsLongFileLoads) {
  // A 3x2 image at one byte per sample needs exactly 6 bytes; the files below hold 5 and then 7.
  const std::string header = "P5\n3 2\n255\n";
  const std::string data = pattern(6);
  const std::string file = path("d.pgm");
  PvImageSize size;

  write_bytes(file, header + data.substr(0, 5));
  CaptureStdout();
  EXPECT_EQ(PvRawImageIO::loadPGM(file.c_str(), size, true), nullptr);
  EXPECT_EQ(GetCapturedStdout(),
            "PGMread: Error reading data\nloadPGM: input file's image data not correct \n");

  // The record agrees with the header, so the buffer loader gets past its size check and fails on
  // the samples, with the same two messages as the allocating one.
  PvImageSize expected = record(3, 2, 8, 1);
  std::string into(6, 'k');
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::loadPGM(file.c_str(), expected, into.data(), true));
  EXPECT_EQ(GetCapturedStdout(),
            "PGMread: Error reading data\nloadPGM: input file's image data not correct \n");

  // One byte too many is not an error: the loader takes the 6 it needs and ignores the rest.
  write_bytes(file, header + data + "!");
  std::unique_ptr<char[]> back(PvRawImageIO::loadPGM(file.c_str(), size, true));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back.get(), 6), data);

  // The same words for PPM; raw files name their own loader.
  write_bytes(path("d.ppm"), "P6 2 1 255\n" + pattern(5));
  CaptureStdout();
  EXPECT_EQ(PvRawImageIO::loadPPM(path("d.ppm").c_str(), size, true), nullptr);
  EXPECT_EQ(GetCapturedStdout(),
            "PGMread: Error reading data\nloadPGM: input file's image data not correct \n");
  // 3 * 2 * 2 = 12 bytes are needed and 11 are given. The record must match this header, otherwise
  // the mismatch message would come instead.
  write_bytes(path("d.raw"), "3 2 16\n" + pattern(11));
  PvImageSize raw = record(3, 2, 16, 2);
  std::string raw_into(12, '\0');
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::loadRawDataImage(path("d.raw").c_str(), raw, raw_into.data()));
  EXPECT_EQ(GetCapturedStdout(),
            "PGMread: Error reading data\nloadRawDataImage: input file's image data not correct \n");
}

TEST_F(PvRawImageIOTest, BufferLoaderRefusesOtherSizeAndKeepsBuffer) {
  PvImageSize size = record(3, 2, 8, 1);
  std::string data = pattern(6);
  ASSERT_FALSE(PvRawImageIO::writePGM(path("a.pgm").c_str(), size, data.data(), true));
  // The file is 3x2 with type 8, and each record departs from it in one respect: width, height, or
  // sample type with its byte count.
  const PvImageSize others[] = {record(2, 2, 8, 1), record(3, 3, 8, 1), record(3, 2, 16, 2)};
  for (PvImageSize other : others) {
    // Twelve bytes hold the largest of the records, 3 * 2 * 2. The letter k lets the check below
    // see whether a refused load wrote into the buffer.
    std::string into(12, 'k');
    CaptureStdout();
    EXPECT_TRUE(PvRawImageIO::loadPGM(path("a.pgm").c_str(), other, into.data(), true));
    EXPECT_EQ(GetCapturedStdout(), "loadPGM: input image does not match input file \n");
    EXPECT_EQ(into, std::string(12, 'k'));
  }
  ASSERT_FALSE(PvRawImageIO::writeRawDataImage(path("a.raw").c_str(), size, data.data(), nullptr));
  // Types 8 and -8 both take one byte per sample, so the block sizes agree. The load is refused on
  // the type code alone, which means signedness has to match too.
  PvImageSize other = record(3, 2, -8, 1);
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::loadRawDataImage(path("a.raw").c_str(), other, data.data()));
  EXPECT_EQ(GetCapturedStdout(), "loadRawDataImage: input image does not match input file \n");
}

TEST_F(PvRawImageIOTest, MissingFileIsReported) {
  const std::string file = path("none.pgm");
  PvImageSize size;
  // One capture spans the three calls, so the expected text also fixes the order and that each
  // call prints exactly one line.
  CaptureStdout();
  EXPECT_EQ(PvRawImageIO::loadPGM(file.c_str(), size, true), nullptr);
  EXPECT_EQ(PvRawImageIO::loadPPM(file.c_str(), size, true), nullptr);
  EXPECT_EQ(PvRawImageIO::loadRawDataImage(file.c_str(), size), nullptr);
  EXPECT_EQ(GetCapturedStdout(), "loadPGM:  Cannot open the input file: " + file +
                                     "\nloadPPM:  Cannot open the input file: " + file +
                                     "\nloadRawDataImage:  Cannot open the input file: " +
                                     file + "\n");
  PvImageSize w = record(1, 1, 8, 1);
  char byte = 0;
  // The folders in this path do not exist, so opening the file for writing fails.
  const std::string unwritable = path("no/such/dir.pgm");
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::writePGM(unwritable.c_str(), w, &byte, false));
  EXPECT_TRUE(PvRawImageIO::writeRawDataImage(unwritable.c_str(), w, &byte, nullptr));
  EXPECT_EQ(GetCapturedStdout(), "writePGM:  Cannot open the file " + unwritable +
                                     "\nwriteRawData:  Cannot open the file " + unwritable +
                                     "\n");
}

// ---------------------------------------------------------------- raw data files

struct RawType {
  // The magnitude of dataType is the number of bits, so bytesPerSample is that divided by 8. At 8
  // and 16 bits a negative sign means signed samples; 32 and 64 are floating point.
  int dataType, bytesPerSample;
  const char* letter;
};

void PrintTo(const RawType& t, std::ostream* os) { *os << "type " << t.dataType; }

class PvRawImageIORawType : public zv_test::TempFolder,
                            public testing::WithParamInterface<RawType> {};

// The raw writer has no swap flag: the block lands in the file byte for byte as it lies in memory.
// For type 16 with a comment, the file is "# test\n# Width Height DataType(t)\n5 3 16\n" and 30
// data bytes.
TEST_P(PvRawImageIORawType, WritesHeaderAndHostOrderBlock) {
  const RawType& t = GetParam();
  PvImageSize size = record(5, 3, t.dataType, t.bytesPerSample);
  std::string data = pattern(15u * t.bytesPerSample, 3);
  const std::string lines = std::string("# Width Height DataType(") + t.letter + ")\n5 3 " +
                            std::to_string(t.dataType) + "\n";

  ASSERT_FALSE(PvRawImageIO::writeRawDataImage(path("c.raw").c_str(), size, data.data(), "test"));
  EXPECT_EQ(read_bytes(path("c.raw")), "# test\n" + lines + data);
  // A null comment leaves out the comment line altogether, unlike an empty one, which still
  // produces a line.
  ASSERT_FALSE(PvRawImageIO::writeRawDataImage(path("n.raw").c_str(), size, data.data(), nullptr));
  EXPECT_EQ(read_bytes(path("n.raw")), lines + data);

  PvImageSize loaded;
  std::unique_ptr<char[]> back(PvRawImageIO::loadRawDataImage(path("c.raw").c_str(), loaded));
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_record(loaded, size));
  EXPECT_EQ(std::string(back.get(), data.size()), data);
  EXPECT_STREQ(PvRawImageIO::writeDataType(t.dataType), t.letter);
}

INSTANTIATE_TEST_SUITE_P(Types, PvRawImageIORawType,
                         testing::Values(RawType{8, 1, "h"}, RawType{-8, 1, "c"},
                                         RawType{16, 2, "t"}, RawType{-16, 2, "s"},
                                         RawType{32, 4, "f"}, RawType{64, 8, "d"}));

// Whatever the comment holds, the file reads back as written.
TEST_F(PvRawImageIOTest, RawCommentNeverBreaksTheHeader) {
  // Each line of a comment has to start with its own "# ". Without that, the second line of "a\n5
  // 5 8" would be read as a 5x5 image of type 8. The 300 letters are broken after 252, so that the
  // line takes 2 + 252 + 1 = 255 characters with its line break, and the other 48 follow on the
  // next.
  PvImageSize size = record(3, 2, 8, 1);
  std::string data = pattern(6);
  const std::string lines = "# Width Height DataType(h)\n3 2 8\n";
  struct Case {
    std::string comment, header;
  } cases[] = {
      {"", "# \n" + lines},
      {"a\n5 5 8", "# a\n# 5 5 8\n" + lines},
      {std::string(300, 'c'),
       "# " + std::string(252, 'c') + "\n# " + std::string(48, 'c') + "\n" + lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    ASSERT_FALSE(PvRawImageIO::writeRawDataImage(path("k.raw").c_str(), size, data.data(),
                                                 c.comment.c_str()));
    EXPECT_EQ(read_bytes(path("k.raw")), c.header + data);
    PvImageSize loaded;
    std::unique_ptr<char[]> back(PvRawImageIO::loadRawDataImage(path("k.raw").c_str(), loaded));
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_record(loaded, size));
    EXPECT_EQ(std::string(back.get(), 6), data);
  }
}

// Type 24 has no letter, so writing stops right where the letter belongs. The file has already
// been created by then and keeps the start of its header, so a failed write can leave a partial
// file.
TEST_F(PvRawImageIOTest, RawWriterOfUnknownTypeStopsInHeader) {
  PvImageSize size = record(2, 2, 24, 3);
  std::string data = pattern(12);
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::writeRawDataImage(path("u.raw").c_str(), size, data.data(), nullptr));
  EXPECT_EQ(GetCapturedStdout(), "Error writing data\nwriteRawData: output file failed to write \n");
  EXPECT_EQ(read_bytes(path("u.raw")), "# Width Height DataType(");
  EXPECT_EQ(PvRawImageIO::writeDataType(24), nullptr);
}

// A device that takes no bytes: even a block small enough to stay in the
// stream's buffer must be reported as not written.
TEST_F(PvRawImageIOTest, WritersReportABlockTheDeviceRefuses) {
  if (!std::ifstream("/dev/full").is_open()) GTEST_SKIP() << "no /dev/full";
  char byte = 7;
  // The 16-bit record is written with swapping on, so the swapped way of writing is checked for
  // lost bytes as well as the plain one.
  PvImageSize grey = record(1, 1, 8, 1), deep = record(1, 1, 16, 2);
  char pair[2] = {1, 2};
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::writePGM("/dev/full", grey, &byte, false));
  EXPECT_TRUE(PvRawImageIO::writePGM("/dev/full", deep, pair, true));
  EXPECT_TRUE(PvRawImageIO::writeRawDataImage("/dev/full", grey, &byte, "c"));
  EXPECT_EQ(GetCapturedStdout(), "Error writing data\nwritePGM: output file failed to write \n"
                                 "Error writing data\nwritePGM: output file failed to write \n"
                                 "Error writing data\nwriteRawData: output file failed to write \n");
}

TEST_F(PvRawImageIOTest, WritersRefuseWhatTheFormatCannotHold) {
  const std::string file = path("keep.pgm");
  // Opening a file for writing empties it. Finding "kept" afterwards proves that the channel count
  // is checked before the file is opened.
  write_bytes(file, "kept");
  std::string data = pattern(2 * 2 * 3);
  PvImageSize colour = record(2, 2, 8, 1, 3);
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::writePGM(file.c_str(), colour, data.data(), false));
  EXPECT_TRUE(PvRawImageIO::writeRawDataImage(file.c_str(), colour, data.data(), nullptr));
  EXPECT_EQ(GetCapturedStdout(), "writePGM:  Number of channels not supported \n"
                                 "writeRawData:  Number of channels not supported \n");
  EXPECT_EQ(read_bytes(file), "kept");

  // Type 32 is valid for raw files but not for PGM, which holds integers of at most 16 bits.
  PvImageSize floats = record(1, 1, 32, 4);
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::writePGM(file.c_str(), floats, data.data(), false));
  EXPECT_EQ(GetCapturedStdout(), "writePGM:  Data type not supported \n");
}

// Bytes are reversed within a sample while the samples keep their order: two 8-byte samples become
// bytes 7 to 0 followed by 15 to 8. The swap is done in place, so the tests compare the block
// itself.
TEST_F(PvRawImageIOTest, ByteSwapReversesEachSample) {
  std::string eight = pattern(16);
  PvImageSize size = record(2, 1, 64, 8);
  ASSERT_FALSE(PvRawImageIO::byteSwapImage(eight.data(), size));
  std::string expected = pattern(16);
  std::reverse(expected.begin(), expected.begin() + 8);
  std::reverse(expected.begin() + 8, expected.end());
  EXPECT_EQ(eight, expected);

  std::string four = pattern(8);
  size = record(1, 2, 32, 4);
  ASSERT_FALSE(PvRawImageIO::byteSwapImage(four.data(), size));
  expected = pattern(8);
  std::reverse(expected.begin(), expected.begin() + 4);
  std::reverse(expected.begin() + 4, expected.end());
  EXPECT_EQ(four, expected);

  // With one byte per sample there is nothing to swap. This counts as a failure, not as a silent
  // success, and the block stays as it was.
  std::string one = pattern(4);
  size = record(2, 2, 8, 1);
  CaptureStdout();
  EXPECT_TRUE(PvRawImageIO::byteSwapImage(one.data(), size));
  EXPECT_EQ(GetCapturedStdout(), "ByteSwap: Data type not supported\n");
  EXPECT_EQ(one, pattern(4));
}

// ---------------------------------------------------------------- OpenCV adaptor

// A one-channel image with random pixels and its row padding set to 0xEE, so
// that a copy which ignores the row step shows.
IplImage* padded_image(int width, int height, int depth) {
  // cvCreateImage rounds each row up to a multiple of 4 bytes, so 5 pixels of 8 bits take 8 bytes,
  // 3 of them padding. The caller owns the image; the tests hold it in an ImagePtr.
  IplImage* image = cvCreateImage(cvSize(width, height), depth, 1);
  std::memset(image->imageData, 0xEE, image->imageSize);
  cv::Mat pixels = zv::cv_compat::as_mat(image);
  // Filling through the matrix touches pixels only and leaves the padding at 0xEE. The values stay
  // below 200, so an 8-bit pixel cannot be mistaken for the padding byte, 238.
  cv::randu(pixels, 0, 200);
  return image;
}

using zv_test::ImagePtr;

// Compares pixels row by row and so ignores padding, which may differ between equal images. Zero
// means identical; both images must have the same size and type.
double max_difference(IplImage* a, IplImage* b) {
  return cv::norm(zv::cv_compat::as_mat(a), zv::cv_compat::as_mat(b), cv::NORM_INF);
}

TEST_F(PvRawImageIOTest, IplImagePgmRoundTripHonoursRowStep) {
  for (int depth : {IPL_DEPTH_8U, IPL_DEPTH_16U}) {
    // At 8 bits these widths give 3, 1 and 0 bytes of padding per row, and at 16 bits 2, 2 and 0.
    // Both padded and packed rows are therefore covered for each depth.
    for (int width : {5, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " width " << width);
      ImagePtr image(padded_image(width, 4, depth));
      const std::string file = path("i.pgm");
      ASSERT_FALSE(PvOpenCV_ImageIO::writePGM(file.c_str(), image.get(), true));
      const size_t bps = depth == IPL_DEPTH_8U ? 1 : 2;
      const std::string header = "P5\n" + std::to_string(width) + " 4\n" +
                                 (bps == 1 ? "255" : "65535") + "\n";
      // Only pixels may be in the file. At width 5 and 8 bits that is 5 * 4 = 20 bytes after the
      // header, where copying whole rows would give 32.
      EXPECT_EQ(read_bytes(file).size(), header.size() + width * 4 * bps);

      cv::Mat theirs = cv::imread(file, cv::IMREAD_UNCHANGED);
      EXPECT_EQ(cv::norm(theirs, zv::cv_compat::as_mat(image.get()), cv::NORM_INF), 0);

      ImagePtr back(cvCreateImage(cvSize(width, 4), depth, 1));
      ASSERT_FALSE(PvOpenCV_ImageIO::loadPGM(file.c_str(), back.get(), true));
      EXPECT_EQ(max_difference(back.get(), image.get()), 0);
    }
  }
}

TEST_F(PvRawImageIOTest, IplImageRawRoundTripForEveryDepth) {
  // The signed depth constants have the top bit set and are unsigned, so they are cast to int to
  // give the list a single type.
  for (int depth : {IPL_DEPTH_8U, static_cast<int>(IPL_DEPTH_8S), IPL_DEPTH_16U,
                    static_cast<int>(IPL_DEPTH_16S), IPL_DEPTH_32F, IPL_DEPTH_64F}) {
    SCOPED_TRACE(depth);
    ImagePtr image(padded_image(3, 2, depth));
    const std::string file = path("i.raw");
    ASSERT_FALSE(PvOpenCV_ImageIO::writeRawDataImage(file.c_str(), image.get(), "c"));
    ImagePtr back(PvOpenCV_ImageIO::loadRawDataImage(file.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->depth, depth);
    EXPECT_EQ(back->nChannels, 1);
    EXPECT_EQ(max_difference(back.get(), image.get()), 0);

    // The second loader fills an image the caller made, whose size and depth have to agree with
    // the file.
    ImagePtr into(cvCreateImage(cvSize(3, 2), depth, 1));
    ASSERT_FALSE(PvOpenCV_ImageIO::loadRawDataImage(file.c_str(), into.get()));
    EXPECT_EQ(max_difference(into.get(), image.get()), 0);
  }
}

TEST_F(PvRawImageIOTest, IplImageOperationsRefuseWhatTheyCannotHold) {
  const std::string file = path("r.pgm");
  ImagePtr colour(cvCreateImage(cvSize(3, 2), IPL_DEPTH_8U, 3));
  ImagePtr ints(cvCreateImage(cvSize(3, 2), IPL_DEPTH_32S, 1));
  ImagePtr floats(cvCreateImage(cvSize(3, 2), IPL_DEPTH_32F, 1));
  CaptureStdout();
  EXPECT_TRUE(PvOpenCV_ImageIO::writePGM(file.c_str(), colour.get(), false));
  EXPECT_TRUE(PvOpenCV_ImageIO::writeRawDataImage(file.c_str(), colour.get(), nullptr));
  EXPECT_EQ(GetCapturedStdout(), "writePGM:  Number of channels not supported \n"
                                 "writeRawData:  Number of channels not supported \n");
  // Unlike a wrong channel count, an unsupported depth or a null image is refused without a
  // message. The return value is then the only sign of failure.
  CaptureStdout();
  EXPECT_TRUE(PvOpenCV_ImageIO::writePGM(file.c_str(), floats.get(), false));
  EXPECT_TRUE(PvOpenCV_ImageIO::writePGM(file.c_str(), nullptr, false));
  EXPECT_TRUE(PvOpenCV_ImageIO::writeRawDataImage(file.c_str(), ints.get(), nullptr));
  EXPECT_EQ(GetCapturedStdout(), "");

  // A readable 3x2 file is put in place first, so the refusals that follow are due to the
  // destination image.
  ImagePtr grey(padded_image(3, 2, IPL_DEPTH_8U));
  ASSERT_FALSE(PvOpenCV_ImageIO::writePGM(file.c_str(), grey.get(), false));
  CaptureStdout();
  EXPECT_TRUE(PvOpenCV_ImageIO::loadPGM(file.c_str(), colour.get(), false));
  EXPECT_TRUE(PvOpenCV_ImageIO::loadPGM(file.c_str(), ints.get(), false));
  EXPECT_TRUE(PvOpenCV_ImageIO::loadPGM(file.c_str(), nullptr, false));
  // Three calls but two lines: the null destination is refused silently.
  EXPECT_EQ(GetCapturedStdout(), "Image type not supported\nImage type not supported\n");
  // The type is acceptable here and only the width differs, 4 against 3, so the message is that of
  // the size check.
  ImagePtr wider(cvCreateImage(cvSize(4, 2), IPL_DEPTH_8U, 1));
  CaptureStdout();
  EXPECT_TRUE(PvOpenCV_ImageIO::loadPGM(file.c_str(), wider.get(), false));
  EXPECT_EQ(GetCapturedStdout(), "loadPGM: input image does not match input file \n");
}

TEST_F(PvRawImageIOTest, MatLoadersGiveTypesAndBlueGreenRed) {
  // The explicit length counts 11 header bytes and 6 samples. The first pixel is stored as red 10,
  // green 20, blue 30 and is expected back as (30, 20, 10).
  write_bytes(path("p.ppm"), std::string("P6 2 1 255\n\x0a\x14\x1e\x01\x02\x03", 17));
  std::unique_ptr<cv::Mat> colour(PvOpenCV_ImageIO::loadPPM(path("p.ppm").c_str(), true));
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->type(), CV_8UC3);
  EXPECT_EQ(colour->at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(colour->at<cv::Vec3b>(0, 1), cv::Vec3b(3, 2, 1));

  // The length must be given because the samples contain zero bytes, at which a plain C string
  // would end. The pairs 00 01, 00 02 and 0f ff are 1, 2 and 4095. A maximum of 4095 selects 16
  // bits, and the values are kept as stored, not scaled up to 65535.
  write_bytes(path("p16.ppm"), std::string("P6 1 1 4095\n\x00\x01\x00\x02\x0f\xff", 18));
  std::unique_ptr<cv::Mat> deep(PvOpenCV_ImageIO::loadPPM(path("p16.ppm").c_str(), true));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->type(), CV_16UC3);
  EXPECT_EQ(deep->at<cv::Vec3w>(0, 0), cv::Vec3w(4095, 2, 1));

  write_bytes(path("g.pgm"), std::string("P5 3 1 255\n\x01\x02\x03", 14));
  std::unique_ptr<cv::Mat> grey(PvOpenCV_ImageIO::loadPGM(path("g.pgm").c_str(), true));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->type(), CV_8UC1);
  EXPECT_TRUE(grey->isContinuous());
  EXPECT_EQ(grey->at<unsigned char>(0, 2), 3);
  EXPECT_EQ(PvOpenCV_ImageIO::loadPGM(path("p.ppm").c_str(), true), nullptr);
}

// Checks how type codes translate to OpenCV's and back. The number 18 is the depth code 2 plus (3
// - 1) * 8 for three channels. Type 24 is unknown and gives 0, which is also the value of CV_8UC1,
// so a result of 0 does not by itself tell an error from 8-bit grey.
TEST(PvOpenCV_ImageIO, TypeMapping) {
  struct Case {
    int dataType, channels, cvType, iplDepth;
  } cases[] = {
      {8, 1, CV_8UC1, IPL_DEPTH_8U},    {-8, 1, CV_8SC1, static_cast<int>(IPL_DEPTH_8S)},
      {16, 3, 18, IPL_DEPTH_16U},  // CV_16UC3
      {-16, 1, CV_16SC1, static_cast<int>(IPL_DEPTH_16S)},
      {32, 1, CV_32FC1, IPL_DEPTH_32F}, {64, 3, CV_64FC3, IPL_DEPTH_64F},
      {24, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // The bytes per sample are left at 0 because neither mapping may depend on them.
    PvImageSize size = record(1, 1, c.dataType, 0, c.channels);
    EXPECT_EQ(PvOpenCV_ImageIO::getCV2Type(size), c.cvType) << c.dataType;
    EXPECT_EQ(PvOpenCV_ImageIO::getIplDepth(size), c.iplDepth) << c.dataType;
  }
  PvImageSize two = record(1, 1, 8, 1, 2);
  // This message goes to stderr, whereas the loaders and writers report on stdout, so it needs the
  // other capture.
  CaptureStderr();
  EXPECT_EQ(PvOpenCV_ImageIO::getCV2Type(two), 0);
  EXPECT_EQ(GetCapturedStderr(), "PvOpenCV_ImageIO::getCV2Type() : unrecognised num of channels 2\n");

  ImagePtr colour16(cvCreateImage(cvSize(4, 3), IPL_DEPTH_16S, 3));
  PvImageSize size;
  ASSERT_FALSE(PvOpenCV_ImageIO::setImageSize(colour16.get(), size));
  // The image has three channels, yet the record is expected to say one. Code that needs the real
  // count has to look at the image's nChannels.
  EXPECT_TRUE(same_record(size, record(4, 3, -16, 2, 1)));
  // 32-bit integers have no type code, since 32 stands for floating point, so such an image cannot
  // be described.
  ImagePtr ints(cvCreateImage(cvSize(4, 3), IPL_DEPTH_32S, 1));
  EXPECT_TRUE(PvOpenCV_ImageIO::setImageSize(ints.get(), size));
  EXPECT_TRUE(PvOpenCV_ImageIO::setImageSize(nullptr, size));
}

}  // namespace
