// version.json comes from the network: reading it and building the signed
// message must never crash, the message must keep its one-line-per-program
// shape, and no manifest may pass the signature test without the key's owner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillomar::maintenance;
  auto u = parseUpdate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!u) return 0;
  if (auto msg = updateMessage(*u); msg.ok()) {
    if (msg->rfind("quillomar-update-v1\n", 0) != 0) std::abort();
    size_t lines = 0;
    for (char c : *msg) lines += c == '\n';
    // The version may hold line ends of its own; the program lines may not.
    size_t versionLines = 0;
    for (char c : u->version) versionLines += c == '\n';
    if (lines != 3 + versionLines + u->files.size()) std::abort();
  }
  // RFC 8032's first test key; no fuzzed signature can verify under it.
  static const std::vector<std::string> keys = {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="};
  if (verifyUpdate(keys, *u)) std::abort();
  return 0;
}
