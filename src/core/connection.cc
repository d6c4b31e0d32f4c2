#include "core/connection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <thread>

namespace quillomar::server {

#ifndef _WIN32
namespace {

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The server library does not hand out the socket; find it by its two ports.
int findSocket(int localPort, int remotePort) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (portOf(local) == localPort && portOf(peer) == remotePort) {
      found = fd;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

ConnectionWatch::ConnectionWatch(const httplib::Request& req) : fd_(findSocket(req.local_port, req.remote_port)) {}

bool ConnectionWatch::closedWithin(std::chrono::milliseconds d) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(d);
    return false;
  }
  auto end = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int n = ::poll(&p, 1, int(left.count()));
    if (n < 0) continue;
    if (n == 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char b;
    ssize_t r = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r <= 0) return true;
    // The page sends nothing on this stream; anything it does send is left
    // alone and the wait goes on at a gentle pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}
#else
namespace {

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The server library does not hand out the socket. Sockets are handles, whose
// values are multiples of 4: the one with the request's two ports is found
// among them (any other handle value just fails the calls).
int findSocket(int localPort, int remotePort) {
  for (uintptr_t h = 4; h < (1u << 16); h += 4) {
    SOCKET s = static_cast<SOCKET>(h);
    sockaddr_storage local{}, peer{};
    int ll = sizeof local, pl = sizeof peer;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (portOf(local) != localPort) continue;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (portOf(peer) == remotePort) return int(h);
  }
  return -1;
}

}  // namespace

ConnectionWatch::ConnectionWatch(const httplib::Request& req) : fd_(findSocket(req.local_port, req.remote_port)) {}

bool ConnectionWatch::closedWithin(std::chrono::milliseconds d) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(d);
    return false;
  }
  SOCKET s = static_cast<SOCKET>(fd_);
  auto end = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    WSAPOLLFD p{s, POLLRDNORM, 0};
    int n = ::WSAPoll(&p, 1, int(left.count()));
    if (n < 0) return true;
    if (n == 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char b;
    if (::recv(s, &b, 1, MSG_PEEK) <= 0) return true;
    // Whatever the page sends on this stream is left alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}
#endif

}  // namespace quillomar::server
