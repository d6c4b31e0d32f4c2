// A file answered as a static file: Last-Modified and a strong ETag, the
// conditional request headers, and single or multiple byte ranges. The whole
// answer is built here, so the HTTP library adds nothing of its own.
#pragma once
#include <cstdint>
#include <string>

#include "core/http.h"

namespace quillomar::media {

struct StaticFile {
  std::string bytes;
  std::string contentType;
  std::string etag;      // with its quotes
  int64_t modified = 0;  // Unix seconds
};
void serveStatic(http::Ctx& c, const StaticFile& f);

// "Sun, 06 Nov 1994 08:49:37 GMT"; parsing takes the three forms HTTP allows.
std::string httpDate(int64_t unixSec);
bool parseHttpDate(const std::string& text, int64_t* unixSec);

}  // namespace quillomar::media
