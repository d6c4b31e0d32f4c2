#include "core/connection.h"

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/task_pool.h"
#include "core/text.h"

namespace quillomar::server {

using Clock = std::chrono::steady_clock;

namespace {

#ifdef _WIN32
using pollfd_t = WSAPOLLFD;
int pollSockets(pollfd_t* p, size_t n, int ms) { return ::WSAPoll(p, ULONG(n), ms); }
void closeSocket(socket_t s) { ::closesocket(s); }
void stopSending(socket_t s) { ::shutdown(s, SD_SEND); }
void setNonBlocking(socket_t s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
bool tryAgain() {
  int e = ::WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}
constexpr int kSendFlags = 0;
#else
using pollfd_t = pollfd;
int pollSockets(pollfd_t* p, size_t n, int ms) { return ::poll(p, nfds_t(n), ms); }
void closeSocket(socket_t s) { ::close(s); }
void stopSending(socket_t s) { ::shutdown(s, SHUT_WR); }
void setNonBlocking(socket_t s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
bool tryAgain() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

ssize_t recvSome(socket_t s, char* buf, size_t n) { return ::recv(s, buf, int(std::min<size_t>(n, 1 << 30)), 0); }

int msUntil(Clock::time_point t) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return int(std::clamp<long long>(ms, 0, 60000));
}

// Waits until `s` is ready for `events` (or has failed, which the next call
// reports); false at `until`.
bool waitFor(socket_t s, short events, Clock::time_point until) {
  for (;;) {
    if (Clock::now() >= until) return false;
    pollfd_t p{};
    p.fd = s;
    p.events = events;
    int n = pollSockets(&p, 1, msUntil(until));
    if (n > 0) return true;
    if (n < 0 && !tryAgain()) return false;
  }
}

// Two connected sockets: a byte sent on one wakes a poll on the other.
bool socketPair(socket_t out[2]) {
#ifdef _WIN32
  socket_t l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  bool ok = l != INVALID_SOCKET && ::bind(l, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(l, 1) == 0 &&
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  out[0] = ok ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
  ok = ok && out[0] != INVALID_SOCKET && ::connect(out[0], reinterpret_cast<sockaddr*>(&a), len) == 0;
  out[1] = ok ? ::accept(l, nullptr, nullptr) : INVALID_SOCKET;
  if (l != INVALID_SOCKET) ::closesocket(l);
  return ok && out[1] != INVALID_SOCKET;
#else
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  out[0] = fds[0];
  out[1] = fds[1];
  return true;
#endif
}

void addressOf(socket_t s, bool peer, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  if ((peer ? ::getpeername(s, sa, &len) : ::getsockname(s, sa, &len)) != 0) return;
  char host[NI_MAXHOST];
  if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) ip = host;
  if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// How far a request in `in` has arrived, read from its raw header block only
// to know when to hand it on; the library's parser decides everything else.
struct Arrival {
  bool headersDone = false;
  size_t headerEnd = 0;  // just past the blank line
  size_t bodyWanted = 0;  // body bytes to have in the buffer before handing on
};

Arrival arrival(std::string_view in, size_t preread) {
  Arrival a;
  for (size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    if (i + 1 < in.size() && in[i + 1] == '\n') a.headerEnd = i + 2;
    else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') a.headerEnd = i + 3;
    if (a.headerEnd) break;
  }
  if (!a.headerEnd) return a;
  a.headersDone = true;
  std::string_view block = in.substr(0, a.headerEnd);
  bool lengthSeen = false, waitForBody = true;
  unsigned long long length = 0;
  for (size_t at = block.find('\n') + 1; at < block.size();) {
    size_t end = block.find('\n', at);
    std::string_view line = block.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (asciiEqualNoCase(name, "Content-Length") && !lengthSeen) {
      lengthSeen = true;
      char* stop = nullptr;
      std::string v(value);
      length = std::strtoull(v.c_str(), &stop, 10);
      if (v.empty() || *stop) waitForBody = false;
    }
    // A chunked body has no length to wait for, and a client that expects
    // "100 Continue" sends nothing until it gets it.
    if (asciiEqualNoCase(name, "Transfer-Encoding") || asciiEqualNoCase(name, "Expect")) waitForBody = false;
  }
  if (waitForBody && lengthSeen && length <= preread) a.bodyWanted = size_t(length);
  return a;
}

// One client connection, owned by reception or by one worker at a time.
struct Conn {
  Conn(socket_t s, std::atomic<size_t>& count) : sock(s), count(count) { ++count; }
  ~Conn() {
    closeSocket(sock);
    --count;
  }
  Conn(const Conn&) = delete;

  socket_t sock;
  std::atomic<size_t>& count;
  std::string in;  // received and not yet read by the parser, from `pos`
  size_t pos = 0;
  Clock::time_point deadline, since;
  bool started = false;   // part of the next request has arrived
  bool peerDone = false;  // the client sends nothing more
  bool closing = false;   // answered; the rest of what the client sends is discarded
  size_t served = 0;

  size_t unread() const { return in.size() - pos; }
};
using ConnPtr = std::unique_ptr<Conn>;

// The library's parser and handlers read and write a connection through this.
// The buffered bytes come first. Reads wait no longer than the deadline of the
// current part of the request: its headers, then its body.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Conn& c, const Limits& l) : c_(c), l_(l), deadline_(c.deadline) {}

  // The headers are in: what follows is the body that they announce. Without a
  // length and without chunked encoding a request has no body (RFC 9112 6.3),
  // so the parser sees its end at once rather than waiting for the client to
  // close.
  void beginBody(const httplib::Request& req) {
    inBody_ = true;
    size_t expect = 0;
    std::string te = req.get_header_value("Transfer-Encoding");
    if (!te.empty()) {
      // Where a chunked body ends is the parser's business; other codings are
      // not understood. Neither leaves the connection fit for another request.
      noBody_ = !asciiEqualNoCase(te, "chunked");
      expect = http::kMaxBody;
      keep_ = false;
    } else if (req.has_header("Content-Length")) {
      declared_ = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
      expect = size_t(std::min<unsigned long long>(declared_, http::kMaxBody));
    } else {
      noBody_ = true;
    }
    deadline_ = Clock::now() + l_.bodyBase + std::chrono::milliseconds(uint64_t(expect) * 1000 / l_.bodyRate);
  }

  // The answer is about to be written. A body the handler left unread is
  // skipped when it is all in the buffer; otherwise the connection closes.
  void endRequest(httplib::Response& res) {
    answered_ = true;
    unsigned long long left = declared_ > bodyRead_ ? declared_ - bodyRead_ : 0;
    if (!inBody_ || left > c_.unread()) keep_ = false;
    else skip_ = size_t(left);
    if (res.get_header_value("Connection") == "close") keep_ = false;
    if (!keep_) {
      res.headers.erase("Keep-Alive");
      res.headers.erase("Connection");
      res.set_header("Connection", "close");
    }
  }

  // Whether the connection can carry another request; skips what is left of
  // this one's body.
  bool finish() {
    if (!answered_ || !keep_) return false;
    c_.pos += skip_;
    return true;
  }

  bool is_readable() const override { return c_.unread() > 0 || waitFor(c_.sock, POLLIN, deadline_); }
  bool is_writable() const override { return waitFor(c_.sock, POLLOUT, Clock::now() + l_.write); }

  ssize_t read(char* ptr, size_t size) override {
    if (noBody_) return 0;
    if (c_.unread() == 0) {
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    size_t n = std::min(size, c_.unread());
    std::memcpy(ptr, c_.in.data() + c_.pos, n);
    c_.pos += n;
    if (inBody_) bodyRead_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    auto until = Clock::now() + l_.write;
    for (;;) {
      if (!waitFor(c_.sock, POLLOUT, until)) return -1;
      ssize_t n = ::send(c_.sock, ptr, int(std::min<size_t>(size, 1 << 30)), kSendFlags);
      if (n >= 0) return n;
      if (!tryAgain()) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.sock, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.sock, false, ip, port); }
  socket_t socket() const override { return c_.sock; }

 private:
  ssize_t fill() {
    c_.in.erase(0, c_.pos);
    c_.pos = 0;
    char buf[16384];
    while (!c_.peerDone) {
      if (!waitFor(c_.sock, POLLIN, deadline_)) return -1;
      ssize_t n = recvSome(c_.sock, buf, sizeof buf);
      if (n > 0) {
        c_.in.append(buf, size_t(n));
        return n;
      }
      if (n == 0) c_.peerDone = true;
      else if (!tryAgain()) return -1;
    }
    return 0;
  }

  Conn& c_;
  const Limits& l_;
  Clock::time_point deadline_;
  bool inBody_ = false, noBody_ = false, answered_ = false, keep_ = true;
  unsigned long long declared_ = 0, bodyRead_ = 0;
  size_t skip_ = 0;
};

thread_local ConnStream* tCurrent = nullptr;

}  // namespace

struct ConnectionServer::Impl {
  Impl(ConnectionServer& owner, Limits limits) : owner(owner), limits(limits) {
    if (!socketPair(wake)) wake[0] = wake[1] = INVALID_SOCKET;
    setNonBlocking(wake[0]);
    setNonBlocking(wake[1]);
    reception = std::thread([this] { receive(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    poke();
    reception.join();
    pool.shutdown();
    closeSocket(wake[0]);
    closeSocket(wake[1]);
  }

  // Connections come in from the accept loop and back from the workers.
  void hand(ConnPtr c) {
    {
      std::lock_guard lock(mu);
      incoming.push_back(std::move(c));
    }
    poke();
  }

  void poke() {
    char b = 1;
    (void)::send(wake[0], &b, 1, kSendFlags);
  }

  // Reception: waits on every connection that has no worker, and hands on
  // each whose request has arrived.
  void receive() {
    std::vector<ConnPtr> waiting, pending;
    std::vector<pollfd_t> fds;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        pending.swap(incoming);
      }
      // What a client pipelined behind its last request may already be a
      // whole request.
      for (auto& c : pending)
        if (handOnIfArrived(c) == Next::wait) waiting.push_back(std::move(c));
      pending.clear();
      // Over the limit, the connection waiting longest goes first.
      while (open.load() > limits.maxConnections && !waiting.empty()) {
        auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                       [](const ConnPtr& a, const ConnPtr& b) { return a->since < b->since; });
        oldest->swap(waiting.back());
        waiting.pop_back();
      }
      // Without a wake socket, new arrivals are looked for every few milliseconds.
      auto wakeAt = Clock::now() + std::chrono::milliseconds(wake[1] == INVALID_SOCKET ? 5 : 60000);
      fds.assign(1, pollfd_t{});
      fds[0].fd = wake[1];
      fds[0].events = POLLIN;
      for (auto& c : waiting) {
        pollfd_t p{};
        p.fd = c->sock;
        p.events = POLLIN;
        fds.push_back(p);
        wakeAt = std::min(wakeAt, c->deadline);
      }
      int n = pollSockets(fds.data(), fds.size(), msUntil(wakeAt));
      if (n < 0 && !tryAgain()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fds[0].revents) {
        char buf[256];
        while (recvSome(wake[1], buf, sizeof buf) > 0) {
        }
      }
      auto now = Clock::now();
      // Back to front, so that removing one leaves the others' indexes alone.
      for (size_t i = waiting.size(); i-- > 0;) {
        ConnPtr& c = waiting[i];
        Next next = Next::wait;
        if (fds[i + 1].revents) next = take(*c, now) ? handOnIfArrived(c) : Next::drop;
        if (next == Next::wait && now >= c->deadline) next = Next::drop;
        if (next != Next::wait) {
          c.swap(waiting.back());
          waiting.pop_back();
        }
      }
    }
  }

  // Reads what the client sent; false when the connection is done for.
  bool take(Conn& c, Clock::time_point now) {
    char buf[16384];
    size_t cap = limits.maxHeader + limits.preread;
    size_t room = c.closing ? sizeof buf : cap - std::min(c.in.size(), cap);
    if (room == 0) return false;
    ssize_t n = recvSome(c.sock, buf, std::min(room, sizeof buf));
    if (n < 0) return tryAgain();
    if (n == 0) {
      // A client may close its side once its request is out; that request
      // still gets its answer.
      c.peerDone = true;
      return !c.closing;
    }
    if (c.closing) return true;
    if (!c.started) {
      c.started = true;
      c.deadline = now + limits.headers;
    }
    c.in.append(buf, size_t(n));
    return true;
  }

  enum class Next { wait, handed, drop };

  // Hands the connection to a worker when its request has arrived.
  Next handOnIfArrived(ConnPtr& c) {
    if (c->closing) return c->peerDone ? Next::drop : Next::wait;
    Arrival a = arrival(c->in, limits.preread);
    bool tooLarge = a.headersDone ? a.headerEnd > limits.maxHeader : c->in.size() >= limits.maxHeader;
    if (tooLarge) return Next::drop;
    if (!a.headersDone || c->in.size() < a.headerEnd + a.bodyWanted) return c->peerDone ? Next::drop : Next::wait;
    // The pool's tasks must be copyable; the connection travels in a shared box.
    auto job = std::make_shared<ConnPtr>(std::move(c));
    pool.enqueue([this, job] { work(std::move(*job)); });
    return Next::handed;
  }

  void work(ConnPtr c) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
    }
    bool keep = serve(*c);
    auto now = Clock::now();
    c->since = now;
    if (keep) {
      c->in.erase(0, c->pos);
      c->pos = 0;
      c->started = !c->in.empty();
      c->deadline = now + (c->started ? limits.headers : limits.idle);
    } else {
      // The answer may still be on its way while the client sends the rest
      // of a body nobody reads; closing at once would reset the connection
      // and could destroy the answer. Stop sending, and let reception discard
      // the rest for a moment before closing.
      stopSending(c->sock);
      c->closing = true;
      c->in.clear();
      c->pos = 0;
      c->deadline = now + std::chrono::seconds(2);
    }
    if (c->peerDone) c.reset();
    else hand(std::move(c));
  }

  // Runs one request of the connection through the library.
  bool serve(Conn& c) {
    ConnStream s(c, limits);
    tCurrent = &s;
    bool last = c.peerDone || c.served + 1 >= limits.requestsPerConnection;
    bool closed = false;
    bool ok = owner.process_request(s, last, closed, nullptr);
    tCurrent = nullptr;
    ++c.served;
    return s.finish() && ok && !closed && !last;
  }

  ConnectionServer& owner;
  const Limits limits;
  HandlerWithResponse guard;
  std::atomic<size_t> open{0};
  socket_t wake[2];
  std::mutex mu;  // over everything below
  bool stopping = false;
  std::vector<ConnPtr> incoming;
  // Workers start as requests arrive and end after a while without one, so an
  // idle program keeps none of the threads a burst needed.
  TaskPool pool{limits.workers, std::chrono::seconds(30)};
  std::thread reception;
};

ConnectionServer::ConnectionServer(Limits limits) : impl_(std::make_unique<Impl>(*this, limits)) {
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
  set_keep_alive_max_count(limits.requestsPerConnection);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (tCurrent) tCurrent->beginBody(req);
    return impl_->guard ? impl_->guard(req, res) : HandlerResponse::Unhandled;
  });
  set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (tCurrent) tCurrent->endRequest(res);
  });
  // The accept loop hands each connection to reception and goes on at once.
  // The library asks for this queue once listening has begun, which is the
  // moment to widen its backlog of 5: a burst of connections would otherwise
  // have some of them, the page's among them, dropped and retried a second or
  // more later. (Windows keeps the first backlog; its accept is fast.)
  new_task_queue = [this] {
    ::listen(svr_sock_, SOMAXCONN);
    struct Inline : httplib::TaskQueue {
      void enqueue(std::function<void()> fn) override { fn(); }
      void shutdown() override {}
    };
    return new Inline;
  };
}

ConnectionServer::~ConnectionServer() = default;

void ConnectionServer::onRequest(HandlerWithResponse h) { impl_->guard = std::move(h); }

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  setNonBlocking(sock);
  // The library writes an answer's headers and body apart. With Nagle's rule
  // the body then waits for the client's delayed acknowledgement of the
  // headers (40 ms here, 200 ms on Windows) on every request after the first
  // few of a connection.
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  auto c = std::make_unique<Conn>(sock, impl_->open);
  c->since = Clock::now();
  c->deadline = c->since + impl_->limits.headers;
  impl_->hand(std::move(c));
  return true;
}

ConnectionWatch::ConnectionWatch() : fd_(tCurrent ? tCurrent->socket() : INVALID_SOCKET) {}

bool ConnectionWatch::closedWithin(std::chrono::milliseconds d) {
  if (fd_ == INVALID_SOCKET) {
    std::this_thread::sleep_for(d);
    return false;
  }
  auto end = Clock::now() + d;
  for (;;) {
    if (Clock::now() >= end) return false;
    pollfd_t p{};
    p.fd = fd_;
#ifdef POLLRDHUP
    p.events = POLLIN | POLLRDHUP;
#else
    p.events = POLLIN;
#endif
    int n = pollSockets(&p, 1, msUntil(end));
    if (n < 0 && tryAgain()) continue;
    if (n == 0) return false;
    if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
#ifdef POLLRDHUP
    if (p.revents & POLLRDHUP) return true;
#endif
    char b;
    ssize_t r = ::recv(fd_, &b, 1, MSG_PEEK);
    if (r == 0 || (r < 0 && !tryAgain())) return true;
    // The page sends nothing on this stream; anything it does send is left
    // alone and the wait goes on at a gentle pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace quillomar::server
