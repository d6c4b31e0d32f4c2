// Campaign speed: the rule that turns the page's rate and gap fields into a
// stored rate (messages per minute) and gap (seconds, 0 for none), and the
// base gap between two sends that the queue derives from them.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace quillomar::campaigns {

inline constexpr int kMinGapSec = 3, kMaxGapSec = 3600;
inline constexpr int kMinRate = 1, kMaxRate = 20;
inline constexpr int kDefaultRate = 6;

struct Speed {
  int rate = kDefaultRate;
  int gap = 0;  // 0: none; the rate rules the pace
  bool operator==(const Speed&) const = default;
};

// A gap, when given, wins and the rate becomes its rounded companion; the
// error texts are the user's.
Result<Speed> parseSpeed(std::string_view gapText, std::string_view rateText);

// gap_sec seconds when it is 1 or more, else 60 s divided by the rate (a rate
// below 1 counts as 1), in whole nanoseconds.
std::chrono::nanoseconds baseGap(int64_t gapSec, int64_t ratePerMin);

// The gap a campaign list shows: the stored one, else 60 div rate.
int64_t shownGap(int64_t gapSec, int64_t ratePerMin);

}  // namespace quillomar::campaigns
