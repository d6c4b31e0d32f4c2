/*
 * Routes requests to handlers and gives each handler a Ctx over its request and response. Router
 * keeps the routes in the order they were added, with their patterns turned into regexes, and
 * mount registers them on the server followed by the fallback. GET and fallback handlers find any
 * body already in the request, while the other routes pull it through a content reader as the
 * handler runs.
 */
#include "core/http.h"

#include <charconv>
#include <regex>

#include "core/connection.h"

namespace quillomar::http {
namespace {

// Each placeholder becomes one capture group and other special characters are escaped, so groups
// and placeholders count alike: "/a/{id}.json" gives "/a/([^/]+)\.json".
std::string toRegex(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '{') {
      size_t end = pattern.find('}', i);
      out += "([^/]+)";
      i = end;
    } else if (std::string_view(".+*?()[]^$|\\").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Ctx::param(size_t i) const {
  // Match 0 is the whole path, so placeholder 0 is match 1; an index past the last group gives
  // empty text.
  return i + 1 < req.matches.size() ? std::string(req.matches[i + 1]) : std::string();
}

std::string Ctx::query(const std::string& key) const { return req.get_param_value(key); }

Status Ctx::readBody(const std::function<bool(const char*, size_t)>& sink, size_t limit) {
  // The reader can be drained only once, so a second call fails instead of passing for an empty
  // body.
  if (bodyRead_) return err("body already read");
  bodyRead_ = true;
  // Refused at its headers, before any of it was read.
  if (server::bodyOverLimit()) {
    setHeader("Connection", "close");
    return err("request body too large", ErrorCode::kBodyTooLarge);
  }
  // Without a reader the body is already in memory; the sink gets it in one piece, or is not
  // called when it is empty.
  if (!reader_) {
    if (req.body.size() > limit) {
      setHeader("Connection", "close");
      return err("request body too large", ErrorCode::kBodyTooLarge);
    }
    if (!req.body.empty() && !sink(req.body.data(), req.body.size())) return err("body refused");
    return {};
  }
  size_t total = 0;
  bool tooLarge = false, refused = false;
  bool ok = (*reader_)([&](const char* data, size_t n) {
    // Counted before the sink sees the piece, so the sink never gets more than the limit: with a
    // limit of 10 and two pieces of 6, the second stops at 12.
    total += n;
    if (total > limit) {
      tooLarge = true;
      return false;
    }
    if (!sink(data, n)) {
      refused = true;
      return false;
    }
    return true;
  });
  if (tooLarge || !ok) {
    // What is left of the body is never read, so the connection cannot be reused.
    setHeader("Connection", "close");
    if (tooLarge) return err("request body too large", ErrorCode::kBodyTooLarge);
    return err(refused ? "body refused" : "could not read the body");
  }
  return {};
}

Result<std::string> Ctx::body(size_t limit) {
  std::string out;
  auto st = readBody([&](const char* d, size_t n) { out.append(d, n); return true; }, limit);
  if (!st) return st.error();
  return out;
}

void Ctx::setHeader(const std::string& key, const std::string& value) {
  res.headers.erase(key);
  res.set_header(key, value);
}

Router& Router::add(const std::string& method, const std::string& pattern, Handler h) {
  std::string re = toRegex(pattern);
  // Compiled once here for bodyLimit; mount passes the regex text to the server instead.
  routes_.push_back({method, pattern, re, std::move(h), method == "GET" ? kSmallBody : kMaxBody, std::regex(re)});
  return *this;
}

Router& Router::limit(size_t bytes) {
  if (!routes_.empty()) routes_.back().bodyLimit = bytes;
  return *this;
}

size_t Router::bodyLimit(const std::string& method, const std::string& path) const {
  std::string m = method == "HEAD" ? "GET" : method;
  // The first match in order of adding wins: with "/a/{id}" added before "/a/list", the path
  // "/a/list" gets the former's limit.
  for (const auto& r : routes_)
    if (r.method == m && std::regex_match(path, r.compiled)) return r.bodyLimit;
  return 0;
}

void Router::mount(httplib::Server& s, Handler fallback) const {
  for (const auto& r : routes_) {
    // The lambdas own a copy of the handler, so they do not depend on this Router staying alive.
    auto h = r.handler;
    if (r.method == "GET") {
      s.Get(r.regex, [h](const httplib::Request& req, httplib::Response& res) {
        Ctx c(req, res, nullptr);
        h(c);
      });
      continue;
    }
    auto wrapped = [h](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
      Ctx c(req, res, &reader);
      h(c);
    };
    if (r.method == "POST") s.Post(r.regex, wrapped);
    else if (r.method == "PUT") s.Put(r.regex, wrapped);
    else if (r.method == "PATCH") s.Patch(r.regex, wrapped);
    else if (r.method == "DELETE") s.Delete(r.regex, wrapped);
  }
  auto fb = [fallback](const httplib::Request& req, httplib::Response& res) {
    Ctx c(req, res, nullptr);
    fallback(c);
  };
  // This pattern matches every path, so it has to be registered after the routes.
  s.Get(".*", fb);
  s.Post(".*", fb);
  s.Put(".*", fb);
  s.Patch(".*", fb);
  s.Delete(".*", fb);
  s.Options(".*", fb);
}

void plain(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

int statusOf(const Error& e) {
  switch (e.code) {
    case ErrorCode::kBadInput:
    case ErrorCode::kNotNewer:
    case ErrorCode::kUnknownChoice:
      return 400;
    case ErrorCode::kForbidden:
      return 403;
    case ErrorCode::kNotFound:
      return 404;
    case ErrorCode::kBodyTooLarge:
      return 413;
    case ErrorCode::kTooSoon:
      return 429;
    case ErrorCode::kWhatsAppRefused:
      return 502;
    case ErrorCode::kUnavailable:
      return 503;
    default:
      return 500;
  }
}

void failWith(httplib::Response& res, const Error& e) { fail(res, statusOf(e), e.message); }

int64_t pathId(std::string_view text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must fill the whole text: "42" gives 42, while "42x" stops early and gives 0, as do
  // empty text and a value too large for 64 bits.
  return ec == std::errc() && p == text.data() + text.size() ? v : 0;
}

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const json::object_t&>();
  auto it = findMember(members, key);
  // Points into obj, so it is valid only while obj lives and that member stays in place.
  return it == members.end() ? nullptr : &it->second;
}

}  // namespace quillomar::http
