// Connections: everything between the listening socket and cpp-httplib's
// request parser, so that slow or idle clients cost a socket and a buffer but
// never a thread; and the watch by which a waiting request notices that its
// client has gone.
//
// The library alone gives each connection a thread for its whole life,
// including the time a client takes to send its request and to read its
// answer, so a few dozen slow clients hold every thread. Here one reception
// thread waits on every connection that is between requests, still sending
// its request (headers and the whole body, up to the route's limit) or still
// reading a large answer, and drops it at a deadline. The handler chain's
// outer layers run there as soon as the headers are in, so a refusal goes out
// before any body is read. A connection whose request has arrived goes to one
// of a bounded number of workers, which runs the library's parser and the
// handlers on it from the buffer and never waits on the client: what the
// client does not take at once is left for reception to send, and a streamed
// answer is made a buffer at a time, by a worker, as the client takes it.
//
// Every local client is 127.0.0.1, so "one client" cannot be told apart by
// its address: the limits are per connection (header, body and answer
// buffers), on bodies being received all together, and on open connections,
// where the one whose request began longest ago goes first.
#pragma once
#include <httplib.h>

#include <chrono>
#include <functional>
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
  // Bodies up to this size come with their headers without counting against
  // `bodyBudget`; that is every JSON request of the page.
  size_t preread = 64u << 10;
  // Larger bodies being received, all connections together. When it is
  // spent, those connections wait, and one whose body has stalled for
  // `stalled` gives its place.
  size_t bodyBudget = 128u << 20;
  std::chrono::milliseconds stalled{1000};
  // Answers are made and kept for sending this much at a time.
  size_t answerBuffer = 64u << 10;
  // Open connections at most; over it, the one whose request began longest
  // ago is dropped.
  size_t maxConnections = 512;
  size_t workers = 64;
  size_t requestsPerConnection = 100;
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(Limits limits = {});
  ~ConnectionServer() override;

  // Runs on every request once its headers are in, before its body is read
  // (the handler chain's outer layers): first in reception on the headers
  // alone, where an answer it gives (a refusal, a redirect) goes out at once
  // and the connection closes without its body being read; then again before
  // the route. It must be quick and must not read the body.
  void onRequest(HandlerWithResponse h);
  // The largest body the route of a request takes; a larger one is refused at
  // its headers (0: "413" from reception; else the route answers with its own
  // message without the body being read). Without it every request may carry
  // the library's payload limit.
  void bodyLimit(std::function<size_t(const httplib::Request&)> f);

 private:
  struct Impl;
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<Impl> impl_;
};

// Whether the body of the request this thread serves was refused as larger
// than its route takes.
bool bodyOverLimit();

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
