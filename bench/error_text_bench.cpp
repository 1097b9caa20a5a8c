// Raising and catching an exception_l against a plain std::runtime_error with the
// same message: the price of building the located text.
#include "zv_core/exception_l.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

static void BM_exception_l_raise(benchmark::State& state) {
  for (auto _ : state) {
    try {
      ZV_RAISE("bench() : value " << 42);
    } catch (const zv::exception_l& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_exception_l_raise);

static void BM_runtime_error_raise(benchmark::State& state) {
  for (auto _ : state) {
    try {
      throw std::runtime_error("bench() : value 42");
    } catch (const std::runtime_error& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_runtime_error_raise);

BENCHMARK_MAIN();
