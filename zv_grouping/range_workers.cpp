#include "zv_grouping/range_workers.h"

#include <algorithm>
#include <chrono>

namespace zv {
namespace {

// How long a waiting thread polls before it sleeps: about one iteration's
// assignment on small sets, far below a scheduler time slice.
constexpr std::chrono::microseconds spin_time(200);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls `done` until it holds or the spin time is over; true if it holds. Past
// the first polls it yields, so that on a loaded machine the pollers leave the
// processor to the thread they are waiting for.
template <typename Done>
bool spin_until(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + spin_time;
  for (int polls = 0;; ++polls) {
    if (done()) return true;
    if (polls < 256) {
      pause();
      continue;
    }
    boost::this_thread::yield();
    if (std::chrono::steady_clock::now() > until) return done();
  }
}

inline std::uint32_t generation_of(std::uint64_t ticket) { return static_cast<std::uint32_t>(ticket >> 32); }
inline std::uint32_t shares_of(std::uint64_t ticket) { return static_cast<std::uint32_t>(ticket >> 16) & 0xffffu; }
inline std::uint32_t share_of(std::uint64_t ticket) { return static_cast<std::uint32_t>(ticket) & 0xffffu; }

}  // namespace

range_workers::range_workers(int count)
    : count_(std::max(count, 1)), errors_(static_cast<std::size_t>(std::max(count, 1))) {
  try {
    for (int t = 1; t < count_; ++t) group_.create_thread([this] { work(); });
  } catch (...) {
    stop();  // the workers already started are waiting: release them
    throw;
  }
}

range_workers::~range_workers() { stop(); }

void range_workers::stop() {
  {
    boost::mutex::scoped_lock lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    // Raised under the lock so that no worker can miss it on its way to sleep.
    const std::uint32_t next = generation_of(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store(static_cast<std::uint64_t>(next) << 32, std::memory_order_release);  // no shares
  }
  start_.notify_all();
  group_.join_all();
}

void range_workers::take_shares(std::uint32_t generation, call_type call, void* job) {
  std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(ticket) != generation || share_of(ticket) >= shares_of(ticket)) return;
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire))
      continue;
    const int share = static_cast<int>(share_of(ticket));
    try {
      call(job, share);
    } catch (...) {
      errors_[static_cast<std::size_t>(share)] = std::current_exception();
    }
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The caller may have stopped polling: wake it under the lock it waits with.
      boost::mutex::scoped_lock lock(mutex_);
      done_.notify_one();
    }
    ticket = ticket_.load(std::memory_order_acquire);
  }
}

void range_workers::run_erased(call_type call, void* job, int shares) {
  if (errors_.size() < static_cast<std::size_t>(shares)) errors_.resize(static_cast<std::size_t>(shares));
  call_.store(call, std::memory_order_relaxed);
  job_.store(job, std::memory_order_relaxed);
  remaining_.store(shares, std::memory_order_relaxed);
  std::uint32_t generation;
  {
    boost::mutex::scoped_lock lock(mutex_);
    generation = generation_of(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store(static_cast<std::uint64_t>(generation) << 32 | static_cast<std::uint64_t>(shares) << 16,
                  std::memory_order_release);
  }
  if (count_ > 1) start_.notify_all();
  take_shares(generation, call, job);
  const auto all_done = [this] { return remaining_.load(std::memory_order_acquire) == 0; };
  if (!spin_until(all_done)) {
    boost::mutex::scoped_lock lock(mutex_);
    while (!all_done()) done_.wait(lock);
  }
  std::exception_ptr first;
  for (std::exception_ptr& error : errors_) {
    if (error && !first) first = error;
    error = nullptr;
  }
  if (first) std::rethrow_exception(first);
}

void range_workers::work() {
  std::uint32_t seen = 0;
  for (;;) {
    const auto announced = [this, &seen] {
      return generation_of(ticket_.load(std::memory_order_acquire)) != seen;
    };
    if (!spin_until(announced)) {
      boost::mutex::scoped_lock lock(mutex_);
      while (!announced()) start_.wait(lock);
    }
    seen = generation_of(ticket_.load(std::memory_order_acquire));
    if (stopping_.load(std::memory_order_relaxed)) return;
    // Published before the generation: the job of generation `seen`, unless a
    // later run has begun, and then take_shares finds no share of `seen` left.
    take_shares(seen, call_.load(std::memory_order_relaxed), job_.load(std::memory_order_relaxed));
  }
}

void split_remainder_last(std::size_t n, int workers, int t, std::size_t& begin, std::size_t& end) {
  const std::size_t per = n / static_cast<std::size_t>(workers);
  begin = per * static_cast<std::size_t>(t);
  end = t == workers - 1 ? n : begin + per;
}

void split_rounded_up(std::size_t n, int workers, int t, std::size_t& begin, std::size_t& end) {
  const std::size_t per = n / static_cast<std::size_t>(workers) + 1;
  begin = std::min(per * static_cast<std::size_t>(t), n);
  end = std::min(begin + per, n);
}

}  // namespace zv
