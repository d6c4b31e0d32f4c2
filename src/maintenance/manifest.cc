/*
 * Parses an update description, checks its Ed25519 signature and compares version numbers.
 * parseUpdate looks only at JSON types, so its result counts as signed only once verifyUpdate has
 * returned true. That function rebuilds the signed message from the parsed fields through
 * updateMessage, so the JSON's layout and unknown members play no part in the signature.
 */
#include "maintenance/manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"

namespace quillomar::maintenance {
namespace {

// A missing or null member succeeds and leaves out unchanged; only a wrong type fails. A failure
// may leave out partly filled, and parseUpdate then discards the whole Update.
bool textMap(const json& j, const char* key, std::map<std::string, std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  for (auto& [k, v] : it->items()) {
    if (!v.is_string()) return false;
    out[k] = v.get<std::string>();
  }
  return true;
}

bool text(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Strips non-digits from both ends: "v2" gives 2 and "3-beta" gives 3, but "1rc2" has letters
// between digits and gives 0.
long long readPart(std::string_view p) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t b = 0, e = p.size();
  while (b < e && !digit(p[b])) ++b;
  while (e > b && !digit(p[e - 1])) --e;
  if (b == e) return 0;
  long long v = 0;
  for (size_t i = b; i < e; ++i) {
    if (!digit(p[i])) return 0;
    // Leaves room for v * 10 + 9; a number too long for that reads as 0.
    if (v > (LLONG_MAX - 9) / 10) return 0;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

std::optional<std::string> decodeKey(const std::string& key) {
  std::string k = trimAsciiSpace(key);
  // The length tells the forms apart: 32 bytes take 64 hex digits but 44 Base64 characters.
  if (k.size() == 64) {
    if (auto raw = hexDecode(k)) return raw;
  }
  auto raw = base64DecodeStrict(k);
  if (raw && raw->size() == 32) return raw;
  return std::nullopt;
}

bool ed25519Verify(const std::string& key, const std::string& sig, const std::string& msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest stays null because Ed25519 does its own hashing, which is also why OpenSSL takes
  // the message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; errors may be negative, which a plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

}  // namespace

std::optional<Update> parseUpdate(std::string_view body) {
  auto j = parseJSON(body);
  if (!j || !j->is_object()) return std::nullopt;
  Update u;
  if (!text(*j, "version", u.version) || !text(*j, "notes", u.notes) || !text(*j, "sig", u.sig) ||
      !textMap(*j, "files", u.files) || !textMap(*j, "sha256", u.sha256))
    return std::nullopt;
  return u;
}

Result<std::string> updateMessage(const Update& u) {
  if (u.version.empty() || u.files.empty()) return err("version.json names no version or no programs");
  // The notes may contain line breaks, so their hash stands in for them and they cannot add lines
  // to the message.
  std::string msg = "quillomar-update-v1\n" + u.version + "\n" + sha256Hex(u.notes) + "\n";
  // std::map orders the names bytewise, as the signer does.
  for (auto& [name, file] : u.files) {
    auto it = u.sha256.find(name);
    std::string hash = it == u.sha256.end() ? "" : asciiLower(trimAsciiSpace(it->second));
    // "=" and the line break separate the fields; inside a name they would let different manifests
    // produce the same message.
    auto unsafe = [](const std::string& s) { return s.find('\n') != s.npos || s.find('=') != s.npos; };
    if (hash.size() != 64 || unsafe(name) || unsafe(file))
      return err("version.json has no usable SHA-256 for " + name);
    msg += name + "=" + file + "=" + hash + "\n";
  }
  return msg;
}

bool verifyUpdate(const std::vector<std::string>& keys, const Update& u) {
  auto sig = base64DecodeStrict(u.sig);
  if (!sig || sig->size() != 64) return false;
  auto msg = updateMessage(u);
  if (!msg) return false;
  // One matching key is enough, and a key that cannot be decoded is skipped.
  for (auto& k : keys) {
    auto raw = decodeKey(k);
    if (raw && ed25519Verify(*raw, *sig, *msg)) return true;
  }
  return false;
}

// Gives at least one part: empty text becomes {0}.
std::vector<long long> parseVer(std::string_view v) {
  std::string t = trimAsciiSpace(v);
  std::vector<long long> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = t.find('.', start);
    parts.push_back(readPart(std::string_view(t).substr(start, dot == t.npos ? t.npos : dot - start)));
    if (dot == t.npos) break;
    start = dot + 1;
  }
  return parts;
}

bool newer(std::string_view a, std::string_view b) {
  auto x = parseVer(a), y = parseVer(b);
  size_t n = std::max(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing parts count as 0, so "1.2" and "1.2.0" are equal and neither is newer; "1.10" beats
    // "1.9" because 10 > 9.
    long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

}  // namespace quillomar::maintenance
