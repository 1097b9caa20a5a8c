// Loading a configuration file against a plain token read of the same file into
// a hash map, and the typed read of a scalar key against a hash-map look-up.
// Counters: allocations per call (the typed read of a scalar must make none).

#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>

namespace {

// A file of `tokens` key=value tokens mixing overwritten numbers, list entries,
// samples and repeated first-value keys (whose notices go to a null stream).
std::string write_file(long tokens) {
  static const char* const kinds[] = {
      "x_search_expansion=1.5", "ip_step=grey",       "sf_gt_disp_loc=frames/f0001.png",
      "sample=a.png|-1|0|10|0|20|1", "y_search_expansion=2", "features=lbp",
      "value_particle_upper_bounds=1|2|3|4|5|6", "classes=3"};
  const std::string path = "/tmp/zv_configuration_bench_" + std::to_string(tokens) + ".cfg";
  std::ofstream out(path);
  for (long i = 0; i < tokens; ++i) out << kinds[i % 8] << (i % 5 == 4 ? "\n" : " ");
  return path;
}

class null_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_configuration_load(benchmark::State& state) {
  const std::string path = write_file(state.range(0));
  null_buffer sink;
  std::streambuf* old = std::cerr.rdbuf(&sink);
  for (auto _ : state) {
    zv::configuration store(path);
    benchmark::DoNotOptimize(&store);
  }
  std::cerr.rdbuf(old);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_configuration_load)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The peer: the same tokens read with operator>> and stored by key.
void BM_std_token_read(benchmark::State& state) {
  const std::string path = write_file(state.range(0));
  for (auto _ : state) {
    std::ifstream in(path);
    std::unordered_map<std::string, std::string> values;
    std::string token;
    while (in >> token) {
      const auto equals = token.find('=');
      values[token.substr(0, equals)] = token.substr(equals + 1);
    }
    benchmark::DoNotOptimize(values.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_std_token_read)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A scalar key of type T read through the store, by a key registered late among
// the scalars.
// `T` is deduced from the captured zero value.
template <typename T>
void BM_configuration_get_copy(benchmark::State& state, T, const char* key_name) {
  const zv::configuration store;
  const std::string key = key_name;
  T value{};
  const long before = zv_bench::allocations.load();
  for (auto _ : state) {
    store.get_copy(key, value);
    benchmark::DoNotOptimize(value);
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(zv_bench::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_configuration_get_copy, int_key, 0, "hosf_cell_height");
BENCHMARK_CAPTURE(BM_configuration_get_copy, double_key, 0.0, "bilateral_value_variance");
BENCHMARK_CAPTURE(BM_configuration_get_copy, bool_key, false, "hosf_rot_inv_biggest");

// The peer: a hash-map look-up of an int by the same key.
void BM_unordered_map_find(benchmark::State& state) {
  const zv::configuration store;
  std::unordered_map<std::string, int> values;
  for (const zv::parameter& p : store.parameter_list()) values[p.name] = 1;
  const std::string key = "hosf_cell_height";
  int value = 0;
  const long before = zv_bench::allocations.load();
  for (auto _ : state) {
    value = values.find(key)->second;
    benchmark::DoNotOptimize(value);
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(zv_bench::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_unordered_map_find);

}  // namespace

BENCHMARK_MAIN();
