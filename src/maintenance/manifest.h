// Update manifests: reading version.json, the exact bytes its signature
// covers, the Ed25519 test against the release keys, and version order.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillomar::maintenance {

// version.json as the update server publishes it.
struct Update {
  std::string version, notes;
  std::map<std::string, std::string> files;   // platform name -> file name
  std::map<std::string, std::string> sha256;  // platform name -> fingerprint
  std::string sig;                            // Base64, may be empty
};

// nullopt when the body is not a manifest (not JSON, or keys of the wrong type).
std::optional<Update> parseUpdate(std::string_view body);
// The signed message, or the reason the manifest cannot be signed at all.
Result<std::string> updateMessage(const Update& u);
// Keys are 32-byte Ed25519 public keys written as 64 hexadecimal digits or as
// standard Base64; unreadable keys are passed over.
bool verifyUpdate(const std::vector<std::string>& keys, const Update& u);

std::vector<long long> parseVer(std::string_view v);
// True when a is a later version than b.
bool newer(std::string_view a, std::string_view b);

}  // namespace quillomar::maintenance
