/*
 * Tests typed and untyped pixel access, interpolation, pixel writing and field copying on IplImage
 * and cv::Mat. Small images are filled with known values, the calls under test run on them, and
 * the results are compared with hand-computed numbers or with direct reads of the buffer. Refusals
 * are compared by their full message text, which also shows which test fired when several could
 * have. Positions go to the accessors as x, y, channel, while cv::Mat's own at() takes row,
 * column, so the two orders appear swapped side by side. Each test builds its own images and
 * shares nothing with the others.
 */
#include "zv_core/IplImage_overloads.h"

#include "test_support.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

using zv::get_pix;
using zv::get_rows;
using zv::interp_pix;
using zv::set_pix;

namespace {

// Lets unique_ptr own an IplImage. cvReleaseImage wants the address of a pointer and clears it;
// here that is the by-value parameter, which is enough because unique_ptr has already finished
// with its own copy.
struct IplDeleter {
  void operator()(IplImage* img) const { cvReleaseImage(&img); }
};
using IplPtr = std::unique_ptr<IplImage, IplDeleter>;

// cvCreateImage leaves the pixels uninitialised, so they are zeroed to make every later read
// predictable.
IplPtr make_ipl(int width, int height, int depth, int channels) {
  IplPtr img(cvCreateImage(cvSize(width, height), depth, channels));
  cvZero(img.get());
  return img;
}

// OpenCV fills at most 4 channels from a scalar.
cv::Mat five_channels(int rows, int cols, unsigned char value) {
  // A newly created matrix has no gaps between rows, so one memset of total() * elemSize() bytes
  // covers it: 2 x 2 pixels of 5 bytes make 20.
  cv::Mat m(rows, cols, CV_8UC(5));
  std::memset(m.data, value, m.total() * m.elemSize());
  return m;
}

}  // namespace

TEST(PixelAccess, IplElementBitsIgnoreSignAndKind) {
  IplPtr s8 = make_ipl(2, 2, IPL_DEPTH_8S, 1);
  // The byte written as -3 is 0xFD, which reads back as 253 when taken as unsigned.
  get_pix<char>(*s8, 1, 1, 0) = -3;
  EXPECT_EQ(get_pix<unsigned char>(static_cast<const IplImage&>(*s8), 1, 1, 0), 253);

  IplPtr s32 = make_ipl(2, 2, IPL_DEPTH_32S, 1);
  const float bits = 1.5f;
  // The float's bit pattern is placed in a 32-bit integer image; the read is accepted because only
  // the width of the element is compared.
  std::memcpy(s32->imageData, &bits, sizeof bits);
  EXPECT_EQ(get_pix<float>(static_cast<const IplImage&>(*s32), 0, 0, 0), 1.5f);

  IplPtr u8 = make_ipl(2, 2, IPL_DEPTH_8U, 1);
  const std::string bits_msg =
      "get_pix(): Pixel lookup for image was passed type with size 64 but image has depth 8 (8 without sign bit)";
  EXPECT_RAISES(get_pix<double>(*u8, 0, 0, 0), bits_msg);
  EXPECT_RAISES(get_pix<double>(*u8, 9, 9, 0), bits_msg);  // element bits are tested first
  // The signed depth constant is the top bit plus 16, printed as a negative int: -2147483648 + 16
  // = -2147483632.
  EXPECT_RAISES(get_pix<char>(*make_ipl(2, 2, IPL_DEPTH_16S, 1), 0, 0, 0),
                "get_pix(): Pixel lookup for image was passed type with size 8 but image has depth "
                "-2147483632 (16 without sign bit)");
}

TEST(PixelAccess, PositionAndChannelRefusedInEveryTypedForm) {
  IplPtr ipl = make_ipl(3, 2, IPL_DEPTH_8U, 3);
  const IplImage& cipl = *ipl;
  cv::Mat mat(2, 3, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat& cmat = mat;
  struct Pos {
    int x, y, c;
    // The image is 3 wide and 2 high, so the rows step just outside each edge in turn, then just
    // outside the channel range 0 to 2. The same message is expected from const and non-const
    // access to both image types.
    const char* message;
  } rows[] = {
      {-1, 0, 0, "get_pix(): Pixel lookup at (-1,0) but image dimensions are (3,2)"},
      {0, -1, 0, "get_pix(): Pixel lookup at (0,-1) but image dimensions are (3,2)"},
      {3, 0, 0, "get_pix(): Pixel lookup at (3,0) but image dimensions are (3,2)"},
      {0, 2, 0, "get_pix(): Pixel lookup at (0,2) but image dimensions are (3,2)"},
      {0, 0, -1, "get_pix(): Pixel lookup from channel -1 but image only has 3 channels."},
      {0, 0, 3, "get_pix(): Pixel lookup from channel 3 but image only has 3 channels."},
  };
  for (const Pos& p : rows) {
    SCOPED_TRACE(p.message);
    EXPECT_RAISES(get_pix<unsigned char>(*ipl, p.x, p.y, p.c), p.message);
    EXPECT_RAISES(get_pix<unsigned char>(cipl, p.x, p.y, p.c), p.message);
    EXPECT_RAISES(get_pix<unsigned char>(mat, p.x, p.y, p.c), p.message);
    EXPECT_RAISES(get_pix<unsigned char>(cmat, p.x, p.y, p.c), p.message);
  }
}

// A matrix of more than two dimensions has rows and cols -1: no position lies
// inside it, so every accessor refuses instead of addressing its buffer.
TEST(PixelAccess, MatWithoutPlaneSizeRefusesEveryPosition) {
  const int sizes[] = {2, 2, 2};
  cv::Mat cube(3, sizes, CV_8UC1, cv::Scalar(0));
  const cv::Mat& ccube = cube;
  const char* message = "get_pix(): Pixel lookup at (0,0) but image dimensions are (-1,-1)";
  EXPECT_RAISES(get_pix<unsigned char>(cube, 0, 0, 0), message);
  EXPECT_RAISES(get_pix<unsigned char>(ccube, 0, 0, 0), message);
  EXPECT_RAISES(get_pix(ccube, 0, 0, 0), message);
  // With a row count of -1, even a far position must be refused by the position test and not reach
  // the buffer.
  EXPECT_RAISES(get_pix<unsigned char>(cube, 5, 1000, 0),
                "get_pix(): Pixel lookup at (5,1000) but image dimensions are (-1,-1)");
  EXPECT_RAISES(set_pix(cube, 1, 3000, cv::Scalar(1)), "requested position 1,3000 was outside image -1,-1");
}

TEST(PixelAccess, MatChannelCountOneToFourAfterChannelTest) {
  cv::Mat five = five_channels(2, 2, 0);
  // Channels 0 to 4 exist in this matrix, so they pass the channel test and the refusal comes from
  // the channel count. Channel 5 below fails the channel test first and gives the other message.
  for (int c = 0; c < 5; ++c)
    EXPECT_RAISES(get_pix<unsigned char>(five, 0, 0, c),
                  "get_pix<template> : number of image channels was not 1-4, value was : 5");
  EXPECT_RAISES(get_pix<unsigned char>(five, 0, 0, 5),
                "get_pix(): Pixel lookup from channel 5 but image only has 5 channels.");
  // The limit of four channels does not apply to the IplImage form: its fifth channel can be
  // written and read.
  IplPtr ipl5 = make_ipl(2, 2, IPL_DEPTH_8U, 5);
  get_pix<unsigned char>(*ipl5, 1, 1, 4) = 77;
  EXPECT_EQ(get_pix(*ipl5, 1, 1, 4), 77.0);
}

TEST(PixelAccess, MatElementSizeMustMatchTheNamedType) {
  cv::Mat bytes(2, 2, CV_8UC1, cv::Scalar::all(0));
  EXPECT_RAISES(get_pix<double>(bytes, 1, 1, 0),
                "get_pix<template> : Pixel lookup was passed type with size 64 but image elements have size 8");
  bytes.at<unsigned char>(1, 0) = 200;  // row 1, column 0
  char value = 0;
  EXPECT_NO_THROW(value = get_pix<char>(bytes, 0, 1, 0));  // sign is not compared
  EXPECT_EQ(static_cast<unsigned char>(value), 200);
}

TEST(PixelAccess, ReferencesWriteIntoTheImageAtTheInterleavedAddress) {
  cv::Mat mat(2, 3, CV_16SC2, cv::Scalar::all(0));
  get_pix<short>(mat, 2, 1, 1) = -9;
  EXPECT_EQ(mat.at<cv::Vec2s>(1, 2)[1], -9);
  IplPtr ipl = make_ipl(3, 2, IPL_DEPTH_64F, 2);
  get_pix<double>(*ipl, 2, 1, 1) = 4.25;
  // Row 1 starts one widthStep into the buffer; inside it, x 2 and channel 1 of 2 give element 2 *
  // 2 + 1 = 5.
  EXPECT_EQ(reinterpret_cast<double*>(ipl->imageData + ipl->widthStep)[5], 4.25);
}

TEST(PixelAccess, DoubleReadersDispatchOnDepth) {
  for (int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F}) {
    cv::Mat m(2, 2, CV_MAKETYPE(depth, 2), cv::Scalar::all(0));
    // Only channel 1 is checked, because 100 fits every depth in the list while -7 cannot be held
    // by the unsigned ones.
    set_pix(m, 1, 0, cv::Scalar(-7, 100));
    EXPECT_EQ(get_pix(m, 1, 0, 1), 100.0) << depth;
    // The header points at the matrix's own pixels, so both readers see the same stored value and
    // the matrix must outlive it.
    IplImage header = cvIplImage(m);
    EXPECT_EQ(get_pix(static_cast<const IplImage&>(header), 1, 0, 1), 100.0) << depth;
  }
  cv::Mat s(1, 1, CV_8SC1, cv::Scalar(-7));
  EXPECT_EQ(get_pix(s, 0, 0, 0), -7.0);
  EXPECT_RAISES(get_pix(s, 1, 0, 0), "get_pix(): Pixel lookup at (1,0) but image dimensions are (1,1)");
}

TEST(PixelAccess, DoubleReadersRefuseUnknownDepthsWithLogicError) {
  IplImage one_bit = cvIplImage(cv::Mat(1, 1, CV_8UC1));
  one_bit.depth = 1;
  testing::internal::CaptureStderr();
  // A try block is used here because the text of the exception is checked as well as its type. The
  // failure line is reached only if nothing was thrown.
  try {
    get_pix(static_cast<const IplImage&>(one_bit), 0, 0, 0);
    ADD_FAILURE() << "no logic_error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "get_pix:: Unrecognised unsigned depth 1\n");
  }
  // The exception text ends in a line feed and the stderr copy has one more. Fetching the text
  // also ends the capture, which must happen before the next one starts.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_pix:: Unrecognised unsigned depth 1\n\n");

  cv::Mat half(1, 1, CV_16FC1);
  testing::internal::CaptureStderr();
  EXPECT_THROW(get_pix(static_cast<const cv::Mat&>(half), 0, 0, 0), std::logic_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_pix:: Unrecognised cv::Mat depth 7\n\n");
}

TEST(PixelAccess, InterpolationWorkedValuesAndBorders) {
  cv::Mat img = (cv::Mat_<unsigned char>(2, 2) << 10, 20, 30, 40);
  // The first row blends 10 and 20 to 12.5, 30 and 40 to 32.5, then halves the difference to 22.5.
  // Positions round toward zero, so -0.5 keeps pixel 0 with a fraction of -0.5 and extrapolates:
  // 10 * 1.5 - 20 * 0.5 = 5. Past the last column or row the edge value stands alone, as in 20 at
  // x 1.5 and 35 at y 1.75.
  struct Row {
    double x, y, expected;
  } rows[] = {
      {0.25, 0.5, 22.5}, {1.5, 0, 20}, {-0.5, 0, 5}, {0, -0.5, 0}, {1, 1, 40}, {0.5, 1.75, 35},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(interp_pix(img, r.x, r.y, 0), r.expected) << r.x << "," << r.y;
  EXPECT_RAISES(interp_pix(img, 2.0, 0, 0),
                "interp_pix() : the requested position 2,0 rounded down to position 2,0 outside image 2,2");
  EXPECT_RAISES(interp_pix(img, -1.5, 0.25, 0),
                "interp_pix() : the requested position -1.5,0.25 rounded down to position -1,0 outside image 2,2");
  // 1e20 does not fit an int; the message must still show it unchanged, so the rounded position
  // has to be tested before any conversion to an index.
  EXPECT_RAISES(interp_pix(img, 0.5, 1e20, 0),
                "interp_pix() : the requested position 0.5,1e+20 rounded down to position 0,1e+20 outside image 2,2");
  EXPECT_RAISES(interp_pix(img, 0, 0, 1), "get_pix(): Pixel lookup from channel 1 but image only has 1 channels.");
}

TEST(PixelAccess, InterpolationOfEveryDepthAndChannel) {
  for (int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F}) {
    cv::Mat img(3, 3, CV_MAKETYPE(depth, 3), cv::Scalar::all(0));
    set_pix(img, 1, 1, cv::Scalar(0, 0, 100));
    // The point lies midway between four pixels of which only (1,1) is set, so channel 2 gives 100
    // / 4 = 25. Channel 1 must stay 0, which shows that the channels do not mix.
    EXPECT_DOUBLE_EQ(interp_pix(img, 0.5, 0.5, 2), 25.0) << depth;
    EXPECT_DOUBLE_EQ(interp_pix(img, 0.5, 0.5, 1), 0.0) << depth;
  }
}

TEST(PixelAccess, SetPixKeepsLowBitsAndTestsBeforeWriting) {
  cv::Mat img(2, 2, CV_8UC3, cv::Scalar::all(1));
  // Fractions are cut toward zero and the low 8 bits kept: 300 - 256 = 44, -1 gives 255, and -2.9
  // becomes -2, giving 254. The fourth scalar value has no channel to go to.
  set_pix(img, 1, 0, cv::Scalar(300.7, -1, -2.9, 9));
  EXPECT_EQ(img.at<cv::Vec3b>(0, 1), cv::Vec3b(44, 255, 254));
  cv::Mat words(1, 1, CV_16SC1);
  set_pix(words, 0, 0, cv::Scalar(70000.9));
  // 70000 - 65536 = 4464 is what remains in 16 bits.
  EXPECT_EQ(words.at<short>(0, 0), static_cast<short>(70000 & 0xffff));
  cv::Mat ints(1, 3, CV_32SC1);
  set_pix(ints, 0, 0, cv::Scalar(1e10));
  set_pix(ints, 1, 0, cv::Scalar(-1e10));
  set_pix(ints, 2, 0, cv::Scalar(std::nan("")));
  EXPECT_EQ(ints.at<int>(0, 0), INT_MAX);  // beyond the 32-bit range: clamped
  EXPECT_EQ(ints.at<int>(0, 1), INT_MIN);
  EXPECT_EQ(ints.at<int>(0, 2), 0);
  cv::Mat floats(1, 1, CV_32FC1);
  set_pix(floats, 0, 0, cv::Scalar(0.1));
  EXPECT_EQ(floats.at<float>(0, 0), 0.1f);
  EXPECT_RAISES(set_pix(img, 2, 0, cv::Scalar()), "requested position 2,0 was outside image 2,2");
  cv::Mat five = five_channels(1, 1, 3);
  EXPECT_RAISES(set_pix(five, 0, 0, cv::Scalar(9)),
                "get_pix<template> : number of image channels was not 1-4, value was : 5");
  // The old value 3 shows that the refused call left this byte unwritten.
  EXPECT_EQ(five.ptr<unsigned char>(0)[0], 3);
  cv::Mat half(1, 1, CV_16FC1);
  EXPECT_RAISES(set_pix(half, 0, 0, cv::Scalar(1)), "Unrecognised cv::Mat depth 7");
}

TEST(PixelAccess, GetRowsFields) {
  cv::Mat src(4, 3, CV_8UC1);
  // Row r holds r * 10, so a copied value tells which source row it came from.
  for (int r = 0; r < 4; ++r) src.row(r).setTo(r * 10);
  cv::Mat half(2, 3, CV_8UC1, cv::Scalar(255));
  // At a vertical scale of 2 the odd field is packed: source rows 1 and 3 become rows 0 and 1.
  get_rows(src, half, 1, 2, true);
  EXPECT_EQ(half.at<unsigned char>(0, 2), 10);
  EXPECT_EQ(half.at<unsigned char>(1, 0), 30);
  struct Row {
    bool odd;
    int expected[4];
  } fields[] = {{true, {1, 1, 3, 3}}, {false, {0, 0, 2, 2}}};
  // At scale 1 the destination keeps its height, so each row of the chosen field is written twice,
  // filling the place of the other field.
  for (const Row& f : fields) {
    cv::Mat full(4, 3, CV_8UC1, cv::Scalar(255));
    get_rows(src, full, 1, 1, f.odd);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(full.at<unsigned char>(r, 1), f.expected[r] * 10) << f.odd << r;
  }
  // Even field of an odd row count: the last row has no partner inside the image.
  cv::Mat src3 = src.rowRange(0, 3).clone(), dst3(3, 3, CV_8UC1, cv::Scalar(255));
  get_rows(src3, dst3, 1, 1, false);
  EXPECT_EQ(dst3.at<unsigned char>(2, 0), 20);
}

TEST(PixelAccess, GetRowsRefusalsInOrder) {
  // Each refusal below has a single mismatch. Here 480 / 2 = 240 rows would align but 241 do not;
  // the later destinations have the right row count and differ in width or element size.
  cv::Mat src(480, 4, CV_8UC1, cv::Scalar(0)), dst241(241, 4, CV_8UC1);
  EXPECT_RAISES(get_rows(src, dst241, 1, 2, true),
                "framework_utils::get_rows() : yScale : 2 and sizes don't align.480 241");
  cv::Mat narrow(240, 3, CV_8UC1);
  EXPECT_RAISES(get_rows(src, narrow, 1, 2, true),
                "framework_utils::get_rows() : xScale : 1 and sizes don't align.4 3");
  cv::Mat wide(240, 4, CV_16UC1);
  EXPECT_RAISES(get_rows(src, wide, 1, 2, true),
                "framework_utils::get_rows() : Src and Dest are different element sizes.");
  // The sizes do align, 6 / 3 = 2, so the refusal is about the scale of 3 itself.
  cv::Mat six(6, 4, CV_8UC1, cv::Scalar(0)), two(2, 4, CV_8UC1);
  EXPECT_RAISES(get_rows(six, two, 1, 3, true), "framework_utils::get_rows() : Haven't implemented this yet!");
  cv::Mat none(0, 4, CV_8UC1), none2(0, 4, CV_8UC1);
  // With no rows to copy, the same scale of 3 is accepted and the destination keeps its shape.
  EXPECT_NO_THROW(get_rows(none, none2, 1, 3, true));
  EXPECT_EQ(none2.rows, 0);
  EXPECT_EQ(none2.cols, 4);
}

// An IplImage of odd width has padded rows: pixel access addresses through the
// row step, and field copies move columns x element size per row, never the
// padding, so a dense destination is not overrun (AddressSanitizer watches).
TEST(PixelAccess, OddWidthIplImageRowsArePadded) {
  IplPtr src = make_ipl(3, 4, IPL_DEPTH_8U, 1);
  // The rest of the test depends on padding, so it stops here if the rows turn out to be dense.
  ASSERT_GT(src->widthStep, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) get_pix<unsigned char>(*src, x, y, 0) = static_cast<unsigned char>(10 * y + x);
  EXPECT_EQ(get_pix(*src, 2, 3, 0), 32.0);
  // With a row step of 4 this is byte 3 * 4 + 2 = 14; addressing by width alone would look at byte
  // 11.
  EXPECT_EQ(static_cast<unsigned char>(src->imageData[3 * src->widthStep + 2]), 32);

  const cv::Mat src_mat = zv::cv_compat::as_mat(src.get());
  std::unique_ptr<unsigned char[]> exact(new unsigned char[2 * 3]);
  // The matrix borrows this memory without owning it, so the array is declared first and released
  // last.
  cv::Mat dense(2, 3, CV_8UC1, exact.get());  // exactly 6 bytes, no slack
  get_rows(src_mat, dense, 1, 2, true);
  EXPECT_EQ(dense.at<unsigned char>(1, 2), 32);

  IplPtr dst = make_ipl(3, 4, IPL_DEPTH_8U, 1);
  // 99 does not occur in the source, so a destination pixel that was not copied would show up. The
  // padding is marked afterwards, at index 3, the first byte after the three columns.
  cvSet(dst.get(), cvScalarAll(99));
  for (int y = 0; y < 4; ++y) dst->imageData[y * dst->widthStep + 3] = 'p';  // padding
  get_rows(src.get(), dst.get(), 1, 1, true);
  // Row 0 takes source row 1, giving 10 * 1 + 1 = 11, and row 3 takes source row 3, giving 31.
  EXPECT_EQ(get_pix(*dst, 1, 0, 0), 11.0);
  EXPECT_EQ(get_pix(*dst, 1, 3, 0), 31.0);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dst->imageData[y * dst->widthStep + 3], 'p');
}
