#ifndef ZV_SCENEFLOW_SF_WORKER_POOL_H
#define ZV_SCENEFLOW_SF_WORKER_POOL_H

// A fixed set of worker threads for the per-particle and per-pixel loops of the
// scene-flow filter. run(n, fn) splits [0, n) into one contiguous share per
// worker, the caller taking share 0, and returns when every share is done. The
// shares depend only on n and the worker count, so a loop whose iterations write
// only their own outputs gives the same result on any count. Starting a run
// allocates nothing.
//
// An exception thrown by a share is kept (the lowest share's when several throw)
// and rethrown by run once all shares have ended.
//
// run_blocks(n, block, fn) cuts [0, n) into fixed blocks of `block` items
// instead and hands them out in order to whichever worker is free, so a worker
// the scheduler starts late (on a loaded machine) holds nobody up. Which worker
// runs a block varies from run to run: it suits loops whose items write only
// their own outputs and whose per-worker state (the `worker` argument) does not
// change what an item computes. A worker stops at its first failing block; the
// exception of the lowest failing block is rethrown.

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

class sf_worker_pool {
 public:
  explicit sf_worker_pool(int workers) {
    const int extra = workers > 1 ? workers - 1 : 0;
    errors_.resize(static_cast<size_t>(extra) + 1);
    failed_block_.resize(static_cast<size_t>(extra) + 1, 0);
    threads_.reserve(static_cast<size_t>(extra));
    for (int w = 1; w <= extra; ++w) threads_.emplace_back([this, w] { loop(w); });
  }
  ~sf_worker_pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      ++generation_;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  sf_worker_pool(const sf_worker_pool&) = delete;
  sf_worker_pool& operator=(const sf_worker_pool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }

  // fn(worker, begin, end) for each worker's share of [0, n).
  template <typename Fn>
  void run(int n, Fn& fn) {
    if (threads_.empty() || n < 2 * size()) {
      fn(0, 0, n);
      return;
    }
    dispatch(n, fn);
    for (std::exception_ptr& e : errors_)
      if (e) std::rethrow_exception(e);
  }

  // fn(worker, begin, end) for each block [b x block, (b + 1) x block) of [0, n).
  template <typename Fn>
  void run_blocks(int n, int block, Fn& fn) {
    if (block < 1) block = 1;
    const int blocks = n > 0 ? static_cast<int>((static_cast<long long>(n) + block - 1) / block) : 0;
    auto bounds = [&](int b, int& begin, int& end) {
      begin = static_cast<int>(static_cast<long long>(b) * block);
      end = static_cast<int>(std::min<long long>(n, static_cast<long long>(begin) + block));
    };
    if (threads_.empty() || blocks < 2) {
      for (int b = 0; b < blocks; ++b) {
        int begin, end;
        bounds(b, begin, end);
        fn(0, begin, end);
      }
      return;
    }
    std::atomic<int> next{0};
    auto pull = [&](int w, int, int) {
      for (;;) {
        const int b = next.fetch_add(1, std::memory_order_relaxed);
        if (b >= blocks) return;
        int begin, end;
        bounds(b, begin, end);
        failed_block_[static_cast<size_t>(w)] = b;
        fn(w, begin, end);
      }
    };
    // One share per worker, each pulling blocks until none is left.
    dispatch(size(), pull);
    int lowest = INT_MAX;
    std::exception_ptr first;
    for (size_t w = 0; w < errors_.size(); ++w)
      if (errors_[w] && failed_block_[w] < lowest) {
        lowest = failed_block_[w];
        first = errors_[w];
      }
    if (first) std::rethrow_exception(first);
  }

 private:
  // Runs fn on every worker's share of [0, n), the caller taking share 0, and
  // waits for all; failures stay in errors_.
  template <typename Fn>
  void dispatch(int n, Fn& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &fn;
      call_ = [](void* f, int w, int b, int e) { (*static_cast<Fn*>(f))(w, b, e); };
      count_ = n;
      pending_ = static_cast<int>(threads_.size());
      for (std::exception_ptr& e : errors_) e = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    share(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
  }

  void share(int w) {
    const int workers = size();
    const long long n = count_;
    const int begin = static_cast<int>(n * w / workers), end = static_cast<int>(n * (w + 1) / workers);
    try {
      call_(job_, w, begin, end);
    } catch (...) {
      errors_[static_cast<size_t>(w)] = std::current_exception();
    }
  }
  void loop(int w) {
    unsigned long long seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (stopping_) return;
      }
      share(w);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--pending_ == 0) done_.notify_one();
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  unsigned long long generation_ = 0;
  bool stopping_ = false;
  void* job_ = nullptr;
  void (*call_)(void*, int, int, int) = nullptr;
  int count_ = 0;
  int pending_ = 0;
  std::vector<std::exception_ptr> errors_;
  std::vector<int> failed_block_;  // per worker: the block it ran last (its failing one when errors_ holds one)
};

}  // namespace zv

#endif
