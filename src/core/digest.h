// Fingerprints of whole byte strings, for names and checks that must come out
// the same on every platform.
#pragma once
#include <string>
#include <string_view>

namespace quillomar {

// Lower-case hex of the SHA-256 of bytes: the attachment store's file names
// and the update manifests' fingerprints.
std::string sha256Hex(std::string_view bytes);

}  // namespace quillomar
