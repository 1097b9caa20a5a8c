// The vector text reader beside a plain stream read and bare std::strtod over
// the same numbers, in bytes per second, so the ratios are read off one run.
#include "zv_core/std_vector_overloads.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCount = 200000;

const std::string& text() {
  static const std::string t = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    std::vector<double> v(kCount);
    for (double& x : v) x = u(rng);
    std::ostringstream out;
    zv::operator<<(out, v);
    return out.str();
  }();
  return t;
}

void BM_vector_text_reader(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    std::istringstream in(t);
    std::vector<double> v;
    zv::operator>>(in, v);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_vector_text_reader);

// The same numbers read with a bare stream extraction loop (header tokens skipped).
void BM_stream_extraction(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    std::istringstream in(t);
    std::string token;
    in >> token >> token >> token;  // "Size:", the count, "{"
    std::vector<double> v;
    v.reserve(kCount);
    double x;
    while (in >> x) v.push_back(x);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_stream_extraction);

void BM_strtod(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    const char* p = t.c_str() + t.find('{') + 1;
    std::vector<double> v;
    v.reserve(kCount);
    for (;;) {
      char* end;
      const double x = std::strtod(p, &end);
      if (end == p) break;
      v.push_back(x);
      p = end;
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_strtod);

}  // namespace

BENCHMARK_MAIN();
