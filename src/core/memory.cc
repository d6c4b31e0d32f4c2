#include "core/memory.h"

#include <atomic>
#include <chrono>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quillomar::memory {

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
