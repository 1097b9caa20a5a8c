// What a chain of image-processing steps allocates per call. Every heap
// allocation of the process (ours and OpenCV's) is counted by replacing the C
// allocator's entry points; each step should allocate only the batch it
// returns: the vector, its buffer, and per image the header and the pixels.
// Counters: allocations per call against that count, and the bytes allocated
// per call against the bytes of the images the steps return.
#include "zv_input/image_colour_steps.h"
#include "zv_input/image_geometry_steps.h"
#include "zv_input/image_noise_steps.h"
#include "zv_input/image_processor.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> allocations{0};
std::atomic<long> allocated_bytes{0};
void count(std::size_t bytes) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(static_cast<long>(bytes), std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  count(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t k, std::size_t n) {
  count(k * n);
  return __libc_calloc(k, n);
}
void* realloc(void* p, std::size_t n) {
  count(n);
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  count(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  count(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  count(n);
  *out = __libc_memalign(alignment, n);
  return *out ? 0 : ENOMEM;
}
void free(void* p) { __libc_free(p); }
}

namespace {

struct chain_fixture {
  chain_fixture() {
    chain.steps.push_back(new zv::image_greyscale_converter);
    auto* down = new zv::image_downsampler;
    down->factor = 0.5;
    chain.steps.push_back(down);
    auto* split = new zv::image_subregion_splitter;
    split->x_regions = 2;
    split->y_regions = 2;
    chain.steps.push_back(split);
    chain.steps.push_back(new zv::image_gaussian_noise);
    chain.steps.push_back(new zv::image_impulse_noise);
  }
  zv::image_processor chain;
};

std::vector<IplImage*>* input_batch(int images) {
  auto* batch = new std::vector<IplImage*>;
  for (int k = 0; k < images; ++k) {
    IplImage* image = cvCreateImage(cvSize(640, 480), IPL_DEPTH_8U, 3);
    cv::Mat m = zv::whole_image_mat(image);
    cv::randu(m, 0, 256);
    batch->push_back(image);
  }
  return batch;
}

void BM_chain_allocations(benchmark::State& state) {
  const int images = static_cast<int>(state.range(0));
  chain_fixture f;
  // Expected per call: per step a vector and its buffer, per returned image a
  // header and its pixels. Images: n grey, n half-size, 4n cells, 4n, 4n.
  const long returned_images = images * (1 + 1 + 4 + 4 + 4);
  const long step_count = static_cast<long>(f.chain.steps.size());
  const long grey = 640L * 480, half = 320L * 240, cell = 160L * 120;
  const long returned_pixels = images * (grey + half + 3 * 4 * cell);
  long calls = 0, counted = 0, bytes = 0;
  zv::release_batch(f.chain.process(*input_batch(images)));  // warm-up: first-use tables, scratch
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<IplImage*>* batch = input_batch(images);
    state.ResumeTiming();
    const long before = allocations.load(), before_bytes = allocated_bytes.load();
    std::vector<IplImage*>* out = f.chain.process(*batch);
    counted += allocations.load() - before;
    bytes += allocated_bytes.load() - before_bytes;
    ++calls;
    state.PauseTiming();
    zv::release_batch(out);
    state.ResumeTiming();
  }
  state.counters["allocs_per_call"] = static_cast<double>(counted) / calls;
  state.counters["allocs_expected"] = static_cast<double>(2 * step_count + 2 * returned_images);
  state.counters["bytes_per_call"] = static_cast<double>(bytes) / calls;
  state.counters["image_bytes"] = static_cast<double>(returned_pixels);
}
BENCHMARK(BM_chain_allocations)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
