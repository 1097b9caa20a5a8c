// The recognition modes end to end: the built zvrun on configuration files
// written into a temporary folder, as a user runs it.

#include "zv_modes/tests/recognition_test_support.h"

#include "zv_core/matrix.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace zv_test;

class ZvrunRecognition : public RecognitionFolder {
 protected:
  std::string config(const std::string& mode, const std::string& type, const std::string& extra) {
    return "mode=" + mode + " " + pipeline_keys(type) + " classifier_file=classifiers/" + type + ".txt " + extra +
           stripe_samples(4);
  }
};

TEST_F(ZvrunRecognition, TrainThenTestWritesTheClassifierAndItsReports) {
  write("train.cfg", config("train", "rdf", ""));
  EXPECT_EQ(zvrun("train.cfg", "train.log"), 0) << read_file("train.log");
  EXPECT_TRUE(std::filesystem::is_regular_file("classifiers/rdf.txt"));
  write("test.cfg", config("test", "rdf", "output_bitmap=67"));
  EXPECT_EQ(zvrun("test.cfg", "test.log"), 0) << read_file("test.log");
  EXPECT_NE(read_file("test.log").find("testing complete"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file("confusion/confusion.ppm"));
  EXPECT_TRUE(std::filesystem::is_regular_file("confusion/ascii_confusion.txt"));
}

TEST_F(ZvrunRecognition, CrossValidationWritesItsErrorFile) {
  write("cv.cfg", config("crossvalidate", "rdf", "crossvalidation_iterations=2 training_ratio=0.75 output_bitmap=0"));
  EXPECT_EQ(zvrun("cv.cfg", "cv.log"), 0) << read_file("cv.log");
  EXPECT_NE(read_file("cv.log").find("Errors saved"), std::string::npos);
  EXPECT_EQ(read_file("confusion/crossvalidation_error.txt").rfind("output parameter 0\naverage confusion matrix=\n2\t2\n", 0),
            0u);
}

// The bundled recognition sample, run in a copy as its README says.
TEST_F(ZvrunRecognition, TheBundledSampleCrossValidatesWithoutError) {
  const std::filesystem::path sample = std::filesystem::path(ZV_SOURCE_ROOT) / "data/recognition_sample";
  for (const auto& entry : std::filesystem::directory_iterator(sample))
    std::filesystem::copy_file(entry.path(), entry.path().filename());
  EXPECT_EQ(zvrun("sample.cfg", "sample.log"), 0) << read_file("sample.log");
  // A split that leaves a class out of the test part leaves its row at 0, so
  // only the off-diagonal entries are fixed: no stripe is ever mistaken.
  std::istringstream file(read_file("confusion/crossvalidation_error.txt"));
  std::string line;
  std::getline(file, line);
  std::getline(file, line);
  EXPECT_EQ(line, "average confusion matrix=");
  zv::matrix<double> average;
  file >> average;
  ASSERT_EQ(average.rows(), 2u);
  EXPECT_EQ(average.get(0, 1), 0.0);
  EXPECT_EQ(average.get(1, 0), 0.0);
}

}  // namespace
