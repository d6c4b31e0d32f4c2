#include "core/memory.h"

#include <atomic>
#include <chrono>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quillomar::memory {
namespace {

#ifdef __GLIBC__
// Only a free next to an arena's free top shrinks a thread's arena; malloc_trim
// never does. Small blocks sit in fast bins without reaching the top, and glibc
// raises the threshold for shrinking after every large free (to tens of MiB):
// after an import on a few threads, each of their arenas kept 10 to 25 MiB
// for good. Without fast bins and with fixed thresholds, every arena shrinks as
// its blocks are freed, and big blocks get mappings of their own.
[[maybe_unused]] const bool kArenasShrink = [] {
  mallopt(M_MXFAST, 0);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  return true;
}();
#endif

}  // namespace

void release(db::Db& db) {
  db.releaseMemory();
#ifdef __GLIBC__
  // glibc keeps freed memory in its arenas (the import ran on a server thread
  // with its own); trimming hands the free pages of every arena back.
  malloc_trim(0);
#endif
}

void releaseSoon(db::Db& db) {
  static std::atomic<bool> waiting{false};
  if (waiting.exchange(true)) return;
  std::thread([&db] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    waiting = false;
    release(db);
  }).detach();
}

}  // namespace quillomar::memory
