// The contact list answers exactly what its plain statements over every row
// answer, whatever state the search index and the kept summary are in: before
// the index has taken anything in, caught up, behind a mix of writes made
// straight to the tables, and after the list was emptied.
#include <gtest/gtest.h>

#include "contacts/store.h"
#include "contacts/tags.h"
#include "core/text.h"
#include "contacts/contact_index.h"
#include "contacts/short_texts.h"
#include "core/schema.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillomar::contacts {
namespace {

using testing::TempDir;

// GET /api/contacts as its statements read: every figure counted over every row.
ojson reference(db::Db& db, const std::string& q, const std::string& tag) {
  // LIKE would read % and _ in the search as wildcards, so they and the backslash are escaped:
  // "a_b" becomes "%a\_b%" and does not match "aXb". Going byte by byte is enough, since no byte
  // of a longer UTF-8 character equals one of these three.
  std::string pattern = "%";
  for (char ch : trimUnicodeSpace(q)) {
    if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
    pattern += ch;
  }
  pattern += "%";
  std::string wantTag = trimUnicodeSpace(tag);
  // An empty tag switches the second condition off. With a tag, the comparison follows the tag
  // column's collation, so the test does not fold case itself.
  const std::string filter =
      " WHERE (c.name LIKE ?1 ESCAPE '\\' OR c.phone LIKE ?1 ESCAPE '\\')"
      " AND (?2 = '' OR EXISTS (SELECT 1 FROM contact_tags t WHERE t.contact_id = c.id AND t.tag = ?2))";
  auto count = [&](const std::string& sql) {
    // Both values are bound for every count, and SQLite refuses a value for a parameter the
    // statement does not have. The counts over the whole list therefore carry ?1 = ?1 AND ?2 = ?2,
    // which is true for any text and filters nothing.
    auto v = db.scalar(sql, pattern, wantTag);
    EXPECT_TRUE(v.ok()) << sql;
    return v && *v ? **v : 0;
  };
  auto rows = db.rows(
      "SELECT " + kContactColumns + " FROM contacts c" + filter + " ORDER BY c.id DESC LIMIT 200",
      pattern, wantTag);
  EXPECT_TRUE(rows.ok());
  ojson list = ojson::array();
  for (auto& r : *rows) {
    contact c{std::stoll(r[0]), r[1], r[2], r[3] == "1" ? 1 : 0, "", "", splitUnit(r[5])};
    // Column 4 packs the opt-out's reason and time into one text, and column 5 the tags. A contact
    // with no opt-out entry has column 4 empty and keeps both fields empty; an entry with only a
    // reason keeps the time empty.
    if (!r[4].empty()) {
      auto parts = splitUnit(r[4]);
      c.optReason = parts[0];
      c.optAt = parts.size() > 1 ? parts[1] : "";
    }
    list.push_back(toJSON(c));
  }
  ojson out;
  out["rows"] = list;
  out["matching"] = count("SELECT COUNT(*) FROM contacts c" + filter);
  out["total"] = count("SELECT COUNT(*) FROM contacts WHERE ?1 = ?1 AND ?2 = ?2");
  out["optedIn"] = count("SELECT COUNT(*) FROM contacts WHERE opted_out = 0 AND ?1 = ?1 AND ?2 = ?2");
  out["optedOut"] = count("SELECT COUNT(*) FROM contacts WHERE opted_out = 1 AND ?1 = ?1 AND ?2 = ?2");
  ojson vars = ojson::array();
  // Only the 1000 contacts with the lowest ids are looked at for variable names, so a key first
  // used after them is not listed.
  if (auto v = db.rows("SELECT DISTINCT j.key FROM (SELECT vars FROM contacts ORDER BY id LIMIT 1000) c,"
                       " json_each(c.vars) j ORDER BY j.key"))
    for (auto& r : *v) vars.push_back(r[0]);
  out["variables"] = vars;
  // The sample is the opted-in contact with the lowest id, not the newest one that leads the page.
  // With nobody opted in it is null.
  auto first = db.rows(
      "SELECT c.phone, c.name, c.vars, COALESCE((SELECT group_concat(tag, ', ') FROM"
      " (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
      " FROM contacts c WHERE c.opted_out = 0 ORDER BY c.id LIMIT 1");
  if (first && !first->empty()) {
    auto& r = (*first)[0];
    json v = json::object();
    if (auto p = parseJSON(r[2]); p && p->is_object()) v = *p;
    // These are set after the variables, so a variable called name, phone or tags gives way to the
    // contact's own value.
    v["name"] = r[1];
    v["phone"] = r[0];
    v["tags"] = r[3];
    out["sample"] = ojson(v);
  } else {
    out["sample"] = nullptr;
  }
  ojson tags = ojson::array();
  // The comparison yields 1 or 0, so its sum counts the opted-in contacts. Contacts without tags
  // add nothing here.
  if (auto t = db.rows("SELECT t.tag, COUNT(*), SUM(c.opted_out = 0) FROM contact_tags t JOIN contacts c"
                       " ON c.id = t.contact_id GROUP BY t.tag ORDER BY t.tag"))
    for (auto& r : *t) tags.push_back(ojson{{"tag", r[0]}, {"count", std::stoll(r[1])}, {"optedIn", std::stoll(r[2])}});
  out["tags"] = tags;
  return out;
}

// A plain dump throws on text that is not UTF-8, and kNames has such a name; without the
// replacement a mismatch would end in an exception instead of a readable message.
std::string shown(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Names that tell LIKE's rules from a search index's: case only for ASCII,
// the three escaped characters, letters outside ASCII in both cases, a NUL
// (LIKE stops reading there), bytes that are not UTF-8, quotes and spaces.
const std::vector<std::string> kNames = {
    "Siti Aminah", "SITI", "Tan Ah Kow", "tan", "Émile", "émile", "ÉMILE", "Zoë", "ZOË", "Straße", "STRASSE",
    "Kelvin \u212A", "kelvin k", "100% sure", "100 pct", "a_b", "aXb", "back\\slash", "quote\"d \"x\"",
    "", "  spaced  out  ", std::string("nul\0hidden", 10), "\xff\xfe bad \xc3", "ah", "Ahmad", "日本語テキスト",
    "İstanbul", "istanbul", "6012 in a name",
};

// Searches of one or two characters sit beside longer ones because the short ones can be answered
// from gathered results. Pairs in both cases, such as "émile" and "ÉMILE", must give different
// answers, as LIKE folds only ASCII. The strings with a NUL are given their length, otherwise the
// literal would end at it.
const std::vector<std::string> kQueries = {
    "", "siti", "SITI", "Siti Am", "tan", "TAN", "ah", "a", "A", "zq", "zzz", "6012", "012", "60", "1", "%", "_",
    "\\", "a_b", "a%b", "100%", "% s", "back\\s", "émile", "ÉMILE", "Émi", "é", "É", "zoë", "ZOË", "ë", "straße",
    "ß", "kelvin k", "\u212A", "k", "quote\"d", "\"x\"", "\"", "  siti  ", "spaced  out", "d  o",
    std::string("nul\0hid", 7), "hidden", "nul", "\xff\xfe", "bad", "テキスト", "本", "i̇st", "istanbul", "stanbul",
    "in a name",
};

const std::vector<std::string> kTags = {"", "vip", " VIP ", "walk-in", "New", "none"};

// The tests bring the list into some state with seed, exec and deleteAllContacts, move the index
// forward with catchUp, and then ask expectSameAsStatements whether listContacts equals reference
// for every pair of kTags and kQueries. Nothing refreshes the index or the gathered searches by
// itself here, so each test decides how far they lag behind the tables.
class ContactList : public ::testing::Test {
 protected:
  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
  }

  void exec(const std::string& sql) {
    auto st = db->with([&](db::Conn& c) { return c.script(sql); });
    ASSERT_TRUE(st.ok()) << st.message() << " in " << sql;
  }

  // Contacts id 1..n: every name in turn with a number after it for most, a
  // phone with 6012 here and there, tags in differing case, some opted out.
  void seed(int n) {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    for (int i = 1; i <= n; ++i) {
      // The names are taken in turn, and most get the id after them so that repeats differ: 58 is
      // twice the 29 names, so contact 58 is "Siti Aminah 58".
      std::string name = kNames[size_t(i) % kNames.size()];
      if (i % 3) name += " " + std::to_string(i);
      // i * 37 differs for each contact, which keeps the phones distinct. Contact 7 gets
      // 60121000259 and contact 1 gets 60191000037, so "6012" finds only some phones while "601"
      // finds them all.
      std::string phone = (i % 7 == 0 ? "6012" : "6019") + std::to_string(1000000 + i * 37);
      std::string vars = i % 5 == 0 ? R"({"city":"Ipoh"})" : i % 11 == 0 ? R"({"email":"x@y","city":"KL"})" : "{}";
      ASSERT_TRUE(tx->exec("INSERT INTO contacts(id, phone, name, vars, opted_out) VALUES(?, ?, ?, ?, ?)", i, phone,
                           name, vars, i % 9 == 0)
                      .ok());
      // Contact 8 gets "VIP", 4 and 12 get "vip", and 6 gets "Walk-in"; multiples of 12 take the
      // first branch. Contact 20 ends up with two tags, vip and new.
      const char* tag = i % 4 == 0 ? (i % 8 == 0 ? "VIP" : "vip") : i % 6 == 0 ? "Walk-in" : nullptr;
      if (tag) ASSERT_TRUE(tx->exec("INSERT INTO contact_tags(contact_id, tag) VALUES(?, ?)", i, tag).ok());
      if (i % 10 == 0) ASSERT_TRUE(tx->exec("INSERT INTO contact_tags(contact_id, tag) VALUES(?, 'new')", i).ok());
      // This is the same condition as the opted_out flag above, so the flag and the opt-out list
      // agree. A second seed uses the same numbers again and may find their entries still there.
      if (i % 9 == 0)
        ASSERT_TRUE(tx->exec("INSERT INTO optouts(phone, reason, at) VALUES(?, 'replied STOP', '2026-01-0' || ?)"
                             " ON CONFLICT(phone) DO NOTHING",
                             phone, i % 9 + 1)
                        .ok());
    }
    ASSERT_TRUE(tx->commit().ok());
  }

  // Contacts id 1..n named from kNames without the one that is not UTF-8, so
  // that short searches can be gathered for them.
  void seedValid(int n) {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    std::vector<std::string> names;
    for (auto& name : kNames)
      if (validUTF8(name)) names.push_back(name);
    for (int i = 1; i <= n; ++i) {
      std::string name = names[size_t(i) % names.size()] + (i % 3 ? " " + std::to_string(i) : "");
      std::string phone = (i % 7 == 0 ? "6012" : "6019") + std::to_string(1000000 + i * 37);
      ASSERT_TRUE(tx->exec("INSERT INTO contacts(id, phone, name) VALUES(?, ?, ?)", i, phone, name).ok());
      if (i % 4 == 0) ASSERT_TRUE(tx->exec("INSERT INTO contact_tags(contact_id, tag) VALUES(?, 'vip')", i).ok());
    }
    ASSERT_TRUE(tx->commit().ok());
  }

  // Whether a search of `q` is answered from gathered short searches now.
  bool gathered(const std::string& q) {
    // The version is read from the tables as they stand now. Searches gathered for an earlier
    // version do not count, so shortHits gives nothing for them.
    auto rd = db->read();
    auto v = contactsVersion(rd);
    return v.ok() && shortHits(*v, q).has_value();
  }

  // The gathered count and page themselves, as the list would fall back to
  // reading every contact when its page disagreed.
  void expectGatheredAsStatements(const std::string& stage) {
    SCOPED_TRACE(stage);
    auto rd = db->read();
    auto v = contactsVersion(rd);
    ASSERT_TRUE(v.ok());
    for (auto& q : kQueries) {
      std::string needle = trimUnicodeSpace(q);
      // Only searches of one or two code points that are valid UTF-8 without a NUL are expected to
      // be gathered. "ë" is checked although it is two bytes long, while "% s" has three
      // characters and is passed over.
      if (needle.empty() || countCodePoints(needle) > 2 || !validUTF8(needle) || needle.find('\0') != std::string::npos)
        continue;
      SCOPED_TRACE("q=" + q);
      auto hits = shortHits(*v, needle);
      ASSERT_TRUE(hits.has_value());
      auto want = reference(*db, q, "");
      EXPECT_EQ(hits->matching, want["matching"].get<int64_t>());
      std::vector<int64_t> ids;
      for (auto& r : want["rows"]) ids.push_back(r["id"].get<int64_t>());
      // The ids are compared in order, so the gathered page must be newest first and stop at 200
      // like the statement's.
      EXPECT_EQ(hits->ids, ids);
    }
  }

  void catchUp() {
    for (int i = 0; i < 100; ++i) {
      // The qualifier is needed, as the fixture's own catchUp hides the function of the same name.
      // The function answers true while work is left; the limit of 100 rounds turns an index that
      // never finishes into a failure instead of a hang.
      auto more = contacts::catchUp(*db, 64);
      ASSERT_TRUE(more.ok()) << more.message();
      if (!*more) return;
    }
    FAIL() << "the search index did not catch up";
  }

  void expectSameAsStatements(const std::string& stage) {
    SCOPED_TRACE(stage);
    for (auto& tag : kTags)
      for (auto& q : kQueries) {
        SCOPED_TRACE("q=" + q + " tag=" + tag);
        auto got = listContacts(*db, q, tag);
        ASSERT_TRUE(got.ok()) << got.message();
        auto want = reference(*db, q, tag);
        // The whole answer is compared, so the totals, tags and sample are checked with every
        // search, not just the rows. ASSERT stops at the first difference, as one fault could
        // otherwise repeat for every pair.
        ASSERT_TRUE(*got == want) << shown(*got) << "\n  instead of\n" << shown(want);
      }
  }

  TempDir dir;
  std::unique_ptr<db::Db> db;
};

TEST_F(ContactList, AnswersAsThePlainStatementsInEveryStateOfTheIndex) {
  expectSameAsStatements("empty list");
  seed(600);
  // The index is still empty at this point, so a list that trusted it alone would find none of the
  // 600 contacts.
  expectSameAsStatements("nothing indexed yet");
  catchUp();
  expectSameAsStatements("caught up");

  // Writes straight to the tables, as any writer may make them.
  exec("UPDATE contacts SET name = 'Siti Renamed' WHERE id = 12;"
       "UPDATE contacts SET name = 'plain' WHERE id IN (SELECT id FROM contacts WHERE name LIKE '%tan%' LIMIT 3);"
       "UPDATE contacts SET phone = '60120000001' WHERE id = 13;"
       "UPDATE contacts SET id = 5000 WHERE id = 14;"
       "DELETE FROM contacts WHERE id IN (15, 16, 30);"
       "INSERT INTO contacts(id, phone, name) VALUES (16, '60121111116', 'Reborn Siti');"
       "INSERT INTO contacts(phone, name) VALUES ('60122222222', 'Brand New Tan');"
       "INSERT OR REPLACE INTO contacts(id, phone, name) VALUES (17, '60123333333', 'Replaced Émile');"
       "INSERT OR REPLACE INTO contacts(phone, name) VALUES ('60120000001', 'Took the phone of 13');"
       "UPDATE contacts SET opted_out = 1 WHERE id IN (1, 2, 4);"
       "UPDATE contacts SET opted_out = 0 WHERE id = 9;"
       "UPDATE contacts SET vars = '{\"zone\":\"north\"}' WHERE id = 3;"
       "DELETE FROM contact_tags WHERE contact_id = 8;"
       "INSERT INTO contact_tags(contact_id, tag) VALUES (1, 'Vip'), (2, 'NEW'), (3, 'walk-IN');"
       "UPDATE contact_tags SET tag = 'vIp' WHERE contact_id = 20 AND tag = 'vip';");
  // Contact 14 has moved to id 5000, and 16 was deleted and came back under another name. The two
  // REPLACE statements remove rows on their own, 17 by its id and 13 by its phone; SQLite does not
  // run delete triggers for such rows unless recursive triggers are on, so they are easily left
  // behind in an index.
  expectSameAsStatements("behind a mix of writes");
  catchUp();
  expectSameAsStatements("caught up again");

  // The summary is kept only while nothing changed: a write after it settled
  // must show at once.
  exec("UPDATE contacts SET opted_out = 1 WHERE id = 5; DELETE FROM contact_tags WHERE contact_id = 24;");
  // Neither write touches a name or phone. Only the opted-in and opted-out figures and the tag
  // counts change, so a summary watching just the searchable text would go stale here.
  expectSameAsStatements("a write after the summary settled");

  ASSERT_TRUE(deleteAllContacts(*db).ok());
  // The index has not yet taken in the deletion, so whatever it still holds for the old contacts
  // must not show.
  expectSameAsStatements("list emptied");
  catchUp();
  // Ids 1 to 40 are used again for new contacts, so entries left from the old ones would point at
  // living rows.
  seed(40);
  expectSameAsStatements("emptied, taken in and filled again");
  catchUp();
  expectSameAsStatements("filled again and caught up");
}

TEST_F(ContactList, APageFullOfMatchesStillCountsThemAll) {
  seed(1000);
  catchUp();
  // Each pair matches more than one page: "601" is in every phone, and vip is on every fourth
  // contact, 250 of 1000. That figure needs "VIP" and "vip" to count as one tag, as each spelling
  // alone is on only 125.
  for (auto& [q, tag] : std::vector<std::pair<std::string, std::string>>{{"", ""}, {"", "vip"}, {"a", ""}, {"601", ""},
                                                                         {"601", "vip"}}) {
    SCOPED_TRACE(q + "/" + tag);
    auto got = listContacts(*db, q, tag);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ((*got)["rows"].size(), 200u);
    EXPECT_GT((*got)["matching"].get<int64_t>(), 200);
    auto want = reference(*db, q, tag);
    EXPECT_TRUE(*got == want) << shown(*got) << "\n  instead of\n" << shown(want);
  }
}

TEST_F(ContactList, MigratingAgainKeepsTheIndexAndARebuiltIndexIsRight) {
  seed(300);
  catchUp();
  ASSERT_TRUE(db::migrate(*db).ok());
  auto upto = db->scalar("SELECT upto FROM contacts_search_state");
  ASSERT_TRUE(upto.ok());
  // upto holds the highest id taken in. Had the second migration built the index afresh, it would
  // no longer be at 300.
  EXPECT_EQ(upto->value_or(0), 300) << "a second migration starts the index afresh";

  // A database whose index lost a trigger gets it built again from nothing.
  exec("DROP TRIGGER contacts_search_update;");
  ASSERT_TRUE(db::migrate(*db).ok());
  // This write comes after the migration, so it tests the restored trigger as well as the rebuilt
  // index.
  exec("UPDATE contacts SET name = 'Siti Changed' WHERE id = 1;");
  expectSameAsStatements("rebuilt, nothing taken in");
  catchUp();
  expectSameAsStatements("rebuilt and caught up");
}

}  // namespace
}  // namespace quillomar::contacts

namespace quillomar::contacts {
namespace {

TEST_F(ContactList, ShortSearchesGatheredForAVersionAnswerAsThePlainStatements) {
  seedValid(1000);
  ASSERT_TRUE(gatherShortTexts(*db).ok());
  // The call before succeeded but gathered nothing, because the index had not caught up. Gathering
  // is useful only after catchUp.
  EXPECT_FALSE(gathered("a")) << "gathered before the list settled";
  catchUp();
  ASSERT_TRUE(gatherShortTexts(*db).ok());
  ASSERT_TRUE(gathered("a"));
  ASSERT_TRUE(gathered("zq")) << "a text that matches nothing is answered too";
  // Both checks are needed: a wrong gathered page could be hidden by the list falling back to the
  // statements, and a right one could still be put to wrong use by the list.
  expectGatheredAsStatements("gathered");
  expectSameAsStatements("gathered");

  // Any change leaves them behind until they are gathered again.
  exec("UPDATE contacts SET name = 'zq new' WHERE id = 3; DELETE FROM contacts WHERE id = 1000;"
       "INSERT INTO contacts(phone, name) VALUES ('60199999999', 'Éa zq');");
  // The writes add matches for "zq", which had none, and delete the contact that led the page. Old
  // gathered results would be wrong in both count and ids.
  EXPECT_FALSE(gathered("a"));
  expectSameAsStatements("changed since gathered");
  catchUp();
  // Catching up brings only the index forward; the short searches stay unanswered until
  // gatherShortTexts runs again.
  EXPECT_FALSE(gathered("a"));
  ASSERT_TRUE(gatherShortTexts(*db).ok());
  ASSERT_TRUE(gathered("zq"));
  expectGatheredAsStatements("gathered again");
  expectSameAsStatements("gathered again");

  ASSERT_TRUE(deleteAllContacts(*db).ok());
  catchUp();
  ASSERT_TRUE(gatherShortTexts(*db).ok());
  // An empty list still counts as gathered: the answer is a result with no matches, not the
  // absence of one.
  ASSERT_TRUE(gathered("a"));
  expectGatheredAsStatements("gathered when empty");
  expectSameAsStatements("gathered when empty");
}

TEST_F(ContactList, ShortSearchesAreNotGatheredOverTextThatIsNotUTF8) {
  seed(600);
  catchUp();
  // Names that are not UTF-8 are no error for gathering. It succeeds and leaves nothing gathered,
  // even for "a", and the list answers from its statements.
  ASSERT_TRUE(gatherShortTexts(*db).ok());
  EXPECT_FALSE(gathered("a"));
  expectSameAsStatements("a name that is not UTF-8");
}

}  // namespace
}  // namespace quillomar::contacts
