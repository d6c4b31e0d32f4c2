#include "whatsapp/connector/bundle.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/platform.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillomar::whatsapp::connector {
namespace fs = std::filesystem;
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
  std::error_code ec;
#ifdef _WIN32
  auto st = fs::symlink_status(platform::fsPath(path), ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(platform::fsPath(path), ec);
  if (ec || size != script.size()) return false;
#else
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
  if (size_t(st.st_size) != script.size()) return false;
#endif
  std::ifstream in(platform::fsPath(path), std::ios::binary);
  if (!in) return false;
  static constexpr size_t kChunk = 1 << 16;
  std::string buf(kChunk, '\0');
  size_t at = 0;
  for (;;) {
    in.read(buf.data(), kChunk);
    size_t n = size_t(in.gcount());
    if (n == 0) return at == script.size();
    if (n > script.size() - at || std::memcmp(buf.data(), script.data() + at, n) != 0) return false;
    at += n;
  }
}

bool isOtherVersion(const fs::path& p, const std::string& keep) {
  auto name = p.filename().u8string();
  std::string_view n(reinterpret_cast<const char*>(name.data()), name.size());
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

  if (auto st = platform::makeDirs(folder); !st) return st.error();
  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + "." + std::to_string(processId()) + "-" + std::to_string(counter++) + ".tmp";
  std::error_code ec;
  // A file left by a crashed write may carry another mode: start afresh.
  fs::remove(platform::fsPath(tmp), ec);
  // Created owner-only first, then filled straight from the program's own
  // bytes, without a copy of several megabytes on the heap. Not flushed to
  // disk: a copy cut short by a power cut is found out and written again.
  if (auto f = platform::openReadWrite(tmp); !f) return err("write the WhatsApp connector: " + f.message());
  {
    std::ofstream out(platform::fsPath(tmp), std::ios::binary | std::ios::trunc);
    out.write(script.data(), std::streamsize(script.size()));
    out.close();
    if (!out) {
      fs::remove(platform::fsPath(tmp), ec);
      return err("write the WhatsApp connector: " + tmp + ": " + std::strerror(errno));
    }
  }
  fs::rename(platform::fsPath(tmp), platform::fsPath(path), ec);
  if (ec) {
    std::string why = ec.message();
    fs::remove(platform::fsPath(tmp), ec);
    return err("write the WhatsApp connector: rename " + tmp + ": " + why);
  }

  // A new copy means a new version of the program: the older ones are dead
  // weight of several megabytes each.
  for (auto it = fs::directory_iterator(platform::fsPath(folder), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    if (isOtherVersion(it->path(), name)) fs::remove(it->path(), ignored);
  }
  return path;
}

}  // namespace quillomar::whatsapp::connector
