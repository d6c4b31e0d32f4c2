// The hand-over between two starts of this user's program: proving that the
// copy at an address is this user's own, waking it, and asking it to quit.
#pragma once
#include <string>

#include "core/app.h"

namespace quillomar::handover {

// Who answers at a local address: this user's own copy (it proved the key),
// something else, or nothing within the time limit.
enum class Answer { own, other, none };
// Sends a fresh random challenge and checks the keyed answer; the key itself
// is never sent. Refuses (other) an address that is not a local page.
Answer proveRunning(const std::string& url, const std::string& key);
// POST url/api/wake with the key; true when the copy took it. Call only on a
// copy that has proven the key.
bool wakeRunning(const std::string& url, const std::string& key);
// The command line's --quit: asks this user's running copy to quit and waits
// for it to end. 0 when no copy of this user runs any more, else 1.
int quitRunning(const Config& cfg, const std::string& key);

}  // namespace quillomar::handover
