/*
 * Wraps the standard filesystem calls and file streams so that failures come back as values. The
 * error_code overloads are used, so a missing or unreadable path gives false, nullopt, empty text
 * or an error instead of an exception. No state is kept between calls, so an answer about a path
 * may be stale by the time the next call uses it.
 */
#include "core/files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/platform.h"

namespace quillomar::files {
namespace fs = std::filesystem;
namespace {

// u8string() yields char8_t units in C++20, so the bytes are copied over unchanged into a plain
// string.
std::string text(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::fsPath(path), ec);
}

bool taken(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(platform::fsPath(path), ec));
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(platform::fsPath(path), ec);
}

bool isPlainFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(platform::fsPath(path), ec));
}

std::optional<uint64_t> size(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(platform::fsPath(path), ec);
  if (ec) return std::nullopt;
  return uint64_t(n);
}

std::optional<int64_t> modified(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(platform::fsPath(path), ec);
  if (ec) return std::nullopt;
  using namespace std::chrono;
  // The file clock's epoch depends on the platform; to_sys moves the time to the Unix epoch before
  // fractions of a second are dropped.
  return duration_cast<seconds>(file_clock::to_sys(t).time_since_epoch()).count();
}

bool remove(const std::string& path) {
  std::error_code ec;
  fs::remove(platform::fsPath(path), ec);
  // Looks again instead of using the call's result, which is false for a path that was already
  // missing; that counts as success here.
  return !taken(path);
}

Status rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(platform::fsPath(from), platform::fsPath(to), ec);
  if (ec) return err("rename " + from + ": " + ec.message());
  return {};
}

Status truncate(const std::string& path) {
  std::error_code ec;
  fs::resize_file(platform::fsPath(path), 0, ec);
  if (ec) return err("truncate " + path + ": " + ec.message());
  return {};
}

Status makeExecutable(const std::string& path) {
  std::error_code ec;
  // Replaces the whole mode instead of adding bits to it.
  fs::permissions(platform::fsPath(path), fs::perms(0755), ec);
  if (ec) return err("chmod " + path + ": " + ec.message());
  return {};
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  auto p = fs::canonical(platform::fsPath(path), ec);
  return ec ? "" : text(p);
}

std::string parent(const std::string& path) { return text(platform::fsPath(path).parent_path()); }

std::string name(const std::string& path) { return text(platform::fsPath(path).filename()); }

std::string join(const std::string& folder, const std::string& name) {
  return text(platform::fsPath(folder) / platform::fsPath(name));
}

std::vector<Entry> list(const std::string& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(platform::fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code per entry: one whose type cannot be read is listed with file false and does
    // not end the loop.
    std::error_code fe;
    out.push_back(Entry{text(it->path().filename()), text(it->path()), it->is_regular_file(fe)});
  }
  return out;
}

Result<std::string> read(const std::string& path, size_t limit) {
  std::ifstream in(platform::fsPath(path), std::ios::binary);
  if (!in) return err("open " + name(path) + ": " + std::strerror(errno));
  std::string out;
  // The size is only a hint for the allocation; the loop below decides how much is read.
  if (auto n = size(path)) out.reserve(size_t(std::min<uint64_t>(*n, limit)));
  char buf[65536];
  while (out.size() < limit && in) {
    // Asks for no more than is left: with a limit of 100000, first 65536 bytes, then 34464. The
    // last read of a file may come up short, so gcount tells how many bytes to keep.
    in.read(buf, std::streamsize(std::min(sizeof buf, limit - out.size())));
    out.append(buf, size_t(in.gcount()));
  }
  if (in.bad()) return err("read " + name(path) + ": " + std::strerror(errno));
  return out;
}

Status append(const std::string& path, std::string_view bytes) {
  std::ofstream out(platform::fsPath(path), std::ios::binary | std::ios::app);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a failed late write shows in the stream's state tested next.
  out.close();
  if (!out) return err("write " + path + ": " + std::strerror(errno));
  return {};
}

std::unique_ptr<std::istream> openRead(const std::string& path) {
  auto in = std::make_unique<std::ifstream>(platform::fsPath(path), std::ios::binary);
  if (!*in) return nullptr;
  return in;
}

}  // namespace quillomar::files
