/*
 * Checks the conversion between calendar dates and days counted from 1970-01-01, and the time
 * formatting and parsing for moments before that day.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

namespace quillomar {
namespace {

TEST(CivilDays, KnownDatesAndEveryDayBackAgain) {
  struct Case { int64_t y; unsigned m, d; int64_t days; };
  for (const Case& c : std::initializer_list<Case>{{1970, 1, 1, 0}, {1969, 12, 31, -1}, {2000, 2, 29, 11016},
                                                   {1900, 3, 1, -25508}, {1600, 1, 1, -135140}}) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days);
  }
  // Four centuries either side of 1970, across both kinds of century year.
  for (int64_t day = -146097; day <= 2 * 146097; ++day) {
    // 400 Gregorian years have 146097 days, so the loop runs from 1570-01-01 to 2770-01-01.
    CivilDate c = civilFromDays(day);
    ASSERT_EQ(daysFromCivil(c.y, c.m, c.d), day);
    ASSERT_TRUE(c.m >= 1 && c.m <= 12 && c.d >= 1 && c.d <= 31) << day;
  }
}

TEST(CivilDays, TimesBeforeTheEpochRoundDown) {
  EXPECT_EQ(formatRFC3339(-1), "1969-12-31T23:59:59Z");
  // An exact multiple of a day must not round down one day further, while -1 above must not
  // truncate to day 0.
  EXPECT_EQ(formatSQLTime(-86400), "1969-12-31 00:00:00");
  EXPECT_EQ(parseRFC3339("1969-12-31T23:59:59Z"), -1);
}

}  // namespace
}  // namespace quillomar
