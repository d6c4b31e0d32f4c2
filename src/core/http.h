// HTTP frame: the request context handed to every route handler, and the
// router that binds "METHOD /path/{id}" patterns to handlers on cpp-httplib.
#pragma once
#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quillomar::http {

inline constexpr size_t kMaxBody = 32u << 20;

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

  // Registers every route on the server, then `fallback` for every path and
  // method that no route takes.
  void mount(httplib::Server& server, Handler fallback) const;

  struct Route {
    std::string method, pattern, regex;
    Handler handler;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Plain-text answer with the message and a line end (refusals and 404).
void plain(httplib::Response& res, int status, const std::string& message);

}  // namespace quillomar::http
