#ifndef ZV_GROUPING_RANGE_WORKERS_H
#define ZV_GROUPING_RANGE_WORKERS_H

// A fixed team of worker threads for one clustering call. A caller splits its
// samples into one share per worker; each run() has every share done once and
// waits for all of them. The threads are paid for once per call, not once per
// iteration, and the split stays the same for the whole call.
//
// Shares go to whichever thread asks first, the caller included, so a worker
// that the scheduler starts late (on a loaded machine) holds nobody up: the
// others take its share. What a share computes never depends on the thread
// that runs it.

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

namespace zv {

class range_workers {
 public:
  // `count` workers (at least 1): the calling thread and count - 1 threads
  // started now, in one thread group.
  explicit range_workers(int count);
  ~range_workers();  // stops and joins every started worker
  range_workers(const range_workers&) = delete;
  range_workers& operator=(const range_workers&) = delete;

  int size() const { return count_; }

  // Calls job(t) once for every share t from 0 to size() - 1 and returns when all
  // have returned. A share that throws ends only itself; once all are done, the
  // exception of the lowest share is raised here (with ranges in share order,
  // the first failing sample's). A share must only write what it owns.
  template <typename Job>
  void run(Job& job) {
    run_erased(&invoke<Job>, &job, count_);
  }
  // The same for `shares` shares (1 to max_shares), handed out in ascending order to
  // whichever thread is free: more shares than threads keep every thread busy
  // to the end when some of them start late or run slow.
  template <typename Job>
  void run(Job& job, int shares) {
    run_erased(&invoke<Job>, &job, shares < 1 ? 1 : shares > max_shares ? max_shares : shares);
  }
  static const int max_shares = 0xffff;

 private:
  using call_type = void (*)(void*, int);
  template <typename Job>
  static void invoke(void* job, int share) {
    (*static_cast<Job*>(job))(share);
  }
  void run_erased(call_type call, void* job, int shares);
  void take_shares(std::uint32_t generation, call_type call, void* job);
  void work();
  void stop();

  int count_;
  boost::thread_group group_;
  // A run is announced by a new generation in the high half of ticket_, whose
  // low half holds the run's share count (bits 16 to 31) and counts the shares
  // handed out (bits 0 to 15); a thread takes a share only while the
  // generation is the one it was woken for, so one that wakes late cannot run
  // a finished run's job. remaining_ counts the shares not yet done. Waiting
  // threads poll these for a short while (an assignment often takes less than a
  // wake-up from sleep), then sleep on the condition variables.
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> remaining_{0};
  std::atomic<call_type> call_{nullptr};
  std::atomic<void*> job_{nullptr};
  std::atomic<bool> stopping_{false};  // set before the last generation is raised
  boost::mutex mutex_;
  boost::condition_variable start_;
  boost::condition_variable done_;
  std::vector<std::exception_ptr> errors_;  // one slot per share, written before remaining_ falls; grown by run
};

// The k-means split: `per` = n / workers samples each, the last worker also
// taking the remainder. Sets [begin, end) of worker t.
void split_remainder_last(std::size_t n, int workers, int t, std::size_t& begin, std::size_t& end);
// The labelling split: chunks of n / workers + 1, the last ones possibly short
// or empty.
void split_rounded_up(std::size_t n, int workers, int t, std::size_t& begin, std::size_t& end);

}  // namespace zv

#endif
