#ifndef ZV_MODES_TESTS_RECOGNITION_TEST_SUPPORT_H
#define ZV_MODES_TESTS_RECOGNITION_TEST_SUPPORT_H

// Fixtures of the recognition-mode tests: a fresh working folder per test (the
// modes write "confusion/", classifier files and captures relative to it),
// generated 32 x 32 stripe images, configuration text for them, and scripted
// stand-ins for the object extractor and the classifier.

#include "zv_core/configuration.h"
#include "zv_core/opencv_compat.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_input/object_extractor.h"
#include "zv_learners/classifier.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv_test {

enum class stripes { vertical, horizontal, checks };

// A 32 x 32 three-channel image of black and white stripes `width` pixels wide.
inline cv::Mat stripe_image(stripes kind, int width) {
  cv::Mat image(32, 32, CV_8UC3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      bool on = false;
      if (kind == stripes::vertical) on = (x / width) % 2 == 0;
      if (kind == stripes::horizontal) on = (y / width) % 2 == 0;
      if (kind == stripes::checks) on = ((x / width) + (y / width)) % 2 == 0;
      image.at<cv::Vec3b>(y, x) = on ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    }
  return image;
}

// A C-owned copy of `m` (the caller releases it).
inline IplImage* ipl_copy(const cv::Mat& m) {
  IplImage header = cvIplImage(m);
  return cvCloneImage(&header);
}

// Runs `f` with standard output and error captured.
struct captured {
  std::string out, err, error;
};
inline captured capture(const std::function<void()>& f) {
  captured c;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    f();
  } catch (const std::exception& e) {
    c.error = e.what();
  }
  c.err = ::testing::internal::GetCapturedStderr();
  c.out = ::testing::internal::GetCapturedStdout();
  return c;
}

// The lines of `text` that are not the feature extractor's timing lines.
inline std::string without_timing(const std::string& text) {
  std::istringstream in(text);
  std::string kept, line;
  while (std::getline(in, line)) {
    if (line.rfind("Time taken to generate features", 0) == 0) continue;
    if (line.rfind("New average feature extraction time", 0) == 0) continue;
    if (line.rfind("Total average feature_extraction time", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works in a fresh folder made by mkdtemp: the current directory while the test
// runs (each CTest case is a process of its own).
class RecognitionFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_recognition_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Writes `per_class` images of each of the first `classes` stripe kinds
  // (widths 2, 3, 4, ...) and returns their sample entries, labelled by kind.
  std::string stripe_samples(int per_class, int classes = 2) const {
    std::string entries;
    for (int k = 0; k < per_class; ++k)
      for (int c = 0; c < classes; ++c) {
        const std::string name = "s" + std::to_string(c) + "_" + std::to_string(k) + ".png";
        cv::imwrite(name, stripe_image(static_cast<stripes>(c), 2 + k % 3));
        entries += " sample=" + name + "|-1|0|31|0|31|" + std::to_string(c);
      }
    return entries;
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(name) << text;
    return name;
  }
#ifdef ZVRUN_PROGRAM
  // Exit status of the built zvrun on `cfg`, both its streams kept in `log`.
  static int zvrun(const std::string& cfg, const std::string& log) {
    const std::string command = std::string("\"") + ZVRUN_PROGRAM + "\" " + cfg + " > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  std::filesystem::path old_dir_;
  std::string dir_;
};

// The pipeline keys every recognition configuration here shares.
inline std::string pipeline_keys(const std::string& classifier_type) {
  std::string keys = "object_extractor=region_cropper features=lbp scale=(8,1,1) classes=2 num_viewpoints=1 "
                     "distance_function=euclidean classifier_type=" + classifier_type;
  if (classifier_type == "rdf") keys += " trees=20 ratio=0.9 feature_ratio=0.5";
  return keys;
}

// Hands out its images one batch (of one image) at a time; records detector
// updates and can raise from them.
class scripted_extractor : public zv::object_extractor {
 public:
  std::deque<cv::Mat> images;
  int updates = 0;
  bool throw_on_update = false;
  bool throw_on_obtain = false;
  bool obtain_empty_batch = false;

  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>*) override {
    if (throw_on_obtain) throw std::runtime_error("camera unplugged");
    if (obtain_empty_batch) {
      batch = new std::vector<IplImage*>();
      return true;
    }
    if (images.empty()) return false;
    batch = new std::vector<IplImage*>{ipl_copy(images.front())};
    images.pop_front();
    return true;
  }
  void update_detector(IplImage*&) override {
    ++updates;
    if (throw_on_update) throw std::runtime_error("depth camera detector not available");
  }
};

// Answers every classification with `answers` in turn (the last one repeats)
// and hands out `errors` in turn after each test.
class scripted_learner : public zv::classifier {
 public:
  std::vector<std::vector<double>> answers{{0.0}};
  mutable size_t next_answer = 0;
  std::vector<zv::matrix<double>> errors;
  size_t next_error = 0;
  std::vector<size_t> trained, tested;  // sizes of the parts

  std::vector<double>* classify(zv::feature_vector*, bool) const override {
    const size_t i = next_answer < answers.size() ? next_answer : answers.size() - 1;
    ++next_answer;
    return new std::vector<double>(answers[i]);
  }
  void train(std::vector<zv::feature_vector*>* samples, zv::matrix<double>*) override {
    trained.push_back(samples->size());
  }
  void test(std::vector<zv::feature_vector*>* samples, zv::matrix<double>*, int) override {
    tested.push_back(samples->size());
    ++next_error;
  }
  zv::matrix<double>* get_errors() const override {
    return new zv::matrix<double>(errors.at(next_error - 1));
  }
};

inline zv::matrix<double> one_by_one(double v) {
  zv::matrix<double> m;
  m.set_size(1, 1);
  m.set(0, 0, v);
  return m;
}

}  // namespace zv_test

#endif
