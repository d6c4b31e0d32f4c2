// Splits work on a file's rows over a few threads. Only the readers and the
// importer use it, on data they own; nothing here touches the database.
#pragma once
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace quillomar::contacts {

// Threads worth using for `n` items when each thread should get at least
// `minEach`: 1 for small inputs, never more than 8 or the machine's cores.
inline size_t threadsFor(size_t n, size_t minEach) {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({n / std::max<size_t>(1, minEach), cores, size_t(8)}));
}

// Calls f(part, begin, end) for `parts` consecutive slices of [0, n), each on
// its own thread (the first on the caller's), and returns when all are done.
template <class F>
void forSlices(size_t n, size_t parts, F&& f) {
  parts = std::max<size_t>(1, std::min(parts, std::max<size_t>(1, n)));
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  for (size_t p = 1; p < parts; ++p) {
    try {
      threads.emplace_back([&, p] { f(p, n * p / parts, n * (p + 1) / parts); });
    } catch (const std::system_error&) {
      f(p, n * p / parts, n * (p + 1) / parts);  // no thread to be had: do it here
    }
  }
  f(size_t(0), size_t(0), n / parts);
  for (auto& t : threads) t.join();
}

}  // namespace quillomar::contacts
