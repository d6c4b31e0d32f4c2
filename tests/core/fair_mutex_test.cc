#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/mutex.h"
#include "support/eventually.h"

namespace quillomar {
namespace {

// Each thread gets the lock in the order it asked, whatever order they wake in.
TEST(FairMutex, TakenInTheOrderAskedFor) {
  FairMutex mu;
  std::vector<int> order;
  mu.lock();
  std::vector<std::thread> threads;
  for (int k = 0; k < 5; ++k) {
    threads.emplace_back([&, k] {
      mu.lock();
      order.push_back(k);
      mu.unlock();
    });
    EXPECT_TRUE(testing::eventually([&] { return mu.waiting() == uint64_t(k + 1); }, std::chrono::seconds(5)));
  }
  mu.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mu.waiting(), 0u);
  mu.lock();  // free again
  mu.unlock();
}

}  // namespace
}  // namespace quillomar
