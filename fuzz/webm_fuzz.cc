// Recordings come from the page, but the bytes are whatever was posted: the
// WebM walker must answer with an error or with packets that lie inside the
// input, and the Ogg it builds must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/convert.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillomar::media;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)ebmlVint(in, true);
  (void)ebmlVint(in, false);
  if (auto opus = webmOpus(in); opus.ok()) {
    if (!inside(opus->codecPrivate, in)) std::abort();
    for (auto p : opus->packets) {
      if (!inside(p, in)) std::abort();
      (void)opusSamples(p);
    }
  }
  if (auto ogg = webmToOgg(in); ogg.ok()) {
    if (ogg->seconds < 1) std::abort();
    (void)oggOpusSeconds(ogg->ogg);
  }
  return 0;
}
