// The send queue driven by a manual clock and scripted senders, so that the
// pace rules are checked to the second.
#include "campaigns/queue.h"

#include <gtest/gtest.h>

#include <deque>

#include "campaigns/request.h"
#include "core/localtime.h"
#include "fixture.h"
#include "whatsapp/errors.h"

namespace quillomar::campaigns {
namespace {

using namespace std::chrono_literals;

struct Call {
  int64_t atSec;
  std::string phone, text;
  bool media;
};

class ScriptedSender : public Sender {
 public:
  explicit ScriptedSender(Clock& c) : clock(c) {}
  bool ready() const override {
    ++readyChecks;
    return isReady;
  }
  Result<whatsapp::Sent> Send(const std::string& phone, const std::string& text,
                              const std::optional<media::Media>& m) override {
    calls.push_back({clock.nowSec(), phone, text, m.has_value()});
    if (onSend) onSend();
    if (!answers.empty()) {
      auto a = answers.front();
      answers.pop_front();
      if (!a) return a.error();
    }
    return whatsapp::Sent{"wa-" + std::to_string(calls.size()), "u" + phone};
  }

  Clock& clock;
  bool isReady = true;
  mutable int readyChecks = 0;
  std::deque<Status> answers;  // one per send; then success
  std::function<void()> onSend;
  std::vector<Call> calls;
};

class ScriptedSenders : public Senders {
 public:
  std::vector<int64_t> ids() const override {
    std::vector<int64_t> out;
    for (auto& [id, s] : byId) out.push_back(id);
    return out;
  }
  std::shared_ptr<Sender> sender(int64_t id) const override {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
  void hook(AckFn a, IncomingFn i) override {
    onAck = std::move(a);
    onIncoming = std::move(i);
  }
  std::map<int64_t, std::shared_ptr<ScriptedSender>> byId;
  AckFn onAck;
  IncomingFn onIncoming;
};

class SendQueue : public testing::CampaignDb {
 protected:
  ScriptedSenders senders;
  std::unique_ptr<Queue> queue;
  std::deque<int> draws;  // the random part of each drawn gap; 0 when empty
  std::map<int64_t, paceState> pace;
  int64_t startSec = 0;

  void SetUp() override {
    CampaignDb::SetUp();
    queue = std::make_unique<Queue>(*db, senders, store.get(), clock);
    queue->jitter = [this] {
      if (draws.empty()) return 0;
      int d = draws.front();
      draws.pop_front();
      return d;
    };
    startSec = clock.nowSec();
    account(1);
  }
  void TearDown() override {
    queue.reset();
    CampaignDb::TearDown();
  }
  ScriptedSender& account(int64_t id) {
    auto& s = senders.byId[id];
    if (!s) s = std::make_shared<ScriptedSender>(clock);
    return *s;
  }
  // A running campaign of `count` new contacts; gap 0 means by the rate.
  int64_t campaign(int64_t accountId, int gap, int rate, int count, int64_t startIn = 0,
                   const std::string& body = "Hi {name}", std::optional<media::Media> m = std::nullopt) {
    static int serial = 0;
    auto id = db->with([&](db::Conn& c) -> int64_t {
      EXPECT_TRUE(c.exec("INSERT INTO campaigns(name, body, rate_per_min, gap_sec, scheduled_at, account_id, media,"
                         " media_kind) VALUES ('c', ?, ?, ?, ?, ?, ?, ?)",
                         body, rate, gap ? std::optional<int>(gap) : std::nullopt, clock.nowSec() + startIn,
                         accountId, m ? std::optional<std::string>(m->id) : std::nullopt,
                         m ? std::optional<std::string>(m->kind) : std::nullopt)
                      .ok());
      return c.lastInsertId();
    });
    for (int i = 0; i < count; ++i) {
      ++serial;
      int64_t contactId = contact("6019" + std::to_string(1000000 + serial), "N" + std::to_string(serial));
      sql("INSERT INTO messages(campaign_id, contact_id) VALUES (" + std::to_string(id) + ", " +
          std::to_string(contactId) + ")");
    }
    return id;
  }
  // A table case starts with no campaigns, no pace and an account that has
  // sent nothing.
  void startAfresh() {
    pace.clear();
    senders.byId.clear();
    account(1);
    sql("DELETE FROM campaigns");
  }
  void tick(int64_t accountId = 1) { queue->tick(accountId, pace[accountId]); }
  // One tick per whole second for `seconds` seconds, the first one now.
  void run(int seconds, std::vector<int64_t> accounts = {1}) {
    for (int i = 0; i < seconds; ++i) {
      for (auto a : accounts) tick(a);
      clock.advance(1s);
    }
  }
  std::vector<int64_t> sendTimes(int64_t accountId = 1) {
    std::vector<int64_t> out;
    for (auto& c : account(accountId).calls) out.push_back(c.atSec - startSec);
    return out;
  }
  std::string status(int64_t messageId) {
    return one("SELECT status || '|' || COALESCE(error, '') FROM messages WHERE id = " + std::to_string(messageId));
  }
  std::string campaignStatus(int64_t id) { return one("SELECT status FROM campaigns WHERE id = " + std::to_string(id)); }
  void hours(int64_t campaignId, const std::string& from, const std::string& until) {
    sql("UPDATE campaigns SET send_from = '" + from + "', send_until = '" + until +
        "' WHERE id = " + std::to_string(campaignId));
  }
  // Moves the clock on to the next time the local clock reads hh:mm:ss.
  void advanceToLocal(int hh, int mm, int ss = 0) {
    int64_t at = nextLocalTime(clock, clock.nowSec(), hh * 60 + mm) + ss;
    clock.advance(std::chrono::seconds(at - clock.nowSec()));
  }
  void malaysianTime() {
    clock.setZone([](int64_t) { return 8 * 3600; });
  }
};

TEST_F(SendQueue, PaceIsTheBaseGapPlusTheDrawnSecondsDrawnAgainAfterEverySend) {
  struct Case {
    std::string name;
    int gap, rate;
    std::deque<int> draws;  // the first one is drawn before the first send
    std::vector<int64_t> want;
  };
  std::vector<Case> cases = {
      {"gap 3", 3, 20, {0, 0, 5, 2}, {0, 3, 11, 16}},
      {"rate 20 without a gap", 0, 20, {4, 5, 0, 1}, {0, 8, 11, 15}},
      {"rate 7: 8.57 s is held to the next whole second", 0, 7, {0, 0, 0, 0}, {0, 9, 18, 27}},
      {"gap 10 with the largest draw", 10, 6, {5, 5, 5, 5}, {0, 15, 30, 45}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    draws = c.draws;
    startSec = clock.nowSec();
    campaign(1, c.gap, c.rate, 4);
    run(50);
    EXPECT_EQ(sendTimes(), c.want);
  }
}

TEST_F(SendQueue, SendsPersonalisedTextInContactOrderAndLearnsTheWhatsAppUser) {
  int64_t id = campaign(1, 3, 20, 0, 0, "Hello {name} {Name} from {city}");
  int64_t a = contact("60111111111", "Aminah", {}, false, R"({"city":"Ipoh"})");
  int64_t b = contact("60122222222", "Bob");
  sql("INSERT INTO messages(campaign_id, contact_id) VALUES (" + std::to_string(id) + ", " + std::to_string(a) +
      "), (" + std::to_string(id) + ", " + std::to_string(b) + ")");
  run(5);
  auto& calls = account(1).calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].phone, "60111111111");
  EXPECT_EQ(calls[0].text, "Hello Aminah {Name} from Ipoh");
  // city is a column of the list, so a contact without it gets nothing there.
  EXPECT_EQ(calls[1].text, "Hello Bob {Name} from ");
  EXPECT_EQ(one("SELECT status || '|' || wa_id || '|' || (sent_at IS NOT NULL) FROM messages WHERE id = 1"),
            "sent|wa-1|1");
  EXPECT_EQ(one("SELECT wa_user FROM contacts WHERE id = " + std::to_string(a)), "u60111111111");
  EXPECT_EQ(campaignStatus(id), "done") << "done as soon as the last one went";
}

TEST_F(SendQueue, NothingGoesOutForAMissingOrUnreadyAccountOrBeforeTheStartTime) {
  int64_t later = campaign(1, 3, 20, 2, 3600);
  campaign(2, 3, 20, 1);
  account(2).isReady = false;
  run(3, {1, 2, 3});
  EXPECT_TRUE(account(1).calls.empty());
  EXPECT_TRUE(account(2).calls.empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE status = 'queued'"), "3");

  clock.advance(3600s - 3s);
  tick();
  EXPECT_EQ(account(1).calls.size(), 1u) << "picked up at the first tick once due";
  EXPECT_EQ(campaignStatus(later), "running");
}

TEST_F(SendQueue, SendingHoursFollowTheLocalClock) {
  malaysianTime();
  struct Case {
    std::string name, from, until;
    int hh, mm, ss;
    bool sends;
  };
  std::vector<Case> cases = {
      {"inside", "09:00", "20:00", 12, 0, 0, true},
      {"at the start", "09:00", "20:00", 9, 0, 0, true},
      {"a second before the start", "09:00", "20:00", 8, 59, 59, false},
      {"a second before the end", "09:00", "20:00", 19, 59, 59, true},
      {"at the end", "09:00", "20:00", 20, 0, 0, false},
      {"over midnight, late evening", "22:00", "06:00", 23, 30, 0, true},
      {"over midnight, small hours", "22:00", "06:00", 5, 59, 0, true},
      {"over midnight, daytime", "22:00", "06:00", 12, 0, 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    advanceToLocal(c.hh, c.mm, c.ss);
    hours(campaign(1, 3, 20, 1), c.from, c.until);
    tick();
    EXPECT_EQ(account(1).calls.size(), c.sends ? 1u : 0u);
  }
}

TEST_F(SendQueue, ACampaignOutsideItsHoursWaitsWithoutHoldingUpTheOthers) {
  malaysianTime();
  advanceToLocal(8, 59);
  startSec = clock.nowSec();
  int64_t morning = campaign(1, 3, 20, 2);
  hours(morning, "09:00", "20:00");
  int64_t anytime = campaign(1, 20, 3, 4);
  run(70);
  std::vector<int64_t> byMorning, byAnytime;
  for (auto& c : account(1).calls) {
    bool isMorning = one("SELECT m.campaign_id FROM messages m JOIN contacts c ON c.id = m.contact_id WHERE c.phone = '" +
                         c.phone + "'") == std::to_string(morning);
    (isMorning ? byMorning : byAnytime).push_back(c.atSec - startSec);
  }
  EXPECT_EQ(byAnytime, (std::vector<int64_t>{0, 20, 40, 63})) << "held to its own gap only";
  EXPECT_EQ(byMorning, (std::vector<int64_t>{60, 66})) << "from the first tick of 09:00";
  EXPECT_EQ(campaignStatus(morning), "done");
}

TEST_F(SendQueue, SendingHoursKeepToTheWallClockWhenSummerTimeBegins) {
  // +1 h until the change, +2 h after it: 09:00 comes an hour earlier in UTC.
  const int64_t change = clock.nowSec() + 3600;
  clock.setZone([change](int64_t t) { return t < change ? 3600 : 7200; });
  advanceToLocal(8, 30);
  ASSERT_GT(clock.nowSec(), change);
  hours(campaign(1, 3, 20, 1), "09:00", "17:00");
  run(30 * 60);
  EXPECT_TRUE(account(1).calls.empty()) << "until 08:59:59 by the new time";
  run(1);
  EXPECT_EQ(account(1).calls.size(), 1u);
  EXPECT_EQ(localMinuteOfDay(clock, account(1).calls[0].atSec), 9 * 60);
}

TEST_F(SendQueue, ADailyLimitStopsTheNumberInMidCampaignUntilLocalMidnight) {
  malaysianTime();
  advanceToLocal(23, 58);
  startSec = clock.nowSec();
  sql("UPDATE accounts SET daily_cap = 3 WHERE id = 1");
  int64_t a = campaign(1, 3, 20, 6);
  campaign(1, 3, 20, 2);
  campaign(2, 3, 20, 4);  // another number, without a limit
  account(2);
  // Sends of the day before and messages that never went out do not count.
  sql("UPDATE messages SET status = 'sent', sent_at = '" + formatSQLTime(clock.nowSec() - 86400) +
      "' WHERE campaign_id = " + std::to_string(a) + " AND id = (SELECT MIN(id) FROM messages)");
  ::testing::internal::CaptureStderr();
  run(130, {1, 2});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sendTimes(1), (std::vector<int64_t>{0, 3, 6, 120, 123, 126}));
  EXPECT_EQ(sendTimes(2), (std::vector<int64_t>{0, 3, 6, 9}));
  const std::string noted = "[queue] account 1 reached its daily limit of 3; waiting for the next day";
  size_t at = log.find(noted);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(noted, at + 1), std::string::npos) << "once on each day";
  EXPECT_EQ(log.find(noted, log.find(noted, at + 1) + 1), std::string::npos) << "and only once";

  run(60);
  EXPECT_EQ(sendTimes(1).size(), 6u) << "the new day's limit holds as well";
  sql("UPDATE accounts SET daily_cap = 0 WHERE id = 1");
  tick();
  EXPECT_EQ(sendTimes(1).size(), 7u) << "no limit: at once";
}

TEST_F(SendQueue, PauseStopsBeforeTheNextMessageAndResumeGoesOnInOrder) {
  int64_t id = campaign(1, 3, 20, 3);
  run(1);
  sql("UPDATE campaigns SET status = 'paused'");
  run(10);
  EXPECT_EQ(account(1).calls.size(), 1u);
  sql("UPDATE campaigns SET status = 'running'");
  run(10);
  ASSERT_EQ(account(1).calls.size(), 3u);
  EXPECT_EQ(account(1).calls[1].phone, one("SELECT phone FROM contacts WHERE id = 2"));
  EXPECT_EQ(campaignStatus(id), "done");
}

TEST_F(SendQueue, CampaignsOfOneAccountTakeTurnsByLateness) {
  int64_t fast = campaign(1, 10, 6, 20), slow = campaign(1, 60, 1, 5);
  run(101);
  std::string order;
  auto& calls = account(1).calls;
  for (auto& c : calls) {
    int64_t campaignId = std::stoll(one("SELECT m.campaign_id FROM messages m JOIN contacts c ON c.id = m.contact_id"
                                        " WHERE c.phone = '" + c.phone + "'"));
    order += campaignId == fast ? "F" : campaignId == slow ? "S" : "?";
  }
  EXPECT_EQ(order, "FSFFFFFFSFF");
  EXPECT_EQ(sendTimes(), (std::vector<int64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(SendQueue, AccountsSendInParallel) {
  campaign(1, 3, 20, 2);
  campaign(2, 3, 20, 2);
  account(2);
  run(4, {1, 2});
  EXPECT_EQ(sendTimes(1), (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(sendTimes(2), (std::vector<int64_t>{0, 3}));
}

TEST_F(SendQueue, OptedOutRecipientsAreSkippedWithoutUsingThePace) {
  campaign(1, 3, 20, 4);
  sql("UPDATE contacts SET wa_user = '60777' WHERE id = 2");
  sql("INSERT INTO optouts(phone, reason) VALUES ('60777', 'replied STOP')");  // by its WhatsApp number
  sql("UPDATE contacts SET opted_out = 1 WHERE id = 3");
  run(8);
  EXPECT_EQ(sendTimes(), (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(status(2), "skipped|Opted out");
  EXPECT_EQ(status(3), "skipped|Opted out");
  EXPECT_EQ(status(4), "sent|");
}

TEST_F(SendQueue, FailuresByKind) {
  struct Case {
    std::string name;
    std::deque<Status> answers;
    bool dropsConnection;
    std::vector<std::string> logs;
    std::string want;  // the first message after 30 s
    size_t attempts;
  };
  Error check = whatsapp::errNumberCheck(err("timeout"));
  Error upload = err("could not upload the attachment: 503", ErrorCode::kTransientUpload);
  std::vector<Case> cases = {
      {"not on WhatsApp fails at once", {whatsapp::errNotOnWhatsApp()}, false, {}, "failed|Number is not on WhatsApp", 1},
      {"permanent fails at once", {whatsapp::errPermanent("the attachment is not valid")}, false, {},
       "failed|the attachment is not valid", 1},
      {"two hiccups, then sent", {check, upload}, false,
       {"[queue] send hiccup, will retry (1 of 2): could not check the number on WhatsApp: timeout",
        "[queue] send hiccup, will retry (2 of 2): could not upload the attachment: 503"},
       "sent|", 3},
      {"the third passing failure is lasting", {check, check, check}, false, {},
       "failed|could not check the number on WhatsApp: timeout", 3},
      {"other failure with the account still ready", {err("server said no")}, false, {}, "failed|server said no", 1},
      {"lost connection keeps it queued", {err("websocket closed")}, true, {}, "sent|", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    startSec = clock.nowSec();
    campaign(1, 3, 20, 2);
    int64_t first = std::stoll(one("SELECT MIN(id) FROM messages"));
    auto& s = account(1);
    s.answers = c.answers;
    if (c.dropsConnection)
      s.onSend = [&s] {
        if (s.calls.size() == 1) s.isReady = false;
      };
    ::testing::internal::CaptureStderr();
    run(3);
    s.isReady = true;
    run(27);
    std::string log = ::testing::internal::GetCapturedStderr();
    for (auto& l : c.logs) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
    EXPECT_EQ(status(first), c.want);
    size_t attempts = 0;
    for (auto& call : s.calls) attempts += call.phone == s.calls[0].phone;
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE status = 'sent'"), c.want == "sent|" ? "2" : "1")
        << "the next message goes too, and nothing twice";
  }
}

TEST_F(SendQueue, RetriesComeAfterAFullGapAndALostConnectionGivesTheTurnBack) {
  campaign(1, 5, 12, 3);
  auto& s = account(1);
  s.answers = {whatsapp::errNumberCheck(err("timeout"))};
  run(12);
  EXPECT_EQ(sendTimes(), (std::vector<int64_t>{0, 5, 10})) << "the hiccup uses the pace";

  // The connection drops under the next send: the same message goes as soon
  // as the account is back, without waiting for a gap.
  s.answers = {err("websocket closed")};
  s.onSend = [&s] { s.isReady = s.calls.size() != 4; };
  campaign(1, 5, 12, 1);
  run(4);
  ASSERT_EQ(sendTimes().size(), 4u);
  EXPECT_FALSE(s.isReady);
  s.isReady = true;
  run(1);
  auto times = sendTimes();
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(times[3], 15);
  EXPECT_EQ(times[4], 16);
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE campaign_id = 2 AND status = 'sent'"), "1");
  EXPECT_EQ(s.calls[3].phone, s.calls[4].phone);
}

TEST_F(SendQueue, LastSendFinishesTheCampaignAndDropsItsVoiceNote) {
  auto shared = voiceNote("shared"), own = voiceNote("own");
  int64_t a = campaign(1, 3, 20, 1, 0, "", own);
  int64_t b = campaign(1, 3, 20, 1, 0, "", shared);
  campaign(2, 3, 20, 1, 0, "", shared);  // another running user of the shared note
  account(2);
  run(5);
  EXPECT_EQ(campaignStatus(a), "done");
  EXPECT_EQ(campaignStatus(b), "done");
  EXPECT_FALSE(stored(own));
  EXPECT_TRUE(stored(shared));
  run(1, {2});
  EXPECT_FALSE(stored(shared));
}

TEST_F(SendQueue, ACampaignWithNothingLeftIsClosedWhenItsTurnComes) {
  int64_t id = campaign(1, 3, 20, 2);
  sql("UPDATE messages SET status = 'failed'");
  tick();
  EXPECT_EQ(campaignStatus(id), "done");
  EXPECT_TRUE(account(1).calls.empty());
}

TEST_F(SendQueue, SeedPaceHoldsTheGapAcrossARestart) {
  int64_t id = campaign(1, 60, 1, 3);
  sql("UPDATE messages SET status = 'sent', sent_at = '" + formatSQLTime(clock.nowSec() - 10) + "' WHERE id = 1");
  int64_t other = campaign(1, 3, 20, 0);  // never sent: held by the account's pace only
  (void)other;
  queue->seedPace(1, pace[1]);
  EXPECT_EQ(pace[1].lastByCampaign.size(), 1u);
  EXPECT_EQ(pace[1].lastAny, (clock.nowSec() - 10) * 1'000'000'000);
  run(60);
  EXPECT_EQ(sendTimes(), (std::vector<int64_t>{50})) << "60 s after the recorded send";
  EXPECT_EQ(campaignStatus(id), "running");
}

TEST_F(SendQueue, StartRunsOneLoopPerAccountOnTheClock) {
  campaign(1, 3, 20, 3);
  campaign(2, 3, 20, 1);
  account(1);
  queue->Start();
  ASSERT_TRUE(senders.onAck && senders.onIncoming);
  clock.advance(1s);  // the watcher starts the loops
  EXPECT_TRUE(account(1).calls.empty());
  account(2);  // appears later
  clock.advance(1s);
  EXPECT_EQ(account(1).calls.size(), 1u);
  EXPECT_EQ(account(2).calls.size(), 0u);
  clock.advance(1s);
  EXPECT_EQ(account(2).calls.size(), 1u) << "its loop started a beat later";
  clock.advance(2s);
  EXPECT_EQ(account(1).calls.size(), 2u);

  // A send that takes 3.5 s: the beat that fell due meanwhile runs at once,
  // the other two are dropped, and the beats keep their phase.
  auto& s = account(1);
  int before = s.readyChecks;
  s.onSend = [this, &s] {
    if (s.calls.size() == 3) clock.advance(3500ms);
  };
  clock.advance(10s);
  EXPECT_EQ(s.calls.size(), 3u);
  EXPECT_EQ(s.readyChecks - before, 8) << "+1, +2, +3 (slow, to +6.5), +6.5, +7, +8, +9, +10";
}

}  // namespace
}  // namespace quillomar::campaigns
