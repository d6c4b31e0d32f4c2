// The HTTP server's connection tasks: one thread per connection being served,
// started when a connection comes and none is free, up to a limit, and ended
// after a while without work. An idle program keeps a thread or two instead
// of the limit, and none of them is made before the first answer.
#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/mutex.h"

namespace quillomar::server {

class TaskPool : public httplib::TaskQueue {
 public:
  TaskPool(size_t maxThreads, std::chrono::milliseconds idleEnd);
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Lets the running tasks finish, then waits for every thread to end.
  void shutdown() override;

  size_t threads();

 private:
  void work();

  const size_t max_;
  const std::chrono::milliseconds idleEnd_;
  Mutex mu_;
  CondVar work_, ended_;
  // State below is guarded by mu_.
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
  size_t threads_ GUARDED_BY(mu_) = 0;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  bool stop_ GUARDED_BY(mu_) = false;
};

}  // namespace quillomar::server
