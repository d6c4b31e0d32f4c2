#include "campaigns/speed.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace quillomar::campaigns {
namespace {

// A whole base-10 integer with an optional sign and nothing else.
bool readInt(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

Result<Speed> parseSpeed(std::string_view gapText, std::string_view rateText) {
  int64_t v = 0;
  if (!gapText.empty()) {
    if (!readInt(gapText, v) || v < kMinGapSec || v > kMaxGapSec)
      return err(fmt::format("The wait between messages must be {} seconds to {} minutes", kMinGapSec,
                             kMaxGapSec / 60));
    int64_t rate = (v / 2 + 60) / v;
    rate = std::clamp<int64_t>(rate, kMinRate, kMaxRate);
    return Speed{int(rate), int(v)};
  }
  if (!readInt(rateText, v) || v < kMinRate || v > kMaxRate)
    return err(fmt::format("Rate must be 1–{} per minute", kMaxRate));
  return Speed{int(v), 0};
}

std::chrono::nanoseconds baseGap(int64_t gapSec, int64_t ratePerMin) {
  using namespace std::chrono;
  if (gapSec >= 1) return seconds(gapSec);
  return nanoseconds(duration_cast<nanoseconds>(seconds(60)).count() / std::max<int64_t>(ratePerMin, 1));
}

int64_t shownGap(int64_t gapSec, int64_t ratePerMin) {
  return gapSec > 0 ? gapSec : 60 / std::max<int64_t>(ratePerMin, 1);
}

}  // namespace quillomar::campaigns
