// What the confirm step is told before a send: how long it takes by the send
// loop's limits, and how many recipients lack a value a placeholder needs.
#include <gtest/gtest.h>

#include "campaigns/campaigns.h"
#include "campaigns/limits.h"
#include "core/localtime.h"
#include "fixture.h"

namespace quillomar::campaigns {
namespace {

using testing::CampaignDb;

TEST(EstimateFinish, CountsThePaceTheHoursAndTheDailyLimit) {
  ManualClock clock;  // UTC
  const int64_t midnight = localDayStart(clock, clock.nowSec());
  const int64_t at9 = midnight + 9 * 3600;
  struct Case {
    std::string name;
    int64_t start, n, gap;
    std::optional<SendWindow> window;
    int64_t cap, sentToday;
    int64_t wantFirst, wantEnd;
    bool capRules;
  };
  std::vector<Case> cases = {
      {"pace alone: n times the gap", at9, 2000, 60, std::nullopt, 0, 0, at9, at9 + 2000 * 60, false},
      {"nobody", at9, 0, 60, std::nullopt, 0, 0, at9, at9, false},
      // 5 a day, 2 of them used today: 3 today, then 5 a day for 6 more days.
      {"the limit spreads it over days", at9, 33, 10, std::nullopt, 5, 2, at9, midnight + 6 * 86400 + 50, true},
      {"the limit reached today waits for tomorrow", at9, 1, 10, std::nullopt, 5, 5, midnight + 86400,
       midnight + 86400 + 10, true},
      // One an hour in a one-hour window: the second waits for the next day.
      {"outside the hours waits for them", at9, 2, 3600, SendWindow{10 * 60, 11 * 60}, 0, 0, midnight + 10 * 3600,
       midnight + 86400 + 11 * 3600, false},
      {"hours over midnight", midnight + 23 * 3600, 3, 1800, SendWindow{23 * 60, 30}, 0, 0, midnight + 23 * 3600,
       midnight + 23 * 3600 + 3 * 1800, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = estimateFinish(clock, c.start, c.n, c.gap, c.window, c.cap, c.sentToday);
    EXPECT_EQ(f.firstAt - midnight, c.wantFirst - midnight);
    EXPECT_EQ(f.endsAt - midnight, c.wantEnd - midnight);
    EXPECT_EQ(f.capRules, c.capRules);
  }
  // 1,967 people at 5 a day take about 394 days.
  auto f = estimateFinish(clock, at9, 1967, 10, std::nullopt, 5, 0);
  EXPECT_EQ((f.endsAt - midnight) / 86400, 393);
  EXPECT_EQ(f.perDay, 5);
}

class Missing : public CampaignDb {};

TEST_F(Missing, CountsRecipientsWithoutAValuePerColumnPlaceholder) {
  contact("60111111111", "Abu", {"VIP"}, false, R"({"city":"KL","points":"5"})");
  contact("60122222222", "", {"VIP"}, false, R"({"city":""})");
  contact("60133333333", "Cik", {}, false, R"({"points":7})");
  contact("60144444444", "Opted", {"VIP"}, true, R"({})");
  struct Case {
    std::string tags, body;
    std::map<std::string, int64_t> want;
  };
  std::vector<Case> cases = {
      {"", "Hi {name}, {points} points in {city} {nope} {Name}", {{"city", 2}, {"name", 1}, {"points", 2}}},
      {"vip", "{city}{city} {tags}", {{"city", 1}, {"tags", 0}}},
      {"", "{tags} {phone}", {{"phone", 0}, {"tags", 1}}},
      {"", "no placeholders", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto m = missingValues(*db, c.tags, c.body);
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(*m, c.want);
  }
}

}  // namespace
}  // namespace quillomar::campaigns
