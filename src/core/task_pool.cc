#include "core/task_pool.h"

#include <thread>

namespace quillomar::server {

TaskPool::TaskPool(size_t maxThreads, std::chrono::milliseconds idleEnd)
    : max_(maxThreads == 0 ? 1 : maxThreads), idleEnd_(idleEnd) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::enqueue(std::function<void()> fn) {
  MutexLock lock(mu_);
  jobs_.push_back(std::move(fn));
  // A waiting thread may already be claimed by an earlier job that it has not
  // taken yet, so compare with the queue, not with zero.
  if (jobs_.size() > waiting_ && threads_ < max_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  } else {
    work_.notify_one();
  }
}

void TaskPool::work() {
  MutexLock lock(mu_);
  for (;;) {
    ++waiting_;
    bool got = work_.wait_for(lock, idleEnd_, [this]() REQUIRES(mu_) { return !jobs_.empty() || stop_; });
    --waiting_;
    if (!got || jobs_.empty()) break;
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  --threads_;
  // Notified under the lock: the pool cannot be destroyed before it is released.
  ended_.notify_all();
}

void TaskPool::shutdown() {
  MutexLock lock(mu_);
  stop_ = true;
  work_.notify_all();
  ended_.wait(lock, [this]() REQUIRES(mu_) { return threads_ == 0; });
}

size_t TaskPool::threads() {
  MutexLock lock(mu_);
  return threads_;
}

}  // namespace quillomar::server
