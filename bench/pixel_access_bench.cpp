// Typed pixel access and bilinear interpolation beside their OpenCV and raw
// pointer peers on the same image, so the ratios are read off one run.
#include "zv_core/IplImage_overloads.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <random>

namespace {

// Three channels of 8 bits, 640 wide by 480 high. randu's upper bound is exclusive, so the values
// run from 0 to 254. Each case calls this before its timed loop, so the filling is not measured.
cv::Mat make_image() {
  cv::Mat img(480, 640, CV_8UC3);
  cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
  return img;
}

void BM_get_pix_mat(benchmark::State& state) {
  cv::Mat img = make_image();
  for (auto _ : state) {
    // 32 bits are enough: 640 * 480 * 3 reads of at most 254 add up to 234,086,400.
    unsigned sum = 0;
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x)
        for (int c = 0; c < 3; ++c) sum += zv::get_pix<unsigned char>(img, x, y, c);
    // Without a visible use of the sum the optimiser could drop the loops that compute it.
    benchmark::DoNotOptimize(sum);
  }
  // total() counts pixels, so the factor 3 makes one item one channel read: 921,600 per iteration.
  state.SetItemsProcessed(state.iterations() * img.total() * 3);
}
BENCHMARK(BM_get_pix_mat);

void BM_get_pix_ipl(benchmark::State& state) {
  cv::Mat img = make_image();
  // The header points at img's pixels without copying them, so img has to outlive it.
  IplImage ipl = cvIplImage(img);
  const IplImage& cipl = ipl;
  for (auto _ : state) {
    unsigned sum = 0;
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x)
        for (int c = 0; c < 3; ++c) sum += zv::get_pix<unsigned char>(cipl, x, y, c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * img.total() * 3);
}
BENCHMARK(BM_get_pix_ipl);

void BM_mat_at(benchmark::State& state) {
  cv::Mat img = make_image();
  for (auto _ : state) {
    unsigned sum = 0;
    // at() checks its indices only in debug builds of OpenCV; time this in a release build for a
    // meaningful peer.
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x)
        for (int c = 0; c < 3; ++c) sum += img.at<cv::Vec3b>(y, x)[c];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * img.total() * 3);
}
BENCHMARK(BM_mat_at);

void BM_raw_pointer(benchmark::State& state) {
  cv::Mat img = make_image();
  for (auto _ : state) {
    unsigned sum = 0;
    for (int y = 0; y < img.rows; ++y) {
      // The pointer is fetched anew for each row, so the row stride is respected; within a row the
      // 1,920 channel values lie side by side and need a single index.
      const unsigned char* row = img.ptr<unsigned char>(y);
      for (int i = 0; i < img.cols * 3; ++i) sum += row[i];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * img.total() * 3);
}
BENCHMARK(BM_raw_pointer);

void BM_set_pix(benchmark::State& state) {
  cv::Mat img = make_image();
  for (auto _ : state) {
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x) zv::set_pix(img, x, y, cv::Scalar(x, y, x + y));
    // Makes the pixel writes count as observed, so they cannot be optimised away.
    benchmark::ClobberMemory();
  }
  // One item is a whole pixel here, not a channel as in the reading cases, so the two groups'
  // rates are not directly comparable.
  state.SetItemsProcessed(state.iterations() * img.total());
}
BENCHMARK(BM_set_pix);

void BM_set_mat_at(benchmark::State& state) {
  cv::Mat img = make_image();
  for (auto _ : state) {
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x)
      {
        const cv::Scalar s(x, y, x + y);
        // Values above 255 are clamped: x = 300, y = 10 stores 255, 10, 255.
        img.at<cv::Vec3b>(y, x) =
            cv::Vec3b(cv::saturate_cast<uchar>(s[0]), cv::saturate_cast<uchar>(s[1]),
                      cv::saturate_cast<uchar>(s[2]));
      }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * img.total());
}
BENCHMARK(BM_set_mat_at);

void BM_set_raw_pointer(benchmark::State& state) {
  cv::Mat img = make_image();
  for (auto _ : state) {
    for (int y = 0; y < img.rows; ++y) {
      unsigned char* row = img.ptr<unsigned char>(y);
      for (int x = 0; x < img.cols; ++x) {
        const cv::Scalar s(x, y, x + y);
        // Going through int keeps the conversion defined for values above 255, which then keep
        // their low eight bits: 300 is stored as 44.
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uchar>(static_cast<int>(s[c]));
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * img.total());
}
BENCHMARK(BM_set_raw_pointer);

// 10^6 random sub-pixel positions, one channel of a grey image.
struct Positions {
  cv::Mat grey;
  cv::Mat map;  // CV_32FC2, 1000 x 1000
  Positions() : grey(480, 640, CV_8UC1), map(1000, 1000, CV_32FC2) {
    cv::randu(grey, cv::Scalar(0), cv::Scalar(255));
    std::mt19937 rng(7);
    // The limits keep the right and lower neighbours inside the image: x = 638.99 blends columns
    // 638 and 639, the last one.
    std::uniform_real_distribution<float> ux(0.f, 638.99f), uy(0.f, 478.99f);
    for (int i = 0; i < map.rows; ++i)
      for (int j = 0; j < map.cols; ++j) map.at<cv::Vec2f>(i, j) = cv::Vec2f(ux(rng), uy(rng));
  }
};

void BM_interp_pix(benchmark::State& state) {
  Positions p;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < p.map.rows; ++i) {
      const cv::Vec2f* row = p.map.ptr<cv::Vec2f>(i);
      for (int j = 0; j < p.map.cols; ++j) sum += zv::interp_pix(p.grey, row[j][0], row[j][1], 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * p.map.total());
}
BENCHMARK(BM_interp_pix);

void BM_cv_remap_bilinear(benchmark::State& state) {
  Positions p;
  // Already of the size and type remap produces, so no allocation falls inside the timed loop.
  cv::Mat out(p.map.size(), CV_32FC1);
  cv::Mat grey_f;
  p.grey.convertTo(grey_f, CV_32F);  // float output, as interp_pix returns a real value
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);  // one sample after another, as interp_pix is called
  for (auto _ : state) {
    cv::remap(grey_f, out, p.map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  // The thread count is global to OpenCV, so it is put back for whatever runs next.
  cv::setNumThreads(threads);
  state.SetItemsProcessed(state.iterations() * p.map.total());
}
BENCHMARK(BM_cv_remap_bilinear);

}  // namespace

BENCHMARK_MAIN();
