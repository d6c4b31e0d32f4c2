// Every upload is untrusted: recordings, videos and pictures must give an
// error or their bytes back, never a crash. Range headers and saved names come
// from outside too: the range plan must stay within the file and its part
// limit, and a download's header must stay one well-formed header line. The
// first byte picks the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/convert.h"
#include "media/serve.h"
#include "media/sniff.h"
#include "media/thumb.h"

namespace {

void checkRanges(std::string_view in) {
  if (in.size() < 3) return;
  // Three bytes of file size (up to 16 MiB, the upload limit), then the header.
  uint64_t size = uint8_t(in[0]) | uint64_t(uint8_t(in[1])) << 8 | uint64_t(uint8_t(in[2])) << 16;
  auto plan = quillomar::media::planRanges(std::string(in.substr(3)), size);
  if (plan.answer != quillomar::media::RangePlan::kParts) {
    if (!plan.parts.empty()) std::abort();
    return;
  }
  if (plan.parts.empty() || plan.parts.size() > quillomar::media::kMaxRangeParts) std::abort();
  uint64_t sum = 0;
  for (size_t i = 0; i < plan.parts.size(); ++i) {
    const auto& r = plan.parts[i];
    if (r.first > r.last || r.last >= size) std::abort();
    if (i && r.first <= plan.parts[i - 1].last + 1) std::abort();
    sum += r.last - r.first + 1;
  }
  if (sum > size) std::abort();
}

void checkDisposition(std::string_view name) {
  std::string h = quillomar::media::attachmentDisposition(name);
  const std::string start = "attachment; filename=\"";
  if (h.compare(0, start.size(), start) != 0) std::abort();
  size_t close = h.find('"', start.size());
  if (close == std::string::npos) std::abort();
  std::string_view rest = std::string_view(h).substr(close + 1);
  if (!rest.empty() && rest.substr(0, 19) != "; filename*=UTF-8''") std::abort();
  for (unsigned char c : h)
    if (c < 0x20 || c >= 0x7F) std::abort();
  if (rest.size() > 19 && rest.find_first_of("\"\\ ;,", 19) != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto ogg = quillomar::media::webmToOgg(in); ogg.ok()) (void)quillomar::media::oggOpusSeconds(ogg->ogg);
      break;
    case 1:
      (void)quillomar::media::plainMP4(std::string(in));
      break;
    case 2:
      (void)quillomar::media::makeThumb(in);
      break;
    case 4:
      checkRanges(in);
      break;
    case 5:
      checkDisposition(in);
      break;
    default:
      (void)quillomar::media::sniff("x.bin", in);
      (void)quillomar::media::oggOpusSeconds(in);
  }
  return 0;
}
