// Time for everything that waits: a Clock that tells the time and runs work
// later. Services take one, so tests drive timers by hand (ManualClock)
// instead of waiting. Called from every thread of the program.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/mutex.h"

namespace quillomar {

using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in milliseconds.
  virtual int64_t nowMs() const = 0;
  int64_t nowSec() const { return nowMs() / 1000; }
  // Blocks the calling task for d (a manual clock returns once time moved on).
  virtual void sleep(Millis d) = 0;
  // Runs fn once after d, on another task; the returned id cancels it.
  virtual uint64_t after(Millis d, std::function<void()> fn) = 0;
  // True when it had not started yet. A callback already running on another
  // task is waited for, so its owner may go away once this returns; hold no
  // lock the callback takes while cancelling.
  virtual bool cancel(uint64_t id) = 0;
  // Seconds the computer's local wall clock is ahead of UTC at that instant,
  // daylight saving included; the system's time zone unless overridden.
  virtual int64_t utcOffsetSec(int64_t unixSec) const;
};

// The real clock. One scheduler thread keeps the timers in due order and
// starts each when due, in that order, on a runner: a small set of threads
// reused between timers, grown while every runner is busy (a send or a
// reconnect blocks for seconds, and must not hold back another account's
// timers) and shrunk after a while without work.
class SystemClock : public Clock {
 public:
  SystemClock() = default;
  // Drops the timers not started yet and waits for the running ones.
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;

  int64_t nowMs() const override;
  void sleep(Millis d) override;
  uint64_t after(Millis d, std::function<void()> fn) override;
  bool cancel(uint64_t id) override;

 private:
  using Due = std::chrono::steady_clock::time_point;
  struct Job {
    uint64_t id;
    std::function<void()> fn;
  };
  void schedule();
  void run();
  void startRunner() REQUIRES(mu_);

  Mutex mu_;
  CondVar wake_, work_, finished_;
  // State below is guarded by mu_.
  bool stop_ GUARDED_BY(mu_) = false;
  uint64_t next_ GUARDED_BY(mu_) = 1;
  // Keyed by (due, id): timers due at the same instant start in the order set.
  std::map<std::pair<Due, uint64_t>, std::function<void()>> timers_ GUARDED_BY(mu_);
  std::unordered_map<uint64_t, Due> dueOf_ GUARDED_BY(mu_);
  std::deque<Job> ready_ GUARDED_BY(mu_);  // due, waiting for a runner
  std::unordered_map<uint64_t, std::thread::id> running_ GUARDED_BY(mu_);
  size_t runners_ GUARDED_BY(mu_) = 0;
  size_t idle_ GUARDED_BY(mu_) = 0;
  std::thread scheduler_ GUARDED_BY(mu_);
};

// The process's SystemClock; never destroyed, so no timer outlives it.
Clock& systemClock();

// A clock for tests: time stands still until advance(); due callbacks then run
// on the advancing thread, in time order; sleepers wake when their time came.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
  int64_t nowMs() const override;
  void sleep(Millis d) override;
  uint64_t after(Millis d, std::function<void()> fn) override;
  bool cancel(uint64_t id) override;
  void advance(Millis d);
  size_t pending() const;
  // The local time zone, as the offset at each instant; UTC until set.
  int64_t utcOffsetSec(int64_t unixSec) const override;
  void setZone(std::function<int64_t(int64_t unixSec)> offsetAt);

 private:
  mutable Mutex mu_;
  CondVar moved_;
  // State below is guarded by mu_.
  int64_t now_ GUARDED_BY(mu_);
  uint64_t next_ GUARDED_BY(mu_) = 1;
  std::multimap<int64_t, std::pair<uint64_t, std::function<void()>>> timers_ GUARDED_BY(mu_);
  std::function<int64_t(int64_t)> zone_ GUARDED_BY(mu_);
};

}  // namespace quillomar
