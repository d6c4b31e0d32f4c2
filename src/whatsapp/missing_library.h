// The stand-in for the WhatsApp client library in a build that has none: its
// device store opens and upgrades, but no client can connect, so every account
// shows "error" with a message saying what is missing and keeps retrying.
#pragma once
#include <memory>

#include "whatsapp/client.h"

namespace quillomar::whatsapp {

inline constexpr const char* kNoLibrary =
    "This copy of Quillomar was built without the WhatsApp connection library, so it cannot link numbers. "
    "Start it with WA_MOCK=1 to try it without WhatsApp.";

std::unique_ptr<Library> missingLibrary();

}  // namespace quillomar::whatsapp
