#include "zv_grouping/range_workers.h"

#include <algorithm>

namespace zv {

range_workers::range_workers(int count)
    : count_(std::max(count, 1)), errors_(static_cast<std::size_t>(std::max(count, 1))) {
  if (count_ == 1) return;
  try {
    for (int t = 0; t < count_; ++t) group_.create_thread([this, t] { work(t); });
  } catch (...) {
    stop();  // the workers already started wait on start_: release them
    throw;
  }
}

range_workers::~range_workers() { stop(); }

void range_workers::stop() {
  {
    boost::mutex::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  group_.join_all();
}

void range_workers::run_erased(void (*call)(void*, int), void* job) {
  if (count_ == 1) {
    call(job, 0);
    return;
  }
  {
    boost::mutex::scoped_lock lock(mutex_);
    call_ = call;
    job_ = job;
    pending_ = count_;
    ++generation_;
  }
  start_.notify_all();
  std::exception_ptr first;
  {
    boost::mutex::scoped_lock lock(mutex_);
    while (pending_ > 0) done_.wait(lock);
    for (std::exception_ptr& error : errors_) {
      if (error && !first) first = error;
      error = nullptr;
    }
  }
  if (first) std::rethrow_exception(first);
}

void range_workers::work(int index) {
  unsigned long seen = 0;
  for (;;) {
    void (*call)(void*, int);
    void* job;
    {
      boost::mutex::scoped_lock lock(mutex_);
      while (!stopping_ && generation_ == seen) start_.wait(lock);
      if (stopping_) return;
      seen = generation_;
      call = call_;
      job = job_;
    }
    std::exception_ptr error;
    try {
      call(job, index);
    } catch (...) {
      error = std::current_exception();
    }
    bool last;
    {
      boost::mutex::scoped_lock lock(mutex_);
      errors_[static_cast<std::size_t>(index)] = error;
      last = --pending_ == 0;
    }
    if (last) done_.notify_one();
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
