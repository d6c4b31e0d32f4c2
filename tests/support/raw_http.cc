/*
 * Speaks HTTP over a loopback socket with no client library in between, so the caller decides
 * exactly which bytes go out. read() gathers received bytes in pending_, cuts one response off the
 * front and leaves the remainder for the next call. A failed connect leaves fd_ at -1, which
 * send() and read() check before they use the socket.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace quillomar::testing {

std::string RawResponse::header(const std::string& name) const {
  // The search starts at the first line break, which skips the status line. head lacks its final
  // line break, so on the last header end is npos; substr then clamps to the end of the text and
  // the loop stops.
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    size_t end = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, end - at - 2);
    at = end;
    auto colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() && ::strncasecmp(line.data(), name.data(), colon) == 0)
      return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return "";
}

RawConnection::RawConnection(int port, int timeoutMs) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void RawConnection::halfClose() { ::shutdown(fd_, SHUT_WR); }

RawResponse RawConnection::read() {
  RawResponse r;
  std::string& in = pending_;
  auto more = [&] {
    char buf[4096];
    ssize_t n = fd_ >= 0 ? ::recv(fd_, buf, sizeof buf, 0) : -1;
    if (n > 0) in.append(buf, size_t(n));
    return n > 0;
  };
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos)
    if (!more()) return r;
  r.head = in.substr(0, end);
  // The code sits at offset 9, after "HTTP/1.1 "; min keeps a shorter head in bounds, which gives
  // status 0.
  r.status = std::atoi(r.head.c_str() + std::min<size_t>(9, r.head.size()));
  size_t length = std::strtoull(r.header("Content-Length").c_str(), nullptr, 10);
  while (in.size() < end + 4 + length)
    if (!more()) return r;
  r.body = in.substr(end + 4, length);
  in.erase(0, end + 4 + length);
  r.complete = true;
  return r;
}

bool RawConnection::heardFrom(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  return !pending_.empty() || ::poll(&p, 1, waitMs) > 0;
}

bool RawConnection::closedByServer(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char b;
  // Peeking leaves a waiting byte in place for read(). A result of 0 is an orderly close and -1 an
  // error such as a reset.
  return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace quillomar::testing
