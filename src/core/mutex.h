// The project's lock: Mutex with the annotations libstdc++ leaves out, a
// scoped holder that may let go and take it again, and the condition variable
// that waits with that holder.
#pragma once
#include <condition_variable>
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
