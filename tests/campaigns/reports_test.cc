// Reports: per-campaign counts with replies and opt-outs within 7 days, the
// 30 days, the summary window, the message list and results file.
#include "campaigns/reports.h"

#include <gtest/gtest.h>

#include <ctime>

#include "campaigns/request.h"
#include "fixture.h"

namespace quillomar::campaigns {
namespace {

class Reports : public testing::CampaignDb {
 protected:
  int64_t now = int64_t(std::time(nullptr));

  int64_t campaign(int64_t account, int64_t startOffsetSec) {
    return db->with([&](db::Conn& c) -> int64_t {
      EXPECT_TRUE(c.exec("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at, account_id) VALUES"
                         " ('c', 'b', 6, ?, ?)",
                         now + startOffsetSec, account)
                      .ok());
      return c.lastInsertId();
    });
  }
  // A message; `sentAgo` in SQLite modifier form ("-2 days"), empty for unsent.
  void message(int64_t campaignId, int64_t contactId, const std::string& status, const std::string& sentAgo) {
    sql("INSERT INTO messages(campaign_id, contact_id, status, sent_at) VALUES (" + std::to_string(campaignId) + ", " +
        std::to_string(contactId) + ", '" + status + "', " +
        (sentAgo.empty() ? "NULL" : "datetime('now', '" + sentAgo + "')") + ")");
  }
  void reply(const std::string& phone, int64_t account, const std::string& when) {
    sql("INSERT INTO inbox(phone, body, account_id, received_at) VALUES ('" + phone + "', 'hi', " +
        std::to_string(account) + ", datetime('now', " + when + "))");
  }
  campaignReport report(int64_t id, int64_t account = 0) {
    auto all = campaignReports(*db, account);
    EXPECT_TRUE(all.ok());
    for (auto& r : *all)
      if (r.id == id) return r;
    return {};
  }
};

TEST_F(Reports, CountsRepliesAndOptOutsWithinSevenDaysOfTheSend) {
  int64_t id = campaign(1, -3 * 86400);
  int64_t a = contact("60111111111"), b = contact("60122222222"), c = contact("60133333333"),
          d = contact("60144444444"), e = contact("60155555555");
  sql("UPDATE contacts SET wa_user = '60999999999' WHERE id = " + std::to_string(e));
  message(id, a, "read", "-10 days");
  message(id, b, "delivered", "-10 days");
  message(id, c, "sent", "-10 days");
  message(id, d, "failed", "");
  message(id, e, "sent", "-10 days");
  message(id, contact("60166666666"), "skipped", "");
  message(id, contact("60177777777"), "queued", "");
  reply("60111111111", 1, "'-10 days', '+1 minute'");  // counts
  reply("60111111111", 1, "'-10 days', '+2 minutes'");  // the same message counts once
  reply("60122222222", 1, "'-10 days', '+8 days'");     // too late
  reply("60133333333", 2, "'-10 days', '+1 minute'");   // another account
  reply("60999999999", 1, "'-10 days', '+1 hour'");     // by the WhatsApp number
  sql("INSERT INTO optouts(phone, reason, at) VALUES ('60133333333', 'replied STOP', datetime('now', '-7 days'))");
  sql("INSERT INTO optouts(phone, reason, at) VALUES ('60111111111', 'typed', datetime('now', '-1 day'))");

  auto r = report(id);
  EXPECT_EQ(toJSON(r).dump(),
            ojson({{"id", id}, {"account_id", 1}, {"name", "c"}, {"date", formatRFC3339(now - 3 * 86400)},
                   {"tags", ""}, {"total", 7}, {"sent", 4}, {"delivered", 2}, {"read", 1}, {"failed", 1},
                   {"skipped", 1}, {"replied", 2}, {"optedOut", 1}})
                .dump());
  EXPECT_EQ(report(id, 2).id, 0) << "account 2 has no campaigns";
}

TEST_F(Reports, DailyCoversThirtyLocalDaysEndingToday) {
  auto empty = dailyReport(*db, 0, now);
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), 30u);
  char today[16];
  time_t t = time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  EXPECT_EQ(empty->back().day, today);
  for (auto& d : *empty) EXPECT_EQ(d.sent + d.replies, 0);

  int64_t one_ = campaign(1, 0), two = campaign(2, 0);
  int64_t a = contact("60111111111");
  message(one_, a, "read", "-1 second");
  message(one_, a, "failed", "-1 second");  // counted on its day whatever it is now
  message(two, a, "sent", "-1 second");
  message(two, a, "sent", "-40 days");
  reply("60111111111", 1, "'-1 second'");
  reply("60111111111", 2, "'-1 second'");
  sql("INSERT INTO inbox(phone, body, direction, account_id) VALUES ('60111111111', 'x', 'out', 1)");
  auto all = dailyReport(*db, 0, now);
  auto first = dailyReport(*db, 1, now);
  ASSERT_TRUE(all.ok() && first.ok());
  EXPECT_EQ(all->back().sent, 3);
  EXPECT_EQ(all->back().replies, 2);
  EXPECT_EQ(first->back().sent, 2);
  EXPECT_EQ(first->back().replies, 1);
  int64_t total = 0;
  for (auto& d : *all) total += d.sent;
  EXPECT_EQ(total, 3) << "40 days ago is outside";
}

TEST_F(Reports, SummaryTakesTheLastThirtyDaysAndTheListTheNewestFifty) {
  int64_t a = contact("60111111111");
  int64_t old = campaign(1, -31 * 86400);
  message(old, a, "sent", "-31 days");
  int64_t next = campaign(1, 7 * 86400);
  message(next, a, "queued", "");
  for (int i = 0; i < 50; ++i) campaign(1, -86400);
  auto out = reports(*db, 0, now);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)["campaignCount"], 51) << "next week's is summed, last month's is not";
  EXPECT_EQ((*out)["summary"]["total"], 1);
  EXPECT_EQ((*out)["summary"]["sent"], 0);
  EXPECT_EQ((*out)["summary"]["id"], 0);
  EXPECT_EQ((*out)["summary"]["date"], "");
  ASSERT_EQ((*out)["campaigns"].size(), 50u);
  EXPECT_EQ((*out)["campaigns"][0]["id"], 52);
  EXPECT_EQ((*out)["campaigns"][49]["id"], 3) << "the 51st newest is left out";
  EXPECT_EQ((*out)["daily"].size(), 30u);
}

TEST_F(Reports, MessageListStopsAt500AndTheResultsFileDoesNot) {
  int64_t id = campaign(1, 0);
  for (int i = 0; i < 800; ++i) {
    int64_t c = contact("6012" + std::to_string(1000000 + i), "N" + std::to_string(i));
    message(id, c, i == 0 ? "failed" : "queued", "");
  }
  sql("UPDATE messages SET error = 'Number is not on WhatsApp' WHERE id = 1");
  auto list = campaignMessages(*db, std::to_string(id));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 500u);
  EXPECT_EQ((*list)[0].dump(),
            R"({"phone":"60121000000","name":"N0","status":"failed","error":"Number is not on WhatsApp","sent_at":""})");
  // Page by page, as the download reads them.
  contacts::CsvRows rows = {kResultsHeader};
  int64_t after = 0;
  for (contacts::CsvRows page;;) {
    ASSERT_TRUE(campaignResultsPage(*db, std::to_string(id), after, page).ok());
    if (page.empty()) break;
    rows.insert(rows.end(), page.begin(), page.end());
  }
  ASSERT_EQ(rows.size(), 801u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"phone", "name", "status", "error", "sent_at_utc"}));
  EXPECT_EQ(rows[800][1], "N799");
  EXPECT_TRUE(campaignMessages(*db, "999")->empty());
}

TEST_F(Reports, TestSendRefusals) {
  startAccounts(false, "2");
  ASSERT_TRUE(accounts->add("Second").ok());  // restricted by MOCK_BAN
  auto s = services();
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"two numbers, none chosen", R"({"body":"Hi"})", 400, "Choose which number to send from"},
      {"bad attachment", R"({"body":"Hi","account":1,"media":{"id":"x.jpg"}})", 400,
       "The attachment is not valid; attach it again"},
      {"nothing to send", R"({"body":" ","account":1})", 400, "Write a message or attach a file first."},
      {"not connected", R"({"body":"Hi","account":2})", 400, "WhatsApp is not connected yet"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testSend(s, decodeTestSend(c.body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(http::statusOf(r.error()), c.status);
    EXPECT_EQ(r.message(), c.error);
  }
  auto ok = testSend(s, decodeTestSend(R"({"body":"Hello {name}","account":1})"));
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(*ok, "mock1");
}

}  // namespace
}  // namespace quillomar::campaigns

namespace quillomar::campaigns {
namespace {

// Days are local calendar dates: the same UTC hour falls on different days
// in different zones.
TEST_F(Reports, DaysFollowTheLocalCalendar) {
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  setenv("TZ", "XYZ-8", 1);  // UTC+8, no zone files needed
  tzset();
  time_t t = time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  int64_t midnight = int64_t(mktime(&tm));
  int64_t id = campaign(1, 0);
  int64_t a = contact("60111111111");
  for (int64_t at : {midnight - 3600, midnight + 1})
    sql("INSERT INTO messages(campaign_id, contact_id, status, sent_at) VALUES (" + std::to_string(id) + ", " +
        std::to_string(a) + ", 'sent', '" + formatSQLTime(at) + "')");
  auto days = dailyReport(*db, 0, now);
  if (saved) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
  tzset();
  ASSERT_TRUE(days.ok());
  EXPECT_EQ((*days)[29].sent, 1);
  EXPECT_EQ((*days)[28].sent, 1);
}

}  // namespace
}  // namespace quillomar::campaigns
