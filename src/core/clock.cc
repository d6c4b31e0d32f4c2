#include "core/clock.h"

#include <ctime>

#include "core/dates.h"

namespace quillomar {
namespace {
// A runner with nothing to do for this long ends; the next busy moment starts
// another.
constexpr auto kRunnerIdleEnd = std::chrono::seconds(30);
}  // namespace

SystemClock::~SystemClock() {
  std::map<std::pair<Due, uint64_t>, std::function<void()>> dropped;
  std::deque<Job> unstarted;
  std::thread scheduler;
  {
    MutexLock l(mu_);
    stop_ = true;
    dropped.swap(timers_);
    unstarted.swap(ready_);
    dueOf_.clear();
    scheduler.swap(scheduler_);
    wake_.notify_all();
    work_.notify_all();
    finished_.wait(l, [this]() REQUIRES(mu_) { return runners_ == 0; });
  }
  if (scheduler.joinable()) scheduler.join();
  // The dropped callbacks are destroyed here, outside the lock: what they hold
  // may call back into the clock as it goes.
}

int64_t SystemClock::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(Millis d) { std::this_thread::sleep_for(d); }

uint64_t SystemClock::after(Millis d, std::function<void()> fn) {
  // Steady time, so a change of the wall clock neither fires nor holds back a timer.
  Due due = std::chrono::steady_clock::now() + d;
  MutexLock l(mu_);
  uint64_t id = next_++;
  if (stop_) return id;
  bool first = timers_.empty() || std::make_pair(due, id) < timers_.begin()->first;
  timers_.emplace(std::make_pair(due, id), std::move(fn));
  dueOf_.emplace(id, due);
  if (!scheduler_.joinable()) scheduler_ = std::thread([this] { schedule(); });
  if (first) wake_.notify_all();
  return id;
}

bool SystemClock::cancel(uint64_t id) {
  std::function<void()> gone;  // destroyed after the lock is let go
  MutexLock l(mu_);
  if (auto it = dueOf_.find(id); it != dueOf_.end()) {
    auto t = timers_.find({it->second, id});
    gone = std::move(t->second);
    timers_.erase(t);
    dueOf_.erase(it);
    return true;
  }
  for (auto it = ready_.begin(); it != ready_.end(); ++it)
    if (it->id == id) {
      gone = std::move(it->fn);
      ready_.erase(it);
      return true;
    }
  // A callback cancelling itself cannot wait for its own end.
  auto self = std::this_thread::get_id();
  finished_.wait(l, [&]() REQUIRES(mu_) {
    auto it = running_.find(id);
    return it == running_.end() || it->second == self;
  });
  return false;
}

void SystemClock::schedule() {
  MutexLock l(mu_);
  while (!stop_) {
    if (timers_.empty()) {
      wake_.wait(l);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    auto first = timers_.begin();
    if (first->first.first > now) {
      wake_.wait_until(l, first->first.first);
      continue;
    }
    for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now; it = timers_.erase(it)) {
      dueOf_.erase(it->first.second);
      ready_.push_back(Job{it->first.second, std::move(it->second)});
    }
    // A runner already waiting may be claimed by an earlier job it has not
    // taken yet, so compare with the queue, not with zero.
    if (ready_.size() > idle_) startRunner();
    work_.notify_all();
  }
}

void SystemClock::startRunner() {
  ++runners_;
  std::thread([this] { run(); }).detach();
}

void SystemClock::run() {
  MutexLock l(mu_);
  for (;;) {
    ++idle_;
    bool got = work_.wait_for(l, kRunnerIdleEnd, [this]() REQUIRES(mu_) { return !ready_.empty() || stop_; });
    --idle_;
    if (!got || stop_) break;
    Job job = std::move(ready_.front());
    ready_.pop_front();
    // More were due than runners took: the next one starts beside this one.
    if (ready_.size() > idle_) startRunner();
    running_.emplace(job.id, std::this_thread::get_id());
    l.unlock();
    job.fn();
    job.fn = nullptr;  // what it held goes before its end is announced
    l.lock();
    running_.erase(job.id);
    finished_.notify_all();
  }
  --runners_;
  // Notified under the lock: the clock cannot be destroyed before it is released.
  finished_.notify_all();
}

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
  // Never destroyed: timers may still run while the program's statics go.
  static SystemClock* c = new SystemClock;
  return *c;
}

int64_t ManualClock::nowMs() const {
  MutexLock l(mu_);
  return now_;
}

void ManualClock::sleep(Millis d) {
  MutexLock l(mu_);
  int64_t until = now_ + d.count();
  moved_.wait(l, [&]() REQUIRES(mu_) { return now_ >= until; });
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
