// Waiting in tests for what another thread or process makes true.
#pragma once
#include <chrono>
#include <thread>

namespace quillomar::testing {

// Polls `f` every 10 ms until it holds; false once `limit` has passed. Use it
// only where the code offers no event to wait on.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace quillomar::testing
