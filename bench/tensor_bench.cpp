// Element access of a 64 x 64 x 64 tensor beside a flat array of the same
// values, read in the same order, so the ratios are read off one run.
#include "zv_core/tensor.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kSide = 64;

zv::tensor<double> make_tensor() {
  zv::tensor<double> t({kSide, kSide, kSide});
  // get_max_index() is the last valid flat index, not the count, hence <= here and + 1 in
  // BM_tensor_flat_index. BM_flat_array fills with the same i % 17 pattern, so both sides add
  // small whole numbers.
  for (int i = 0; i <= t.get_max_index(); ++i) t[i] = i % 17;
  return t;
}

void BM_tensor_flat_index(benchmark::State& state) {
  zv::tensor<double> t = make_tensor();
  const int count = t.get_max_index() + 1;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += t[i];
    // Makes the sum observable; without it the compiler could drop the whole read loop.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_tensor_flat_index);

void BM_tensor_index_vector(benchmark::State& state) {
  zv::tensor<double> t = make_tensor();
  // Built once outside the timed loop, so its allocation is not measured; the loops below change
  // its three entries in place.
  std::vector<int> index(3);
  for (auto _ : state) {
    double sum = 0;
    for (index[0] = 0; index[0] < kSide; ++index[0])
      for (index[1] = 0; index[1] < kSide; ++index[1])
        for (index[2] = 0; index[2] < kSide; ++index[2]) sum += t[index];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * kSide);
}
BENCHMARK(BM_tensor_index_vector);

void BM_flat_array(benchmark::State& state) {
  std::vector<double> a(kSide * kSide * kSide);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i % 17);
  for (auto _ : state) {
    double sum = 0;
    // The last coordinate runs fastest, so the offset grows by one per read: (1, 2, 3) gives (1 *
    // 64 + 2) * 64 + 3 = 4227.
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j)
        for (int k = 0; k < kSide; ++k) sum += a[(static_cast<size_t>(i) * kSide + j) * kSide + k];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_flat_array);

}  // namespace

BENCHMARK_MAIN();
