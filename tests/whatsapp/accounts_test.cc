/*
 * Drives the account registry against a real migrated database, mostly by setting up rows with
 * SQL, calling the registry and reading the rows back. Time moves only when a test advances the
 * manual clock, which also lets pending work run. Tests that need no real session events start on
 * the mock library; the others start on the fake one, whose client they use to play pairing, bans
 * and connections. A test has to call start before it uses the registry, and rows that the start
 * itself should find must be written before that.
 */
#include "whatsapp/accounts.h"

#include <gtest/gtest.h>

#include "support/fake_whatsapp.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "whatsapp/mock_library.h"

namespace quillomar::whatsapp {
namespace {

using testing::FakeWhatsApp;
using testing::TempDir;
using namespace std::chrono_literals;

// A migrated app.db, a manual clock and the fake library.
class Registry : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the folder outlives the database file in it, and
  // the clock has to stand above mockLib, which is built from it.
  TempDir dir;
  std::unique_ptr<db::Db> db;
  ManualClock clock;
  FakeWhatsApp wa;
  std::unique_ptr<Library> mockLib = mockLibrary({}, clock);
  std::unique_ptr<Accounts> acc;

  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
  }
  // The registry goes first, while the database, the clock and the libraries it was given still
  // exist.
  void TearDown() override {
    acc.reset();
  }
  // Builds a new registry on the same database each time, so a test can call it again to play a
  // restart. Pass false to run on the fake library. The advance by zero moves no time but runs
  // what is already due.
  void start(bool mock = true) {
    acc = std::make_unique<Accounts>(*db, nullptr, clock);
    auto st = acc->Start(db.get(), mock ? mockLib.get() : &wa.library());
    ASSERT_TRUE(st.ok()) << st.message();
    clock.advance(0ms);
  }
  // A failed ASSERT leaves only this helper; the test goes on after it with the failure recorded.
  void sql(const std::string& q) { ASSERT_TRUE(db->exec(q).ok()) << q; }
  std::string one(const std::string& q) {
    auto r = db->rows(q);
    return r && !r->empty() ? (*r)[0][0] : "<none>";
  }
  // A campaign on an account with messages in the given statuses ("sent" has sent_at).
  int64_t campaign(int64_t account, const std::string& status, std::vector<std::string> messages) {
    // Counts on through all tests of the process, so each message gets a contact of its own; the
    // first is id 1 with the phone 60100001001.
    static int contact = 0;
    // The insert and the reading of its id share one connection, because SQLite keeps the last row
    // id per connection.
    auto id = db->with([&](db::Conn& c) -> int64_t {
      (void)c.exec("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at, status, account_id) "
                   "VALUES ('c', 'b', 10, 0, ?, ?)",
                   status, account);
      return c.lastInsertId();
    });
    for (auto& m : messages) {
      ++contact;
      sql("INSERT OR IGNORE INTO contacts(id, phone) VALUES (" + std::to_string(contact) + ", '6010000" +
          std::to_string(1000 + contact) + "')");
      // Only "queued" leaves sent_at NULL. The other statuses get SQLite's own time, which the
      // manual clock does not move.
      sql("INSERT INTO messages(campaign_id, contact_id, status, sent_at) VALUES (" + std::to_string(id) + ", " +
          std::to_string(contact) + ", '" + m + "', " + (m == "queued" ? "NULL" : "datetime('now')") + ")");
    }
    return id;
  }
  std::string status(int64_t campaignId) { return one("SELECT status FROM campaigns WHERE id = " + std::to_string(campaignId)); }
};

// Runs of white space, the no-break space included, become one space, the ends are trimmed, and at
// most 40 characters stay. The trim comes after the cut as well: 39 letters, a space and "yz" are
// cut to 40 characters, and the space now at the end goes, leaving 39.
TEST(CleanLabel, Rules) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"  Shop \t  front\n", "Shop front"},
      {"   ", ""},
      {std::string(50, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + " yz", std::string(39, 'x')},  // cut at 40, trailing space trimmed
      {"Kedai\u00a0\u00a0Ah  Seng", "Kedai Ah Seng"},
  };
  // Each é takes two bytes in UTF-8, so 45 of them are 90 bytes. Keeping 40 letters, or 80 bytes,
  // shows that the limit counts characters; a limit in bytes would keep 20.
  std::string multi;
  for (int i = 0; i < 45; ++i) multi += "\u00e9";
  std::string multi40;
  for (int i = 0; i < 40; ++i) multi40 += "\u00e9";
  cases.push_back({multi, multi40});
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanLabel(c.in), c.want);
  }
}

// With two accounts the first name to try is "My Number 3". Account 2 already has it in capitals,
// and names are compared without regard to case, so the new account becomes 4.
TEST_F(Registry, DefaultNameSkipsTakenOnes) {
  start();
  ASSERT_TRUE(acc->add("Shop").ok());  // 2 accounts now
  sql("UPDATE accounts SET label = 'MY NUMBER 3' WHERE id = 2");
  auto id = acc->add("");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(one("SELECT label FROM accounts WHERE id = " + std::to_string(*id)), "My Number 4");
}

TEST_F(Registry, LabelRules) {
  start();
  struct Case {
    std::string name;
    std::function<Status()> act;
    std::string error;
  };
  ASSERT_TRUE(acc->add("Front desk").ok());
  // The rows run in order on the same two accounts, and the renames that succeed stay for the
  // checks after the loop. Names are cleaned before they are compared, so "front  desk" with two
  // spaces still clashes, while an account never clashes with itself and can change the case of
  // its own name.
  std::vector<Case> cases = {
      {"add with a name in use, other case",
       [&] {
         auto r = acc->add("FRONT DESK");
         return r.ok() ? Status() : Status(r.error());
       },
       "Another number already has this name. Choose a different name."},
      {"rename to blank", [&] { return acc->rename(1, " \t "); }, "Give the number a name"},
      {"rename to a name in use", [&] { return acc->rename(1, "front  desk"); },
       "Another number already has this name. Choose a different name."},
      {"rename to its own name", [&] { return acc->rename(2, "front desk"); }, ""},
      {"rename long", [&] { return acc->rename(1, std::string(50, 'L')); }, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.act();
    EXPECT_EQ(st.ok() ? "" : st.message(), c.error);
  }
  EXPECT_EQ(one("SELECT label FROM accounts WHERE id = 1"), std::string(40, 'L'));
  EXPECT_EQ(one("SELECT label FROM accounts WHERE id = 2"), "front desk");
}

TEST_F(Registry, AtMost100Accounts) {
  start();
  // Account 1 is there from the start, so ids 2 to 100 fill the limit exactly.
  for (int i = 2; i <= 100; ++i) sql("INSERT INTO accounts(label) VALUES ('n" + std::to_string(i) + "')");
  auto r = acc->add("one more");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Quillomar can link 100 numbers at most");
  sql("UPDATE accounts SET removed = 1 WHERE id = 100");
  EXPECT_TRUE(acc->add("one more").ok()) << "removed accounts do not count";
}

// Two links are the same number when the part before the device and the server is equal.
// 60123456789:4 and 60123456789:9 clash, while 601234567890 does not, though it begins with the
// same digits.
TEST_F(Registry, DuplicateNumberIsRefused) {
  start();
  ASSERT_TRUE(acc->add("Second").ok());
  struct Case {
    std::string name, otherJid;
    bool otherRemoved;
    bool refused;
  };
  std::vector<Case> cases = {
      {"other has a device part", "60123456789:4@s.whatsapp.net", false, true},
      {"other without a device part", "60123456789@s.whatsapp.net", false, true},
      {"other is removed", "60123456789:4@s.whatsapp.net", true, false},
      {"a longer number with the same start", "601234567890:1@s.whatsapp.net", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("UPDATE accounts SET jid = '" + c.otherJid + "', removed = " + (c.otherRemoved ? "1" : "0") +
        " WHERE id = 1");
    // Clears what an accepted row before this one wrote to account 2, so that the empty jid
    // checked after a refusal proves something.
    sql("UPDATE accounts SET jid = '', last_user = '' WHERE id = 2");
    auto st = acc->linked(2, "60123456789:9@s.whatsapp.net");
    EXPECT_EQ(!st.ok(), c.refused);
    if (c.refused) {
      EXPECT_TRUE(isDuplicateNumber(st.error()));
      EXPECT_EQ(st.message(), "That number is already linked as \u201cMy Number 1\u201d. Scan with a different number.");
      EXPECT_EQ(one("SELECT jid FROM accounts WHERE id = 2"), "") << "nothing written";
    } else {
      EXPECT_EQ(one("SELECT jid || '|' || last_user FROM accounts WHERE id = 2"),
                "60123456789:9@s.whatsapp.net|60123456789");
    }
  }
}

// What counts is the phone linked last, kept in last_user, against the phone linked now. When they
// differ, running campaigns with messages still queued are paused, even one that has sent nothing
// yet; the campaign with nothing queued keeps its status.
TEST_F(Registry, LinkingAnotherPhonePausesUnfinishedCampaigns) {
  start();
  sql("UPDATE accounts SET last_user = '60111111111' WHERE id = 1");
  int64_t unfinished = campaign(1, "running", {"sent", "queued"});
  int64_t fresh = campaign(1, "running", {"queued"});
  int64_t finished = campaign(1, "running", {"sent"});
  int64_t paused = campaign(1, "paused", {"queued"});

  // An empty jid means unlinked. It has to leave last_user alone, or the next link could not be
  // told apart from a change of phone.
  ASSERT_TRUE(acc->linked(1, "").ok());
  ASSERT_TRUE(acc->linked(1, "60111111111:3@s.whatsapp.net").ok());
  EXPECT_EQ(status(unfinished), "running") << "the same phone again";
  EXPECT_EQ(status(fresh), "running");

  ASSERT_TRUE(acc->linked(1, "").ok());
  EXPECT_EQ(one("SELECT last_user FROM accounts WHERE id = 1"), "60111111111") << "unlinking keeps last_user";
  ASSERT_TRUE(acc->linked(1, "60122222222:3@s.whatsapp.net").ok());
  EXPECT_EQ(status(unfinished), "paused");
  EXPECT_EQ(status(fresh), "paused");
  EXPECT_EQ(status(finished), "running");
  EXPECT_EQ(status(paused), "paused");
  EXPECT_EQ(one("SELECT last_user FROM accounts WHERE id = 1"), "60122222222");
}

// Here no last_user is stored, so there is no earlier phone to compare with. A campaign that has
// sent something is paused, and one that has sent nothing goes on, unlike after a known change of
// phone.
TEST_F(Registry, FirstLinkPausesOnlyCampaignsThatSentBefore) {
  start();
  int64_t sentSome = campaign(1, "running", {"sent", "queued"});
  int64_t neverSent = campaign(1, "running", {"queued"});
  ASSERT_TRUE(acc->linked(1, "60133333333:1@s.whatsapp.net").ok());
  EXPECT_EQ(status(sentSome), "paused");
  EXPECT_EQ(status(neverSent), "running");
}

// An account cannot be removed while it is the only one or while messages of its campaigns are
// waiting. Removing only marks the row; prune deletes it once neither a campaign nor an inbox
// entry names it.
TEST_F(Registry, RemoveRulesAndPrune) {
  start();
  EXPECT_EQ(acc->remove(1).message(), "This is the only number. Unlink it instead, or add another first.");
  auto second = acc->add("Second");
  ASSERT_TRUE(second.ok());
  int64_t c = campaign(*second, "paused", {"queued"});
  EXPECT_EQ(acc->remove(*second).message(),
            "1 campaign(s) from this number still have messages waiting. Delete them or let them finish first.");
  EXPECT_EQ(acc->remove(77).message(), "That number is no longer in Accounts");

  // A finished campaign keeps the removed row for reports.
  sql("DELETE FROM campaigns WHERE id = " + std::to_string(c));
  int64_t done = campaign(*second, "done", {"sent"});
  ASSERT_TRUE(acc->remove(*second).ok());
  clock.advance(0ms);
  // The live session is gone at once, though the list still shows the row because the finished
  // campaign refers to it.
  EXPECT_EQ(acc->get(*second), nullptr);
  auto list = acc->list();
  ASSERT_EQ(list.size(), 2u);
  // The whole text is compared, so the order of the keys and the nulls of an account without a
  // session are fixed here too.
  auto j = toJSON(list[1]);
  EXPECT_EQ(j.dump(), R"({"id":2,"label":"Second","removed":true,"status":"removed","qr":null,"me":null,"error":null,)"
            R"("dailyCap":0,"sentToday":0})");

  sql("DELETE FROM campaigns WHERE id = " + std::to_string(done));
  sql("INSERT INTO inbox(phone, body, account_id) VALUES ('601', 'hi', 2)");
  ASSERT_TRUE(acc->prune().ok());
  EXPECT_EQ(acc->list().size(), 2u) << "an inbox entry still names it";
  sql("DELETE FROM inbox");
  ASSERT_TRUE(acc->prune().ok());
  EXPECT_EQ(acc->list().size(), 1u);
}

// An id of 0 means that no number was chosen. That is enough while there is one account and an
// error as soon as there are two.
TEST_F(Registry, Pick) {
  start();
  sql("UPDATE accounts SET removed = 0");
  auto only = acc->pick(0);
  ASSERT_TRUE(only.ok());
  EXPECT_EQ((*only)->id(), 1);
  ASSERT_TRUE(acc->add("Second").ok());
  EXPECT_EQ(acc->pick(0).message(), "Choose which number to send from");
  EXPECT_EQ(acc->pick(9).message(), "That number is no longer in Accounts");
  EXPECT_EQ((*acc->pick(2))->id(), 2);
}

// The account is still "starting" and is picked all the same; whether it can send is a separate
// question that pick does not answer.
TEST_F(Registry, PickWithOneAccountIgnoresItsStatus) {
  start(false);
  ASSERT_EQ(acc->get(1)->State().status, "starting");
  auto s = acc->pick(0);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->id(), 1);
}

TEST_F(Registry, SessionLinkAndRestrictionSurviveARestart) {
  start(false);
  auto c = wa.client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->qr({"code", "2@x"}));
  // Pairing stores the full jid with its device, 2, and the bare number in last_user.
  c->pair(JID{"60144444444", 2, kUserServer});
  EXPECT_EQ(one("SELECT jid || '|' || last_user FROM accounts WHERE id = 1"),
            "60144444444:2@s.whatsapp.net|60144444444");
  int64_t at = clock.nowMs();
  c->emit(TemporaryBan{102, 1h});
  // The stored time is in seconds and the clock's in milliseconds, hence the division. The ban of
  // one hour is 3600 seconds, and the retry comes 60 seconds after its end: 3660.
  EXPECT_EQ(one("SELECT ban_retry - " + std::to_string(at / 1000) + " FROM accounts WHERE id = 1"), "3660");
  EXPECT_EQ(one("SELECT ban_reason FROM accounts WHERE id = 1"), "too many people blocked it");
  auto before = acc->get(1)->State();

  // Restart: a new registry on the same tables and store.
  acc.reset();
  start(false);
  auto after = acc->get(1)->State();
  EXPECT_EQ(after.status, "restricted");
  EXPECT_EQ(after.until, before.until);
  EXPECT_EQ(after.error, "too many people blocked it");

  // The ban ends; the next Connected clears the stored restriction.
  clock.advance(61min + 30s);
  // The clock has moved 3690 seconds, past the retry at 3660. The client is asked for again
  // because the one in c was taken before the restart.
  wa.client()->emit(Connected{});
  EXPECT_EQ(acc->get(1)->State().status, "ready");
  // The three columns are joined: two zeros for the times and nothing for the reason give "00".
  EXPECT_EQ(one("SELECT ban_retry || ban_until || ban_reason FROM accounts WHERE id = 1"), "00");
}

// The library holds a paired device that no account row names, as a link made before there were
// accounts would leave it. Start gives it to the account with the smallest id that is not removed.
TEST_F(Registry, AdoptsAnEarlierSingleNumberLink) {
  wa.addPairedDevice(JID{"60155555555", 1, kUserServer});
  sql("INSERT INTO accounts(label, removed) VALUES ('gone', 1)");
  // This campaign keeps removed account 2 from being pruned; account 1 has nothing that refers to
  // it and goes during the start.
  sql("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at, account_id) VALUES ('c','b',1,0,2)");
  sql("UPDATE accounts SET removed = 1 WHERE id = 1");
  sql("INSERT INTO accounts(label) VALUES ('Main')");  // id 3, the smallest not removed
  start(false);
  EXPECT_EQ(one("SELECT jid || '|' || last_user FROM accounts WHERE id = 3"),
            "60155555555:1@s.whatsapp.net|60155555555");
  EXPECT_EQ(acc->ids(), std::vector<int64_t>{3});
  EXPECT_EQ(one("SELECT COUNT(*) FROM accounts WHERE id = 1"), "0") << "pruned";
  EXPECT_EQ(acc->get(3)->State().status, "connecting");
}

// Account 2 was never linked here and counts through last_user alone, while account 3 has a
// last_user too but is left out because it is removed.
TEST_F(Registry, OwnPhonesIncludeLastLinkedNumbers) {
  start(false);
  ASSERT_TRUE(acc->add("Second").ok());
  ASSERT_TRUE(acc->add("Third").ok());
  sql("UPDATE accounts SET last_user = '60166666666' WHERE id = 2");
  sql("UPDATE accounts SET last_user = '60177777777', removed = 1 WHERE id = 3");
  auto c = wa.client();
  ASSERT_TRUE(c->qr({"code", "x"}));
  c->pair(JID{"60188888888", 1, kUserServer});
  auto own = acc->ownPhones();
  EXPECT_EQ(own, (std::set<std::string>{"60166666666", "60188888888"}));
}

TEST_F(Registry, ResetLeavesOneFreshAccount) {
  start(false);
  ASSERT_TRUE(acc->add("Second").ok());
  // Held across the reset, so that its closing can still be checked once the registry has let go
  // of it.
  auto old = acc->get(2);
  ASSERT_TRUE(acc->reset().ok());
  clock.advance(0ms);
  EXPECT_TRUE(old->isClosed());
  auto list = acc->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label, "My Number 1");
  EXPECT_EQ(acc->ids().size(), 1u);
}

TEST_F(Registry, CanSendOnlyForLiveAccountsThatAreNotStuck) {
  // The device in the library and the jid in the row have to match, so that the account starts out
  // connecting instead of waiting to be linked.
  wa.addPairedDevice(JID{"60199999999", 1, kUserServer});
  sql("UPDATE accounts SET jid = '60199999999:1@s.whatsapp.net'");
  start(false);
  EXPECT_TRUE(acc->canSend(1)) << "connecting, just now";
  EXPECT_FALSE(acc->canSend(5));
  // One second over the three hours an account may go without being ready. Nothing else changes,
  // so time alone turns the answer.
  clock.advance(3h + 1s);
  EXPECT_FALSE(acc->canSend(1)) << "not ready for over 3 hours";
}

}  // namespace
}  // namespace quillomar::whatsapp
