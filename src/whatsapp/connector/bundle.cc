#include "whatsapp/connector/bundle.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "core/platform.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace quillomar::whatsapp::connector {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
int processId() { return _getpid(); }
#else
constexpr char kSep = '/';
int processId() { return int(::getpid()); }
#endif

constexpr std::string_view kPrefix = "connector-";
constexpr std::string_view kSuffix = ".mjs";

// Whether the file is exactly `script`, as a regular file of this user's
// that nobody else may write. Node runs whatever is there, so a copy that
// is cut short or changed is not trusted on its name.
bool holds(const std::string& path, std::string_view script) {
  if (!platform::isPrivateFile(path) || files::size(path) != script.size()) return false;
  auto in = files::openRead(path);
  if (!in) return false;
  static constexpr size_t kChunk = 1 << 16;
  std::string buf(kChunk, '\0');
  size_t at = 0;
  for (;;) {
    in->read(buf.data(), kChunk);
    size_t n = size_t(in->gcount());
    if (n == 0) return at == script.size();
    if (n > script.size() - at || std::memcmp(buf.data(), script.data() + at, n) != 0) return false;
    at += n;
  }
}

bool isOtherVersion(std::string_view n, const std::string& keep) {
  return n.size() > kPrefix.size() + kSuffix.size() && n.starts_with(kPrefix) && n.ends_with(kSuffix) && n != keep;
}

}  // namespace

std::string scriptFileName(std::string_view hash) {
  return std::string(kPrefix) + std::string(hash.substr(0, 16)) + std::string(kSuffix);
}

std::string scriptFolder() {
  std::string cache = platform::cacheDir();
  if (cache.empty()) return "";
  return cache + kSep + "Quillomar";
}

std::string scriptPath(const std::string& folder, std::string_view hash) {
  return folder + kSep + scriptFileName(hash);
}

Result<std::string> installScript(const std::string& folder, std::string_view script, std::string_view hash) {
  const std::string name = scriptFileName(hash);
  const std::string path = scriptPath(folder, hash);
  if (holds(path, script)) return path;

  // A folder another user could write in would let them swap the script
  // between this check and node reading it.
  if (auto st = platform::makePrivateDir(folder); !st) return st.error();
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + "." + std::to_string(processId()) + "-" + std::to_string(counter++) + ".tmp";
  // A file left by a crashed write may carry another mode: start afresh.
  files::remove(tmp);
  // Created exclusively, owner-only, and filled through that same handle
  // straight from the program's own bytes, without a copy of several megabytes
  // on the heap. Not flushed to disk: a copy cut short by a power cut is found
  // out and written again.
  {
    auto f = platform::openReadWrite(tmp);
    if (!f) return err("write the WhatsApp connector: " + f.message());
    if (auto st = platform::writeAll(*f, script); !st) {
      f->close();
      files::remove(tmp);
      return err("write the WhatsApp connector: " + tmp + ": " + st.message());
    }
  }
  if (auto st = files::rename(tmp, path); !st) {
    files::remove(tmp);
    return err("write the WhatsApp connector: " + st.message());
  }

  // A new copy means a new version of the program: the older ones are dead
  // weight of several megabytes each.
  for (auto& e : files::list(folder))
    if (isOtherVersion(e.name, name)) files::remove(e.path);
  return path;
}

}  // namespace quillomar::whatsapp::connector
