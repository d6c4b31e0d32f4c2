// The pure rules of the campaign engine: speed, personalisation, times and
// the number match.
#include <gtest/gtest.h>

#include <fstream>

#include "campaigns/match.h"
#include "campaigns/render.h"
#include "campaigns/request.h"
#include "campaigns/speed.h"
#include "fixture.h"

namespace quillomar::campaigns {
namespace {

using namespace std::chrono_literals;

const char* kGapError = "The wait between messages must be 3 seconds to 60 minutes";
const char* kRateError = "Rate must be 1–20 per minute";

TEST(ParseSpeed, GapWinsAndGivesItsRoundedRate) {
  struct Case {
    std::string gap, rate;
    int wantRate, wantGap;
    std::string error;
  };
  std::vector<Case> cases = {
      {"3", "", 20, 3, ""},       {"10", "", 6, 10, ""},      {"40", "", 2, 40, ""},
      {"60", "", 1, 60, ""},      {"90", "", 1, 90, ""},      {"120", "", 1, 120, ""},
      {"3600", "", 1, 3600, ""},  {"7", "", 9, 7, ""},        {"2", "6", 0, 0, kGapError},
      {"3601", "6", 0, 0, kGapError}, {"10.5", "6", 0, 0, kGapError}, {"ten", "", 0, 0, kGapError},
      {"", "6", 6, 0, ""},        {"", "1", 1, 0, ""},        {"", "20", 20, 0, ""},
      {"", "21", 0, 0, kRateError}, {"", "0", 0, 0, kRateError}, {"", "", 0, 0, kRateError},
      {"", "6.0", 0, 0, kRateError},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("gap '" + c.gap + "' rate '" + c.rate + "'");
    auto s = parseSpeed(c.gap, c.rate);
    if (!c.error.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.message(), c.error);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->rate, c.wantRate);
    EXPECT_EQ(s->gap, c.wantGap);
  }
}

TEST(BaseGap, StoredGapOrSixtySecondsOverTheRate) {
  EXPECT_EQ(baseGap(0, 6), 10s);
  EXPECT_EQ(baseGap(0, 7), 8571428571ns);
  EXPECT_EQ(baseGap(0, 0), 60s) << "a rate below 1 counts as 1";
  EXPECT_EQ(baseGap(45, 6), 45s);
  EXPECT_EQ(shownGap(0, 6), 10);
  EXPECT_EQ(shownGap(0, 7), 8);
  EXPECT_EQ(shownGap(90, 1), 90);
}

// The page's preview reads the same table (tests/page), so both sides fill a
// body alike.
TEST(Render, FillsColumnsAndLeavesOtherWordsAsTheyAre) {
  std::ifstream in(std::string(QUILLOMAR_SOURCE_DIR) + "/tests/campaigns/placeholder_cases.json");
  ASSERT_TRUE(in) << "the shared table of cases";
  auto table = json::parse(in);
  ASSERT_GT(table["cases"].size(), 5u);
  for (auto& c : table["cases"]) {
    SCOPED_TRACE(c["body"].get<std::string>());
    Columns columns;
    for (auto& k : c["columns"]) columns.insert(k.get<std::string>());
    auto& who = c["contact"];
    Recipient r{who["name"], who["phone"], who["tags"], who["vars"].dump()};
    EXPECT_EQ(render(c["body"].get<std::string>(), r, columns), c["want"].get<std::string>());
  }
  // Variables that cannot be read give nothing of their own.
  EXPECT_EQ(render("{city}", Recipient{"A", "1", "", "not json"}, {}), "{city}");
  EXPECT_EQ(render("{city}", Recipient{"A", "1", "", "[1,2]"}, {"city"}), "");
}

TEST(Render, ColumnsUsedOnceEachInOrder) {
  EXPECT_EQ(columnsUsed("{city} {name} {Name} {x} {city} {tags}", {"city"}),
            (std::vector<std::string>{"city", "name", "tags"}));
  EXPECT_TRUE(columnsUsed("plain {}", {"city"}).empty());
}

TEST(Times, RFC3339ToUnixAndBack) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // formatted back in UTC
  };
  std::vector<Case> cases = {
      {"2030-01-01T10:00:00+02:00", "2030-01-01T08:00:00Z"},
      {"2026-03-01T09:30:00Z", "2026-03-01T09:30:00Z"},
      {"2026-03-01T09:30:00.750Z", "2026-03-01T09:30:00Z"},
      {"2026-03-01T23:30:00-05:30", "2026-03-02T05:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"tomorrow", std::nullopt},
      {"2026-03-01 09:30:00Z", std::nullopt},
      {"2026-03-01T09:30:00", std::nullopt},
      {"2026-13-01T09:30:00Z", std::nullopt},
      {"2026-03-01T24:00:00Z", std::nullopt},
      {"2026-03-01T09:30:00Zjunk", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseRFC3339(c.text);
    ASSERT_EQ(t.has_value(), c.want.has_value());
    if (t) EXPECT_EQ(formatRFC3339(*t), *c.want);
  }
  EXPECT_EQ(parseSQLTime("2026-03-01 09:30:00"), parseRFC3339("2026-03-01T09:30:00Z"));
  EXPECT_EQ(formatSQLTime(0), "1970-01-01 00:00:00");
}

class NumberMatch : public testing::CampaignDb {};

// The C++ form used by lists must agree with the SQL form used by the handlers.
TEST_F(NumberMatch, SameAnswerInSQLAndInMemory) {
  struct Case {
    std::string phone, waUser, number;
    bool want;
  };
  std::vector<Case> cases = {
      {"60123456789", "", "60123456789", true},
      {"0123456789", "", "60123456789", true},    // trunk zero, country code in front
      {"123456789", "", "60123456789", true},
      {"60999999999", "60123456789", "60123456789", true},
      {"0001234567", "", "601234567", false},     // seven digits once the zeros go
      {"0001234567", "", "0001234567", true},     // the exact number still matches
      {"0001234567", "601234567", "601234567", true},
      {"12345678", "", "9912345678", true},
      {"60123456789", "", "6012345678", false},
      {"60123456789", "", "160123456789", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.phone + " / " + c.waUser + " vs " + c.number);
    EXPECT_EQ(numberMatches(c.phone, c.waUser, c.number), c.want);
    sql("DELETE FROM contacts");
    contact(c.phone, "X");
    if (!c.waUser.empty()) sql("UPDATE contacts SET wa_user = '" + c.waUser + "'");
    auto n = db->scalar(std::string("SELECT COUNT(*) FROM contacts WHERE ") + kMatchSQL, c.number);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->value_or(0) > 0, c.want);
    auto names = namesFor(*db, {c.number});
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->count(c.number) > 0, c.want);
  }
}

TEST_F(NumberMatch, NamesForTakeTheFirstContactByIdAndCoverManyNumbers) {
  contact("0123456789", "Suffix first");
  contact("60123456789", "Exact second");
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("6019" + std::to_string(1000000 + i));
  many.push_back("60123456789");
  auto names = namesFor(*db, many);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)["60123456789"], "Suffix first");
}

}  // namespace
}  // namespace quillomar::campaigns
