#include "core/log.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <sys/stat.h>

#include <cstdio>
#else
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/files.h"
#include "core/mutex.h"
#include "core/platform.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

namespace quillomar::log {
namespace {

Mutex mu;
int fileFd GUARDED_BY(mu) = -1;

std::string stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
#ifdef _WIN32
    int w = ::_write(fd, p, unsigned(n));
#else
    ssize_t w = ::write(fd, p, n);
#endif
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

#ifdef _WIN32
// An unhandled exception: its code and address go to the log, then Windows
// ends the process as it would have.
// Reads fileFd without the lock: a crashing thread may be the one holding it.
LONG WINAPI onFatal(EXCEPTION_POINTERS* info) NO_THREAD_SAFETY_ANALYSIS {
  char text[96];
  int n = std::snprintf(text, sizeof text, "fatal exception: 0x%08lx at %p\n",
                        static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                        info->ExceptionRecord->ExceptionAddress);
  if (n > 0) {
    if (fileFd >= 0) writeAll(fileFd, text, size_t(n));
    writeAll(2, text, size_t(n));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
// Reads fileFd without the lock: the signal may come while this thread holds it.
void onFatal(int sig) NO_THREAD_SAFETY_ANALYSIS {
  // Only async-signal-safe calls: the process is already broken.
  int fd = fileFd >= 0 ? fileFd : 2;
  const char* name = strsignal(sig);
  const char head[] = "fatal signal: ";
  writeAll(fd, head, sizeof head - 1);
  writeAll(fd, name, std::strlen(name));
  writeAll(fd, "\n", 1);
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fd);
  if (fd != 2) {
    writeAll(2, head, sizeof head - 1);
    writeAll(2, name, std::strlen(name));
    writeAll(2, "\n", 1);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

}  // namespace

bool openFile(const std::string& path) {
  if (auto size = files::size(path); size && *size > 5 * 1024 * 1024) files::remove(path);
  // Not through a link someone planted in the folder; not inherited, so child
  // processes never hold the log open.
  auto f = platform::openAppend(path);
  if (!f) return false;
#ifdef _WIN32
  int fd = ::_open_osfhandle(f->release(), _O_BINARY);
  if (fd < 0) return false;
#else
  int fd = int(f->release());
#endif
  MutexLock lock(mu);
  fileFd = fd;
  return true;
}

#ifdef _WIN32
void installCrashHandler() { SetUnhandledExceptionFilter(onFatal); }
#else
void installCrashHandler() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, onFatal);
}
#endif

void line(std::string_view message) {
  std::string out = stamp();
  out += ' ';
  out.append(message);
  out += '\n';
  MutexLock lock(mu);
  writeAll(2, out.data(), out.size());
  if (fileFd >= 0) writeAll(fileFd, out.data(), out.size());
}

std::string tail4(std::string_view number) {
  return std::string(number.size() > 4 ? number.substr(number.size() - 4) : number);
}

}  // namespace quillomar::log
