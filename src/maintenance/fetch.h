// Requests to the update server: one GET with a time limit for the whole
// exchange, redirects followed here so that every hop can be checked, and the
// address rule that keeps program downloads off plain-text connections.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillomar::maintenance {

struct URL {
  std::string scheme;     // lower case
  std::string authority;  // host[:port] as written
  std::string host;       // without port or brackets
  int port = 0;
  std::string target;     // path and query, at least "/"
};
std::optional<URL> parseURL(std::string_view address);
// The address a Location header points at, seen from `base`.
std::string resolveReference(const URL& base, std::string_view location);

// https anywhere, plain http only to this machine.
bool secureURL(std::string_view address);
// One path segment with everything but the unreserved characters escaped.
std::string escapeSegment(std::string_view s);

struct FetchOptions {
  std::chrono::milliseconds limit{12000};
  int maxRedirects = 10;
  // Every redirect target must pass secureURL.
  bool secureHops = false;
  // A 200 answer's body larger than this is refused (0: no limit); the sink
  // never gets more than this many bytes.
  size_t maxBody = 0;
};

// The failure when an answer is larger than FetchOptions::maxBody.
inline constexpr const char* kTooLarge = "the file is too large";

struct Fetched {
  int status = 0;
  // Set when the answer's headers arrived but its body broke off.
  std::string bodyError;
};

// GETs `address` with the server request's headers; the client token goes
// only to hops with the scheme, host and port of `address` itself, never to a
// host a redirect points at. For a 200 answer the body
// goes to `sink` (when given; false from it stops reading); other answers'
// bodies are not read.
Result<Fetched> fetch(const std::string& address, const FetchOptions& opts,
                      const std::function<bool(const char*, size_t)>& sink = nullptr);

}  // namespace quillomar::maintenance
