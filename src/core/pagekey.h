// The page key: a random secret of this user's, kept in "key" beside the
// instance lock, that every request must carry (the page's cookie or a tool's
// Bearer header), and by which a second start tells this user's own running
// copy from anything else that answers on the port.
#pragma once
#include <string>

#include "core/result.h"

namespace quillomar::pagekey {

inline constexpr const char* kFileName = "key";
inline constexpr const char* kCookie = "quillomar_key";
// The route by which a running copy proves that it knows the key.
inline constexpr const char* kProofPath = "/api/proof";

// 256 random bits as 64 lower-case hex digits; an error only when the
// system's random source fails.
Result<std::string> newKey();
bool wellFormed(const std::string& key);
// The key in `folder`, made at first start. A damaged key, or one that
// others could have read, is replaced; a file that cannot be read or made
// is an error.
Result<std::string> loadOrCreate(const std::string& folder);
// The key for this run: the user's kept key, else (the folder unusable) one
// of this run's own, which only what this run opens can use. Logs why, never
// the key.
std::string forThisRun(const std::string& folder);

// Equal keys, compared in a time that does not depend on where they differ.
bool same(const std::string& given, const std::string& key);
// A running copy's answer to a second start's challenge: HMAC-SHA256 under
// the key, bound to the port the copy serves, so an answer relayed from
// another port does not count.
std::string proof(const std::string& key, const std::string& port, const std::string& challenge);

}  // namespace quillomar::pagekey
