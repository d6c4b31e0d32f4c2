#include "core/pagekey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <optional>

#include "core/files.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/text.h"

namespace quillomar::pagekey {
namespace {

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

Result<std::string> newKey() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return err("the system gave no random bytes for the page key");
  return hex(bytes, sizeof bytes);
}

bool wellFormed(const std::string& key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

// The key file's text: nothing for a missing file; an error for a link,
// something that is not a plain file, or one that is not this user's alone.
Result<std::optional<std::string>> readKeyFile(const std::string& path) {
  if (!files::taken(path)) return std::optional<std::string>();
  if (!platform::isPrivateFile(path)) return err(path + " is not this user's private file");
  auto f = platform::openReadWrite(path);
  if (!f) return f.error();
  auto text = platform::readAll(*f);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

// Writes the key beside the path, in a file made for it alone, and moves it
// into place, so a reader never sees half of it. Without `replace`, false
// when a file is there already (another start made it first).
Result<bool> writeKeyFile(const std::string& path, const std::string& key, bool replace) {
  auto suffix = newKey();
  if (!suffix) return suffix.error();
  const std::string tmp = path + ".new-" + suffix->substr(0, 16);
  {
    auto f = platform::openReadWrite(tmp);
    if (!f) return f.error();
    auto st = platform::writeAll(*f, key);
    if (st) st = platform::flush(*f);
    if (!st) {
      f->close();
      files::remove(tmp);
      return st.error();
    }
  }
  if (!replace) {
    // Two first starts that race end with one key for both.
    auto moved = platform::moveToFreeName(tmp, path);
    if (!moved || !*moved) files::remove(tmp);
    return moved;
  }
  if (auto st = files::rename(tmp, path); !st) {
    files::remove(tmp);
    return st.error();
  }
  return true;
}

}  // namespace

Result<std::string> loadOrCreate(const std::string& folder) {
  if (auto st = platform::makePrivateDir(folder); !st) return st.error();
  const std::string path = files::join(folder, kFileName);
  // A few rounds: a start that races this one may make the file first, and a
  // damaged file is replaced and read back.
  std::string why;
  for (int round = 0; round < 3; ++round) {
    auto got = readKeyFile(path);
    bool replace = false;
    if (got && *got) {
      std::string key = trimAsciiSpace(**got);
      if (wellFormed(key)) return key;
      why = path + " holds no key";
      replace = true;
    } else if (!got) {
      // A link, someone else's file, or one others can read: never trusted.
      why = got.message();
      replace = true;
    }
    auto key = newKey();
    if (!key) return key.error();
    auto made = writeKeyFile(path, *key, replace);
    if (!made) return made.error();
    if (replace) log::line("[key] " + why + "; made a new page key");
  }
  return err("the page key in " + path + " could not be read back" + (why.empty() ? "" : ": " + why));
}

std::string forThisRun(const std::string& folder) {
  if (!folder.empty()) {
    auto key = loadOrCreate(folder);
    if (key) return *key;
    log::line("[key] could not keep the page key: " + key.message() + "; this run uses one of its own");
  } else {
    log::line("[key] no configuration folder for the page key; this run uses one of its own");
  }
  auto key = newKey();
  if (key) return *key;
  // Without a random source there is no secret to be had; nobody gets in.
  log::line("[key] " + key.message());
  return "";
}

bool same(const std::string& given, const std::string& key) {
  if (key.empty() || given.size() != key.size()) return false;
  return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

std::string proof(const std::string& key, const std::string& port, const std::string& challenge) {
  std::string message = "quillomar running copy " + port + " " + challenge;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), mac, &n))
    return "";
  return hex(mac, n);
}

}  // namespace quillomar::pagekey
