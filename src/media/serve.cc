#include "media/serve.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace quillomar::media {
namespace {

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string part = trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string opaque(const std::string& tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; }

// If-Match uses the strong comparison, If-None-Match the weak one.
bool listMatches(const std::string& header, const std::string& etag, bool weak) {
  for (const auto& t : splitList(header)) {
    if (t == "*") return true;
    if (weak ? opaque(t) == opaque(etag) : (t == etag && t.rfind("W/", 0) != 0)) return true;
  }
  return false;
}

struct Range {
  uint64_t first, last;  // inclusive
};

bool parseNumber(const std::string& s, uint64_t* v) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  *v = n;
  return true;
}

// nullopt: the header is not a byte-range set and is ignored. An empty list:
// no range can be satisfied.
std::optional<std::vector<Range>> parseRanges(const std::string& header, uint64_t size) {
  std::string h = trim(header);
  if (h.rfind("bytes=", 0) != 0) return std::nullopt;
  std::vector<Range> out;
  auto parts = splitList(h.substr(6));
  if (parts.empty()) return std::nullopt;
  for (const auto& p : parts) {
    size_t dash = p.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = trim(p.substr(0, dash)), b = trim(p.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (a.empty()) {
      if (!parseNumber(b, &last)) return std::nullopt;
      if (last == 0 || size == 0) continue;
      out.push_back({last >= size ? 0 : size - last, size - 1});
      continue;
    }
    if (!parseNumber(a, &first)) return std::nullopt;
    if (b.empty()) {
      last = size ? size - 1 : 0;
    } else {
      if (!parseNumber(b, &last) || last < first) return std::nullopt;
      if (last >= size) last = size ? size - 1 : 0;
    }
    if (first >= size) continue;
    out.push_back({first, last});
  }
  return out;
}

std::string contentRange(const Range& r, uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

}  // namespace

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthNumber(const char* name) {
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(name, kMonths[i], 3) == 0) return i + 1;
  return 0;
}

bool toUnix(int y, int mon, int d, int h, int mi, int sec, int64_t* out) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{unsigned(mon)}, day{unsigned(d)}};
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60) return false;
  *out = duration_cast<seconds>(sys_days{ymd}.time_since_epoch()).count() + h * 3600 + mi * 60 + sec;
  return true;
}

}  // namespace

std::string httpDate(int64_t t) {
  using namespace std::chrono;
  sys_seconds at{seconds{t}};
  sys_days day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss hms{at - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                unsigned(ymd.day()), kMonths[unsigned(ymd.month()) - 1], int(ymd.year()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

// The three forms HTTP allows: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
bool parseHttpDate(const std::string& text, int64_t* out) {
  const char* t = text.c_str();
  char wd[16] = {}, mon[4] = {};
  int d = 0, y = 0, h = 0, mi = 0, sec = 0, n = 0;
  if (std::sscanf(t, "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", wd, &d, mon, &y, &h, &mi, &sec, &n) == 7 &&
      t[n] == '\0')
    return toUnix(y, monthNumber(mon), d, h, mi, sec, out);
  n = 0;
  if (std::sscanf(t, "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", wd, &d, mon, &y, &h, &mi, &sec, &n) == 7 &&
      t[n] == '\0')
    return toUnix(y < 70 ? 2000 + y : 1900 + y, monthNumber(mon), d, h, mi, sec, out);
  n = 0;
  if (std::sscanf(t, "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wd, mon, &d, &h, &mi, &sec, &y, &n) == 7 &&
      t[n] == '\0')
    return toUnix(y, monthNumber(mon), d, h, mi, sec, out);
  return false;
}

void serveStatic(http::Ctx& c, const StaticFile& f) {
  const auto& req = c.req;
  auto& res = c.res;
  // The library would cut the body again by the Range header it parsed itself.
  const_cast<httplib::Request&>(req).ranges.clear();

  c.setHeader("Last-Modified", httpDate(f.modified));
  c.setHeader("ETag", f.etag);
  c.setHeader("Accept-Ranges", "bytes");

  auto notModified = [&] {
    res.status = 304;
    res.headers.erase("Content-Type");
    res.body.clear();
  };
  int64_t since = 0;
  if (req.has_header("If-Match")) {
    if (!listMatches(req.get_header_value("If-Match"), f.etag, false)) {
      res.status = 412;
      return;
    }
  } else if (req.has_header("If-Unmodified-Since") &&
             parseHttpDate(req.get_header_value("If-Unmodified-Since"), &since) && f.modified > since) {
    res.status = 412;
    return;
  }
  if (req.has_header("If-None-Match")) {
    if (listMatches(req.get_header_value("If-None-Match"), f.etag, true)) return notModified();
  } else if (req.has_header("If-Modified-Since") &&
             parseHttpDate(req.get_header_value("If-Modified-Since"), &since) && f.modified <= since) {
    return notModified();
  }

  const uint64_t size = f.bytes.size();
  std::string rangeHeader = req.get_header_value("Range");
  if (!rangeHeader.empty() && req.has_header("If-Range")) {
    std::string ir = trim(req.get_header_value("If-Range"));
    bool current = ir.rfind("\"", 0) == 0 || ir.rfind("W/", 0) == 0
                       ? ir == f.etag
                       : parseHttpDate(ir, &since) && since == f.modified;
    if (!current) rangeHeader.clear();
  }
  std::optional<std::vector<Range>> ranges;
  if (!rangeHeader.empty()) ranges = parseRanges(rangeHeader, size);
  if (!ranges) {
    res.status = 200;
    res.set_content(f.bytes, f.contentType);
    return;
  }
  if (ranges->empty()) {
    res.status = 416;
    c.setHeader("Content-Range", "bytes */" + std::to_string(size));
    res.set_content("", "text/plain; charset=utf-8");
    return;
  }
  res.status = 206;
  if (ranges->size() == 1) {
    const Range& r = ranges->front();
    c.setHeader("Content-Range", contentRange(r, size));
    res.set_content(f.bytes.substr(size_t(r.first), size_t(r.last - r.first + 1)), f.contentType);
    return;
  }
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string boundary = std::to_string(rng()) + std::to_string(rng());
  std::string body;
  for (const auto& r : *ranges) {
    body += "--" + boundary + "\r\nContent-Type: " + f.contentType + "\r\nContent-Range: " + contentRange(r, size) +
            "\r\n\r\n";
    body.append(f.bytes, size_t(r.first), size_t(r.last - r.first + 1));
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  res.set_content(body, "multipart/byteranges; boundary=" + boundary);
}

}  // namespace quillomar::media
