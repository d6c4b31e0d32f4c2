// A file answered as a static file: Last-Modified and a strong ETag, the
// conditional request headers, and single or multiple byte ranges. The whole
// answer is decided here, so the HTTP library adds nothing of its own; the
// bytes are streamed from the file as the connection takes them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

namespace quillomar::media {

struct StaticFile {
  uint64_t size = 0;
  std::string contentType;
  std::string etag;      // with its quotes
  int64_t modified = 0;  // Unix seconds
  // Fills `out` with `length` bytes from `offset`; false when the file cannot be read.
  std::function<bool(uint64_t offset, size_t length, char* out)> read;
};
void serveStatic(http::Ctx& c, const StaticFile& f);

// What a Range header gets. Overlapping and adjacent parts are merged and put
// in file order. The whole file, with 200, when the header is no byte-range
// set, when its parts add up to more than the file (a request for the same
// bytes over and over), or when more than kMaxRangeParts remain after merging:
// every client must cope with a server that ignores Range, while a refusal
// would break a player that sent an odd header.
inline constexpr size_t kMaxRangeParts = 16;
struct ByteRange {
  uint64_t first = 0, last = 0;  // inclusive
};
struct RangePlan {
  enum Answer { kWhole, kParts, kUnsatisfiable } answer = kWhole;
  std::vector<ByteRange> parts;  // kParts: 1 to kMaxRangeParts, disjoint, ascending
};
RangePlan planRanges(const std::string& header, uint64_t size);

// Content-Disposition "attachment" with the name as a quoted ASCII filename
// (anything else replaced by "_") and, when that had to change it, the exact
// name as an RFC 5987 filename* in UTF-8.
std::string attachmentDisposition(std::string_view name);

// "Sun, 06 Nov 1994 08:49:37 GMT"; parsing takes the three forms HTTP allows.
std::string httpDate(int64_t unixSec);
bool parseHttpDate(const std::string& text, int64_t* unixSec);

}  // namespace quillomar::media
