// Every upload is untrusted: recordings, videos and pictures must give an
// error or their bytes back, never a crash. The first byte picks the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/convert.h"
#include "media/sniff.h"
#include "media/thumb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto ogg = quillomar::media::webmToOgg(in); ogg.ok()) (void)quillomar::media::oggOpusSeconds(ogg->ogg);
      break;
    case 1:
      (void)quillomar::media::plainMP4(std::string(in));
      break;
    case 2:
      (void)quillomar::media::makeThumb(in);
      break;
    default:
      (void)quillomar::media::sniff("x.bin", in);
      (void)quillomar::media::oggOpusSeconds(in);
  }
  return 0;
}
