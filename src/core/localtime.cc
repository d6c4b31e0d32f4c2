#include "core/localtime.h"

#include <algorithm>

namespace quillomar {
namespace {

constexpr int64_t kDay = 86400;

int64_t floorDay(int64_t wall) { return (wall >= 0 ? wall / kDay : -((-wall + kDay - 1) / kDay)) * kDay; }

}  // namespace

int64_t wallSec(const Clock& c, int64_t unixSec) { return unixSec + c.utcOffsetSec(unixSec); }

int localMinuteOfDay(const Clock& c, int64_t unixSec) {
  int64_t w = wallSec(c, unixSec);
  return int((w - floorDay(w)) / 60);
}

int64_t fromWall(const Clock& c, int64_t wall) {
  // The offsets a day either side stand for the ones before and after any
  // single change of offset near `wall`.
  int64_t early = wall - c.utcOffsetSec(wall - kDay);
  int64_t late = wall - c.utcOffsetSec(wall + kDay);
  auto reads = [&](int64_t u) { return wallSec(c, u) == wall; };
  bool e = reads(early), l = reads(late);
  if (e && l) return std::min(early, late);  // a reading that comes twice: the first
  if (e) return early;
  if (l) return late;
  // Skipped: the instant the offset changed, found between the two guesses.
  int64_t lo = std::min(early, late), hi = std::max(early, late);
  const int64_t before = c.utcOffsetSec(lo);
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    (c.utcOffsetSec(mid) == before ? lo : hi) = mid;
  }
  return hi;
}

int64_t localDayStart(const Clock& c, int64_t unixSec) { return fromWall(c, floorDay(wallSec(c, unixSec))); }

int64_t nextLocalDayStart(const Clock& c, int64_t unixSec) {
  return fromWall(c, floorDay(wallSec(c, unixSec)) + kDay);
}

int64_t nextLocalTime(const Clock& c, int64_t unixSec, int minute) {
  const int64_t today = floorDay(wallSec(c, unixSec)) + int64_t(minute) * 60;
  for (int64_t want : {today, today + kDay}) {
    int64_t first = fromWall(c, want);
    if (first > unixSec) return first;
    // A reading that comes twice may still lie ahead the second time.
    int64_t again = want - c.utcOffsetSec(want + kDay);
    if (again > unixSec && wallSec(c, again) == want) return again;
  }
  return fromWall(c, today + 2 * kDay);
}

}  // namespace quillomar
