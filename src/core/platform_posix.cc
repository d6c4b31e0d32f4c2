#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/platform.h"

extern char** environ;

namespace quillomar::platform {
namespace {

std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

Error sysErr(const std::string& what) { return err(what + ": " + std::strerror(errno)); }

}  // namespace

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
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

Status makeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    if (cur == "/" || cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return sysErr("mkdir " + cur.string());
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err("mkdir " + path + ": not a folder");
  return {};
}

void restrictNewFiles() { ::umask(077); }

void keepPrivate(const std::string& folder) {
  auto tighten = [](const std::filesystem::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_mode & 077) != 0)
      (void)::chmod(p.c_str(), st.st_mode & 0700);
  };
  tighten(folder);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    tighten(it->path());
}

bool canCreateFileIn(const std::string& dir) {
  std::string tmpl = dir + "/.write-testXXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(tmpl.c_str()) == 0;
}

void File::close() {
  if (h_ != -1) ::close(int(h_));
  h_ = -1;
}

Result<File> openReadWrite(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysErr("open " + path);
  return File(fd);
}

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
  if (::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) return sysErr("write");
  return {};
}

Result<Process> startProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extraEnv, bool quiet) {
  std::vector<std::string> argvS{program};
  argvS.insert(argvS.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envS;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (auto& [k, v] : extraEnv)
      if (kv.rfind(k + "=", 0) == 0) replaced = true;
    if (!replaced) envS.push_back(kv);
  }
  for (auto& [k, v] : extraEnv) envS.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err("start " + program + ": " + std::strerror(rc));
  return Process{pid};
}

Result<int> waitProcess(const Process& p) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_t(p.pid), &status, 0);
    if (r >= 0) break;
    if (errno != EINTR) return sysErr("wait");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return err(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return err("ended abnormally");
}

void killProcess(const Process& p) {
  if (p.pid > 0) ::kill(pid_t(p.pid), SIGKILL);
}

void releaseProcess(Process& p) { p.pid = 0; }

std::string findOnPath(const std::string& name) {
  std::string path = env("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string cand = dir + "/" + name;
      struct stat st{};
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

void showStartFailure(const std::string&) {}

std::string envVar(const std::string& name) { return env(name.c_str()); }

std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::path(utf8); }

}  // namespace quillomar::platform
#endif
