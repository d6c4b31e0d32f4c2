// Files by their UTF-8 path: the one place outside the platform layer where a
// path meets the standard library. Every path goes through platform::fsPath on
// the way in and back to UTF-8 on the way out, so folder and file names outside
// ASCII work on Windows, whose narrow file functions read the ANSI code page.
#pragma once
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillomar::files {

// Something at the path, links followed.
bool exists(const std::string& path);
// The name is in use, even by a link that leads nowhere.
bool taken(const std::string& path);
// A regular file, links followed.
bool isFile(const std::string& path);
// A regular file that is not itself a link.
bool isPlainFile(const std::string& path);
std::optional<uint64_t> size(const std::string& path);
// Last change in Unix seconds.
std::optional<int64_t> modified(const std::string& path);
// True when nothing is at the path afterwards.
bool remove(const std::string& path);
Status rename(const std::string& from, const std::string& to);
Status truncate(const std::string& path);
// Owner read, write and run; others read and run (a program must stay runnable).
Status makeExecutable(const std::string& path);
// With links and dots resolved; empty when the path cannot be resolved.
std::string canonical(const std::string& path);
// The folder that holds the path, and the last part of it.
std::string parent(const std::string& path);
std::string name(const std::string& path);
// The folder and a name with the system's separator.
std::string join(const std::string& folder, const std::string& name);

struct Entry {
  std::string name;  // UTF-8
  std::string path;  // UTF-8, the folder joined with the name
  bool file = false;  // a regular file, links followed
};
// The folder's entries in no particular order; empty when it cannot be read.
std::vector<Entry> list(const std::string& folder);

// The whole file, or its first `limit` bytes.
Result<std::string> read(const std::string& path, size_t limit = SIZE_MAX);
// Adds the bytes at the end of the file, creating it when missing.
Status append(const std::string& path, std::string_view bytes);
// A binary stream on the file; null when it does not open.
std::unique_ptr<std::istream> openRead(const std::string& path);

}  // namespace quillomar::files
