/*
 * Exercises the stream operators for OpenCV rectangles, sizes, image headers and matrices. The
 * small types are written to text and read back, and the readers are then fed blanks, cut-off
 * text, wrong characters and streams that have already failed. Malformed small types raise
 * std::logic_error, while cv::Mat raises zv::exception_l for a wrong element type or unusable
 * dimensions. Several tests also check where the stream stands afterwards, since a caller may read
 * on from there.
 */
#include "zv_core/Opencv_io.h"

#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using zv::operator<<;
using zv::operator>>;

template <typename T>
std::string text_of(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// The message of the std::logic_error `read` throws, or "" when it does not.
template <typename F>
std::string logic_error_of(F read) {
  try {
    read();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST(OpencvIo, WritersGiveShortForms) {
  EXPECT_EQ(text_of(cvRect(1, 2, 3, 4)), " (1,2,3,4) ");
  EXPECT_EQ(text_of(cv::Rect(1, 2, 3, 4)), "(1,2,3,4)");
  EXPECT_EQ(text_of(cv::Size(640, 480)), "(640,480)");
  IplImage* image = cvCreateImageHeader(cvSize(640, 480), IPL_DEPTH_8U, 3);
  EXPECT_EQ(text_of(*image), "(640,480,8,3)");
  image->depth = IPL_DEPTH_8S;
  // The signed depth has the top bit set, so as an int it prints as -2147483648 + 8 = -2147483640.
  EXPECT_EQ(text_of(*image), "(640,480,-2147483640,3)");
  cvReleaseImageHeader(&image);
}

TEST(OpencvIo, ReadersRoundTripWriters) {
  // The three texts follow each other as " (7,0,31,4) (5,6,7,8)(640,480)", so each reader has to
  // stop exactly after its own closing bracket.
  std::istringstream is(text_of(cvRect(7, 0, 31, 4)) + text_of(cv::Rect(5, 6, 7, 8)) +
                        text_of(cv::Size(640, 480)));
  CvRect c = cvRect(-1, -1, -1, -1);
  cv::Rect r;
  cv::Size s;
  is >> c >> r >> s;
  EXPECT_EQ(c.x, 7);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.width, 31);
  EXPECT_EQ(c.height, 4);
  EXPECT_EQ(r, cv::Rect(5, 6, 7, 8));
  EXPECT_EQ(s, cv::Size(640, 480));

  IplImage header{};
  // A marker value: the reader fills width, height, depth and channel count, and must leave the
  // row step and the data pointer as they were.
  header.widthStep = 99;
  std::istringstream image_text("(640,480,8,3)");
  image_text >> header;
  EXPECT_EQ(header.width, 640);
  EXPECT_EQ(header.height, 480);
  EXPECT_EQ(header.depth, 8);
  EXPECT_EQ(header.nChannels, 3);
  EXPECT_EQ(header.widthStep, 99);
  EXPECT_EQ(header.imageData, nullptr);
}

TEST(OpencvIo, ReaderSkipsBlanksAndStopsAfterLastValue) {
  cv::Rect r;
  // Blanks are dropped even between digits, so "3 4" is read as the single number 34.
  std::istringstream spaced(" ( 12 , 3 4 , 5 ,6 ) ");
  spaced >> r;
  EXPECT_EQ(r, cv::Rect(12, 34, 5, 6));

  cv::Size s;
  std::istringstream two("(640,480) (1,2)");
  two >> s;
  EXPECT_EQ(s, cv::Size(640, 480));
  std::string rest;
  std::getline(two, rest);
  EXPECT_EQ(rest, " (1,2)");

  CvRect empty_values = cvRect(9, 9, 9, 9);
  // A field without digits counts as 0 and is not an error.
  std::istringstream commas("(,,,)");
  commas >> empty_values;
  EXPECT_EQ(empty_values.x, 0);
  EXPECT_EQ(empty_values.height, 0);

  CvRect partial = cvRect(9, 8, 7, 6);
  // A value is stored when the character that ends it arrives. The comma ends 1, so x changes, but
  // nothing ends the 2, so y keeps its 8.
  std::istringstream cut("(1,2");
  cut >> partial;
  EXPECT_EQ(partial.x, 1);
  EXPECT_EQ(partial.y, 8);
  EXPECT_EQ(partial.width, 7);
  EXPECT_EQ(partial.height, 6);
}

TEST(OpencvIo, ReaderLeavesFailedStreamUntouched) {
  for (auto state : {std::ios::eofbit, std::ios::failbit, std::ios::badbit}) {
    std::istringstream is("(1,2,3,4)");
    is.setstate(state);
    cv::Rect r(9, 9, 9, 9);
    is >> r;
    EXPECT_EQ(r, cv::Rect(9, 9, 9, 9));
    // tellg() gives -1 on a failed stream, so the state is cleared before checking that no
    // character was taken.
    is.clear();
    EXPECT_EQ(is.tellg(), 0);
  }
}

TEST(OpencvIo, ReaderRefusesMalformedText) {
  cv::Rect r(0, 0, 0, 0);
  // Parameters are counted from 0, so the minus sign belongs to param 1. By then x is already
  // stored and the minus is consumed, which leaves "2,3,4)" in the stream.
  std::istringstream negative("(1,-2,3,4)");
  EXPECT_EQ(logic_error_of([&] { negative >> r; }),
            "cv::Rect input operator : non numeric character - found when processing param 1 "
            "(only integers are allowed)\n");
  EXPECT_EQ(r.x, 1);
  std::string rest;
  negative >> rest;
  EXPECT_EQ(rest, "2,3,4)");

  cv::Size s;
  std::istringstream bracket("[640,480]");
  EXPECT_EQ(logic_error_of([&] { bracket >> s; }),
            "cv::Size input operator : first char was [ not (\n");

  CvRect c;
  // The number does not fit an int. It must end in the reader's own error, of which just the start
  // is compared.
  std::istringstream huge("(99999999999,1,1,1)");
  EXPECT_NE(logic_error_of([&] { huge >> c; }).find("CvRect input operator : "),
            std::string::npos);
}

TEST(OpencvIo, MatReaderFillsRowByRow) {
  cv::Mat m(1, 1, CV_64F, cv::Scalar(0));
  // The text gives rows, columns and then the elements row by row. The 1 by 1 matrix becomes 2 by
  // 3, and the fourth number lands at (1, 0).
  std::istringstream is("2 3 1 2 3 4 5 6");
  is >> m;
  ASSERT_EQ(m.rows, 2);
  ASSERT_EQ(m.cols, 3);
  EXPECT_EQ(m.at<double>(0, 0), 1);
  EXPECT_EQ(m.at<double>(0, 2), 3);
  EXPECT_EQ(m.at<double>(1, 0), 4);
  EXPECT_EQ(m.at<double>(1, 2), 6);
  EXPECT_FALSE(is.fail());

  // The third element is absent. This raises nothing: the elements read so far are stored and the
  // stream is left failed, so callers have to test the stream.
  std::istringstream short_input("1 3 1.5 2.5");
  short_input >> m;
  EXPECT_EQ(m.at<double>(0, 1), 2.5);
  EXPECT_TRUE(short_input.fail());
}

TEST(OpencvIo, MatReaderRefusesOtherTypesBeforeReading) {
  // The number in the message is OpenCV's type code: 0 for one 8-bit channel, and (3 - 1) * 8 = 16
  // for three.
  cv::Mat bytes(1, 1, CV_8UC1), colour(1, 1, CV_8UC3);
  std::istringstream is("2 3 1 2 3 4 5 6");
  try {
    is >> bytes;
    FAIL();
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Details: operator>> cv::Mat : mat type was not doubles, instead it was 0\n"),
              std::string::npos);
  }
  // The type is checked before the dimensions are read, so the text is still there for another
  // reader.
  EXPECT_EQ(is.tellg(), 0);
  try {
    is >> colour;
    FAIL();
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("instead it was 16\n"), std::string::npos);
  }
}

TEST(OpencvIo, MatReaderRefusesAbsurdCountsBeforeAllocating) {
  // None of these texts holds an element, so the refusal must come from the dimensions. They cover
  // zero and negative counts and products too big for an int, such as 2147483647 * 2. The matrix
  // must keep its old size and content.
  for (const char* text : {"0 3", "-4 2", "3 -1", "100000 100000", "2147483647 2"}) {
    cv::Mat m(1, 1, CV_64F, cv::Scalar(7));
    std::istringstream is(text);
    EXPECT_THROW(is >> m, zv::exception_l) << text;
    EXPECT_EQ(m.rows, 1) << text;
    EXPECT_EQ(m.at<double>(0, 0), 7) << text;
  }
}

}  // namespace
