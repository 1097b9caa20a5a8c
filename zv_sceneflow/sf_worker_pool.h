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
    for (std::exception_ptr& e : errors_)
      if (e) std::rethrow_exception(e);
  }

 private:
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
};

}  // namespace zv

#endif
