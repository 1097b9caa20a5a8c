// The worker pool's block runs: every item once, in fixed blocks, on any worker,
// and the failure of the lowest failing block.

#include "zv_sceneflow/sf_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct block_case {
  int workers, n, block;
};

TEST(SfPoolBlocksThreaded, EveryItemOnceInFixedBlocks) {
  const block_case cases[] = {{1, 10, 3}, {4, 0, 8}, {4, 7, 8}, {4, 1000, 7}, {8, 4096, 1}, {3, 17, 0}};
  for (const block_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.n) + " items, blocks of " +
                 std::to_string(c.block));
    zv::sf_worker_pool pool(c.workers);
    std::vector<int> visits(static_cast<size_t>(c.n), 0);
    std::atomic<bool> aligned{true};
    const int block = c.block < 1 ? 1 : c.block;
    auto fn = [&](int, int begin, int end) {
      // Blocks start on a multiple of the block size and are full but the last.
      if (begin % block != 0 || (end - begin != block && end != c.n)) aligned = false;
      for (int i = begin; i < end; ++i) visits[static_cast<size_t>(i)]++;
    };
    pool.run_blocks(c.n, c.block, fn);
    EXPECT_TRUE(aligned);
    EXPECT_EQ(visits, std::vector<int>(static_cast<size_t>(c.n), 1));
  }
}

TEST(SfPoolBlocksThreaded, TheLowestFailingBlockIsRethrownAndThePoolRunsOn) {
  zv::sf_worker_pool pool(4);
  // Blocks 3, 9 and 40 fail (of 64); whichever workers take them, block 3's
  // error comes back.
  for (int round = 0; round < 20; ++round) {
    auto fn = [](int, int begin, int) {
      const int b = begin / 10;
      if (b == 3 || b == 9 || b == 40) throw std::runtime_error("block " + std::to_string(b));
    };
    try {
      pool.run_blocks(640, 10, fn);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "block 3");
    }
  }
  std::atomic<int> items{0};
  auto count = [&](int, int begin, int end) { items += end - begin; };
  pool.run_blocks(640, 10, count);
  EXPECT_EQ(items.load(), 640);
  // The share runs keep their own rule alongside.
  items = 0;
  pool.run(640, count);
  EXPECT_EQ(items.load(), 640);
}

}  // namespace
