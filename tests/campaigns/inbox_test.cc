// The inbox: the list and its figures, marking done, answering and its gates.
#include "campaigns/inbox.h"

#include <gtest/gtest.h>

#include "core/http.h"
#include "fixture.h"

namespace quillomar::campaigns {
namespace {

using namespace std::chrono_literals;

class Inbox : public testing::CampaignDb {
 protected:
  void SetUp() override { CampaignDb::SetUp(); }
  void in(const std::string& phone, int64_t account = 1, int done = 0, const std::string& body = "hi") {
    ASSERT_TRUE(db->exec("INSERT INTO inbox(phone, body, account_id, done) VALUES (?, ?, ?, ?)", phone, body, account,
                         done)
                    .ok());
  }
  Status reply(PaceGate& gate, const std::string& body) {
    auto s = services();
    return answer(s, gate, decodeAnswer(body));
  }
};

TEST_F(Inbox, ListShowsTheNewest500WithNamesAndOptOutsWhileTheFiguresCoverAll) {
  contact("0123456789", "Aminah");
  contact("60155555555", "Gone", {}, true);
  sql("UPDATE contacts SET wa_user = '60166666666' WHERE name = 'Gone'");
  sql("INSERT INTO optouts(phone) VALUES ('60177777777')");
  for (int i = 0; i < 596; ++i) in("60123456789", i % 2 ? 1 : 2, i % 3 == 0);
  in("60166666666", 2);           // opted out by the contact's WhatsApp number
  in("60177777777", 1);           // on the opt-out list
  in("9960177777777", 1);         // only ends with an opted-out number
  sql("INSERT INTO inbox(phone, body, direction, account_id) VALUES ('60123456789', 'answer', 'out', 1)");

  auto all = listInbox(*db, 0);
  ASSERT_TRUE(all.ok()) << all.message();
  auto& rows = (*all)["rows"];
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows[0]["direction"], "out");
  EXPECT_EQ(rows[0]["done"], "0");
  EXPECT_EQ(rows[0]["name"], "Aminah") << "matched by the suffix rule";
  EXPECT_EQ(rows[0]["id"], "600");
  EXPECT_EQ(rows[1]["opted_out"], "0");
  EXPECT_EQ(rows[2]["opted_out"], "1");
  EXPECT_EQ(rows[3]["opted_out"], "1");
  EXPECT_EQ(rows[3]["name"], "Gone");
  EXPECT_EQ(rows[1]["name"], "");
  EXPECT_EQ(rows[0].dump().find(":6"), std::string::npos) << "every value is text";

  auto two = listInbox(*db, 2);
  ASSERT_TRUE(two.ok());
  for (auto& r : (*two)["rows"]) EXPECT_EQ(r["account_id"], "2");
  for (auto* l : {&*all, &*two}) {
    EXPECT_EQ((*l)["incoming"], 599);
    EXPECT_EQ((*l)["newest"].dump(), R"({"1":599,"2":597})");
    EXPECT_EQ((*l)["fresh"]["2"], 298 - 100 + 1);
  }

  // Page by page, as the download reads them.
  contacts::CsvRows csv = {kInboxHeader};
  int64_t before = 0;
  for (contacts::CsvRows page;;) {
    ASSERT_TRUE(inboxPage(*db, 0, before, page).ok());
    if (page.empty()) break;
    csv.insert(csv.end(), page.begin(), page.end());
  }
  EXPECT_EQ(csv.size(), 601u) << "every row, plus the header";
  EXPECT_EQ(csv[0], (std::vector<std::string>{"time_utc", "phone", "name", "message", "direction", "number"}));
  EXPECT_EQ(csv[1][5], "My Number 1");
  EXPECT_EQ(csv[4][5], "") << "account 2 has no row";
  EXPECT_EQ(csv[1][2], "Aminah");
}

TEST_F(Inbox, MarkDone) {
  in("60123456789", 1);                                                              // 1
  in("60123456789", 2);                                                              // 2
  in("60123456789", 1);                                                              // 3
  in("60123456789", 2);                                                              // 4
  in("60123456789", 1);                                                              // 5
  sql("INSERT INTO inbox(phone, body, direction, account_id) VALUES ('60123456789', 'a', 'out', 1)");  // 6
  auto doneIds = [&] { return column("SELECT id FROM inbox WHERE done = 1 ORDER BY id"); };

  EXPECT_TRUE(markDone(*db, decodeDone(R"({"ids":[5,6]})")).ok());
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"5"})) << "an answer never changes";
  EXPECT_TRUE(markDone(*db, decodeDone(R"({"id":3})")).ok());
  EXPECT_TRUE(markDone(*db, decodeDone(R"({"all":true,"account":2})")).ok());
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_TRUE(markDone(*db, decodeDone(R"({"All":true,"Account":0})")).ok());
  EXPECT_EQ(doneIds(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  for (std::string body : {"{}", R"({"id":0})", R"({"id":-4})", "", "not json"}) {
    SCOPED_TRACE(body);
    auto st = markDone(*db, decodeDone(body));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(http::statusOf(st.error()), 400);
    EXPECT_EQ(st.message(), "Nothing to mark");
  }
}

TEST_F(Inbox, AnswerChecksInOrder) {
  startAccounts(true);
  ASSERT_TRUE(accounts->add("Second").ok());
  contact("60123456789", "A");
  contact("60155555555", "Out", {}, true);
  contact("60166666000", "Fails");
  in("60123456789", 1);
  in("60155555555", 1);
  in("60177777777", 1);
  in("60166666000", 1);
  in("60188888888", 2);
  sql("INSERT INTO optouts(phone) VALUES ('60177777777')");
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  std::string tooLong(4001, 'x');
  std::string longest = std::string(3999, 'x') + "é";
  std::vector<Case> cases = {
      {"short number", R"({"phone":"1234567","text":"hi","account":1})", 400, "Write a reply first"},
      {"long number", R"({"phone":"1234567890123456","text":"hi","account":1})", 400, "Write a reply first"},
      {"blank text", R"({"phone":"60123456789","text":"  ","account":1})", 400, "Write a reply first"},
      {"too long", R"({"phone":"60123456789","text":")" + tooLong + R"(","account":1})", 400,
       "The reply is too long (4000 characters at most)"},
      {"no account chosen", R"({"phone":"60123456789","text":"hi"})", 400, "Choose which number to send from"},
      {"never wrote to this account", R"({"phone":"60123456789","text":"hi","account":2})", 403,
       "You can only reply to someone who has written to this number."},
      {"opted-out contact", R"({"phone":"60155555555","text":"hi","account":1})", 403,
       "This person has opted out. Quillomar does not message them again."},
      {"on the opt-out list", R"({"phone":"60177777777","text":"hi","account":1})", 403,
       "This person has opted out. Quillomar does not message them again."},
      {"written with plus, spaces and brackets", R"({"phone":"+60 (12) 345-6789","text":" hi ","account":1})", 0, ""},
      {"too soon on the same account", R"({"phone":"60123456789","text":"again","account":1})", 429,
       "Wait a few seconds between replies."},
      {"another account is not held back", R"({"phone":"60188888888","text":")" + longest + R"(","account":2})", 0,
       ""},
  };
  PaceGate gate(clock);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = reply(gate, c.body);
    if (c.status == 0) {
      EXPECT_TRUE(st.ok()) << st.message();
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(http::statusOf(st.error()), c.status);
    EXPECT_EQ(st.message(), c.error);
  }
  EXPECT_EQ(column("SELECT body || '|' || done || '|' || account_id FROM inbox WHERE direction = 'out' ORDER BY id"),
            (std::vector<std::string>{"hi|0|1", longest + "|0|2"}));
  EXPECT_EQ(one("SELECT done FROM inbox WHERE phone = '60123456789' AND direction = 'in'"), "1");
  EXPECT_EQ(one("SELECT done FROM inbox WHERE phone = '60155555555'"), "0");

  // A failed send answers 502, stores nothing, and still takes the interval.
  clock.advance(3s);
  auto failed = reply(gate, R"({"phone":"60166666000","text":"hi","account":1})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(http::statusOf(failed.error()), 502);
  EXPECT_EQ(failed.message(), "Could not send the reply: Number is not on WhatsApp");
  clock.advance(2s);
  EXPECT_EQ(http::statusOf(reply(gate, R"({"phone":"60123456789","text":"x","account":1})").error()), 429);
  clock.advance(1s);
  EXPECT_TRUE(reply(gate, R"({"phone":"60123456789","text":"x","account":1})").ok());
  EXPECT_EQ(one("SELECT COUNT(*) FROM inbox WHERE direction = 'out'"), "3");
}

TEST_F(Inbox, AnswerFromAnAccountThatIsNotConnected) {
  startAccounts(false, "1");
  contact("60123456789", "A");
  in("60123456789", 1);
  PaceGate gate(clock);
  auto st = reply(gate, R"({"phone":"60123456789","text":"hi","account":0})");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(http::statusOf(st.error()), 502);
  EXPECT_EQ(st.message(), "Could not send the reply: WhatsApp not connected");
  EXPECT_EQ(one("SELECT COUNT(*) FROM inbox WHERE direction = 'out'"), "0");
}

}  // namespace
}  // namespace quillomar::campaigns
