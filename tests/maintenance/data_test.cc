/*
 * Runs clearData and dataCounts on a migrated database and a real temporary folder, with the media
 * and account steps swapped for counters. Each case builds its own Folder, so nothing an earlier
 * case deleted can affect it. A case that needs a failure adds a trigger or swaps a step in that
 * Folder before the call. Afterwards the tests compare row counts, setting keys, files and step
 * counters with what the choice should leave behind.
 */
#include "maintenance/data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/http.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillomar::maintenance {
namespace {

namespace fs = std::filesystem;
using quillomar::testing::readFile;
using quillomar::testing::TempDir;
using quillomar::testing::writeFile;

// A data folder with one of everything, and clearing steps that only count.
struct Folder {
  // Fills the database first, then the files, then the steps. The three callbacks capture this, so
  // a copied or moved Folder would go on counting into the object it came from.
  Folder() {
    db = quillomar::testing::migratedDb(dir);
    // The upsert sets these keys whether or not the migrations already made them. Tests below
    // expect exactly four setting keys, so a migration that adds another one changes their
    // numbers.
    exec(R"sql(
      INSERT INTO contacts(id, phone) VALUES (1, '60111111111'), (2, '60122222222');
      INSERT INTO contact_tags(contact_id, tag) VALUES (1, 'vip');
      INSERT INTO optouts(phone) VALUES ('60122222222');
      INSERT INTO templates(name, body) VALUES ('t', 'hi');
      INSERT INTO campaigns(id, name, body, rate_per_min, scheduled_at) VALUES (1, 'a', 'x', 10, 0);
      INSERT INTO messages(campaign_id, contact_id) VALUES (1, 1), (1, 2);
      INSERT INTO inbox(phone, body) VALUES ('60111111111', 'ok');
      INSERT INTO settings(key, value) VALUES ('server_url', 'https://u.example'), ('country_code', '60'),
        ('inbox_done', '1'), ('renamed_numbers', '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value;
    )sql");
    writeFile(dir.file("quillomar.log"), "2026/01/01 10:00:00 started\n");
    media = dir.file("media");
    // The media folder gets three entries that behave differently when removed singly: a directory
    // with a file in it, an empty directory and a plain file.
    fs::create_directories(media + "/busy");
    writeFile(media + "/busy/inside", "x");
    fs::create_directories(media + "/empty");
    writeFile(media + "/abc.jpg", "jpeg");
    steps.dataDir = dir.path();
    steps.mediaFolder = media;
    steps.mediaCleanup = [this] { ++cleanups; };
    steps.pruneAccounts = [this] { ++prunes; return Status(); };
    steps.resetAccounts = [this] { ++resets; return Status(); };
  }
  // A failing script is reported with its SQL but does not end the test, because EXPECT carries on
  // where ASSERT would return.
  void exec(const std::string& sql) { EXPECT_TRUE(db->with([&](db::Conn& c) { return c.script(sql); }).ok()) << sql; }
  // The table name is joined into the text because SQL cannot bind a name as a parameter.
  int64_t count(const std::string& table) { return **db->scalar("SELECT COUNT(*) FROM " + table); }
  std::map<std::string, int64_t> counts() {
    std::map<std::string, int64_t> out;
    for (auto t : {"campaigns", "messages", "inbox", "contacts", "contact_tags", "templates", "optouts"})
      out[t] = count(t);
    return out;
  }
  // Sorted by key so the result can be compared with a literal list.
  std::vector<std::string> settingKeys() {
    std::vector<std::string> out;
    auto rows = db->rows("SELECT key FROM settings ORDER BY key");
    for (auto& r : *rows) out.push_back(r[0]);
    return out;
  }
  // Lists the top level only. Directory iteration has no promised order, hence the sort.
  std::vector<std::string> mediaEntries() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(media)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  std::unique_ptr<db::Db> db;
  std::string media;
  ClearSteps steps;
  int cleanups = 0, prunes = 0, resets = 0;
};

using Counts = std::map<std::string, int64_t>;

// Rows can go along with another table's: clearing contacts also empties messages and contact_tags
// but leaves the campaign, while clearing campaigns takes the messages and leaves both contacts.
// The opt-out row stays at 1 in each case.
TEST(ClearData, EachChoiceEmptiesItsTablesAndKeepsOptOuts) {
  struct Case {
    std::string what;
    Counts left;
  };
  std::vector<Case> cases = {
      {"campaigns", {{"campaigns", 0}, {"messages", 0}, {"inbox", 1}, {"contacts", 2}, {"contact_tags", 1},
                     {"templates", 1}, {"optouts", 1}}},
      {"inbox", {{"campaigns", 1}, {"messages", 2}, {"inbox", 0}, {"contacts", 2}, {"contact_tags", 1},
                 {"templates", 1}, {"optouts", 1}}},
      {"contacts", {{"campaigns", 1}, {"messages", 0}, {"inbox", 1}, {"contacts", 0}, {"contact_tags", 0},
                    {"templates", 1}, {"optouts", 1}}},
      {"templates", {{"campaigns", 1}, {"messages", 2}, {"inbox", 1}, {"contacts", 2}, {"contact_tags", 1},
                     {"templates", 0}, {"optouts", 1}}},
      {"everything", {{"campaigns", 0}, {"messages", 0}, {"inbox", 0}, {"contacts", 0}, {"contact_tags", 0},
                      {"templates", 0}, {"optouts", 1}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    auto st = clearData(*f.db, c.what, f.steps);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(f.counts(), c.left);
    // "everything" calls the accounts' reset once and neither of the other two steps. A single
    // choice does the reverse: one media cleanup, one prune, no reset.
    bool all = c.what == "everything";
    EXPECT_EQ(f.resets, all ? 1 : 0);
    EXPECT_EQ(f.cleanups, all ? 0 : 1);
    EXPECT_EQ(f.prunes, all ? 0 : 1);
    if (all) {
      // Of the four seeded keys only country_code goes; the other three outlive even a full clear.
      EXPECT_EQ(f.settingKeys(), (std::vector<std::string>{"inbox_done", "renamed_numbers", "server_url"}));
      EXPECT_EQ(readFile(f.dir.file("quillomar.log")), "");
      // A folder that still holds something cannot go one entry at a time.
      EXPECT_EQ(f.mediaEntries(), std::vector<std::string>{"busy"});
    } else {
      EXPECT_EQ(f.settingKeys().size(), 4u);
      EXPECT_NE(readFile(f.dir.file("quillomar.log")), "");
      EXPECT_EQ(f.mediaEntries().size(), 3u);
    }
  }
}

// Choices match by exact case, so "Everything" is refused although "everything" works. "optouts"
// and "settings" are real tables, but they are not choices.
TEST(ClearData, UnknownChoiceDeletesNothing) {
  for (std::string what : {"Everything", "CONTACTS", "", "optouts", "settings"}) {
    SCOPED_TRACE(what);
    Folder f;
    Counts before = f.counts();
    auto st = clearData(*f.db, what, f.steps);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "Unknown choice");
    EXPECT_EQ(st.error().code, ErrorCode::kUnknownChoice);
    EXPECT_EQ(f.counts(), before);
    // The counters only go up, so a sum of 0 proves that none of the steps ran.
    EXPECT_EQ(f.resets + f.cleanups + f.prunes, 0);
  }
}

TEST(ClearData, FirstFailingTableStopsTheRest) {
  Folder f;
  // The trigger makes SQLite refuse to delete the inbox row, which puts a failure in the middle of
  // the run.
  f.exec("CREATE TRIGGER keep_inbox BEFORE DELETE ON inbox BEGIN SELECT RAISE(ABORT, 'inbox is locked'); END");
  auto st = clearData(*f.db, "everything", f.steps);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("inbox is locked"), std::string::npos) << st.message();
  EXPECT_NE(st.error().code, ErrorCode::kUnknownChoice);
  // Campaigns are deleted before the inbox and contacts after it, and the finished part is not
  // rolled back: campaigns is 0, inbox still 1, contacts still 2. The reset and the settings come
  // later still, so both are untouched.
  EXPECT_EQ(f.count("campaigns"), 0);
  EXPECT_EQ(f.count("inbox"), 1);
  EXPECT_EQ(f.count("contacts"), 2);
  EXPECT_EQ(f.resets, 0);
  EXPECT_EQ(f.settingKeys().size(), 4u);
}

TEST(ClearData, AFailedLaterStepIsAnsweredAsAFailure) {
  struct Case {
    std::string name, what;
    std::function<void(Folder&)> fault;
  };
  std::vector<Case> cases = {
      {"settings", "everything",
       [](Folder& f) {
         // A row trigger fires only when a row is really deleted; the seeded country_code gives it
         // one.
         f.exec("CREATE TRIGGER keep BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
       }},
      {"the accounts' reset", "everything",
       [](Folder& f) { f.steps.resetAccounts = [] { return Status(err("refused")); }; }},
      {"the accounts' prune", "campaigns",
       [](Folder& f) { f.steps.pruneAccounts = [] { return Status(err("refused")); }; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    // The fault goes in before clearData runs, since it changes the database or the steps that the
    // call is given.
    c.fault(f);
    auto st = clearData(*f.db, c.what, f.steps);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.message().find("refused"), std::string::npos) << st.message();
    // A failed step counts as the program's own error, 500, unlike an unknown choice.
    EXPECT_EQ(http::statusOf(st.error()), 500);
  }
}

TEST(DataCounts, CountsTablesAndTheFolderOwnFiles) {
  Folder f;
  writeFile(f.dir.file("extra.bin"), std::string(1000, 'x'));
  int64_t files = 0;
  // The expected size is added up without going into subfolders, so the files under media do not
  // count.
  for (auto& e : fs::directory_iterator(f.dir.path()))
    if (e.is_regular_file()) files += int64_t(e.file_size());
  auto got = dataCounts(*f.db, f.dir.path());
  // Comparing the dumped text pins the exact JSON, not just equal values.
  EXPECT_EQ(got.dump(), ojson({{"folder", f.dir.path()},
                               {"contacts", 2},
                               {"campaigns", 1},
                               {"inbox", 1},
                               {"templates", 1},
                               {"bytes", files}})
                            .dump());
  EXPECT_GT(files, 1000 + 4);  // app.db, the log and extra.bin; the media folder is left out
  // A folder that does not exist gives 0 bytes instead of an error.
  EXPECT_EQ(dataCounts(*f.db, f.dir.file("missing"))["bytes"], 0);
}

}  // namespace
}  // namespace quillomar::maintenance
