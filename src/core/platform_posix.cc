/*
 * Finds the user's folders, opens and checks files meant for the current user alone, and runs
 * child processes, with POSIX calls and some Linux ones. Most failures come back as a Result or
 * Status whose text is taken from errno, so errno has to be read before another call changes it.
 * File carries a descriptor as an integer, with -1 for none. startChild hands out such files for
 * the pipe ends kept here; readSome, writeSome and waitWritable work on them, and a wait call
 * collects the exit status and so removes the ended child from the process table.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/platform.h"

// POSIX leaves this declaration to the program; startChild reads the parent's environment through
// it.
extern char** environ;

namespace quillomar::platform {
namespace {

// Unset and empty variables both come back as an empty string, so the callers below need one test
// to fall through to the next choice.
std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

// Must run straight after the failed call, since errno is read here.
Error sysErr(const std::string& what) { return err(what + ": " + std::strerror(errno)); }

}  // namespace

// With XDG_CONFIG_HOME unset and HOME=/home/u the result is /home/u/.config; with neither set it
// is empty, which the caller has to handle.
std::string configDir() {
  if (auto x = env("XDG_CONFIG_HOME"); !x.empty()) return x;
  if (auto h = env("HOME"); !h.empty()) return h + "/.config";
  return "";
}

std::string cacheDir() {
  if (auto x = env("XDG_CACHE_HOME"); !x.empty()) return x;
  if (auto h = env("HOME"); !h.empty()) return h + "/.cache";
  return "";
}

std::string exePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

// Works from the top down: for a/b/c it makes a, then a/b, then a/b/c. New folders get mode 0700,
// while existing ones keep the mode they have.
Status makeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    if (cur == "/" || cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return sysErr("mkdir " + cur.string());
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the finished path is
  // checked once more. stat follows links, so a link to a folder passes.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err("mkdir " + path + ": not a folder");
  return {};
}

// The mask holds for the whole process and is inherited by its children: a file created with 0666
// ends up as 0600.
void restrictNewFiles() { ::umask(077); }

void keepPrivate(const std::string& folder) {
  auto tighten = [](const std::filesystem::path& p) {
    struct stat st{};
    // lstat looks at a link itself, so links fail the type test and chmod, which would follow
    // them, never reaches their targets. Only the owner's bits are kept: 0755 becomes 0700 and
    // 0644 becomes 0600.
    if (::lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_mode & 077) != 0)
      (void)::chmod(p.c_str(), st.st_mode & 0700);
  };
  tighten(folder);
  std::error_code ec;
  // The iterator does not descend through links to folders, and the first error ends the walk
  // quietly.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    tighten(it->path());
}

// Really creating a file also catches what permission bits do not show, such as a file system
// mounted read-only.
bool canCreateFileIn(const std::string& dir) {
  // mkstemp writes the chosen name over the six X characters, so the same string is what unlink
  // needs below.
  std::string tmpl = dir + "/.write-testXXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(tmpl.c_str()) == 0;
}

// Resetting the handle to -1 makes a second call do nothing; otherwise it could close a descriptor
// number that has since been given to something else.
void File::close() {
  if (h_ != -1) ::close(int(h_));
  h_ = -1;
}

namespace {

// Exclusive creation first, so a name planted a moment later cannot be
// followed; an existing file is opened without following a link and must be
// ours alone.
Result<File> openPrivate(const std::string& path, int mode) {
  int fd = ::open(path.c_str(), mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return File(fd);
  // Only a taken name leads on to the second open; every other error is final.
  if (errno != EEXIST) return sysErr("open " + path);
  fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link, which deserves
  // a clearer message than the system's.
  if (fd < 0) return errno == ELOOP ? err("open " + path + ": it is a link") : sysErr("open " + path);
  File f(fd);
  // The checks ask the open descriptor, not the path, so they describe the very file that is
  // returned even if the name changes hands meanwhile.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return sysErr("open " + path);
  if (!S_ISREG(st.st_mode)) return err("open " + path + ": not a plain file");
  if (st.st_uid != ::geteuid()) return err("open " + path + ": it belongs to another user");
  // A second hard link would let the same content be reached under a name outside the folder.
  if (st.st_nlink != 1) return err("open " + path + ": it has other names");
  return f;
}

}  // namespace

Result<File> openReadWrite(const std::string& path) { return openPrivate(path, O_RDWR); }

// O_APPEND moves each write to the current end of the file, even when another process has made it
// longer.
Result<File> openAppend(const std::string& path) { return openPrivate(path, O_WRONLY | O_APPEND); }

// write may take only part of the data, so the view shrinks by what was taken until nothing is
// left. A result of 0 counts as failure, because going on could loop forever.
Status writeAll(File& f, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(int(f.handle()), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sysErr("write");
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

Status makePrivateDir(const std::string& path) {
  if (auto st = makeDirs(path); !st) return st;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return sysErr("refusing the folder " + path);
  if (st.st_uid != ::geteuid()) return errForbidden("refusing the folder " + path + ": it belongs to another user");
  // 022 covers writing by group and others: 0755 passes, 0775 is refused. Reading by others is
  // allowed here.
  if (st.st_mode & 022) return errForbidden("refusing the folder " + path + ": other users can write in it");
  return {};
}

// A link is not accepted, since lstat describes the link and not its target.
bool isPrivateFile(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

Status noOtherUserCanChange(const std::string& path) {
  char real[PATH_MAX];
  // After realpath the text holds no links or dot parts, so cutting it at slashes gives the true
  // parent folders.
  if (!::realpath(path.c_str(), real)) return sysErr("resolve " + path);
  // Each step of the resolved path: the system's or ours, and not writable by
  // others, except a sticky folder such as /tmp, where others cannot move
  // what is ours.
  std::string at = real;
  for (;;) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) return sysErr("check " + at);
    // The owner matters as much as the mode, because an owner can change the mode at any time.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return err(at + " belongs to another user");
    bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if ((st.st_mode & 022) && !sticky) return err("other users can change " + at);
    if (at == "/") return {};
    // Steps up one folder: /home/u/app, /home/u, /home, then /. A slash at position 0 means the
    // parent is the root, where substr would give an empty string.
    auto slash = at.rfind('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

// Does not wait: F_SETLK fails at once if another process holds the lock. The lock belongs to the
// process and is dropped when it closes any descriptor of this file, so the file must not be
// opened and closed elsewhere while the lock is needed.
Status lockFile(File& f) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(int(f.handle()), F_SETLK, &fl) != 0) return sysErr("lock");
  return {};
}

Result<std::string> readAll(File& f) {
  std::string out;
  char buf[4096];
  // Reading starts at the beginning wherever earlier reads or writes left the position.
  if (::lseek(int(f.handle()), 0, SEEK_SET) < 0) return sysErr("seek");
  for (;;) {
    ssize_t n = ::read(int(f.handle()), buf, sizeof buf);
    if (n < 0) return sysErr("read");
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

Status replaceContent(File& f, const std::string& text) {
  int fd = int(f.handle());
  if (::ftruncate(fd, 0) != 0) return sysErr("truncate");
  // pwrite names its offset, so the position left behind by readAll does not matter.
  if (::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) return sysErr("write");
  return {};
}

Status flush(File& f) {
  if (::fsync(int(f.handle())) != 0) return sysErr("flush");
  return {};
}

Result<bool> moveToFreeName(const std::string& from, const std::string& to) {
  // rename() would replace. RENAME_NOREPLACE moves in one step, so no reader
  // ever sees the file under two names; link() is for file systems without it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A taken name is an expected answer, not an error: the caller can try another one.
  if (errno == EEXIST) return false;
  // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without the
  // call; only these two lead to link(), which also refuses a taken name.
  if (errno != EINVAL && errno != ENOSYS) return sysErr("rename " + from);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return sysErr("link " + to);
  }
  ::unlink(from.c_str());
  return true;
}

namespace {

void closeBoth(int (&fds)[2]) {
  for (int& fd : fds)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

Result<Started> startChild(const std::string& program, const std::vector<std::string>& args,
                           const StartOptions& how) {
  std::vector<std::string> argvS{program};
  argvS.insert(argvS.end(), args.begin(), args.end());
  // The pointers lead into the strings of argvS, so argvS must be complete before this loop and
  // stay unchanged until the spawn. envS and envp follow the same rule.
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envS;
  // Inherited variables that the caller sets are left out, so no name appears twice because of
  // them. The comparison includes the equals sign, so PATH does not also drop PATH_EXTRA.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (auto& [k, v] : how.env)
      if (kv.rfind(k + "=", 0) == 0) replaced = true;
    if (!replaced) envS.push_back(kv);
  }
  for (auto& [k, v] : how.env) envS.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A child that died shows as EPIPE on the next write, not as a signal that
  // ends the program.
  if (how.pipeIn) std::signal(SIGPIPE, SIG_IGN);
  // -1 marks an end that is not open, which closeBoth skips. Close-on-exec keeps these ends out of
  // children started by other threads; the copies made by dup2 below do not carry the flag.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, errp[2] = {-1, -1};
  auto closeAll = [&] {
    closeBoth(in);
    closeBoth(out);
    closeBoth(errp);
  };
  if ((how.pipeIn && ::pipe2(in, O_CLOEXEC) != 0) || (how.pipeOut && ::pipe2(out, O_CLOEXEC) != 0) ||
      (how.pipeErr && ::pipe2(errp, O_CLOEXEC) != 0)) {
    // The error text is made before closeAll, whose close calls could change errno.
    auto e = sysErr("pipe");
    closeAll();
    return e;
  }

  // These actions run in the child before the program starts. Input without a pipe is /dev/null;
  // output and error stay the parent's own unless they are piped or the child is quiet.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (how.pipeIn)
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (how.pipeOut)
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  else if (how.quiet)
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (how.pipeErr)
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  else if (how.quiet)
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors the program opened without close-on-exec (its listening socket
  // among them) must not stay open in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so both are reset: without this the child would
  // inherit the ignored SIGPIPE set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  // As in a shell, a name without a slash is searched for on PATH.
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code and does not promise to set errno, hence strerror(rc) and
  // not sysErr.
  if (rc != 0) {
    closeAll();
    return err("start " + program + ": " + std::strerror(rc));
  }
  Started st;
  st.process.pid = pid;
  // The kept end does not block, so writeSome can report a full pipe as 0 bytes.
  if (how.pipeIn) {
    ::close(std::exchange(in[0], -1));
    ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    st.in = File(std::exchange(in[1], -1));
  }
  // The write end has to be closed here; while this process held it, a reader of st.out would
  // never see the end of the stream.
  if (how.pipeOut) {
    ::close(std::exchange(out[1], -1));
    st.out = File(std::exchange(out[0], -1));
  }
  if (how.pipeErr) {
    ::close(std::exchange(errp[1], -1));
    st.err = File(std::exchange(errp[0], -1));
  }
  return st;
}

namespace {

// A signal arriving in this process can interrupt waitpid, so EINTR starts the wait again. A child
// can be collected only once; a second wait fails.
Result<int> rawWait(const Process& p) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_t(p.pid), &status, 0);
    if (r >= 0) return status;
    if (errno != EINTR) return sysErr("wait");
  }
}

}  // namespace

Result<int> waitProcess(const Process& p) {
  auto status = rawWait(p);
  if (!status) return status.error();
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) return err(std::string("signal: ") + strsignal(WTERMSIG(*status)));
  return err("ended abnormally");
}

// Packs the outcome into one number: the exit status as it is, a signal as its negative (-9 for
// SIGKILL), and -1 when the wait itself fails.
int waitExitStatus(const Process& p) {
  auto status = rawWait(p);
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : WIFSIGNALED(*status) ? -WTERMSIG(*status) : -1;
}

void killProcess(const Process& p) {
  // kill gives 0 and negative numbers a wider meaning, such as the whole process group, so only a
  // positive pid may reach it.
  if (p.pid > 0) ::kill(pid_t(p.pid), SIGKILL);
}

// There is no handle to give back here; pid 0 turns a later killProcess into a no-op.
void releaseProcess(Process& p) { p.pid = 0; }

// Returns what one read delivers, which may be less than size; 0 means the end of the stream.
Result<size_t> readSome(File& f, char* out, size_t size) {
  for (;;) {
    ssize_t n = ::read(int(f.handle()), out, size);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return err(std::strerror(errno));
  }
}

Result<size_t> writeSome(File& f, std::string_view bytes) {
  for (;;) {
    ssize_t n = ::write(int(f.handle()), bytes.data(), bytes.size());
    if (n >= 0) return size_t(n);
    if (errno == EINTR) continue;
    // A full pipe is no failure: 0 tells the caller to use waitWritable and try again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t(0);
    return err(std::strerror(errno));
  }
}

void waitWritable(File& f, std::chrono::milliseconds limit) {
  // poll takes an int and waits forever on a negative one, so the limit is held between 0 and
  // INT_MAX.
  pollfd pfd{int(f.handle()), POLLOUT, 0};
  (void)::poll(&pfd, 1, int(std::max<int64_t>(0, std::min<int64_t>(limit.count(), INT_MAX))));
}

std::string findOnPath(const std::string& name) {
  std::string path = env("PATH");
  size_t start = 0;
  // Using <= lets the last entry be handled too, as its end is taken to be the end of the string.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string cand = dir + "/" + name;
      struct stat st{};
      // Folders often carry the execute bit as well, so the test for a plain file is needed beside
      // access.
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
        return cand;
    }
    start = end + 1;
  }
  return "";
}

void openDefault(const std::string& address) {
  auto p = startProcess("xdg-open", {address}, {}, true);
  if (p) {
    Process proc = *p;
    // Reaped so no zombie is left behind.
    std::thread([proc] { (void)waitProcess(proc); }).detach();
  }
}

bool runningAsRoot() { return ::geteuid() == 0; }

void openFolder(const std::string& folder) { openDefault(folder); }

std::string timeZoneName(int64_t unixSec) {
  std::time_t t = std::time_t(unixSec);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Z", &tm);
  std::string name(buf, n);
  // Zones without an abbreviation of their own are named by their offset
  // ("+08"); a bare number reads better with "UTC" before it.
  if (name.empty() || name[0] == '+' || name[0] == '-' || std::isdigit(static_cast<unsigned char>(name[0]))) {
    // The offset is split by its absolute value: -12600 seconds gives 3 hours and 30 minutes, so
    // UTC-03:30.
    long off = tm.tm_gmtoff;
    char out[32];
    std::snprintf(out, sizeof out, "UTC%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                  (std::labs(off) % 3600) / 60);
    return out;
  }
  return name;
}

void showStartFailure(const std::string&) {}

// A caller cannot tell an unset variable from an empty one.
std::string envVar(const std::string& name) { return env(name.c_str()); }

std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::path(utf8); }

}  // namespace quillomar::platform
#endif
