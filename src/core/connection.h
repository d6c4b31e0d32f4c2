// Connections: everything between the listening socket and cpp-httplib's
// request parser, so that slow or idle clients cost a socket and a buffer but
// never a thread; and the watch by which a waiting request notices that its
// client has gone.
//
// The library alone gives each connection a thread for its whole life,
// including the time a client takes to send its headers and the idle time
// between requests, so a few dozen clients trickling a header line now and
// then hold every thread. Here one reception thread waits on every connection
// that is between requests or still sending its request (the headers, and a
// small body with them) and drops it at a deadline. A connection whose request
// has arrived goes to one of a bounded number of workers, which runs the
// library's parser and the handlers on it; a large body is read there, within
// a deadline that grows with its declared length.
#pragma once
#include <httplib.h>

#include <chrono>
#include <memory>

namespace quillomar::server {

struct Limits {
  // The whole header block, from its first byte (or from the accept).
  std::chrono::milliseconds headers{10000};
  // An open connection between two requests.
  std::chrono::milliseconds idle{5000};
  // A body may take this long, plus its length at `bodyRate`. A browser on the
  // same machine sends the largest body (32 MiB) in well under a second; the
  // margin is for one that reads the file from a slow disk or network share.
  std::chrono::milliseconds bodyBase{10000};
  size_t bodyRate = 512u << 10;  // bytes per second
  // One write that makes no progress for this long fails.
  std::chrono::milliseconds write{5000};
  size_t maxHeader = 32u << 10;
  // Bodies up to this size arrive in reception before a worker is taken; that
  // is every JSON request of the page.
  size_t preread = 64u << 10;
  // Open connections at most; over it, the one waiting longest in reception
  // is dropped.
  size_t maxConnections = 512;
  size_t workers = 64;
  size_t requestsPerConnection = 100;
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(Limits limits = {});
  ~ConnectionServer() override;

  // Runs on every request once its headers are in, before its body is read
  // (the handler chain's outer layers).
  void onRequest(HandlerWithResponse h);

 private:
  struct Impl;
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<Impl> impl_;
};

// Watches the connection of the request that this thread serves.
class ConnectionWatch {
 public:
  ConnectionWatch();
  // Waits up to `d`; true as soon as the peer has closed the connection.
  bool closedWithin(std::chrono::milliseconds d);

 private:
  socket_t fd_ = INVALID_SOCKET;
};

}  // namespace quillomar::server
