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
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/mutex.h"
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

// Where the header block in `in` ends (just past its blank line); 0 while it
// has not all arrived.
size_t headerEnd(std::string_view in) {
  for (size_t i = in.find('\n'); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    if (i + 1 < in.size() && in[i + 1] == '\n') return i + 2;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The request line and headers, read only as far as the outer layers and the
// route's limit need them; the library's parser decides everything else.
bool readHead(std::string_view block, httplib::Request& req) {
  size_t eol = block.find('\n');
  std::string_view line = trim(block.substr(0, eol));
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  size_t q = req.target.find('?');
  req.path = httplib::detail::decode_url(req.target.substr(0, q), false);
  if (q != std::string::npos) httplib::detail::parse_query_text(req.target.substr(q + 1), req.params);
  for (size_t at = eol + 1; at < block.size();) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view h = block.substr(at, end - at);
    at = end + 1;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
  }
  return true;
}

// How far a chunked body has arrived. `at` is where the next chunk's size
// line begins and `data` what the chunks before it hold, so each look goes on
// from the last.
struct Chunks {
  enum State { more, done, bad, tooLarge } state = more;
  size_t at = 0;
  unsigned long long data = 0;
};

void scanChunks(std::string_view body, size_t limit, Chunks& c) {
  constexpr size_t kLongestLine = 4096;
  while (c.state == Chunks::more) {
    size_t eol = body.find('\n', c.at);
    if (eol == std::string_view::npos) {
      if (body.size() - c.at > kLongestLine) c.state = Chunks::bad;
      return;
    }
    std::string_view line = trim(body.substr(c.at, eol - c.at));
    line = line.substr(0, line.find(';'));
    unsigned long long size = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (line.empty() || ec != std::errc() || p != line.data() + line.size()) {
      c.state = Chunks::bad;
      return;
    }
    if (size == 0) {
      // Trailer lines, up to a blank one.
      for (size_t t = eol + 1;;) {
        size_t e = body.find('\n', t);
        if (e == std::string_view::npos) {
          if (body.size() - t > kLongestLine) c.state = Chunks::bad;
          return;
        }
        if (trim(body.substr(t, e - t)).empty()) {
          c.state = Chunks::done;
          c.at = e + 1;
          return;
        }
        t = e + 1;
      }
    }
    if (size > limit || c.data + size > limit) {
      c.state = Chunks::tooLarge;
      return;
    }
    size_t dataEnd = eol + 1 + size_t(size);
    if (body.size() < dataEnd + 1) return;
    size_t next = body[dataEnd] == '\n' ? dataEnd + 1 : dataEnd + 2;
    if (body.size() < next) return;
    if (body[next - 1] != '\n') {
      c.state = Chunks::bad;
      return;
    }
    c.data += size;
    c.at = next;
  }
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return status < 400 ? "OK" : "Error";
  }
}

// An answer given from reception: whole, and the connection closes after it.
std::string answerText(const httplib::Request& req, httplib::Response& res) {
  res.headers.erase("Content-Length");
  res.headers.erase("Connection");
  res.headers.erase("Keep-Alive");
  res.set_header("Content-Length", std::to_string(res.body.size()));
  res.set_header("Connection", "close");
  if (!res.body.empty() && !res.has_header("Content-Type")) res.set_header("Content-Type", "text/plain");
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
  for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (req.method != "HEAD") out += res.body;
  return out;
}

// A streamed answer's body, taken from the library before it would write it,
// so that it is made a buffer at a time as the client takes it.
struct Streamed {
  enum Mode { sized, chunked, untilClose };
  Streamed() = default;
  Streamed(const Streamed&) = delete;
  ~Streamed() {
    if (release) release(ok);
  }
  httplib::ContentProvider provider;
  httplib::ContentProviderResourceReleaser release;
  Mode mode = sized;
  size_t length = 0, offset = 0;
  bool finished = false, ok = false;

  // Adds at least `want` bytes to `out`, or what is left; false on a failure.
  bool make(std::string& out, size_t want) {
    size_t start = out.size();
    httplib::DataSink sink;
    bool wrote = false;
    sink.write = [&](const char* d, size_t n) {
      if (n == 0) return true;
      if (mode == chunked) {
        char head[24];
        int len = std::snprintf(head, sizeof head, "%zx\r\n", n);
        out.append(head, size_t(len));
      }
      out.append(d, n);
      if (mode == chunked) out += "\r\n";
      offset += n;
      wrote = true;
      return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [&] {
      if (mode == chunked && !finished) out += "0\r\n\r\n";
      finished = true;
    };
    // A provider that writes nothing is asked again, as the library does; a
    // bound keeps one that never writes from spinning a worker for ever.
    for (int idle = 0; !finished && out.size() - start < want && idle < 1000;) {
      if (mode == sized && offset >= length) {
        finished = true;
        break;
      }
      wrote = false;
      if (!provider(offset, mode == sized ? length - offset : 0, sink)) return false;
      if (mode == sized && offset > length) return false;
      idle = wrote ? 0 : idle + 1;
    }
    if (mode == sized && offset >= length) finished = true;
    if (finished) ok = true;
    return finished || out.size() - start >= want;
  }
};

// One client connection, owned by reception or by one worker at a time.
struct Conn {
  Conn(socket_t s, std::atomic<size_t>& count, std::atomic<size_t>& budget)
      : sock(s), count(count), budget(budget) {
    ++count;
  }
  ~Conn() {
    closeSocket(sock);
    budget -= charged;
    --count;
  }
  Conn(const Conn&) = delete;

  socket_t sock;
  std::atomic<size_t>& count;
  std::atomic<size_t>& budget;
  std::string in;  // received and not yet read by the parser, from `pos`
  size_t pos = 0;
  size_t charged = 0;  // of `in`, against the body budget
  Clock::time_point deadline, since, progress;
  bool started = false;   // part of the next request has arrived
  bool peerDone = false;  // the client sends nothing more
  bool closing = false;   // answered; the rest of what the client sends is discarded
  size_t served = 0;

  // The request being received, once its headers are in and passed.
  bool checked = false;
  size_t bodyStart = 0;      // where its body begins in `in`
  size_t wanted = 0;         // the bytes of `in` that make the whole request
  bool chunked = false;
  Chunks chunks;
  bool overLimit = false;    // refused at its headers; the route says why
  size_t limit = 0;          // the route's, for a chunked body

  // The answer being sent: `out` from `outPos`, then what `body` makes.
  std::string out;
  size_t outPos = 0;
  std::unique_ptr<Streamed> body;
  bool keepAfter = false;  // whether the connection carries on once it is out

  size_t unread() const { return in.size() - pos; }
  size_t unsent() const { return out.size() - outPos; }
  bool sending() const { return unsent() > 0 || body; }

  // What `in` holds past the allowance of every connection counts against
  // the shared budget.
  void recharge(size_t allowance) {
    size_t now = in.size() > allowance ? in.size() - allowance : 0;
    budget += now;
    budget -= charged;
    charged = now;
  }

  // Sends what it can without waiting; false when the connection has failed.
  bool flush() {
    while (unsent() > 0) {
      ssize_t n = ::send(sock, out.data() + outPos, int(std::min<size_t>(unsent(), 1 << 30)), kSendFlags);
      if (n < 0) return tryAgain();
      outPos += size_t(n);
    }
    out.clear();
    outPos = 0;
    return true;
  }
};
using ConnPtr = std::unique_ptr<Conn>;

// The library's parser and handlers read and write a connection through this.
// The whole request is in the buffer before a worker takes it, so reads never
// wait on the client, and writes leave what the client does not take at once
// for reception to send.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Conn& c, const Limits& l) : c_(c), l_(l) {}

  // The headers are in: what follows is the body that they announce. Without a
  // length and without chunked encoding a request has no body (RFC 9112 6.3),
  // so the parser sees its end at once rather than waiting for the client to
  // close.
  void beginBody(const httplib::Request& req) {
    inBody_ = true;
    std::string te = req.get_header_value("Transfer-Encoding");
    if (!te.empty()) {
      // Where a chunked body ends is the parser's business; other codings are
      // not understood. Neither leaves the connection fit for another request.
      noBody_ = !asciiEqualNoCase(te, "chunked");
      keep_ = false;
    } else if (req.has_header("Content-Length")) {
      declared_ = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    } else {
      noBody_ = true;
    }
  }

  // The answer is about to be written. A body the handler left unread is
  // skipped when it is all in the buffer; otherwise the connection closes.
  // A large or streamed body is taken from the library, to be sent as the
  // client takes it.
  void endRequest(const httplib::Request& req, httplib::Response& res) {
    answered_ = true;
    unsigned long long left = declared_ > bodyRead_ ? declared_ - bodyRead_ : 0;
    if (!inBody_ || left > c_.unread() || c_.overLimit) keep_ = false;
    else skip_ = size_t(left);
    if (res.get_header_value("Connection") == "close") keep_ = false;
    bool head = req.method == "HEAD";
    if (!head && res.body.size() > l_.answerBuffer) large_.swap(res.body);
    // The event stream waits on its client between its writes and stays with
    // its worker; ranges are cut by the library.
    if (!head && res.content_provider_ && req.ranges.empty() &&
        res.get_header_value("Content-Type") != "text/event-stream") {
      streamed_ = std::make_unique<Streamed>();
      streamed_->provider = std::move(res.content_provider_);
      streamed_->release = std::move(res.content_provider_resource_releaser_);
      res.content_provider_ = nullptr;
      res.content_provider_resource_releaser_ = nullptr;
      if (res.content_length_ > 0) {
        streamed_->length = res.content_length_;
      } else if (res.is_chunked_content_provider_) {
        streamed_->mode = Streamed::chunked;
        // Sent as made, uncompressed.
        res.headers.erase("Content-Encoding");
      } else {
        streamed_->mode = Streamed::untilClose;
        keep_ = false;
      }
    }
    if (!keep_) {
      res.headers.erase("Keep-Alive");
      res.headers.erase("Connection");
      res.set_header("Connection", "close");
    }
  }

  // Whether the connection can carry another request; skips what is left of
  // this one's body, and leaves the answer's large body with the connection.
  bool finish() {
    if (!large_.empty()) {
      if (c_.unsent() == 0) {
        c_.out.swap(large_);
        c_.outPos = 0;
      } else {
        c_.out.append(large_);
      }
    }
    c_.body = std::move(streamed_);
    if (!answered_ || !keep_) return false;
    c_.pos += skip_;
    return true;
  }

  bool overLimit() const { return c_.overLimit; }

  bool is_readable() const override { return c_.unread() > 0; }
  // Writes never wait; only an answer that keeps writing to a client that
  // takes nothing (the event stream) is stopped here.
  bool is_writable() const override {
    return c_.unsent() < l_.answerBuffer || waitFor(c_.sock, POLLOUT, Clock::now() + l_.write);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (noBody_) return 0;
    if (c_.unread() == 0) return -1;
    size_t n = std::min(size, c_.unread());
    std::memcpy(ptr, c_.in.data() + c_.pos, n);
    c_.pos += n;
    if (inBody_) bodyRead_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!c_.flush()) return -1;
    size_t sent = 0;
    if (c_.unsent() == 0) {
      ssize_t n = ::send(c_.sock, ptr, int(std::min<size_t>(size, 1 << 30)), kSendFlags);
      if (n < 0 && !tryAgain()) return -1;
      sent = n > 0 ? size_t(n) : 0;
    }
    c_.out.append(ptr + sent, size - sent);
    return ssize_t(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.sock, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.sock, false, ip, port); }
  // The library refuses sockets past FD_SETSIZE, for its select(), which
  // this stream does not use; a thousand clients would otherwise have the
  // page's request refused.
  socket_t socket() const override {
#ifndef _WIN32
    if (c_.sock >= FD_SETSIZE) return 0;
#endif
    return c_.sock;
  }
  socket_t realSocket() const { return c_.sock; }

 private:
  Conn& c_;
  const Limits& l_;
  bool inBody_ = false, noBody_ = false, answered_ = false, keep_ = true;
  unsigned long long declared_ = 0, bodyRead_ = 0;
  size_t skip_ = 0;
  std::string large_;
  std::unique_ptr<Streamed> streamed_;
};

thread_local ConnStream* tCurrent = nullptr;

}  // namespace

bool bodyOverLimit() { return tCurrent && tCurrent->overLimit(); }

struct ConnectionServer::Impl {
  Impl(ConnectionServer& owner, Limits limits) : owner(owner), limits(limits) {
    if (!socketPair(wake)) wake[0] = wake[1] = INVALID_SOCKET;
    setNonBlocking(wake[0]);
    setNonBlocking(wake[1]);
    reception = std::thread([this] { receive(); });
  }

  ~Impl() {
    {
      MutexLock lock(mu);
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
      MutexLock lock(mu);
      incoming.push_back(std::move(c));
    }
    poke();
  }

  void poke() {
    char b = 1;
    (void)::send(wake[0], &b, 1, kSendFlags);
  }

  size_t allowance() const { return limits.maxHeader + limits.preread; }

  // Reception: waits on every connection that has no worker, and hands on
  // each whose request has arrived or whose answer wants making.
  void receive() {
    std::vector<ConnPtr> waiting, pending;
    std::vector<pollfd_t> fds;
    for (;;) {
      {
        MutexLock lock(mu);
        if (stopping) return;
        pending.swap(incoming);
      }
      auto now = Clock::now();
      // What a client pipelined behind its last request may already be a
      // whole request.
      for (auto& c : pending)
        if (advance(c, now) == Next::wait) waiting.push_back(std::move(c));
      pending.clear();
      // Over the limit, the connection whose request began longest ago goes
      // first; the newest, which may be the page's, is the last to go.
      while (open.load() > limits.maxConnections && !waiting.empty()) dropAt(waiting, oldest(waiting));
      // With the body budget spent, a body that has stalled gives its place
      // to those still coming.
      if (budgetUsed.load() >= limits.bodyBudget) {
        auto at = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
          if ((*it)->charged && !(*it)->sending() && now - (*it)->progress >= limits.stalled &&
              (at == waiting.end() || (*it)->progress < (*at)->progress))
            at = it;
        if (at != waiting.end()) dropAt(waiting, at);
      }
      // Without a wake socket, new arrivals are looked for every few milliseconds.
      auto wakeAt = now + std::chrono::milliseconds(wake[1] == INVALID_SOCKET ? 5 : 60000);
      bool budgetWait = false;
      fds.assign(1, pollfd_t{});
      fds[0].fd = wake[1];
      fds[0].events = POLLIN;
      for (auto& c : waiting) {
        pollfd_t p{};
        p.fd = c->sock;
        if (c->sending()) p.events = POLLOUT;
        else if (room(*c) > 0) p.events = POLLIN;
        else budgetWait = true;
        fds.push_back(p);
        wakeAt = std::min(wakeAt, c->deadline);
      }
      // Space in the budget comes back without a wake; look again soon.
      if (budgetWait) wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(50));
      int n = pollSockets(fds.data(), fds.size(), msUntil(wakeAt));
      if (n < 0 && !tryAgain()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fds[0].revents) {
        char buf[256];
        while (recvSome(wake[1], buf, sizeof buf) > 0) {
        }
      }
      now = Clock::now();
      // Back to front, so that removing one leaves the others' indexes alone.
      for (size_t i = waiting.size(); i-- > 0;) {
        ConnPtr& c = waiting[i];
        Next next = Next::wait;
        short ev = fds[i + 1].revents;
        if (c->sending()) {
          if (ev) next = sendSome(c, now);
        } else if (ev & POLLIN) {
          next = take(*c, now) ? advance(c, now) : Next::drop;
        } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
          next = Next::drop;
        }
        if (next == Next::wait && c && now >= c->deadline) next = expire(c);
        if (next != Next::wait) {
          c.swap(waiting.back());
          waiting.pop_back();
        }
      }
    }
  }

  using Iter = std::vector<ConnPtr>::iterator;
  static Iter oldest(std::vector<ConnPtr>& v) {
    return std::min_element(v.begin(), v.end(), [](const ConnPtr& a, const ConnPtr& b) { return a->since < b->since; });
  }
  static void dropAt(std::vector<ConnPtr>& v, Iter at) {
    at->swap(v.back());
    v.pop_back();
  }

  // How much more reception reads from the connection now.
  size_t room(const Conn& c) const {
    if (c.closing) return 16384;
    if (!c.checked) return allowance() - std::min(c.in.size(), allowance());
    size_t free = c.in.size() < allowance() ? allowance() - c.in.size() : 0;
    size_t used = budgetUsed.load();
    free += used < limits.bodyBudget ? limits.bodyBudget - used : 0;
    if (c.chunked) return std::min<size_t>(free, 65536);
    return std::min(free, c.wanted > c.in.size() ? c.wanted - c.in.size() : 0);
  }

  // Reads what the client sent; false when the connection is done for.
  bool take(Conn& c, Clock::time_point now) {
    char buf[65536];
    size_t want = std::min(room(c), sizeof buf);
    if (want == 0) return true;
    ssize_t n = recvSome(c.sock, buf, want);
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
    c.progress = now;
    c.in.append(buf, size_t(n));
    c.recharge(allowance());
    return true;
  }

  enum class Next { wait, handed, drop };

  // A deadline has passed: a request whose body did not all come is answered
  // by its route as unreadable; anything else is dropped.
  Next expire(ConnPtr& c) {
    if (c->checked && !c->closing && !c->sending()) {
      c->overLimit = false;
      return handOn(c);
    }
    return Next::drop;
  }

  // Moves the connection on by what has arrived: the outer layers once its
  // headers are in, a worker once its request is whole.
  Next advance(ConnPtr& c, Clock::time_point now) {
    if (c->sending()) return Next::wait;
    if (c->closing) return c->peerDone ? Next::drop : Next::wait;
    if (!c->checked) {
      size_t end = headerEnd(c->in);
      if (end ? end > limits.maxHeader : c->in.size() >= limits.maxHeader) return Next::drop;
      if (!end) return c->peerDone ? Next::drop : Next::wait;
      if (auto next = check(c, end, now)) return *next;
    }
    if (c->chunked) {
      scanChunks(std::string_view(c->in).substr(c->bodyStart), c->limit, c->chunks);
      if (c->chunks.state == Chunks::more) return c->peerDone ? handOn(c) : Next::wait;
      c->overLimit = c->chunks.state == Chunks::tooLarge;
      return handOn(c);
    }
    if (c->in.size() < c->wanted) return c->peerDone ? handOn(c) : Next::wait;
    return handOn(c);
  }

  // The outer layers and the route's limit, on the headers alone. Empty when
  // the body is to be received.
  std::optional<Next> check(ConnPtr& c, size_t end, Clock::time_point now) {
    c->checked = true;
    c->bodyStart = end;
    c->wanted = end;
    httplib::Request req;
    // What the library cannot parse it answers itself.
    if (!readHead(std::string_view(c->in).substr(0, end), req)) return handOn(c);
    httplib::Response res;
    if (guard && guard(req, res) == HandlerResponse::Handled) return answer(c, req, res, now);
    size_t limitNow = bodyLimitOf ? bodyLimitOf(req) : http::kMaxBody;
    c->limit = limitNow;
    bool chunked = req.has_header("Transfer-Encoding");
    unsigned long long length = 0;
    if (!chunked && req.has_header("Content-Length")) {
      std::string v = req.get_header_value("Content-Length");
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
      if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return handOn(c);
    }
    // Only the page files take no body, and they answer every method but GET
    // and HEAD with 404 anyway.
    if ((chunked || length > 0) && limitNow == 0) {
      if (req.method == "GET" || req.method == "HEAD") http::plain(res, 413, "Request body too large");
      else http::plain(res, 404, "404 page not found");
      return answer(c, req, res, now);
    }
    if (length > limitNow) {
      c->overLimit = true;
      return handOn(c);
    }
    c->chunked = chunked;
    c->chunks = {};
    c->wanted = end + size_t(length);
    size_t expect = chunked ? limitNow : size_t(length);
    c->deadline = std::max(c->deadline, now + limits.bodyBase +
                                            std::chrono::milliseconds(uint64_t(expect) * 1000 / limits.bodyRate));
    // Such a client sends its body once told to.
    if ((chunked || length > 0) && asciiEqualNoCase(req.get_header_value("Expect"), "100-continue") &&
        c->in.size() <= end) {
      c->out = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!c->flush()) return Next::drop;
      c->out.clear();
      c->outPos = 0;
    }
    return std::nullopt;
  }

  // An answer of the outer layers, sent from here; the body is never read.
  Next answer(ConnPtr& c, const httplib::Request& req, httplib::Response& res, Clock::time_point now) {
    c->out = answerText(req, res);
    c->outPos = 0;
    c->keepAfter = false;
    c->deadline = now + limits.write;
    return sendSome(c, now);
  }

  // Sends what the client takes; once all of it is out, the connection goes
  // on to its next request, or to a worker that makes more of a streamed body.
  Next sendSome(ConnPtr& c, Clock::time_point now) {
    size_t before = c->unsent();
    if (!c->flush()) return Next::drop;
    if (c->unsent() < before) c->deadline = now + limits.write;
    if (c->unsent() > 0) return Next::wait;
    if (c->body && !c->body->finished) {
      auto job = std::make_shared<ConnPtr>(std::move(c));
      pool.enqueue([this, job] { makeMore(std::move(*job)); });
      return Next::handed;
    }
    c->body.reset();
    settle(c, c->keepAfter);
    return c ? advance(c, now) : Next::handed;
  }

  Next handOn(ConnPtr& c) {
    // The pool's tasks must be copyable; the connection travels in a shared box.
    auto job = std::make_shared<ConnPtr>(std::move(c));
    pool.enqueue([this, job] { work(std::move(*job)); });
    return Next::handed;
  }

  void makeMore(ConnPtr c) {
    {
      MutexLock lock(mu);
      if (stopping) return;
    }
    if (!c->body->make(c->out, limits.answerBuffer) || !c->flush()) return;
    back(std::move(c));
  }

  void work(ConnPtr c) {
    {
      MutexLock lock(mu);
      if (stopping) return;
    }
    bool keep = serve(*c);
    c->since = Clock::now();
    // The request's bytes are no longer needed while its answer goes out.
    c->in.erase(0, c->pos);
    c->pos = 0;
    c->recharge(allowance());
    c->keepAfter = keep;
    // The first buffer of a streamed body goes out with the headers.
    if (c->body && !c->body->make(c->out, limits.answerBuffer)) return;
    if (!c->flush()) return;
    if (!c->sending()) settle(c, keep);
    if (c) back(std::move(c));
  }

  void back(ConnPtr c) { hand(std::move(c)); }

  // The request is done: ready for the next one, or closing.
  void settle(ConnPtr& c, bool keep) {
    auto now = Clock::now();
    c->checked = false;
    c->chunked = false;
    c->overLimit = false;
    c->keepAfter = false;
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
    c->recharge(allowance());
    if (c->peerDone && (c->closing || c->in.empty())) c.reset();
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
    bool keep = s.finish();
    return keep && ok && !closed && !last;
  }

  ConnectionServer& owner;
  const Limits limits;
  HandlerWithResponse guard;
  std::function<size_t(const httplib::Request&)> bodyLimitOf;
  std::atomic<size_t> open{0};
  std::atomic<size_t> budgetUsed{0};
  socket_t wake[2];
  Mutex mu;
  bool stopping GUARDED_BY(mu) = false;
  std::vector<ConnPtr> incoming GUARDED_BY(mu);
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
  set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (tCurrent) tCurrent->endRequest(req, res);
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

void ConnectionServer::bodyLimit(std::function<size_t(const httplib::Request&)> f) {
  impl_->bodyLimitOf = std::move(f);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  setNonBlocking(sock);
  // The library writes an answer's headers and body apart. With Nagle's rule
  // the body then waits for the client's delayed acknowledgement of the
  // headers (40 ms here, 200 ms on Windows) on every request after the first
  // few of a connection.
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  auto c = std::make_unique<Conn>(sock, impl_->open, impl_->budgetUsed);
  c->since = c->progress = Clock::now();
  c->deadline = c->since + impl_->limits.headers;
  impl_->hand(std::move(c));
  return true;
}

ConnectionWatch::ConnectionWatch() : fd_(tCurrent ? tCurrent->realSocket() : INVALID_SOCKET) {}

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
