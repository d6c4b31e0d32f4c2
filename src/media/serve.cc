/*
 * Answers a request for a stored file by HTTP's conditional and range rules, and builds the header
 * values this needs. serveStatic sets the validators, tests the preconditions, settles the ranges
 * through planRanges and hands the result to streamPieces. From there the body is a list of
 * pieces, literal text or spans of the file, which the HTTP library pulls chunk by chunk after
 * serveStatic has returned. Byte ranges include both their first and their last byte.
 */
#include "media/serve.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "core/text.h"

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
    // A weak tag never passes the strong comparison, even against identical text; the weak one
    // compares after removing W/ from both sides.
    if (weak ? opaque(t) == opaque(etag) : (t == etag && t.rfind("W/", 0) != 0)) return true;
  }
  return false;
}

bool parseNumber(const std::string& s, uint64_t* v) {
  // Nineteen digits stay below 2^64, so the sum cannot overflow.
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
std::optional<std::vector<ByteRange>> parseRanges(const std::string& header, uint64_t size) {
  std::string h = trim(header);
  if (h.rfind("bytes=", 0) != 0) return std::nullopt;
  std::vector<ByteRange> out;
  auto parts = splitList(h.substr(6));
  if (parts.empty()) return std::nullopt;
  for (const auto& p : parts) {
    size_t dash = p.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = trim(p.substr(0, dash)), b = trim(p.substr(dash + 1));
    uint64_t first = 0, last = 0;
    // A suffix range: "-500" of a 2,000-byte file is 1500-1999, and a suffix longer than the file
    // takes all of it. "-0" selects nothing and is dropped.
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
      // A malformed or reversed pair such as 5-2 makes the entire header ignored, whereas an end
      // past the file is only cut back to the last byte.
      if (!parseNumber(b, &last) || last < first) return std::nullopt;
      if (last >= size) last = size ? size - 1 : 0;
    }
    // A start beyond the end drops just this range. If none is left, the empty list leads to a
    // 416.
    if (first >= size) continue;
    out.push_back({first, last});
  }
  return out;
}

std::string contentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

// The body as pieces: fixed texts (part headers) and spans of the file.
struct Piece {
  std::string text;
  ByteRange span;
  bool fromFile = false;
  uint64_t size() const { return fromFile ? span.last - span.first + 1 : text.size(); }
};

void streamPieces(httplib::Response& res, std::vector<Piece> pieces, const std::string& type,
                  const StaticFile& f) {
  uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  if (total == 0) {
    res.set_content("", type);
    return;
  }
  // The provider runs after this function has returned, so the lambda itself holds the pieces and
  // the read function; shared pointers keep copies of the lambda cheap.
  auto body = std::make_shared<const std::vector<Piece>>(std::move(pieces));
  auto buf = std::make_shared<std::string>();
  res.set_content_provider(
      size_t(total), type, [body, buf, read = f.read](size_t offset, size_t length, httplib::DataSink& sink) {
        constexpr uint64_t kChunk = 64 * 1024;
        uint64_t at = 0;
        // Finds the piece that holds `offset` and sends at most one chunk of it; the library calls
        // again with the advanced offset. With a 100-byte text before the file span 500-1499,
        // offset 300 lies 200 bytes into the span, so reading starts at byte 700.
        for (const auto& p : *body) {
          uint64_t n = p.size();
          if (offset >= at + n) {
            at += n;
            continue;
          }
          uint64_t within = offset - at;
          size_t chunk = size_t(std::min<uint64_t>({n - within, uint64_t(length), kChunk}));
          if (!p.fromFile) return sink.write(p.text.data() + within, chunk);
          buf->resize(chunk);
          return read && read(p.span.first + within, chunk, buf->data()) && sink.write(buf->data(), chunk);
        }
        return false;
      });
}

}  // namespace

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives 0 for an unknown name, which toUnix then rejects as an invalid month.
int monthNumber(const char* name) {
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(name, kMonths[i], 3) == 0) return i + 1;
  return 0;
}

bool toUnix(int y, int mon, int d, int h, int mi, int sec, int64_t* out) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{unsigned(mon)}, day{unsigned(d)}};
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60) return false;
  *out = duration_cast<seconds>(sys_days{ymd}.time_since_epoch()).count() + h * 3600 + mi * 60 + sec;
  return true;
}

}  // namespace

// Turns a Range header into sorted parts that neither overlap nor touch. Where `plan` is returned
// without an answer being set, the caller gets the same default plan as for a request with no
// Range.
RangePlan planRanges(const std::string& header, uint64_t size) {
  RangePlan plan;
  auto ranges = parseRanges(header, size);
  if (!ranges) return plan;
  if (ranges->empty()) {
    plan.answer = RangePlan::kUnsatisfiable;
    return plan;
  }
  uint64_t asked = 0;
  for (const auto& r : *ranges) {
    asked += r.last - r.first + 1;
    // Ranges that ask for more bytes in sum than the file holds end the planning: 0-799 and
    // 100-899 of 1,000 bytes ask for 1,600.
    if (asked > size) return plan;
  }
  std::sort(ranges->begin(), ranges->end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  for (const auto& r : *ranges) {
    // After sorting, a range can only touch the last part kept. The + 1 joins neighbours too: 0-99
    // and 100-199 become 0-199.
    if (!plan.parts.empty() && r.first <= plan.parts.back().last + 1) {
      plan.parts.back().last = std::max(plan.parts.back().last, r.last);
      continue;
    }
    if (plan.parts.size() == kMaxRangeParts) {
      plan.parts.clear();
      return plan;
    }
    plan.parts.push_back(r);
  }
  plan.answer = RangePlan::kParts;
  return plan;
}

// Gives an ASCII name and adds the exact one in UTF-8 when the two differ: "é.pdf" becomes "_.pdf"
// plus %C3%A9.pdf. Quotes, backslashes and control characters are replaced, since they could end
// or break the quoted string.
std::string attachmentDisposition(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string ascii, encoded;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = uint8_t(name[i]);
    // One "_" per character, however many bytes its UTF-8 takes.
    size_t next = i;
    (void)nextCodePoint(name, next);
    size_t n = next - i;
    bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%';
    ascii.push_back(plain ? char(c) : '_');
    for (size_t k = i; k < i + n; ++k) {
      // strchr also finds the terminating zero, so the `b &&` test is what sends a zero byte to
      // the escaping branch.
      unsigned char b = uint8_t(name[k]);
      // RFC 5987 attr-char.
      if (std::isalnum(b) && b < 0x80) encoded.push_back(char(b));
      else if (b && std::strchr("!#$&+-.^_`|~", b)) encoded.push_back(char(b));
      else {
        encoded.push_back('%');
        encoded.push_back(hex[b >> 4]);
        encoded.push_back(hex[b & 15]);
      }
    }
    i += n;
  }
  std::string out = "attachment; filename=\"" + ascii + "\"";
  if (ascii != name) out += "; filename*=UTF-8''" + encoded;
  return out;
}

std::string httpDate(int64_t t) {
  using namespace std::chrono;
  sys_seconds at{seconds{t}};
  // floor rounds down for times before 1970 too, so the time of day is not negative.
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
  // %n is stored only if the text matched through GMT, which the count of seven alone would not
  // show. With n still 0, t[n] is the first letter and the test fails.
  if (std::sscanf(t, "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", wd, &d, mon, &y, &h, &mi, &sec, &n) == 7 &&
      t[n] == '\0')
    return toUnix(y, monthNumber(mon), d, h, mi, sec, out);
  n = 0;
  // Two-digit years below 70 become 20xx, the others 19xx: 94 is 1994.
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

  // Set before the checks so that the 304, 412 and 416 answers carry them as well.
  c.setHeader("Last-Modified", httpDate(f.modified));
  c.setHeader("ETag", f.etag);
  c.setHeader("Accept-Ranges", "bytes");

  auto notModified = [&] {
    res.status = 304;
    res.headers.erase("Content-Type");
    res.body.clear();
  };
  int64_t since = 0;
  // Tags take precedence: a date header is looked at only if its tag counterpart is absent, and a
  // date that does not parse is ignored.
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

  const uint64_t size = f.size;
  std::string rangeHeader = req.get_header_value("Range");
  // If-Range wants the part only if the file is unchanged. Otherwise the range is dropped and the
  // whole file goes out, so that a client does not join bytes of two versions.
  if (!rangeHeader.empty() && req.has_header("If-Range")) {
    std::string ir = trim(req.get_header_value("If-Range"));
    bool current = ir.rfind("\"", 0) == 0 || ir.rfind("W/", 0) == 0
                       ? ir == f.etag
                       : parseHttpDate(ir, &since) && since == f.modified;
    if (!current) rangeHeader.clear();
  }
  RangePlan plan = rangeHeader.empty() ? RangePlan{} : planRanges(rangeHeader, size);
  if (plan.answer == RangePlan::kUnsatisfiable) {
    res.status = 416;
    c.setHeader("Content-Range", "bytes */" + std::to_string(size));
    res.set_content("", "text/plain; charset=utf-8");
    return;
  }
  if (plan.answer == RangePlan::kWhole) {
    res.status = 200;
    // An empty file has no last byte, so it is passed as an empty text piece and takes the
    // zero-length branch of streamPieces.
    streamPieces(res, {Piece{"", {0, size ? size - 1 : 0}, size > 0}}, f.contentType, f);
    return;
  }
  res.status = 206;
  if (plan.parts.size() == 1) {
    const ByteRange& r = plan.parts.front();
    c.setHeader("Content-Range", contentRange(r, size));
    streamPieces(res, {Piece{"", r, true}}, f.contentType, f);
    return;
  }
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char boundary[33];
  std::snprintf(boundary, sizeof boundary, "%016llx%016llx", (unsigned long long)rng(), (unsigned long long)rng());
  std::vector<Piece> pieces;
  for (const auto& r : plan.parts) {
    // The line break before a boundary belongs to the boundary and not to the data of the part
    // before it, so only the first one goes without.
    pieces.push_back({(pieces.empty() ? "--" : "\r\n--") + std::string(boundary) + "\r\nContent-Type: " + f.contentType +
                          "\r\nContent-Range: " + contentRange(r, size) + "\r\n\r\n",
                      {}, false});
    pieces.push_back({"", r, true});
  }
  pieces.push_back({"\r\n--" + std::string(boundary) + "--\r\n", {}, false});
  streamPieces(res, std::move(pieces), "multipart/byteranges; boundary=" + std::string(boundary), f);
}

}  // namespace quillomar::media
