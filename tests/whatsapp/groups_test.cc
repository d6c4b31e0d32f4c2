/*
 * Checks how WhatsApp's raw group lists become the groups a user sees, and how their members
 * become contacts. Building, sorting and the sample groups get hand-made input and need no
 * session. The session test drives the fake WhatsApp with a manual clock, so the cached list can
 * age without real waiting, and reads the fake's call counts to tell a cached answer from a fresh
 * one. Preview and import run on a migrated database in a temp folder, filled with the same
 * contacts and opt-outs before each test.
 */
#include "whatsapp/groups.h"

#include <gtest/gtest.h>

#include "support/fake_whatsapp.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "whatsapp/mock_library.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp {
namespace {

using testing::FakeDevice;
using testing::FakeWhatsApp;
using testing::TempDir;
using namespace std::chrono_literals;

// The account's own number and its LID. A member list may carry either one, and both have to be
// recognised as this account.
const std::string kOwn = "60100000001";
const std::string kOwnLid = "900001";

JID phoneJ(const std::string& u) { return JID{u, 0, kUserServer}; }
JID lidJ(const std::string& u) { return JID{u, 0, kLidServer}; }

// A member listed by phone number, with no LID and no super-admin flag.
Participant byPhone(const std::string& u, bool admin = false) { return {phoneJ(u), phoneJ(u), {}, admin, false}; }

TEST(BuildGroups, AdminRuleMembersAndHidden) {
  FakeWhatsApp wa;
  FakeDevice device(wa);
  // The device's id carries device number 3 while member lists carry none, so the account must be
  // recognised without comparing that part.
  device.setId(JID{kOwn, 3, kUserServer}, lidJ(kOwnLid));
  wa.script().lids["800002"] = phoneJ("60122222222");
  // The full name is only blanks and the first name has blanks around it: the first is passed over
  // and the second is trimmed to "Siti".
  wa.script().contacts["60111111111@s.whatsapp.net"] = ContactInfo{true, "  ", " Siti ", "", "siti push"};
  // Stored under the LID only, so a look-up by the phone number 60122222222 finds nothing and the
  // LID has to be tried next.
  wa.script().contacts["800002@lid"] = ContactInfo{true, "", "", "Kedai Maju", ""};

  GroupInfo admin{JID{"1203631", 0, kGroupServer}, "  Customers ", false, {}};
  admin.participants = {
      {lidJ(kOwnLid), {}, lidJ(kOwnLid), false, true},  // this number, found by its LID, super-admin
      byPhone("60111111111"),
      {lidJ("800001"), phoneJ("60111111111"), lidJ("800001"), false, false},  // the same person again by LID
      {lidJ("800002"), {}, lidJ("800002"), false, false},                     // only a LID the store maps
      {lidJ("800003"), {}, lidJ("800003"), false, false},                     // a LID nobody can map
      {phoneJ("123"), {}, {}, false, false},                                  // a number normalising rejects
      byPhone("60133333333"),
  };
  GroupInfo other{JID{"1203632", 0, kGroupServer}, "", false, {}};
  other.participants = {byPhone(kOwn), byPhone("60144444444"), {lidJ("800009"), {}, lidJ("800009"), false, false}};
  // The third field marks a community parent. It is skipped even though this account is an admin
  // in it.
  GroupInfo community{JID{"1203633", 0, kGroupServer}, "Parent", true, {byPhone(kOwn, true)}};

  // Forgets the calls made so far, so the count at the end covers buildGroups alone.
  wa.clearCalls();
  auto groups = buildGroups({admin, GroupInfo{}, other, community}, device, after(40s));
  ASSERT_EQ(groups.size(), 2u) << "empty entries and community parents are skipped";

  auto& a = groups[0];
  EXPECT_EQ(a.id, "1203631@g.us");
  EXPECT_EQ(a.name, "Customers");
  // The account's entry has only the super-admin flag set, and that is enough.
  EXPECT_TRUE(a.admin);
  // Seven entries: less the account itself, the repeated person and the two that give no usable
  // number, three are left.
  ASSERT_EQ(a.members.size(), 3u);
  EXPECT_EQ(a.members[0].phone, "60111111111");
  EXPECT_EQ(a.members[0].name, "Siti") << "first non-blank of full, first, business, push";
  EXPECT_EQ(a.members[1].phone, "60122222222");
  EXPECT_EQ(a.members[1].name, "Kedai Maju") << "found by the LID when the phone has no contact";
  EXPECT_EQ(a.members[2].phone, "60133333333");
  EXPECT_EQ(a.members[2].name, "");
  // The LID 800003 without a mapping and the rejected number 123. The repeated person is not
  // counted as hidden.
  EXPECT_EQ(a.hidden, 2);

  auto& b = groups[1];
  EXPECT_EQ(b.name, "(group without a name)");
  EXPECT_FALSE(b.admin);
  ASSERT_EQ(b.members.size(), 1u);
  EXPECT_EQ(b.members[0].phone, "") << "outside the admin rule members only count";
  // 800009 is known by LID only and counts as hidden; the account itself is in neither number.
  EXPECT_EQ(b.hidden, 1);
  EXPECT_EQ(wa.count("lidToPhone 800009@lid"), 0u) << "no look-ups in a group this number does not run";
}

TEST(BuildGroups, SortAdminThenSizeThenName) {
  // The fields used here are id, name, the admin flag and the members, of which only the number
  // matters.
  std::vector<WaGroup> g = {
      {"1", "zeta", false, {{}, {}, {}}, 0}, {"2", "Beta", true, {{}}, 0}, {"3", "alpha", true, {{}}, 0},
      {"4", "big", true, {{}, {}}, 0},      {"5", "Alpha", true, {{}}, 0},
  };
  sortGroups(g);
  std::vector<std::string> order;
  for (auto& x : g) order.push_back(x.id);
  // Group 4 leads the admin groups with two members. The others have one each and go by name
  // without regard to case; "alpha" and "Alpha" tie and come out in the order given, before
  // "Beta". Group 1 is last despite its three members, because it is not an admin group.
  EXPECT_EQ(order, (std::vector<std::string>{"4", "3", "5", "2", "1"}));
}

TEST(MockGroups, SampleGroupsForAnAccount) {
  auto g = mockGroups(2);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].id, "120363000000000002@g.us");
  EXPECT_EQ(g[0].members.size(), 6u);
  // The account number 2 shows in the group id and in the phones, so sample accounts do not share
  // them. The first member ends in 001, the sixth in 006.
  EXPECT_EQ(g[0].members[0].phone, "60120002001");
  EXPECT_EQ(g[0].members[5].phone, "60120002006");
  EXPECT_EQ(g[0].hidden, 2);
  // The samples hold members with and without a name, so both can be seen in mock mode.
  EXPECT_FALSE(g[0].members[0].name.empty());
  EXPECT_TRUE(g[0].members[1].name.empty());
  EXPECT_EQ(g[1].name, "Taman Jaya residents");
  EXPECT_FALSE(g[1].admin);
  EXPECT_EQ(g[1].members[3].phone, "60120002103");
  EXPECT_EQ(g[2].id, "120363222222220002@g.us");
  EXPECT_TRUE(g[2].members.empty());
}

TEST(SessionGroups, CachedFor90SecondsPerOwnNumber) {
  ManualClock clock;
  FakeWhatsApp wa;
  GroupInfo g{JID{"1", 0, kGroupServer}, "G", false, {}};
  wa.script().groups = std::vector<GroupInfo>{g};
  SessionOptions o;
  o.id = 1;
  o.container = &wa.store();
  o.clock = &clock;
  o.callbacks.onLinked = [](const std::string&) { return Status(); };
  auto s = WA::create(o);
  // Before the session is started the list is refused with a message for the user.
  EXPECT_EQ(s->groups().message(), "This number is not connected to WhatsApp right now.");
  s->start();
  // Moves no time, but lets work that is already due run, so that the client is there for the next
  // line.
  clock.advance(0ms);
  ASSERT_TRUE(wa.client()->qr({"code", "x"}));
  wa.client()->pair(phoneJ(kOwn));

  ASSERT_TRUE(s->groups().ok());
  // 89 seconds after the first request the cached list still serves; one second more makes 90, and
  // WhatsApp is asked again. The limit itself already counts as too old.
  clock.advance(89s);
  ASSERT_TRUE(s->groups().ok());
  EXPECT_EQ(wa.count("joinedGroups"), 1u);
  clock.advance(1s);
  ASSERT_TRUE(s->groups().ok());
  EXPECT_EQ(wa.count("joinedGroups"), 2u);

  // Relinked to another phone: asks again at once.
  s->Logout();
  clock.advance(0ms);
  ASSERT_TRUE(wa.client()->qr({"code", "y"}));
  // No time has passed since the last request, so only the changed own number can cause the third
  // one.
  wa.client()->pair(phoneJ("60100000002"));
  ASSERT_TRUE(s->groups().ok());
  EXPECT_EQ(wa.count("joinedGroups"), 3u);

  wa.script().groups = err("iq timed out");
  // Ages the cached list out; before that the scripted error would not be reached.
  clock.advance(90s);
  EXPECT_EQ(s->groups().message(), "WhatsApp did not send the group list: iq timed out");
}

// The group's six members cover the cases that matter: new, known under another spelling, opted
// out in three different ways, and the account's own number.
class GroupData : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<db::Db> db;
  WaGroup g{"1@g.us", "VIP", true, {}, 0};

  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
    // p[10] is the last of the eleven digits, so 60111111111 is named "name 1" and 60122222222
    // "name 2". The digit later shows whether a name came from the group.
    for (auto p : {"60111111111", "60122222222", "60133333333", "60144444444", "60155555555", "60166666666"})
      g.members.push_back({p, std::string("name ") + p[10]});
    sql("INSERT INTO contacts(phone, wa_user) VALUES ('0122222222', '60122222222')");    // known by wa_user
    sql("INSERT INTO contacts(phone, opted_out) VALUES ('60133333333', 1)");             // opted out
    sql("INSERT INTO contacts(phone, name) VALUES ('60144444444', 'Kept name')");        // on the list, not marked
    sql("INSERT INTO optouts(phone, reason) VALUES ('60144444444', 'replied STOP')");
    sql("INSERT INTO optouts(phone, reason) VALUES ('60155555555', 'replied STOP')");    // no contact
  }
  void sql(const std::string& q) { ASSERT_TRUE(db->exec(q).ok()) << q; }
  std::string one(const std::string& q) {
    auto r = db->rows(q);
    return r && !r->empty() ? (*r)[0][0] : "<none>";
  }
};

TEST_F(GroupData, PreviewStatuses) {
  auto rows = previewGroup(*db, {"60166666666"}, g);
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> got;
  for (auto& r : *rows) got.push_back(r.phone + " " + r.status);
  // An opt-out wins over an existing contact: 60133333333 and 60144444444 are both on file and
  // still show as optout, one by its own mark and the other by the opt-out list.
  EXPECT_EQ(got, (std::vector<std::string>{"60111111111 new", "60122222222 existing", "60133333333 optout",
                                           "60144444444 optout", "60155555555 optout"}))
      << "own numbers are left out";
}

TEST_F(GroupData, ImportRules) {
  // 60133333333 is left out on purpose, 60166666666 is the account itself and 60199999999 is not
  // in the group.
  std::set<std::string> chosen = {"60111111111", "60122222222", "60144444444", "60155555555", "60166666666",
                                  "60199999999"};
  auto r = importGroup(*db, {"60166666666"}, chosen, {"vip", "Group"}, false, g);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->added, 2);     // 601111, 601555
  EXPECT_EQ(r->existing, 2);  // 601222 by wa_user, 601444
  EXPECT_EQ(one("SELECT COUNT(*) FROM contacts WHERE phone = '60122222222'"), "0") << "no second contact";
  // 60133333333 already has a contact from the setup, so the query looks for names taken from the
  // group instead of counting rows by phone alone.
  EXPECT_EQ(one("SELECT COUNT(*) FROM contacts WHERE phone IN ('60166666666', '60199999999', '60133333333') "
                "AND name LIKE 'name%'"),
            "0") << "own, unknown and unchosen numbers are not imported";
  EXPECT_EQ(one("SELECT name || '|' || wa_user FROM contacts WHERE phone = '60111111111'"), "name 1|60111111111");
  // The inner query sorts before the tags are joined. Capitals sort first, which gives "Group,vip"
  // although the tags were passed the other way round.
  EXPECT_EQ(one("SELECT group_concat(tag, ',') FROM (SELECT tag FROM contact_tags t JOIN contacts c ON "
                "c.id = t.contact_id WHERE c.phone = '60111111111' ORDER BY tag)"),
            "Group,vip");
  EXPECT_EQ(one("SELECT COUNT(*) FROM contact_tags t JOIN contacts c ON c.id = t.contact_id WHERE c.phone = "
                "'0122222222'"),
            "0") << "existing contacts are not tagged without the flag";
  EXPECT_EQ(one("SELECT opted_out FROM contacts WHERE phone = '60155555555'"), "1") << "stays opted out";
  EXPECT_EQ(one("SELECT name FROM contacts WHERE phone = '60144444444'"), "Kept name");

  // The same contact again, now with the flag set: it still counts as existing, but this time it
  // gets the tag.
  auto again = importGroup(*db, {}, {"60122222222"}, {"vip"}, true, g);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->existing, 1);
  EXPECT_EQ(one("SELECT group_concat(tag) FROM contact_tags t JOIN contacts c ON c.id = t.contact_id WHERE "
                "c.phone = '0122222222'"),
            "vip");
}

TEST_F(GroupData, FailedImportWritesNothing) {
  // Makes the tag insert fail. A tag row needs its contact's id, so the contact is written first
  // and has to be rolled back for the check below to hold.
  sql("CREATE TRIGGER no_tags BEFORE INSERT ON contact_tags BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto r = importGroup(*db, {}, {"60111111111"}, {"vip"}, false, g);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(one("SELECT COUNT(*) FROM contacts WHERE phone = '60111111111'"), "0");
}

}  // namespace
}  // namespace quillomar::whatsapp
