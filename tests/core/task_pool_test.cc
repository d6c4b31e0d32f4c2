#include "core/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "support/eventually.h"

namespace quillomar::server {
namespace {

using namespace std::chrono_literals;

using quillomar::testing::eventually;

// Threads come with the work, never beyond the limit, and go when idle; the
// tasks past the limit wait for a free thread instead of being dropped.
TEST(TaskPool, GrowsWithTheWorkUpToItsLimitAndShrinksWhenIdle) {
  TaskPool pool(3, 200ms);
  EXPECT_EQ(pool.threads(), 0u);

  std::latch release(1);
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 5; ++i)
    pool.enqueue([&] {
      ++started;
      release.wait();
      ++finished;
    });
  EXPECT_TRUE(eventually([&] { return started == 3; }, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(pool.threads(), 3u);

  release.count_down();
  EXPECT_TRUE(eventually([&] { return finished == 5; }, 2s));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }, 2s));

  // A task after the idle end gets a fresh thread.
  std::atomic<bool> ran{false};
  pool.enqueue([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }, 2s));
}

TEST(TaskPool, ShortTasksReuseAWaitingThread) {
  TaskPool pool(8, 5s);
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> done{false};
    pool.enqueue([&] { done = true; });
    ASSERT_TRUE(eventually([&] { return done.load(); }, 2s));
    // Let the thread go back to waiting before the next task comes.
    ASSERT_TRUE(eventually([&] { return pool.threads() == 1; }, 2s));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(TaskPool, ShutdownFinishesTheQueuedTasksFirst) {
  std::atomic<int> finished{0};
  {
    TaskPool pool(2, 5s);
    for (int i = 0; i < 6; ++i)
      pool.enqueue([&] {
        std::this_thread::sleep_for(20ms);
        ++finished;
      });
    pool.shutdown();
    EXPECT_EQ(finished.load(), 6);
    EXPECT_EQ(pool.threads(), 0u);
  }
  EXPECT_EQ(finished.load(), 6);
}

}  // namespace
}  // namespace quillomar::server
