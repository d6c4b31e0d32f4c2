// The child process on Linux and other POSIX systems; child_win.cc on Windows.
#ifndef _WIN32
#include "whatsapp/connector/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace quillomar::whatsapp::connector {
namespace {

void closeFd(intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  // A child that died shows as EPIPE on the next write, not as a signal that
  // ends the program.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], errp[2];
  if (pipe2(in, O_CLOEXEC) != 0) return err(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return err(std::string("pipe: ") + std::strerror(errno));
  }
  if (pipe2(errp, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return err(std::string("pipe: ") + std::strerror(errno));
  }
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The environment is built before fork: the child may only exec.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto& [k, v] : env) replaced = replaced || kv.rfind(k + "=", 0) == 0;
    if (!replaced) envStore.push_back(std::move(kv));
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Descriptors the program opened without close-on-exec (its listening socket
  // among them) must not stay open in the child.
  rlimit lim{};
  int maxFd = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536))
                  : 4096;

  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1], errp[0], errp[1]}) ::close(fd);
    return err(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(errp[1], 2);
    for (int fd = 3; fd < maxFd; ++fd) ::close(fd);
    execve(argv[0], argv.data(), envp.data());
    const char msg[] = "could not run the program\n";
    (void)!::write(2, msg, sizeof msg - 1);
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(errp[1]);
  Child c;
  c.pid_ = pid;
  c.in_ = in[1];
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  c.out_ = out[0];
  c.err_ = errp[0];
  return c;
}

void Child::release() {
  if (pid_ > 0 && !reaped_) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    wait();
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  pid_ = 0;
}

Status Child::write(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  if (in_ < 0) return err("the connector's input is closed");
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(in_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left_ms <= 0) return err("the connector does not read its input");
        pollfd pfd{static_cast<int>(in_), POLLOUT, 0};
        (void)::poll(&pfd, 1, static_cast<int>(std::min<long long>(left_ms, 1000)));
        continue;
      }
      return err(std::string("write to the connector: ") + std::strerror(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

bool Child::readFrom(intptr_t fd, std::string& buf, std::string& line) {
  for (;;) {
    if (takeLine(buf, line)) return true;
    if (fd < 0) return false;
    char chunk[65536];
    ssize_t n = ::read(static_cast<int>(fd), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return takeRest(buf, line);
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void Child::closeInput() { closeFd(in_); }

void Child::kill() {
  if (pid_ > 0 && !reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  int status = 0;
  while (waitpid(static_cast<pid_t>(pid_), &status, 0) < 0) {
    if (errno != EINTR) {
      reaped_ = true;
      return status_ = -1;
    }
  }
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
  return status_;
}

}  // namespace quillomar::whatsapp::connector
#endif  // _WIN32
