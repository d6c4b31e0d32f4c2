// Starts the real binary on a free port with a temporary data folder and
// settings, cache and home folders of its own, for the end-to-end tests;
// kills it at the end.
#pragma once
#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace quillomar::testing {

int freePort();

struct ServerOptions {
  std::string binary = QUILLOMAR_TEST_BINARY;
  // Added to NO_BROWSER=1 KEEP_RUNNING=1 DATA_DIR PORT XDG_CONFIG_HOME
  // XDG_CACHE_HOME HOME; an empty value removes the variable.
  std::map<std::string, std::string> env;
  std::string dataDir;                     // empty: a fresh temporary one
  bool waitReady = true;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions opts = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& dataDir() const { return dataDir_; }
  const std::string& configDir() const { return configDir_; }  // XDG_CONFIG_HOME
  // The page key the server made or read at its start ("" before it has).
  std::string key() const;
  // "Authorization: Bearer <key>" and a line end, for raw requests.
  std::string keyHeader() const;
  // Waits for the process to end; its exit status, or -1 on timeout.
  int waitExit(int timeoutMs);
  bool running();
  int pid() const { return pid_; }
  void kill();
  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far

  // A client with the page's headers (Host, X-Quillomar) set.
  std::unique_ptr<httplib::Client> client() const;
  httplib::Result get(const std::string& path) const;
  httplib::Result post(const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json") const;
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json") const;

 private:
  std::unique_ptr<TempDir> ownDir_;
  std::string dataDir_, configDir_, outPath_, errPath_;
  mutable std::string key_;
  int port_ = 0;
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace quillomar::testing

namespace quillomar::testing {

// A page's event stream held open on a raw connection, closed on demand the
// way a closing tab drops it.
class EventStream {
 public:
  explicit EventStream(const ServerProcess& s);
  ~EventStream();
  bool opened() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace quillomar::testing
