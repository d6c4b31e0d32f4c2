// Local wall-clock time on a Clock: what the computer's clock reads at an
// instant, and the instants at which it reads a given time of day. Holds
// across changes of the offset (daylight saving), where a local time may be
// skipped or come twice.
#pragma once
#include <cstdint>

#include "core/clock.h"

namespace quillomar {

inline constexpr int kMinutesPerDay = 24 * 60;

// The local reading as seconds since 1970-01-01 00:00 of the wall clock.
int64_t wallSec(const Clock& c, int64_t unixSec);
// Minutes after local midnight, 0 to 1439.
int localMinuteOfDay(const Clock& c, int64_t unixSec);
// The first instant at which the local clock reads `wall`, or, when the
// clocks jumped over that reading, the instant they jumped.
int64_t fromWall(const Clock& c, int64_t wall);
// The first instant of the local day of `unixSec`, and of the day after it.
int64_t localDayStart(const Clock& c, int64_t unixSec);
int64_t nextLocalDayStart(const Clock& c, int64_t unixSec);
// The first instant after `unixSec` at which the local clock reads `minute`
// (minutes after midnight).
int64_t nextLocalTime(const Clock& c, int64_t unixSec, int minute);

}  // namespace quillomar
