// Local wall-clock time on an injected clock, across the two changes of
// offset a year brings where summer time is kept.
#include "core/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/dates.h"

namespace quillomar {
namespace {

// The parsed result is dereferenced unchecked, so pass only valid RFC 3339 text.
int64_t at(const char* rfc3339) { return *parseRFC3339(rfc3339); }

// Central European time: +1 h, and +2 h from 29 March to 25 October 2026
// (02:00 jumps to 03:00; 03:00 falls back to 02:00).
class Summer : public ::testing::Test {
 protected:
  ManualClock clock;
  const int64_t spring = at("2026-03-29T01:00:00Z"), autumn = at("2026-10-25T01:00:00Z");
  void SetUp() override {
    // The new offset holds from the very second of each change: 01:00:00Z on 29 March already has
    // 7200, and 01:00:00Z on 25 October already has 3600.
    clock.setZone([this](int64_t t) { return t >= spring && t < autumn ? 7200 : 3600; });
  }
  int64_t wall(const char* localText) { return at(localText); }  // a local reading written as if UTC
};

TEST_F(Summer, LocalReadingsBecomeInstants) {
  struct Case {
    const char* name;
    const char* local;
    const char* want;
  };
  std::vector<Case> cases = {
      {"an ordinary winter time", "2026-01-10T09:00:00Z", "2026-01-10T08:00:00Z"},
      {"an ordinary summer time", "2026-07-10T09:00:00Z", "2026-07-10T07:00:00Z"},
      {"skipped in spring: the instant the clocks jumped", "2026-03-29T02:30:00Z", "2026-03-29T01:00:00Z"},
      {"twice in autumn: the first", "2026-10-25T02:30:00Z", "2026-10-25T00:30:00Z"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In spring 02:30 never shows on the clock, and the answer 01:00Z reads 03:00 there. In autumn
    // 02:30 is 00:30Z at +2 h and again 01:30Z at +1 h, and the earlier is taken.
    EXPECT_EQ(formatRFC3339(fromWall(clock, wall(c.local))), c.want);
  }
}

TEST_F(Summer, DaysAreAsLongAsTheWallClockMakesThem) {
  struct Case {
    const char* name;
    const char* instant;
    const char* dayStart;
    int64_t hours;
  };
  std::vector<Case> cases = {
      {"winter", "2026-01-10T12:00:00Z", "2026-01-09T23:00:00Z", 24},
      {"the spring day", "2026-03-29T12:00:00Z", "2026-03-28T23:00:00Z", 23},
      {"the autumn day", "2026-10-25T12:00:00Z", "2026-10-24T22:00:00Z", 25},
      {"just after local midnight", "2026-07-09T22:00:01Z", "2026-07-09T22:00:00Z", 24},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t start = localDayStart(clock, at(c.instant));
    EXPECT_EQ(formatRFC3339(start), c.dayStart);
    // Measured between two day starts, since adding 86400 would miss on the days of change: the
    // spring day runs from 23:00Z to 22:00Z, 23 hours, and the autumn day from 22:00Z to 23:00Z,
    // 25 hours.
    EXPECT_EQ((nextLocalDayStart(clock, at(c.instant)) - start) / 3600, c.hours);
  }
}

// The minute counts from local midnight, so 9 * 60 is 09:00 and 150 is 02:30. The result is
// strictly later than the start, which is why asking at exactly 09:00 gives tomorrow. When a
// reading comes twice, both count: from 00:40Z, already past the first 02:30, the next is the
// second one at 01:30Z.
TEST_F(Summer, NextTimeOfDay) {
  struct Case {
    const char* name;
    const char* from;
    int minute;
    const char* want;
  };
  std::vector<Case> cases = {
      {"later today", "2026-01-10T06:00:00Z", 9 * 60, "2026-01-10T08:00:00Z"},
      {"exactly now: tomorrow", "2026-01-10T08:00:00Z", 9 * 60, "2026-01-11T08:00:00Z"},
      {"over the spring change", "2026-03-28T12:00:00Z", 9 * 60, "2026-03-29T07:00:00Z"},
      {"02:30 on the autumn day, before both", "2026-10-24T23:50:00Z", 150, "2026-10-25T00:30:00Z"},
      {"02:30 on the autumn day, between the two", "2026-10-25T00:40:00Z", 150, "2026-10-25T01:30:00Z"},
      {"02:30 on the autumn day, after both", "2026-10-25T01:40:00Z", 150, "2026-10-26T01:30:00Z"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatRFC3339(nextLocalTime(clock, at(c.from), c.minute)), c.want);
  }
  // The second 02:30 of the autumn day reads the same minute as the first: 01:30Z plus 1 h.
  EXPECT_EQ(localMinuteOfDay(clock, at("2026-10-25T01:30:00Z")), 150);
}

// The real clock reads the system's time zone, summer time included.
TEST(SystemZone, OffsetFollowsTheTimeZoneRules) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards old serves
  // only to tell whether TZ was set.
  std::string saved = old ? old : "";
  // POSIX counts hours west of Greenwich, so -1 means one hour ahead of UTC. Summer time runs from
  // the last Sunday in March to the last Sunday in October, whatever zone files the machine has.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library take up the changed variable; the same call is needed again after TZ is
  // put back.
  tzset();
  EXPECT_EQ(systemClock().utcOffsetSec(at("2026-01-10T12:00:00Z")), 3600);
  EXPECT_EQ(systemClock().utcOffsetSec(at("2026-07-10T12:00:00Z")), 7200);
  // TZ belongs to the whole process, so later tests would see the changed zone. The checks above
  // are EXPECT and not ASSERT, so a failed one still gets here.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quillomar
