// Templates and campaigns: saving, creating with the frozen recipient list,
// and the life cycle.
#include "campaigns/campaigns.h"

#include <gtest/gtest.h>

#include "campaigns/request.h"
#include "fixture.h"

namespace quillomar::campaigns {
namespace {

class Campaigns : public testing::CampaignDb {
 protected:
  void SetUp() override {
    CampaignDb::SetUp();
    startAccounts();
  }
  Result<ojson> save(const std::string& body) {
    Draft d;
    (void)decodeDraft(body, d);
    auto s = services();
    return saveTemplate(s, d);
  }
  Result<Created> create(const std::string& body) {
    Draft d;
    EXPECT_TRUE(decodeDraft(body, d)) << body;
    auto s = services();
    return createCampaign(s, d, 1'800'000'000);
  }
  ojson listed(int64_t id) {
    auto l = listCampaigns(*db);
    EXPECT_TRUE(l.ok());
    for (auto& c : *l)
      if (c["id"] == id) return c;
    return nullptr;
  }
};

TEST_F(Campaigns, TemplateSaveReplacesByNameWithoutRegardToCase) {
  auto first = save(R"({"name":"  promo ","body":"Hi {name}","gapSeconds":"10"})");
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ((*first)["replaced"], false);
  auto again = save(R"({"Name":"Promo","Body":"New body ","ratePerMin":3})");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["replaced"], true);
  auto list = listTemplates(*db);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].dump(),
            R"({"id":1,"name":"promo","body":"New body ","rate_per_min":3,"gap_sec":20,"media":null})");

  // A speed that does not hold falls back to 6 per minute without an error.
  ASSERT_TRUE(save(R"({"name":"Gap2","body":"x","gapSeconds":2})").ok());
  EXPECT_EQ(one("SELECT rate_per_min || '/' || COALESCE(gap_sec, 'none') FROM templates WHERE name = 'Gap2'"),
            "6/none");
  ASSERT_TRUE(save(R"({"name":"Bad types","body":"x","gapSeconds":true,"media":5})").ok())
      << "fields that cannot be read stay empty";
}

TEST_F(Campaigns, TemplateSaveRefusals) {
  struct Case {
    std::string body, error;
  };
  std::vector<Case> cases = {
      {R"({"name":"","body":"x"})", "Give the campaign a name and a message first"},
      {R"({"name":"A","body":"  \n "})", "Give the campaign a name and a message first"},
      {R"({"name":"A","body":"x","media":{"id":"../etc/passwd"}})", "The attachment is not valid; attach it again"},
      {"not json", "Give the campaign a name and a message first"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = save(c.body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(http::statusOf(r.error()), 400);
    EXPECT_EQ(r.message(), c.error);
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM templates"), "0");
}

TEST_F(Campaigns, ReplacingATemplatesVoiceNoteDropsTheOldFile) {
  auto a = voiceNote("a"), b = voiceNote("b");
  ASSERT_TRUE(save(R"({"name":"V","body":"","media":{"id":")" + a.id + R"("}})").ok());
  ASSERT_TRUE(save(R"({"name":"V","body":"","media":{"id":")" + b.id + R"("}})").ok());
  EXPECT_FALSE(stored(a));
  EXPECT_TRUE(stored(b));
  // Deleting the template drops its note too, once nothing else uses it.
  auto s = services();
  ASSERT_TRUE(deleteTemplate(s, "1").ok());
  EXPECT_FALSE(stored(b));
}

TEST_F(Campaigns, CreationQueuesOptedInContactsWithTheTagsInContactOrder) {
  int64_t a = contact("60111111111", "A", {"vip", "wholesale"});
  contact("60122222222", "B", {"retail"});
  int64_t c = contact("60133333333", "C", {"VIP"});
  contact("60144444444", "D", {"vip"}, true);
  auto r = create(R"({"name":"Sale","body":"Hi","gapSeconds":10,"tags":["VIP","Wholesale"],"account":0})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->recipients, 2) << "one message for A despite two tags, none for the opted-out D";
  EXPECT_EQ(column("SELECT contact_id FROM messages ORDER BY id"),
            (std::vector<std::string>{std::to_string(a), std::to_string(c)}));
  ojson l = listed(r->id);
  EXPECT_EQ(l["tags"], "vip, wholesale") << "stored spellings replace the typed ones";
  EXPECT_EQ(l["rate_per_min"], 6);
  EXPECT_EQ(l["gap_sec"], 10);
  EXPECT_EQ(l["status"], "running");
  EXPECT_EQ(l["scheduled_at"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(l["total"], 2);
  EXPECT_EQ(l["queued"], 2);
  EXPECT_EQ(l["account_id"], 1);
  EXPECT_EQ(one("SELECT COALESCE(gap_sec, 'none') FROM campaigns"), "10");

  auto everyone = create(R"({"name":"All","body":"Hi","ratePerMin":"6"})");
  ASSERT_TRUE(everyone.ok());
  EXPECT_EQ(everyone->recipients, 3);
  ojson e = listed(everyone->id);
  EXPECT_EQ(e["tags"], "");
  EXPECT_EQ(e["gap_sec"], 10) << "shown as 60 / rate";
  EXPECT_EQ(one("SELECT COALESCE(gap_sec, 'none') || COALESCE(tags, 'none') FROM campaigns WHERE id = 2"),
            "nonenone");
}

TEST_F(Campaigns, CreationRefusalsLeaveNoTrace) {
  contact("60111111111", "A", {"vip"});
  contact("60122222222", "B", {"vip"}, true);
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {R"({"name":"X","body":"b","account":7})", 400, "That number is no longer in Accounts"},
      {R"({"name":" ","body":"b","ratePerMin":6})", 400, "A name and a message or attachment are required"},
      {R"({"name":"X","body":"","ratePerMin":6})", 400, "A name and a message or attachment are required"},
      {R"({"name":"X","body":"b","media":{"id":"nothex.jpg"}})", 400, "The attachment is not valid; attach it again"},
      {R"({"name":"X","body":"b","gapSeconds":2,"ratePerMin":6})", 400,
       "The wait between messages must be 3 seconds to 60 minutes"},
      {R"({"name":"X","body":"b","ratePerMin":0})", 400, "Rate must be 1–20 per minute"},
      {R"({"name":"X","body":"b","ratePerMin":6,"scheduledAt":"tomorrow"})", 400, "Invalid schedule time"},
      {R"({"name":"X","body":"b","ratePerMin":6,"tags":["nobody"]})", 400,
       "No contacts with these tags can receive messages"},
      {R"({"name":"X","body":"b","ratePerMin":6,"tags":["VIP"],"scheduledAt":null})", 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = create(c.body);
    if (c.status == 0) {
      EXPECT_TRUE(r.ok()) << r.message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(http::statusOf(r.error()), c.status);
    EXPECT_EQ(r.message(), c.error);
  }
  sql("UPDATE contacts SET opted_out = 1");
  auto none = create(R"({"name":"X","body":"b","ratePerMin":6,"tags":["vip"]})");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "No contacts with these tags can receive messages");
  auto nobody = create(R"({"name":"X","body":"b","ratePerMin":6})");
  EXPECT_EQ(nobody.message(), "No contacts to send to");
  EXPECT_EQ(one("SELECT COUNT(*) FROM campaigns"), "1") << "only the one that succeeded";
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), "1");

  Draft d;
  EXPECT_FALSE(decodeDraft(R"({"name":5})", d));
  EXPECT_FALSE(decodeDraft(R"({"tags":"vip"})", d));
  EXPECT_FALSE(decodeDraft("[1]", d));
  EXPECT_TRUE(decodeDraft(R"({"NAME":"x","gapseconds":"10","account":null})", d));
  EXPECT_EQ(d.name, "x");
  EXPECT_EQ(d.gap, "10");
}

TEST_F(Campaigns, SendingHoursAreBothOrNeitherAndStoredAsHHMM) {
  contact("60111111111");
  struct Case {
    std::string name, hours;  // the JSON members
    std::string error;        // "" when accepted
    std::string stored;       // send_from-send_until
  };
  const std::string both = "Give both times of the sending hours, or neither";
  const std::string form = "A sending time must be written as HH:MM, from 00:00 to 23:59";
  std::vector<Case> cases = {
      {"neither", "", "", "none-none"},
      {"two empty texts are neither", R"("sendFrom":"","sendUntil":"")", "", "none-none"},
      {"daytime", R"("sendFrom":"09:00","sendUntil":"20:00")", "", "09:00-20:00"},
      {"over midnight", R"("SENDFROM":"22:30","senduntil":"06:00")", "", "22:30-06:00"},
      {"the ends of the day", R"("sendFrom":"00:00","sendUntil":"23:59")", "", "00:00-23:59"},
      {"only the start", R"("sendFrom":"09:00")", both, ""},
      {"only the end", R"("sendFrom":null,"sendUntil":"20:00")", both, ""},
      {"one digit for the hour", R"("sendFrom":"9:00","sendUntil":"20:00")", form, ""},
      {"seconds", R"("sendFrom":"09:00:00","sendUntil":"20:00")", form, ""},
      {"hour 24", R"("sendFrom":"09:00","sendUntil":"24:00")", form, ""},
      {"minute 60", R"("sendFrom":"09:60","sendUntil":"20:00")", form, ""},
      {"a 12-hour time", R"("sendFrom":"9am","sendUntil":"8pm")", form, ""},
      {"spaces", R"("sendFrom":" 09:00","sendUntil":"20:00")", form, ""},
      {"the same time twice", R"("sendFrom":"08:15","sendUntil":"08:15")",
       "The sending hours must start and end at different times", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM campaigns");
    auto r = create(R"({"name":"X","body":"b","ratePerMin":6)" + (c.hours.empty() ? "" : "," + c.hours) + "}");
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(http::statusOf(r.error()), 400);
      EXPECT_EQ(r.message(), c.error);
      EXPECT_EQ(one("SELECT COUNT(*) FROM campaigns"), "0");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(one("SELECT COALESCE(send_from, 'none') || '-' || COALESCE(send_until, 'none') FROM campaigns"),
              c.stored);
    ojson l = listed(r->id);
    EXPECT_EQ(l["send_from"], c.stored == "none-none" ? ojson(nullptr) : ojson(c.stored.substr(0, 5)));
    EXPECT_EQ(l["send_until"], c.stored == "none-none" ? ojson(nullptr) : ojson(c.stored.substr(6)));
  }
  Draft d;
  EXPECT_FALSE(decodeDraft(R"({"name":"x","sendFrom":900})", d)) << "a time is a text";
}

TEST_F(Campaigns, TheListSaysWhatHoldsARunningCampaignBack) {
  clock.setZone([](int64_t) { return 8 * 3600; });
  clock.advance(std::chrono::seconds(*parseRFC3339("2023-11-15T13:00:00Z") - clock.nowSec()));  // 21:00 local
  ASSERT_TRUE(accounts->add("Second").ok());
  const int64_t now = clock.nowSec();
  auto make = [&](int64_t account, const std::string& status, const char* from, const char* until,
                  int64_t startIn = -60) {
    auto id = db->with([&](db::Conn& c) -> int64_t {
      EXPECT_TRUE(c.exec("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at, status, account_id, send_from,"
                         " send_until) VALUES ('c', 'b', 6, ?, ?, ?, ?, ?)",
                         now + startIn, status, account, from ? std::optional<std::string>(from) : std::nullopt,
                         until ? std::optional<std::string>(until) : std::nullopt)
                      .ok());
      return c.lastInsertId();
    });
    static int serial = 0;
    int64_t who = contact("6019" + std::to_string(2000000 + ++serial));
    sql("INSERT INTO messages(campaign_id, contact_id) VALUES (" + std::to_string(id) + ", " + std::to_string(who) + ")");
    return id;
  };
  struct Case {
    std::string name;
    int64_t id;
    ojson reason, until;
  };
  std::vector<Case> cases = {
      {"inside its hours", make(2, "running", "20:00", "06:00"), nullptr, nullptr},
      {"outside its hours: tomorrow morning", make(2, "running", "09:00", "20:00"), "window", "2023-11-16T01:00:00Z"},
      {"no hours", make(2, "running", nullptr, nullptr), nullptr, nullptr},
      {"paused", make(2, "paused", "09:00", "20:00"), nullptr, nullptr},
      {"scheduled: shown as scheduled", make(2, "running", "09:00", "20:00", 3600), nullptr, nullptr},
      {"its number reached the limit: local midnight", make(1, "running", nullptr, nullptr), "limit",
       "2023-11-15T16:00:00Z"},
      {"the limit, then its hours", make(1, "running", "09:00", "20:00"), "limit", "2023-11-16T01:00:00Z"},
  };
  // Number 1 sent its 2 of today, the first at local midnight; the second
  // before that was the day before.
  sql("UPDATE accounts SET daily_cap = 2 WHERE id = 1");
  int64_t done = make(1, "done", nullptr, nullptr);
  int n = 0;
  for (const char* at : {"2023-11-14 15:59:59", "2023-11-14 16:00:00", "2023-11-15 12:00:00"})
    sql("INSERT INTO messages(campaign_id, contact_id, status, sent_at) VALUES (" + std::to_string(done) + ", " +
        std::to_string(contact("601800000" + std::to_string(++n))) + ", 'sent', '" + at + "')");
  auto list = listCampaigns(*db, clock);
  ASSERT_TRUE(list.ok()) << list.message();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& l : *list)
      if (l["id"] == c.id) {
        EXPECT_EQ(l["waitReason"], c.reason);
        EXPECT_EQ(l["waitingUntil"], c.until);
      }
  }
  std::string keys;
  for (auto& [k, v] : (*list)[0].items()) keys += k + " ";
  EXPECT_NE(keys.find("account_id send_from send_until waitReason waitingUntil "), std::string::npos) << keys;

  auto numbers = accounts->list();
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0].dailyCap, 2);
  EXPECT_EQ(numbers[0].sentToday, 2);
  EXPECT_EQ(numbers[1].sentToday, 0);
}

TEST_F(Campaigns, SeveralAccountsMustNameTheSender) {
  ASSERT_TRUE(accounts->add("Second").ok());
  contact("60111111111");
  auto r = create(R"({"name":"X","body":"b","ratePerMin":6})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Choose which number to send from");
  auto two = create(R"({"name":"X","body":"b","ratePerMin":6,"account":2})");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(listed(two->id)["account_id"], 2);
}

TEST_F(Campaigns, RecipientCountFollowsTheTagsWithoutRegardToCase) {
  contact("60111111111", "A", {"vip"});
  contact("60122222222", "B", {"Retail", "VIP"});
  contact("60133333333", "C", {"vip"}, true);
  contact("60144444444", "D");
  struct Case {
    std::string tags;
    int64_t want;
  };
  for (auto& c : std::vector<Case>{{"", 3}, {"VIP", 2}, {"retail; vip", 2}, {"retail", 1}, {"none", 0}}) {
    SCOPED_TRACE(c.tags);
    EXPECT_EQ(recipientCount(*db, c.tags), c.want);
  }
}

TEST_F(Campaigns, PauseResumeAndRetry) {
  for (int i = 0; i < 5; ++i) contact("6011111111" + std::to_string(i));
  auto r = create(R"({"name":"X","body":"b","ratePerMin":6})");
  ASSERT_TRUE(r.ok());
  auto s = services();
  std::string id = std::to_string(r->id);

  ASSERT_TRUE(pauseCampaign(*db, id).ok());
  EXPECT_EQ(listed(r->id)["status"], "paused");
  ASSERT_TRUE(resumeCampaign(s, id).ok());
  EXPECT_EQ(listed(r->id)["status"], "running");

  // Retry of a done campaign with three failed messages.
  sql("UPDATE messages SET status = 'failed', error = 'boom' WHERE id <= 3");
  sql("UPDATE messages SET status = 'skipped', error = 'Opted out' WHERE id = 4");
  sql("UPDATE messages SET status = 'sent' WHERE id = 5");
  sql("UPDATE campaigns SET status = 'done'");
  auto n = retryCampaign(s, id);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(listed(r->id)["status"], "running");
  EXPECT_EQ(listed(r->id)["skipped"], 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE status = 'queued' AND error IS NULL"), "3");

  sql("UPDATE messages SET status = 'sent' WHERE status = 'queued'");
  sql("UPDATE campaigns SET status = 'done'");
  n = retryCampaign(s, id);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(listed(r->id)["status"], "done");

  // A paused campaign stays paused after a retry.
  sql("UPDATE messages SET status = 'failed' WHERE id = 1");
  sql("UPDATE campaigns SET status = 'paused'");
  ASSERT_TRUE(retryCampaign(s, id).ok());
  EXPECT_EQ(listed(r->id)["status"], "paused");

  // Unknown ids change nothing and answer as on success.
  ASSERT_TRUE(pauseCampaign(*db, "999").ok());
  EXPECT_TRUE(resumeCampaign(s, "999").ok());
  EXPECT_EQ(*retryCampaign(s, "nope"), 0);
}

TEST_F(Campaigns, RemovedNumberBlocksResumeAndRetryButNotPause) {
  ASSERT_TRUE(accounts->add("Second").ok());
  contact("60111111111");
  auto r = create(R"({"name":"X","body":"b","ratePerMin":6,"account":2})");
  ASSERT_TRUE(r.ok());
  sql("UPDATE messages SET status = 'failed'");
  sql("UPDATE campaigns SET status = 'done'");
  ASSERT_TRUE(accounts->remove(2).ok());
  sql("UPDATE campaigns SET status = 'running'");
  auto s = services();
  std::string id = std::to_string(r->id);
  const char* removed =
      "The number this campaign was sent from has been removed. Press Use again to send it from another number.";
  ASSERT_TRUE(pauseCampaign(*db, id).ok());
  auto resumed = resumeCampaign(s, id);
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.message(), removed);
  auto retried = retryCampaign(s, id);
  ASSERT_FALSE(retried.ok());
  EXPECT_EQ(http::statusOf(retried.error()), 400);
  EXPECT_EQ(retried.message(), removed);
  EXPECT_EQ(listed(r->id)["status"], "paused");

  // Deleting its last campaign lets the removed account go.
  ASSERT_TRUE(deleteCampaign(s, id).ok());
  EXPECT_EQ(one("SELECT COUNT(*) FROM accounts WHERE id = 2"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages"), "0");
}

TEST_F(Campaigns, VoiceNotesLiveWhileACampaignOrTemplateUsesThem) {
  contact("60111111111");
  auto note = voiceNote("shared"), solo = voiceNote("solo");
  auto s = services();
  auto a = create(R"({"name":"A","body":"","ratePerMin":6,"media":{"id":")" + note.id + R"("}})");
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(listed(a->id)["media"]["kind"], "voice");
  ASSERT_TRUE(save(R"({"name":"T","body":"","media":{"id":")" + note.id + R"("}})").ok());
  auto b = create(R"({"name":"B","body":"","ratePerMin":6,"media":{"id":")" + solo.id + R"("}})");
  ASSERT_TRUE(b.ok());

  ASSERT_TRUE(deleteCampaign(s, std::to_string(a->id)).ok());
  EXPECT_TRUE(stored(note)) << "the template still uses it";
  ASSERT_TRUE(deleteCampaign(s, std::to_string(b->id)).ok());
  EXPECT_FALSE(stored(solo));

  // Retry needs the note on disk.
  auto c = create(R"({"name":"C","body":"","ratePerMin":6,"media":{"id":")" + note.id + R"("}})");
  ASSERT_TRUE(c.ok());
  sql("UPDATE messages SET status = 'failed'");
  sql("UPDATE campaigns SET status = 'done'");
  ASSERT_TRUE(deleteTemplate(s, "1").ok());
  EXPECT_FALSE(stored(note));
  auto r = retryCampaign(s, std::to_string(c->id));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(),
            "The voice note was deleted from this computer after the campaign finished. Press Use again and record or "
            "attach it again.");
}

}  // namespace
}  // namespace quillomar::campaigns
