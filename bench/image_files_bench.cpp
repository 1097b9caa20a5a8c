// Loading and saving a 1920x1080 PGM/PPM image through the system's own codec
// beside OpenCV's imread/imwrite of the same file, at 8 and 16 bits per sample.
// Argument: bits per sample. And reading a 1920x1080 Middlebury flow file with
// read_flo_file beside cv::readOpticalFlow.
#include "zv_input/loading_functions.h"
#include "zv_input/pvRawImageIO.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/video.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

const int kWidth = 1920, kHeight = 1080;

// Test files written once per process into a fresh temporary folder.
class Files {
 public:
  // The function-local static is built on the first call and destroyed at process exit. The
  // benchmarks call this before their timed loops, so writing the test files is not part of any
  // measured iteration.
  static Files& get() {
    static Files files;
    return files;
  }
  std::string pgm(int bits) const { return dir_ + "/image" + std::to_string(bits) + ".pgm"; }
  std::string ppm(int bits) const { return dir_ + "/image" + std::to_string(bits) + ".ppm"; }
  std::string flo() const { return dir_ + "/flow.flo"; }
  std::string out(const char* name) const { return dir_ + "/" + name; }
  // Any value other than 8 selects the 16-bit image. The reference stays valid until exit, since
  // the matrices belong to the static object.
  const cv::Mat& grey(int bits) const { return bits == 8 ? grey8_ : grey16_; }

 private:
  Files() {
    // mkdtemp overwrites the trailing X characters in place, so the path has to be a writable
    // string; dir_ is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    grey8_.create(kHeight, kWidth, CV_8UC1);
    grey16_.create(kHeight, kWidth, CV_16UC1);
    // The colour images are needed only as files, while the grey ones are kept as members because
    // the save benchmarks write them from memory.
    cv::Mat colour8(kHeight, kWidth, CV_8UC3), colour16(kHeight, kWidth, CV_16UC3);
    cv::randu(grey8_, 0, 256);
    // The upper bound of randu is exclusive, so 65536 covers the full 16-bit range of 0 to 65535.
    cv::randu(grey16_, 0, 65536);
    cv::randu(colour8, 0, 256);
    cv::randu(colour16, 0, 65536);
    cv::imwrite(pgm(8), grey8_);
    cv::imwrite(pgm(16), grey16_);
    cv::imwrite(ppm(8), colour8);
    cv::imwrite(ppm(16), colour16);
    cv::Mat flow(kHeight, kWidth, CV_32FC2);
    cv::randu(flow, -20, 20);
    cv::writeOpticalFlow(flo(), flow);
  }
  ~Files() {
    // The overload taking an error code reports failure without throwing a filesystem error, which
    // would end the process if it left this destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
  cv::Mat grey8_, grey16_;
};

void set_bytes(benchmark::State& state, int channels) {
  // Counts pixel data only, not the file header. For 16-bit PPM that is 1920 * 1080 * 3 * 2 =
  // 12441600 bytes per iteration. The 64-bit iteration count comes first, so the whole product is
  // computed in 64 bits.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * channels * (state.range(0) / 8));
}

void BM_codec_load_pgm(benchmark::State& state) {
  const std::string path = Files::get().pgm(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The loader's result is owned here and freed at the end of each iteration, so its release is
    // timed, as is that of the cv::Mat in the imread loop.
    std::unique_ptr<cv::Mat> mat(PvOpenCV_ImageIO::loadPGM(path.c_str(), true));
    benchmark::DoNotOptimize(mat->data);
  }
  set_bytes(state, 1);
}

void BM_imread_pgm(benchmark::State& state) {
  const std::string path = Files::get().pgm(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Without IMREAD_UNCHANGED, OpenCV would convert to 8-bit, three-channel BGR, and the work
    // would no longer match the 16-bit load or the byte count.
    cv::Mat mat = cv::imread(path, cv::IMREAD_UNCHANGED);
    benchmark::DoNotOptimize(mat.data);
  }
  set_bytes(state, 1);
}

void BM_codec_load_ppm(benchmark::State& state) {
  const std::string path = Files::get().ppm(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<cv::Mat> mat(PvOpenCV_ImageIO::loadPPM(path.c_str(), true));
    benchmark::DoNotOptimize(mat->data);
  }
  set_bytes(state, 3);
}

void BM_imread_ppm(benchmark::State& state) {
  const std::string path = Files::get().ppm(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cv::Mat mat = cv::imread(path, cv::IMREAD_UNCHANGED);
    benchmark::DoNotOptimize(mat.data);
  }
  set_bytes(state, 3);
}

void BM_codec_save_pgm(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const cv::Mat& image = Files::get().grey(bits);
  const std::string path = Files::get().out("codec_save.pgm");
  PvImageSize size;
  size.width = kWidth;
  size.height = kHeight;
  size.dataType = bits;
  size.bytesPerSample = bits / 8;
  for (auto _ : state) {
    // Only the pointer and the size are passed, with no row stride. This fits because Mat::create
    // lays the rows out without gaps.
    bool failed = PvRawImageIO::writePGM(path.c_str(), size, reinterpret_cast<char*>(image.data), true);
    benchmark::DoNotOptimize(failed);
  }
  set_bytes(state, 1);
}

void BM_imwrite_pgm(benchmark::State& state) {
  const cv::Mat& image = Files::get().grey(static_cast<int>(state.range(0)));
  const std::string path = Files::get().out("imwrite_save.pgm");
  for (auto _ : state) {
    bool written = cv::imwrite(path, image);
    benchmark::DoNotOptimize(written);
  }
  set_bytes(state, 1);
}

// A 1920x1080 Middlebury flow file: read_flo_file beside cv::readOpticalFlow.
void BM_read_flo_file(benchmark::State& state) {
  const std::string path = Files::get().flo();
  zv::matrix<std::pair<double, double> > flow;
  for (auto _ : state) {
    zv::read_flo_file(path, flow);
    benchmark::DoNotOptimize(&flow);
  }
  // Each pixel holds two 32-bit floats, hence 8 bytes. set_bytes cannot serve here, as it reads an
  // argument that the flow benchmarks are not registered with.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 8);
}

void BM_readOpticalFlow(benchmark::State& state) {
  const std::string path = Files::get().flo();
  for (auto _ : state) {
    cv::Mat flow = cv::readOpticalFlow(path);
    benchmark::DoNotOptimize(flow.data);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 8);
}

}  // namespace

// The argument picks the input file and also scales the byte count. Only 8 and 16 have files
// written for them, so another depth needs a change in the Files constructor first.
BENCHMARK(BM_codec_load_pgm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imread_pgm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_codec_load_ppm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imread_ppm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_codec_save_pgm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imwrite_pgm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_flo_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readOpticalFlow)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
