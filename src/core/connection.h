// Noticing that an HTTP client has gone while its request waits (the event
// stream), by watching the connection's socket for the peer's close.
#pragma once
#include <httplib.h>

#include <chrono>

namespace quillomar::server {

class ConnectionWatch {
 public:
  explicit ConnectionWatch(const httplib::Request& req);
  // Waits up to `d`; true as soon as the peer has closed the connection.
  bool closedWithin(std::chrono::milliseconds d);

 private:
  int fd_ = -1;
};

}  // namespace quillomar::server
