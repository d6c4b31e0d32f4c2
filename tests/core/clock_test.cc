/*
 * Exercises one clock that fires timers as real time passes and one that moves only when a test
 * advances it. Real-clock callbacks run away from the test thread, so they report through a
 * mutex-guarded list or atomics, and the tests poll until the expected state shows. The locals a
 * callback captures by reference must stay alive until it has run or been cancelled.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "support/eventually.h"

namespace quillomar {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// What the callbacks saw, in the order they ran.
struct Seen {
  Mutex mu;
  std::vector<int> order GUARDED_BY(mu);
  void add(int n) {
    MutexLock l(mu);
    order.push_back(n);
  }
  std::vector<int> get() {
    MutexLock l(mu);
    return order;
  }
};

TEST(SystemClock, RunsTimersInDueOrderNotInTheOrderSet) {
  SystemClock clock;
  Seen seen;
  // The delays are 160, 40, 120, 0 and 80 ms in the order set, so a clock that ran timers as they
  // were set would give 4, 1, 3, 0, 2.
  for (int n : {4, 1, 3, 0, 2}) clock.after(Millis(40 * n), [&seen, n] { seen.add(n); });
  ASSERT_TRUE(eventually([&] { return seen.get().size() == 5; }));
  EXPECT_EQ(seen.get(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SystemClock, ABlockedTimerHoldsBackNoOther) {
  // A send waiting on the network must not stop another account's timers.
  SystemClock clock;
  std::promise<void> second;
  auto secondRan = second.get_future().share();
  std::atomic<bool> firstSawSecond = false;
  // The first callback waits up to 5 s for one due 20 ms later. If timers ran one after another
  // the wait would time out and the flag stay false. Polling for 6 s outlasts that wait.
  clock.after(0ms, [&, secondRan] { firstSawSecond = secondRan.wait_for(5s) == std::future_status::ready; });
  clock.after(20ms, [&] { second.set_value(); });
  ASSERT_TRUE(eventually([&] { return firstSawSecond.load(); }, 6s));
}

TEST(SystemClock, CancelStopsATimerThatHasNotStarted) {
  SystemClock clock;
  std::atomic<int> ran = 0;
  uint64_t id = clock.after(100ms, [&] { ++ran; });
  // Due after the cancelled timer would have been, so a total of 10 shows that one never ran;
  // otherwise the sum would be 11.
  clock.after(200ms, [&] { ran += 10; });
  EXPECT_TRUE(clock.cancel(id));
  EXPECT_FALSE(clock.cancel(id));
  ASSERT_TRUE(eventually([&] { return ran == 10; }));
  EXPECT_EQ(ran, 10);
}

TEST(SystemClock, CancelWaitsForARunningCallback) {
  // Its owner goes away right after cancel: the callback must be over by then.
  SystemClock clock;
  std::atomic<bool> started = false, ended = false;
  uint64_t id = clock.after(0ms, [&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    ended = true;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // False because the callback has already begun, yet the call returns only once it is over, so
  // ended is read at once without polling.
  EXPECT_FALSE(clock.cancel(id));
  EXPECT_TRUE(ended);
}

TEST(SystemClock, ACallbackMayCancelItselfAndSetTheNextTimer) {
  SystemClock clock;
  std::atomic<uint64_t> id = 0;
  std::atomic<int> state = 0;
  // The callback can start before id is assigned, so it spins until id is non-zero. Cancelling
  // from inside must return instead of waiting for itself, or the next timer would never be set
  // and state never reach 2.
  id = clock.after(0ms, [&] {
    while (id == 0) std::this_thread::yield();
    state = clock.cancel(id) ? -1 : 1;
    clock.after(0ms, [&] { state = 2; });
  });
  ASSERT_TRUE(eventually([&] { return state == 2; }));
}

TEST(SystemClock, DestroyingDropsPendingTimersAndWaitsForRunningOnes) {
  auto clock = std::make_unique<SystemClock>();
  std::atomic<bool> started = false, ended = false;
  // The test and the callback's copy each own the int, so a use count of 1 after the reset proves
  // that the pending callback was destroyed, not only skipped.
  auto held = std::make_shared<int>(0);
  clock->after(0ms, [&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    ended = true;
  });
  clock->after(1h, [&, held] { ADD_FAILURE() << "a dropped timer ran"; });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  clock.reset();
  EXPECT_TRUE(ended);
  EXPECT_EQ(held.use_count(), 1);  // the dropped callback went with the clock
}

TEST(ManualClock, RunsDueTimersInOrderOnTheAdvancingThread) {
  ManualClock clock;
  Seen seen;
  auto self = std::this_thread::get_id();
  for (int n : {2, 0, 1}) clock.after(Millis(10 * n), [&, n] {
      EXPECT_EQ(std::this_thread::get_id(), self);
      seen.add(n);
    });
  uint64_t dropped = clock.after(5ms, [&] { seen.add(99); });
  EXPECT_TRUE(clock.cancel(dropped));
  // Reaches the timers due at 0 and 10 ms and leaves the one at 20 ms. The next 5 ms land exactly
  // on its due time, which is enough to run it.
  clock.advance(15ms);
  EXPECT_EQ(seen.get(), (std::vector<int>{0, 1}));
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(5ms);
  EXPECT_EQ(seen.get(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace quillomar
