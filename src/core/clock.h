// Time for everything that waits: a Clock that tells the time and a Scheduler
// that runs work later. Services take both, so tests drive timers by hand
// (ManualClock) instead of waiting.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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
  // Runs fn once after d on a task of its own; the returned id cancels it.
  virtual uint64_t after(Millis d, std::function<void()> fn) = 0;
  // True when it had not run yet.
  virtual bool cancel(uint64_t id) = 0;
  // Seconds the computer's local wall clock is ahead of UTC at that instant,
  // daylight saving included; the system's time zone unless overridden.
  virtual int64_t utcOffsetSec(int64_t unixSec) const;
};

// The real clock; `after` runs each callback on a detached thread.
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
  int64_t now_;
  uint64_t next_ = 1;
  std::multimap<int64_t, std::pair<uint64_t, std::function<void()>>> timers_;
  std::function<int64_t(int64_t)> zone_;
};

}  // namespace quillomar
