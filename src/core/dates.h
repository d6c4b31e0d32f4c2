// Calendar arithmetic (proleptic Gregorian, UTC) and the two written forms of
// an instant the program uses: RFC 3339 in the API and "YYYY-MM-DD HH:MM:SS"
// in the TEXT time columns.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomar {

struct CivilDate {
  int64_t y;
  unsigned m, d;
};

// Days since 1970-01-01 of a civil date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
CivilDate civilFromDays(int64_t days);

// RFC 3339 date-time ("Z" or an offset, fractional seconds dropped) as Unix
// seconds; nullopt when it does not parse.
std::optional<int64_t> parseRFC3339(std::string_view s);
// Unix seconds as UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string formatRFC3339(int64_t unixSec);
// Unix seconds as UTC "YYYY-MM-DD HH:MM:SS", the form of the TEXT time columns.
std::string formatSQLTime(int64_t unixSec);
// That form back to Unix seconds.
std::optional<int64_t> parseSQLTime(std::string_view s);

}  // namespace quillomar
