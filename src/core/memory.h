// Giving memory back to the system after big work, such as an import of a
// quarter of a million contacts: the database connection's page cache and the
// heap that the allocator keeps after it was freed. Without it the process
// stays at its peak for the rest of its days.
#pragma once
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db.h"

namespace quillomar::memory {

// Releases now, on the calling thread.
void release(db::Db& db);

// Releases on a background task a moment from now, once the request that did
// the work has sent its answer and freed its own buffers. Calls that come
// while one is waiting join it.
void releaseSoon(db::Db& db);

// Destroys `what` on a task of its own. A file's rows are a million small
// blocks, a tenth of a second to free, which the answer need not wait for.
// Without a thread to be had, it is freed here.
template <class T>
void freeLater(T&& what) {
  auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(what));
  try {
    std::thread([held = std::move(held)]() mutable { held.reset(); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace quillomar::memory
