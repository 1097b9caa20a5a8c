#ifndef ZV_GROUPING_RANGE_WORKERS_H
#define ZV_GROUPING_RANGE_WORKERS_H

// A fixed team of worker threads for one clustering call. Each run() hands every
// worker its own index and waits until all of them are done, so a caller that
// splits its samples by worker index keeps the same split for the whole call
// while paying for the threads once, not once per iteration.

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <exception>
#include <vector>

namespace zv {

class range_workers {
 public:
  // `count` workers (at least 1). One worker runs on the calling thread and
  // starts none; more are started now, in one thread group.
  explicit range_workers(int count);
  ~range_workers();  // stops and joins every worker
  range_workers(const range_workers&) = delete;
  range_workers& operator=(const range_workers&) = delete;

  int size() const { return count_; }

  // Calls job(t) once for every worker index t, each on its own worker, and
  // returns when all have returned. A job that throws ends only its own
  // worker's share; once all are done, the exception of the lowest worker
  // index is raised here (with ranges in index order, the first failing
  // sample's). The job must only write what its index owns.
  template <typename Job>
  void run(Job& job) {
    run_erased(&invoke<Job>, &job);
  }

 private:
  template <typename Job>
  static void invoke(void* job, int index) {
    (*static_cast<Job*>(job))(index);
  }
  void run_erased(void (*call)(void*, int), void* job);
  void work(int index);
  void stop();

  int count_;
  boost::thread_group group_;
  boost::mutex mutex_;
  boost::condition_variable start_;
  boost::condition_variable done_;
  unsigned long generation_ = 0;  // one per run, under mutex_
  int pending_ = 0;               // workers still busy with this run
  bool stopping_ = false;
  void (*call_)(void*, int) = nullptr;
  void* job_ = nullptr;
  std::vector<std::exception_ptr> errors_;  // one slot per worker
};

// The k-means split: `per` = n / workers samples each, the last worker also
// taking the remainder. Sets [begin, end) of worker t.
void split_remainder_last(std::size_t n, int workers, int t, std::size_t& begin, std::size_t& end);
// The labelling split: chunks of n / workers + 1, the last ones possibly short
// or empty.
void split_rounded_up(std::size_t n, int workers, int t, std::size_t& begin, std::size_t& end);

}  // namespace zv

#endif
