// Process lifecycle: the single-instance lock, the data folder, the idle
// stop, and the process's immediate exits. The hand-over to a running copy is
// app/handover.h.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/platform.h"

namespace quillomar::lifecycle {

// The instance lock, held for the life of the process.
struct Instance {
  platform::File file;
};

// On success the lock is held (and records localURL). On failure: the error
// "another copy of Quillomar is running" and the running copy's URL, when the
// file names a loopback address. Runs without the rule when the lock file is
// unusable, or in a build without the release switch.
std::pair<std::string, Status> holdInstance(Instance& inst, const std::string& localURL, bool retry);
// "Quillomar" in the user's configuration folder: the instance lock and the
// page key; empty when the configuration folder is unknown.
std::string configFolder();

// The address in the lock file while another process holds the lock (a
// release build); nothing when no copy of this user holds it.
std::optional<std::string> lockHolder();
// A start that cannot go on: the one place every start failure passes, so the
// user is told (the log, and a message on a desktop without a console).
[[noreturn]] void startFailed(const std::string& message);
// The start failure for a port that something other than this user's copy holds.
std::string portHeldMessage(const std::string& port);
std::string appDir();
std::string defaultDataDir();

// Ends the process at once, with no orderly shutdown: only the work handed
// to atExit runs first (writes already accepted that must not be lost).
[[noreturn]] void exitNow(int status);
void atExit(std::function<void()> flush);

// How long a start that opened the page waits for it to connect before it
// counts as idle: a browser that could not open must not leave the program
// running unseen.
inline constexpr int64_t kFirstPageWaitMs = 120'000;

// The idle stop's decision for one tick (pure, for tests). `noPageBy`: when
// no page has connected by then (Unix ms), the process is idle; 0 waits for
// a first page for ever.
struct IdleInput {
  int64_t openPages, lastPageLeft, stayUntil, now;
  int64_t noPageBy = 0;
};
bool idleMayLookForWork(const IdleInput& in);
// Starts the background task that ends the process when no page is open and
// nothing can be sent; also when no page came at all, unless NO_BROWSER says
// none was opened.
void startIdleStop(App& app);

}  // namespace quillomar::lifecycle
