// HTTP frame: the request context handed to every route handler, the router
// that binds "METHOD /path/{id}" patterns to handlers on cpp-httplib, and the
// readings of requests and failures that every route shares.
#pragma once
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/text.h"

namespace quillomar::http {

inline constexpr size_t kMaxBody = 32u << 20;
// What a GET may carry: nothing it reads, but older callers may send some.
inline constexpr size_t kSmallBody = 64u << 10;

class Ctx {
 public:
  Ctx(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
      : req(req), res(res), reader_(reader) {}

  const httplib::Request& req;
  httplib::Response& res;

  // The i-th {placeholder} of the route pattern, from 0.
  std::string param(size_t i) const;
  // A query parameter; empty when absent.
  std::string query(const std::string& key) const;
  std::string header(const std::string& key) const { return req.get_header_value(key); }

  // Reads the whole body, at most `limit` bytes. On an over-long or broken body
  // the error is returned and the connection closes after the answer; the
  // handler answers with its own unreadable-body message.
  Result<std::string> body(size_t limit = kMaxBody);
  // Streams the body to `sink` (false from the sink stops with an error).
  Status readBody(const std::function<bool(const char*, size_t)>& sink, size_t limit = kMaxBody);

  // Replaces a header the outer layers already set (httplib would add a second).
  void setHeader(const std::string& key, const std::string& value);

 private:
  const httplib::ContentReader* reader_;
  bool bodyRead_ = false;
};

using Handler = std::function<void(Ctx&)>;

class Router {
 public:
  // Patterns use {name} for one path segment. GET routes answer HEAD too.
  Router& get(const std::string& pattern, Handler h) { return add("GET", pattern, std::move(h)); }
  Router& post(const std::string& pattern, Handler h) { return add("POST", pattern, std::move(h)); }
  Router& put(const std::string& pattern, Handler h) { return add("PUT", pattern, std::move(h)); }
  Router& patch(const std::string& pattern, Handler h) { return add("PATCH", pattern, std::move(h)); }
  Router& del(const std::string& pattern, Handler h) { return add("DELETE", pattern, std::move(h)); }
  Router& add(const std::string& method, const std::string& pattern, Handler h);
  // The largest body the route added last takes, when it is not the usual
  // one (kMaxBody; kSmallBody for GET).
  Router& limit(size_t bytes);
  // The largest body a request may carry, by the route that takes it; 0 for
  // the page files.
  size_t bodyLimit(const std::string& method, const std::string& path) const;

  // Registers every route on the server, then `fallback` for every path and
  // method that no route takes.
  void mount(httplib::Server& server, Handler fallback) const;

  struct Route {
    std::string method, pattern, regex;
    Handler handler;
    size_t bodyLimit = kMaxBody;
    std::regex compiled;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Plain-text answer with the message and a line end (refusals and 404).
void plain(httplib::Response& res, int status, const std::string& message);

// The HTTP status a failure is answered with, by its code: 500 for every code
// that names no fault of the request (storage and other failures).
int statusOf(const Error& e);
// fail() with the failure's status and message.
void failWith(httplib::Response& res, const Error& e);

// A path segment or query value read as a decimal integer; 0, which names no
// row, when it is not one as a whole. Written out as text again it is safe to
// bind: the database would take "1e0" or "+1" for 1.
int64_t pathId(std::string_view text);

// Request members are matched to their field names without regard to letter
// case: the same key first, else the first, in key order, that differs only in
// ASCII letter case. That match in a key-ordered map of members; end() when
// absent.
template <class Map>
typename Map::const_iterator findMember(const Map& members, std::string_view key) {
  if (auto it = members.find(std::string(key)); it != members.end()) return it;
  for (auto it = members.begin(); it != members.end(); ++it)
    if (asciiEqualNoCase(it->first, key)) return it;
  return members.end();
}
// The member of a request body for `key`; nullptr when absent or when `obj`
// is not an object.
const json* member(const json& obj, std::string_view key);

}  // namespace quillomar::http
