/*
 * Runs the server binary as a child process and talks to it over loopback HTTP. The constructor
 * picks a port, builds the child's environment, forks and, if asked, waits until a page answers;
 * the request helpers then build a client from port_ and the key file under configDir_. pid_ is
 * above zero only while the child has not been reaped, and both running() and kill() reset it.
 * EventStream uses the same port and key for a long-lived request on a socket of its own.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace quillomar::testing {

// Ports come from below the kernel's ephemeral range, so no outgoing
// connection of a parallel test can take one between this check and the
// server's bind; a lock file held for the life of the test process keeps two
// test processes from picking the same one.
int freePort() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "quillomar-test-ports").string();
    std::filesystem::create_directories(d);
    return d;
  }();
  static std::mt19937 rng(std::random_device{}() ^ unsigned(::getpid()));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int port = 20000 + int(rng() % 12000);
    // O_CLOEXEC keeps a started server from inheriting the lock, which could otherwise outlive the
    // test process.
    int fd = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    // The lock belongs to this one open of the file, so a later call in the same process is also
    // refused a port that was already handed out.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return port;  // the lock stays held until this process ends
    ::close(fd);
  }
  return 0;
}

ServerProcess::ServerProcess(ServerOptions opts) {
  if (opts.dataDir.empty()) {
    ownDir_ = std::make_unique<TempDir>();
    dataDir_ = ownDir_->file("data");
  } else {
    dataDir_ = opts.dataDir;
  }
  // The log folder is static, so the output files outlive the ServerProcess that wrote them, and
  // the counter gives each server its own pair, such as out1 and err1.
  static TempDir logs;
  static int counter = 0;
  ++counter;
  outPath_ = logs.file("out" + std::to_string(counter));
  errPath_ = logs.file("err" + std::to_string(counter));
  port_ = freePort();
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["NO_BROWSER"] = "1";
  env["KEEP_RUNNING"] = "1";
  env["DATA_DIR"] = dataDir_;
  env["PORT"] = std::to_string(port_);
  // Every folder the program finds through the environment is the test's own
  // unless it names one: a release build would otherwise hand over to the
  // user's running copy through its instance lock, and share its cache.
  auto own = [&](const std::string& name) { return ownDir_ ? ownDir_->file(name) : dataDir_ + "-" + name; };
  // key() reads from configDir_, so it must match what the child will see, and an override in
  // opts.env is looked up here already. With a given dataDir of /tmp/x the default is
  // /tmp/x-config, so a second server on the same data finds the same settings and key.
  configDir_ = opts.env.count("XDG_CONFIG_HOME") && !opts.env.at("XDG_CONFIG_HOME").empty()
                   ? opts.env.at("XDG_CONFIG_HOME")
                   : own("config");
  env["XDG_CONFIG_HOME"] = configDir_;
  env["XDG_CACHE_HOME"] = own("cache");
  // This has to come before HOME is replaced below, or the real home's file could no longer be
  // found.
  if (!env.count("XAUTHORITY") && env.count("HOME") && std::filesystem::exists(env["HOME"] + "/.Xauthority"))
    env["XAUTHORITY"] = env["HOME"] + "/.Xauthority";  // a display's key stays reachable
  env["HOME"] = own("home");
  std::error_code ignored;
  std::filesystem::create_directories(env["HOME"], ignored);
  // Tests never reach WhatsApp: without WA_MOCK the binary talks to the scripted connector.
  env["QUILLOMAR_CONNECTOR"] = std::string(QUILLOMAR_SOURCE_DIR) + "/tests/whatsapp/connector/fake_connector.mjs";
  for (auto& [k, v] : opts.env) {
    if (v.empty()) env.erase(k);
    else env[k] = v;
  }
  if (opts.env.count("PORT") && !opts.env.at("PORT").empty()) port_ = std::stoi(opts.env.at("PORT"));
  std::vector<std::string> envS;
  for (auto& [k, v] : env) envS.push_back(k + "=" + v);
  // The child only redirects its output and executes the binary. If that fails, _exit(127) skips
  // the static destructors copied from the parent, which would delete the shared log folder.
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int er = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(er, 2);
    std::vector<char*> envp;
    for (auto& e : envS) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {opts.binary.data(), nullptr};
    ::execve(opts.binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (opts.waitReady) {
    // A child that dies early ends the wait, and the constructor still returns normally, so a test
    // of a failed start can go on to examine err() and waitExit().
    bool printed = eventually([&] { return out().find("Data folder:") != std::string::npos || !running(); },
                              std::chrono::seconds(5), std::chrono::milliseconds(25));
    // Lines are printed just before serving starts.
    if (printed && running())
      (void)eventually([&] { return bool(get("/base.css")); }, std::chrono::seconds(2), std::chrono::milliseconds(20));
  }
}

// The child is killed and reaped before the members are destroyed, so ownDir_ is removed only once
// the server can no longer write to it.
ServerProcess::~ServerProcess() { kill(); }

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Death by a signal becomes 128 plus its number, so SIGKILL gives 137. Clearing pid_ after the
    // reap keeps kill() from signalling an unrelated process that later gets the same number.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return false;
  }
  return true;
}

int ServerProcess::waitExit(int timeoutMs) {
  bool ended = eventually([&] { return !running(); }, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(20));
  return ended ? status_ : -1;
}

void ServerProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }
}

std::string ServerProcess::out() const { return readFile(outPath_); }
std::string ServerProcess::err() const { return readFile(errPath_); }

std::string ServerProcess::key() const {
  if (key_.empty()) {
    // Only a full 64-character key is cached; a missing or half-written file is read again on the
    // next call.
    std::string k = readFile(configDir_ + "/Quillomar/key");
    if (k.size() == 64) key_ = k;
  }
  return key_;
}

std::string ServerProcess::keyHeader() const { return "Authorization: Bearer " + key() + "\r\n"; }

std::unique_ptr<httplib::Client> ServerProcess::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_connection_timeout(5);
  c->set_read_timeout(30);
  c->set_default_headers({{"X-Quillomar", "1"}, {"Authorization", "Bearer " + key()}});
  return c;
}

httplib::Result ServerProcess::get(const std::string& path) const { return client()->Get(path); }

httplib::Result ServerProcess::post(const std::string& path, const std::string& body, const std::string& type) const {
  return client()->Post(path, body, type);
}

httplib::Result ServerProcess::send(const std::string& method, const std::string& path, const std::string& body,
                                    const std::string& type) const {
  auto c = client();
  if (method == "GET") return c->Get(path);
  if (method == "POST") return c->Post(path, body, type);
  if (method == "PUT") return c->Put(path, body, type);
  if (method == "PATCH") return c->Patch(path, body, type);
  if (method == "DELETE") return c->Delete(path, body, type);
  return c->Get(path);
}

}  // namespace quillomar::testing

namespace quillomar::testing {

EventStream::EventStream(const ServerProcess& s) {
  const int port = s.port();
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close();
    return;
  }
  std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + s.keyHeader() + "\r\n";
  ::send(fd_, req.data(), req.size(), 0);
  // Wait for the first keep-alive so the server has counted the page.
  std::string got;
  char buf[512];
  // The marker may be split between two reads, so the search covers everything received so far.
  while (got.find(": keep-alive") == std::string::npos) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
}

EventStream::~EventStream() { close(); }

void EventStream::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 lets the destructor follow an explicit close() without closing a descriptor
  // number that has since been reused.
  fd_ = -1;
}

}  // namespace quillomar::testing
