// Sending limits on the computer's local clock: a campaign's sending hours
// ("HH:MM" to "HH:MM", running over midnight when the end comes before the
// start) and a number's daily limit. The queue obeys them; the campaign and
// account lists show them, by the same rules.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/db.h"
#include "core/result.h"

namespace quillomar::campaigns {

// Minutes after local midnight; `from` and `until` differ.
struct SendWindow {
  int from = 0, until = 0;
  bool contains(int minuteOfDay) const;
};

// "HH:MM", 24-hour, 00:00 to 23:59, as minutes after midnight.
std::optional<int> parseClockTime(std::string_view s);
std::string clockText(int minute);

// The hours a campaign request asks for: both times or neither (an empty
// text counts as none). The error texts are the user's.
Result<std::optional<SendWindow>> parseWindow(const std::string& from, const std::string& until);
// The stored pair; none when either is missing or unreadable.
std::optional<SendWindow> storedWindow(const std::string& from, const std::string& until);

bool insideWindow(const Clock& c, const SendWindow& w, int64_t unixSec);
// `unixSec` itself when it lies inside, else the next opening.
int64_t windowOpensAt(const Clock& c, const SendWindow& w, int64_t unixSec);

// Messages of the account's campaigns sent on the local day of `unixSec`
// (test sends and inbox answers are no campaign messages and do not count).
Result<int64_t> sentToday(db::Db& db, const Clock& c, int64_t accountId, int64_t unixSec);
// The same for every account that sent today.
std::map<int64_t, int64_t> sentTodayByAccount(db::Db& db, const Clock& c, int64_t unixSec);

// What holds back a running campaign with messages waiting: "limit" (the
// number reached its daily limit), "window" (outside its hours) or nothing,
// and the instant at which sending can go on.
struct Hold {
  std::string reason;
  int64_t until = 0;
};
Hold holdOf(const Clock& c, const std::optional<SendWindow>& w, int64_t dailyCap, int64_t sentToday,
            int64_t nowSec);

// When sending `n` messages one every `gapSec` from `startSec` ends, by the
// send loop's rules: nothing outside the hours, and no more in a local day
// than the daily limit (0: none), of which `sentToday` is used on the first.
// The span of each message is its gap, so without limits it takes n × gap.
struct Finish {
  int64_t firstAt = 0;   // the first message
  int64_t endsAt = 0;    // the last message's gap over
  int64_t perDay = 0;    // the most that go out in a whole local day
  bool capRules = false; // the daily limit, not the pace or the hours, holds a day's sending
};
Finish estimateFinish(const Clock& c, int64_t startSec, int64_t n, int64_t gapSec,
                      const std::optional<SendWindow>& w, int64_t dailyCap, int64_t sentToday);

}  // namespace quillomar::campaigns
