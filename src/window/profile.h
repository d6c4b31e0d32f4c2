// The own window's browser profile: its folder under the cache folder, and the
// repair of a microphone refusal that the embedded browser stored in it.
#pragma once
#include <string>

#include "core/result.h"

namespace quillomar::window {

// "Quillomar/window" in the user's cache folder; empty when that is unknown.
std::string profileFolder();

// Removes the stored microphone blocks of local pages from the embedded
// browser's Preferences file. A missing or unreadable file is not an error;
// a file with nothing to remove is left untouched.
Status forgetMicBlock(const std::string& profileDir);

}  // namespace quillomar::window
