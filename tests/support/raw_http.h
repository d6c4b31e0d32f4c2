// A plain socket to a test server, for the requests that a client library
// will not send: without a length, half-closed, trickled a line at a time.
#pragma once
#include <string>

namespace quillomar::testing {

struct RawResponse {
  bool complete = false;  // a whole response arrived before the time limit
  int status = 0;
  std::string head, body;
  std::string header(const std::string& name) const;  // first one, case-insensitive
};

class RawConnection {
 public:
  // Reads give up after `timeoutMs` of silence.
  explicit RawConnection(int port, int timeoutMs = 3000);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  void halfClose();  // no more to send; the answer can still come
  // One response, read up to the end of its Content-Length body.
  RawResponse read();
  // Whether the server has sent something or closed (waits up to `waitMs`).
  bool heardFrom(int waitMs);
  // Whether the server has closed the connection (waits up to `waitMs`).
  bool closedByServer(int waitMs);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes of the next response
};

}  // namespace quillomar::testing
