// The project's lock: Mutex with the annotations libstdc++ leaves out, a
// scoped holder that may let go and take it again, and the condition variable
// that waits with that holder.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/thread_annotations.h"

namespace quillomar {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// A mutex taken in the order it was asked for. Where many threads queue for
// one lock held briefly and often (the database's writer), a plain mutex lets
// the thread that just let go, or one that happens to wake first, take it
// again and again while others wait for seconds.
class CAPABILITY("mutex") FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() ACQUIRE() {
    std::unique_lock l(mu_);
    uint64_t mine = next_++;
    turn_.wait(l, [&] { return serving_ == mine; });
  }
  void unlock() RELEASE() {
    bool waiting;
    {
      std::lock_guard l(mu_);
      waiting = ++serving_ != next_;
    }
    if (waiting) turn_.notify_all();
  }
  // Threads waiting for it now.
  uint64_t waiting() {
    std::lock_guard l(mu_);
    return next_ - serving_ - (next_ != serving_);
  }

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0, serving_ = 0;
};

// Holds the mutex for its scope; unlock() and lock() let a caller run work
// without it in between (the destructor releases only what is held).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  // Takes over a mutex the caller already holds (after a try_lock).
  MutexLock(Mutex& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Waits with a MutexLock (wait, wait_for, wait_until with or without a
// predicate). A predicate that reads guarded members says so with REQUIRES.
using CondVar = std::condition_variable_any;

}  // namespace quillomar
