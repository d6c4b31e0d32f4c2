// Platform layer: the few operating-system services the program needs, with a
// Linux implementation and a Windows one under _WIN32.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillomar::platform {

// User's configuration folder (XDG_CONFIG_HOME or ~/.config; roaming AppData on
// Windows) and cache folder (XDG_CACHE_HOME or ~/.cache; local AppData).
// Empty when unknown.
std::string configDir();
std::string cacheDir();
// The running executable's path with links resolved; empty when unknown.
std::string exePath();
// Creates the folder and missing parents, owner-only (on Windows an access
// list for the current user alone, which the files inside inherit).
Status makeDirs(const std::string& path);
// Every file and folder the process creates from now on is its owner's alone
// (the POSIX umask; Windows has the folders' access lists instead).
void restrictNewFiles();
// A folder and everything in it made its owner's alone, for what older
// versions left open to others. Nothing on Windows.
void keepPrivate(const std::string& folder);
// Whether a new file can be created (and removed again) in the folder.
bool canCreateFileIn(const std::string& dir);
// The program's own folder (configuration, cache, data), created owner-only
// when missing and checked before use: this user's, and nobody else may write
// in it (on Windows: owned by this user). Otherwise an error that names the
// folder, for the log.
Status makePrivateDir(const std::string& path);
// Whether no other user can change what the path leads to: the file itself
// and every folder on the way to it. Nothing is checked on Windows, where the
// installer sets the program folder's access list.
Status noOtherUserCanChange(const std::string& path);
// A plain file, not a link, of this user's alone: nobody else may read or write it.
bool isPrivateFile(const std::string& path);

// An open file, closed when the object goes.
class File {
 public:
  File() = default;
  explicit File(intptr_t h) : h_(h) {}
  File(File&& o) noexcept : h_(o.h_) { o.h_ = -1; }
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.h_;
      o.h_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  ~File() { close(); }
  bool valid() const { return h_ != -1; }
  intptr_t handle() const { return h_; }
  // Hands the handle over to the caller, who closes it.
  intptr_t release() {
    intptr_t h = h_;
    h_ = -1;
    return h;
  }
  void close();

 private:
  intptr_t h_ = -1;
};

// Opens for reading and writing, never through a link: a new file is created
// exclusively (owner-only); an existing one must be a plain file of this user's
// with no other names, so nobody can aim the program's writes at another file.
Result<File> openReadWrite(const std::string& path);
// The same for appending (the log).
Result<File> openAppend(const std::string& path);
Status writeAll(File& f, std::string_view bytes);
// Exclusive lock of the first byte that fails at once when another process holds it.
Status lockFile(File& f);
Result<std::string> readAll(File& f);
Status replaceContent(File& f, const std::string& text);
// Waits until what was written is on the disk.
Status flush(File& f);
// Gives a file a name that must be free, never replacing what is there: false,
// and nothing moved, when the name is taken. Of two that race, one wins.
Result<bool> moveToFreeName(const std::string& from, const std::string& to);


// A started child process.
struct Process {
  int64_t pid = 0;
#ifdef _WIN32
  intptr_t handle = 0;
#endif
};
// How a child starts: without a console, its environment this process's with
// `env` on top, no descriptor or handle of this process's but its standard
// streams. Input is the null device, output and error this process's own; a
// quiet one gets the null device there too (browsers and openers chatter).
// A stream asked for as a pipe connects to this process instead.
struct StartOptions {
  std::vector<std::pair<std::string, std::string>> env{};
  bool quiet = false;
  bool pipeIn = false, pipeOut = false, pipeErr = false;
};
// A started child and this process's ends of the pipes asked for. Writes to
// the input never wait (writeSome), so a child that stops reading cannot
// hold the writer.
struct Started {
  Process process;
  File in, out, err;
};
// Starts a program without waiting for it; an error when it cannot be run.
Result<Started> startChild(const std::string& program, const std::vector<std::string>& args,
                           const StartOptions& how = {});
// The same without pipes.
inline Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& env = {},
                                    bool quiet = false) {
  auto st = startChild(program, args, {.env = env, .quiet = quiet});
  if (!st) return st.error();
  return st->process;
}
// Waits for it to end; the exit status, or an error text for a crash.
Result<int> waitProcess(const Process& p);
// The same as one number for a log line: the exit status, or minus the
// signal that ended it (POSIX); -1 when it cannot be waited for.
int waitExitStatus(const Process& p);
void killProcess(const Process& p);
// Gives back what the system holds for a started process (its handle on
// Windows); call once, after the last wait or kill.
void releaseProcess(Process& p);
// A child's pipe: reads what is there, waiting for some; 0 at the end.
Result<size_t> readSome(File& f, char* out, size_t size);
// Writes what the child's input takes at once, perhaps nothing when it is
// full. The error is the system's reason alone.
Result<size_t> writeSome(File& f, std::string_view bytes);
// Waits until the full input has room again, or the time is up.
void waitWritable(File& f, std::chrono::milliseconds limit);
// An environment variable as UTF-8 text; empty when unset.
std::string envVar(const std::string& name);
// A path in UTF-8 (as every path in the program is) for the standard library,
// which reads narrow paths in the system code page on Windows. The only way a
// path is made from text; core/files.h wraps it for everything else.
std::filesystem::path fsPath(const std::string& utf8);
// A folder for the user to see, in the system's file manager (Explorer on
// Windows, xdg-open elsewhere), without waiting.
void openFolder(const std::string& folder);
// The local time zone at that instant for people: an abbreviation such as
// "MYT", or the UTC offset ("UTC+08:00") where the system has no short name
// (Windows only has long, translated ones).
std::string timeZoneName(int64_t unixSec);
// Finds a program on PATH; empty when none.
std::string findOnPath(const std::string& name);
// Opens an address with the system's default handler, without waiting.
void openDefault(const std::string& address);
bool runningAsRoot();
// Tells the user why the program could not start, where a double-click would
// otherwise show nothing: a message box on Windows (not when NO_BROWSER asks
// for a run without windows, as tests and services do); nothing elsewhere,
// where the log on standard error is seen.
void showStartFailure(const std::string& text);

#ifdef _WIN32
// UTF-8 and the system's wide text, and one command-line argument quoted the
// way CommandLineToArgvW and the C runtime read it back.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
std::wstring quoteArg(const std::wstring& arg);
// Text in one of Windows' own code pages, named as ICU names them
// ("windows-1252", "GB18030", "Big5", "GB2312", "ISO-8859-1" …), as UTF-8;
// nothing for a name it does not know, and with `strict` for a byte sequence
// invalid in that page.
std::optional<std::string> codePageToUTF8(std::string_view bytes, const std::string& page, bool strict);
// The access list of the folders makeDirs creates, as SDDL text: protected,
// full access for the current user alone, inherited by what lies inside.
std::wstring ownerOnlySddl();
#endif

}  // namespace quillomar::platform
