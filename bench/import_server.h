// Helpers of the benchmarks that go through the HTTP API: a seeded contact
// generator and its CSV, the release binary started on a free port with its
// own data folder, and timed commands.
#pragma once
#include <fstream>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data.h"
#include "report.h"

namespace quillomar::bench {

// One made-up customer per call, the same sequence for the same seed.
class Customers {
 public:
  explicit Customers(uint32_t seed) : rng_(seed) {}
  struct One {
    std::string name, phone, tags, city, email;
  };
  One next(size_t i) {
    static const char* first[] = {"Aminah", "Siti", "Ahmad", "Lee", "Tan", "Kumar", "Wong", "Nurul", "Faizal", "Mei"};
    static const char* last[] = {"Abdullah", "Lim", "Raj", "Chong", "Hassan", "Ng", "Ismail", "Goh"};
    static const char* cities[] = {"Kuala Lumpur", "Ipoh", "Penang", "Johor Bahru", "Kota Kinabalu", "Kuching"};
    static const char* tags[] = {"VIP", "new", "walk-in", "online", "wholesale", "fair 2024"};
    One o;
    o.name = std::string(first[rng_() % 10]) + " " + last[rng_() % 8] + " " + std::to_string(i);
    o.phone = "01" + std::to_string(10000000 + rng_() % 90000000);
    // Most lists carry one group label per customer, some two.
    o.tags = tags[rng_() % 6];
    if (rng_() % 10 == 0) o.tags += std::string(";") + tags[rng_() % 6];
    o.city = cities[rng_() % 6];
    o.email = "c" + std::to_string(rng_() % 1000000) + "@example.com";
    return o;
  }

 private:
  std::mt19937 rng_;
};

// A CSV of `rows` customers with a header line: name, phone, tags, city, email.
inline std::string customersCSV(size_t rows, uint32_t seed) {
  Customers gen(seed);
  std::string csv = "name,phone,tags,city,email\n";
  for (size_t i = 0; i < rows; ++i) {
    auto c = gen.next(i);
    csv += c.name + "," + c.phone + "," + c.tags + "," + c.city + "," + c.email + "\n";
  }
  return csv;
}

// Starts the binary on `port` with its own data and settings folders and its
// output thrown away; `env` comes on top of those (the mock WhatsApp unless
// told otherwise). The environment is made before the fork, so the child only
// calls exec.
inline pid_t startProgram(const std::string& bin, const std::string& dataDir, const std::string& configDir, int port,
                          const std::vector<std::string>& env = {"WA_MOCK=1"}) {
  std::vector<std::string> vars = {"DATA_DIR=" + dataDir, "PORT=" + std::to_string(port),
                                   "XDG_CONFIG_HOME=" + configDir, "NO_BROWSER=1", "KEEP_RUNNING=1"};
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execle(bin.c_str(), bin.c_str(), (char*)nullptr, envp.data());
    _exit(127);
  }
  return pid;
}

// Every request carries the page key, which the program makes at its start in
// its settings folder; empty until then.
inline std::string keyIn(const std::string& configDir) {
  std::ifstream f(configDir + "/Quillomar/key");
  std::string k;
  std::getline(f, k);
  return k;
}
inline httplib::Headers keyHeaders(const std::string& configDir) {
  return {{"X-Quillomar", "1"}, {"Authorization", "Bearer " + keyIn(configDir)}};
}

inline void stopProgram(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class Server {
 public:
  Server(const std::string& bin, const std::string& dataDir, int port)
      : port_(port), config_(dataDir + "-cfg"), pid_(startProgram(bin, dataDir, config_, port)) {
    auto start = std::chrono::steady_clock::now();
    httplib::Client c("127.0.0.1", port_);
    while (seconds(start) < 15) {
      if (auto r = c.Get("/api/settings", keyHeaders(config_)); r && r->status == 200) {
        up_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() { stopProgram(pid_); }
  bool up() const { return up_; }
  pid_t pid() const { return pid_; }
  httplib::Headers headers() const { return keyHeaders(config_); }
  // The answer's status (0 when none) and body.
  std::pair<int, std::string> get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(300);
    auto r = c.Get(path, headers());
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  }
  // Posts a JSON body; the answer's status (0 when none) and body.
  std::pair<int, std::string> post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(300);
    c.set_write_timeout(300);
    c.set_default_headers(headers());
    auto r = c.Post(path, body, "application/json");
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  }

 private:
  int port_;
  std::string config_;
  pid_t pid_;
  bool up_ = false;
};

// The least of repeated timings; -1 until one is taken.
struct Best {
  double value = -1;
  void take(double v) { value = value < 0 ? v : std::min(value, v); }
};

// One import on a fresh program with a data folder of its own: `post(server)`
// sends it and is timed whole, so work it does before sending (the page's
// encoding of the file) counts.
struct TimedImport {
  double seconds = -1;  // -1: the answer was not 200
  std::string answer;   // the answer's body
  std::string stored;   // the app.db it wrote
};
template <class Post>
TimedImport timeImport(const std::string& bin, const std::string& data, int port, Post&& post) {
  Server server(bin, data, port);
  auto start = std::chrono::steady_clock::now();
  auto [status, text] = post(server);
  TimedImport t{-1, std::move(text), data + "/app.db"};
  if (status == 200) t.seconds = quillomar::bench::seconds(start);
  return t;
}

inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A connection to the program on loopback that has sent `bytes`; -1 when it
// cannot connect.
inline int openWith(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// One figure of a process's /proc status in KiB ("VmRSS", "VmHWM", "RssAnon");
// -1 when the process is gone.
inline long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Seconds a shell command takes; negative when it fails.
inline double timeCommand(const std::string& cmd) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double s = seconds(start);
  return rc == 0 ? s : -1;
}

inline std::string jsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace quillomar::bench
