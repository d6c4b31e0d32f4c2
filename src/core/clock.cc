#include "core/clock.h"

#include <atomic>
#include <ctime>
#include <set>

#include "core/dates.h"

namespace quillomar {
namespace {

class SystemClock : public Clock {
 public:
  int64_t nowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  void sleep(Millis d) override { std::this_thread::sleep_for(d); }
  uint64_t after(Millis d, std::function<void()> fn) override {
    uint64_t id = next_.fetch_add(1);
    {
      MutexLock l(mu_);
      live_.insert(id);
    }
    std::thread([this, id, d, fn = std::move(fn)] {
      MutexLock l(mu_);
      if (cv_.wait_for(l, d, [&] { return !live_.count(id); })) return;  // cancelled
      live_.erase(id);
      l.unlock();
      fn();
    }).detach();
    return id;
  }
  bool cancel(uint64_t id) override {
    MutexLock l(mu_);
    bool had = live_.erase(id) > 0;
    cv_.notify_all();
    return had;
  }

 private:
  std::atomic<uint64_t> next_{1};
  Mutex mu_;
  CondVar cv_;
  std::set<uint64_t> live_;
};

}  // namespace

int64_t Clock::utcOffsetSec(int64_t unixSec) const {
  std::time_t t = std::time_t(unixSec);
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &t) != 0) return 0;
#else
  if (!localtime_r(&t, &tm)) return 0;
#endif
  int64_t wall = daysFromCivil(int64_t(tm.tm_year) + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) * 86400 +
                 tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return wall - unixSec;
}

Clock& systemClock() {
  static SystemClock c;
  return c;
}

int64_t ManualClock::nowMs() const {
  MutexLock l(mu_);
  return now_;
}

void ManualClock::sleep(Millis d) {
  MutexLock l(mu_);
  int64_t until = now_ + d.count();
  moved_.wait(l, [&] { return now_ >= until; });
}

uint64_t ManualClock::after(Millis d, std::function<void()> fn) {
  MutexLock l(mu_);
  uint64_t id = next_++;
  timers_.emplace(now_ + d.count(), std::make_pair(id, std::move(fn)));
  return id;
}

bool ManualClock::cancel(uint64_t id) {
  MutexLock l(mu_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->second.first == id) {
      timers_.erase(it);
      return true;
    }
  return false;
}

void ManualClock::advance(Millis d) {
  int64_t target;
  {
    MutexLock l(mu_);
    target = now_ + d.count();
  }
  for (;;) {
    std::function<void()> fn;
    {
      MutexLock l(mu_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first > target) {
        now_ = target;
        moved_.notify_all();
        return;
      }
      now_ = it->first;
      fn = std::move(it->second.second);
      timers_.erase(it);
      moved_.notify_all();
    }
    fn();
  }
}

int64_t ManualClock::utcOffsetSec(int64_t unixSec) const {
  std::function<int64_t(int64_t)> zone;
  {
    MutexLock l(mu_);
    zone = zone_;
  }
  return zone ? zone(unixSec) : 0;
}

void ManualClock::setZone(std::function<int64_t(int64_t)> offsetAt) {
  MutexLock l(mu_);
  zone_ = std::move(offsetAt);
}

size_t ManualClock::pending() const {
  MutexLock l(mu_);
  return timers_.size();
}

}  // namespace quillomar
