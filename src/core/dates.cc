/*
 * Converts instants between Unix seconds and text by way of a Civil, a date and time of day split
 * into fields. Formatting rounds the seconds down to a day and hands the day number to
 * civilFromDays; parsing checks the fields first and only then adds them up through daysFromCivil.
 * No state is kept between calls, and text that fails a check gives nullopt.
 */
#include "core/dates.h"

#include <fmt/format.h>

namespace quillomar {
namespace {

struct Civil {
  int64_t y;
  unsigned m, d, hh, mm, ss;
};

Civil civilFromUnix(int64_t t) {
  // Rounds down, not towards zero, so the second of the day stays within 0 to 86399: -1 gives day
  // -1 and second 86399, which is 1969-12-31 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  CivilDate c = civilFromDays(days);
  return Civil{c.y, c.m, c.d, unsigned(secs / 3600), unsigned(secs / 60 % 60), unsigned(secs % 60)};
}

bool digitsAt(std::string_view s, size_t at, size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + unsigned(s[i] - '0');
  }
  return true;
}

unsigned daysIn(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD?HH:MM:SS" with `sep` between date and time.
bool readDateTime(std::string_view s, bool (*isSep)(char), Civil& c) {
  unsigned y;
  if (s.size() < 19 || !digitsAt(s, 0, 4, y) || s[4] != '-' || !digitsAt(s, 5, 2, c.m) || s[7] != '-' ||
      !digitsAt(s, 8, 2, c.d) || !isSep(s[10]) || !digitsAt(s, 11, 2, c.hh) || s[13] != ':' ||
      !digitsAt(s, 14, 2, c.mm) || s[16] != ':' || !digitsAt(s, 17, 2, c.ss))
    return false;
  c.y = y;
  // The month is checked before daysIn uses it as an array index. A leap second written as :60 is
  // refused.
  return c.m >= 1 && c.m <= 12 && c.d >= 1 && c.d <= daysIn(c.y, c.m) && c.hh < 24 && c.mm < 60 && c.ss < 60;
}

int64_t unixOf(const Civil& c) {
  return daysFromCivil(c.y, c.m, c.d) * 86400 + int64_t(c.hh) * 3600 + c.mm * 60 + c.ss;
}

}  // namespace

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so a leap day falls at the end of its year: 1 March is day 0 and 29
  // February day 365.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

CivilDate civilFromDays(int64_t days) {
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out before dividing by 365: day 1460, a 29 February, becomes 1459 and
  // stays in year 3 instead of spilling into year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

std::optional<int64_t> parseRFC3339(std::string_view s) {
  Civil c{};
  if (!readDateTime(s, [](char ch) { return ch == 'T' || ch == 't'; }, c)) return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    unsigned oh, om;
    if (!digitsAt(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digitsAt(s, i + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (s[i] == '+' ? 1 : -1) * int64_t(oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A positive offset runs ahead of UTC, so it is subtracted: 12:00:00+02:00 is 10:00:00 UTC.
  return unixOf(c) - offset;
}

std::string formatRFC3339(int64_t unixSec) {
  Civil c = civilFromUnix(unixSec);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.y, c.m, c.d, c.hh, c.mm, c.ss);
}

std::string formatSQLTime(int64_t unixSec) {
  Civil c = civilFromUnix(unixSec);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.y, c.m, c.d, c.hh, c.mm, c.ss);
}

std::optional<int64_t> parseSQLTime(std::string_view s) {
  Civil c{};
  // The length is tested here because readDateTime ignores whatever follows the 19th character.
  if (s.size() != 19 || !readDateTime(s, [](char ch) { return ch == ' '; }, c)) return std::nullopt;
  return unixOf(c);
}

}  // namespace quillomar
