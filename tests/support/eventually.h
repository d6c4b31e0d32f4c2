// Waiting in tests for what another thread or process makes true.
#pragma once
#include <chrono>
#include <thread>

namespace quillomar::testing {

// Polls `f` every `step` until it holds; false once `limit` has passed. Use it
// only where the code offers no event to wait on.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(step);
  }
  return f();
}

// Polls `get` until `holds` accepts what it gives, and returns the last value
// either way, so that a failed check can show what was seen instead.
template <class Get, class Holds>
auto eventuallyValue(Get get, Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(5),
                     std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  auto value = get();
  while (!holds(value) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(step);
    value = get();
  }
  return value;
}

}  // namespace quillomar::testing
