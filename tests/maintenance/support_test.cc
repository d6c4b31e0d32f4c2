/*
 * Checks the text and zip archive that make up a support bundle, comparing whole outputs wherever
 * possible. The fixture supplies a migrated database, a temporary data folder and a fixed clock.
 * Each case adds accounts, rows or a log, then calls the code under test on that one input. The
 * report and log texts are pinned first against literal strings, so the archive case can use the
 * same two functions as its reference. Quoting, the archive's name and the zone label are checked
 * on their own, without the fixture.
 */
#include "maintenance/support.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>

#include "core/app.h"
#include "core/platform.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillomar::maintenance {
namespace {

using quillomar::testing::TempDir;
using quillomar::testing::writeFile;
using whatsapp::AccountInfo;

// U+2026 in UTF-8. It stands in place of the hidden leading digits, and the last four digits
// follow it.
const std::string kEllipsis = "\xE2\x80\xA6";

class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected date line ends in "UTC", so the zone is pinned before anything is formatted.
    // The variable is shared by the whole process, and tzset makes the C library read it again.
    setenv("TZ", "UTC", 1);
    tzset();
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
    // Only a raw pointer is lent here; the fixture's db member keeps ownership.
    in.db = db.get();
    in.dataDir = dir.path();
    // The space makes sure a folder name with blanks is still replaced as one piece in the log.
    in.appDir = "/opt/Quillomar app";
    in.now = 0;
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the SQL is printed to show
  // which script went wrong.
  void exec(const std::string& sql) { ASSERT_TRUE(db->with([&](db::Conn& c) { return c.script(sql); }).ok()) << sql; }

  // Members are destroyed in reverse order, so the database is closed before its folder goes away.
  TempDir dir;
  std::unique_ptr<db::Db> db;
  SupportInput in;
};

TEST_F(SupportTest, ReportListsStateWithNumbersMasked) {
  // Account 2 has the flag set and must not appear in the report at all. Account 4 carries an
  // image string that must not appear either; only its state is printed.
  in.accounts = {
      {1, "Shop +60 12-345 6789", false, {"ready", "", "60123456789", "", ""}},
      {2, "Gone", true, {"removed", "", "", "", ""}},
      {3, "Backup \"B\"\\", false,
       {"restricted", "", "", "WhatsApp restricted 60198765432 for a while", "2027-01-02T03:04:05Z"}},
      {4, "Tab\there", false, {"scan_qr", "data:image/png;base64,AAAA", "", "", ""}},
  };
  // Campaign 2 has one queued and two failed messages, giving "3, 1, 2". One of its failures has
  // an empty error: it counts as failed but adds no line under the reasons.
  exec(R"sql(
    INSERT INTO contacts(id, phone) VALUES (1, '60111111111'), (2, '60122222222'), (3, '60133333333');
    INSERT INTO optouts(phone) VALUES ('60144444444');
    INSERT INTO templates(name, body) VALUES ('t', 'hi');
    INSERT INTO campaigns(id, name, body, rate_per_min, scheduled_at, status, account_id) VALUES
      (1, 'a', 'x', 10, 0, 'done', 1), (2, 'b', 'y', 10, 0, 'running', 3);
    INSERT INTO messages(campaign_id, contact_id, status, error) VALUES
      (1, 1, 'failed', 'Number is not on WhatsApp'), (1, 2, 'failed', 'Number is not on WhatsApp'),
      (1, 3, 'sent', NULL), (2, 1, 'queued', NULL), (2, 2, 'failed', 'send to 60122222222 timed out'),
      (2, 3, 'failed', '');
    INSERT INTO inbox(phone, body) VALUES ('60111111111', 'ok');
  )sql");
  // Spaces and hyphens inside a number do not break the masking: "+60 12-345 6789" becomes the
  // ellipsis and 6789. The timestamp after "until" has many digits too, yet must stay whole.
  // Campaigns come with the highest id first.
  std::vector<std::string> lines = {
      "Quillomar support file",
      "Made: Thu, 01 Jan 1970 00:00:00 UTC",
      "Version: " + std::string(quillomar::kVersion),
      "System: linux amd64",
      "",
      "Numbers:",
      "  1 \"Shop " + kEllipsis + "6789\": ready (" + kEllipsis + "6789)",
      "  3 \"Backup \\\"B\\\"\\\\\": restricted - WhatsApp restricted " + kEllipsis +
          "5432 for a while until 2027-01-02T03:04:05Z",
      "  4 \"Tab\\there\": scan_qr",
      "",
      "Stored:",
      "  contacts: 3",
      "  optouts: 1",
      "  templates: 1",
      "  campaigns: 2",
      "  messages: 6",
      "  inbox: 1",
      "",
      "Last campaigns (id, number, status, messages, waiting, failed):",
      "  2, 3, running, 3, 1, 2",
      "  1, 1, done, 3, 0, 2",
      "",
      "Failure reasons:",
      "  2 x Number is not on WhatsApp",
      "  1 x send to " + kEllipsis + "2222 timed out",
  };
  std::string expected;
  for (auto& l : lines) expected += l + "\n";
  EXPECT_EQ(supportReport(in), expected);
}

TEST_F(SupportTest, EmptyDatabaseKeepsEveryHeading) {
  std::string r = supportReport(in);
  EXPECT_NE(r.find("\nNumbers:\n\nStored:\n  contacts: 0\n"), std::string::npos) << r;
  EXPECT_NE(r.find("(id, number, status, messages, waiting, failed):\n\nFailure reasons:\n"), std::string::npos) << r;
  // "Failure reasons:" and its newline are 17 bytes, so nothing may follow the last heading.
  EXPECT_EQ(r.substr(r.size() - 17), "Failure reasons:\n");
}

TEST_F(SupportTest, LogKeepsTheLastTwoMebibytesPrepared) {
  std::string head = "HEAD " + std::string(3'000'000, 'h') + "\n";
  std::string event = "opened " + in.dataDir + "/app.db from " + in.appDir + "/quillomar for +60 12-345 6789\n";
  // The tail is exactly kMaxSupportLog bytes, so the cut falls on the first byte of the event line
  // and all of head must drop out.
  std::string tail = event + std::string(kMaxSupportLog - event.size(), 't');
  writeFile(dir.file("quillomar.log"), head + tail);
  // The limit counts raw log bytes. Replacing paths and numbers changes the length afterwards, and
  // the result is not filled up again from the older text.
  std::string want = "opened <data folder>/app.db from <app folder>/quillomar for " + kEllipsis + "6789\n" +
                     std::string(kMaxSupportLog - event.size(), 't');
  std::string got = supportLog(in);
  EXPECT_EQ(got.size(), want.size());
  // Compared as a bool so that a mismatch prints 200 characters instead of the whole log.
  EXPECT_TRUE(got == want) << got.substr(0, 200);

  // With no program folder known there is nothing to replace, so the path stays as it was logged.
  in.appDir.clear();
  EXPECT_NE(supportLog(in).find("/opt/Quillomar app/quillomar"), std::string::npos);
}

TEST_F(SupportTest, MissingLogReadsNoLog) { EXPECT_EQ(supportLog(in), "(no log)"); }

TEST_F(SupportTest, ArchiveHoldsBothTextsDeflated) {
  writeFile(dir.file("quillomar.log"), "2026/01/01 10:00:00 started\n");
  in.accounts = {{1, "My Number 1", false, {"scan_qr", "", "", "", ""}}};
  auto zip = supportFile(in);
  ASSERT_TRUE(zip.ok()) << zip.message();

  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer. It reads straight from the bytes held by zip, which
  // must therefore outlive z.
  zip_source_t* src = zip_source_buffer_create(zip->data(), zip->size(), 0, &ze);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(zip_get_num_entries(z, 0), 2);
  for (auto& [name, want] : {std::pair<std::string, std::string>{"info.txt", supportReport(in)},
                             {"quillomar.log", supportLog(in)}}) {
    SCOPED_TRACE(name);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(z, name.c_str(), 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    // st.size is the unpacked size, so one read should fill the buffer exactly.
    std::string got(size_t(st.size), '\0');
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zip_fread(f, got.data(), got.size()), zip_int64_t(got.size()));
    zip_fclose(f);
    EXPECT_EQ(got, want);
  }
  zip_close(z);
}

TEST(QuoteText, EscapesLikeTheLog) {
  struct Case {
    std::string in, out;
  };
  // Valid printable UTF-8 passes through unchanged, a stray byte becomes \xff, and the invisible
  // U+200B is written as an escape. The NUL case needs its explicit length of 5, since a plain
  // literal would end at the NUL.
  std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"caf\xC3\xA9 \xE2\x80\xA6", "\"caf\xC3\xA9 \xE2\x80\xA6\""},
      {"bad \xFF byte", "\"bad \\xff byte\""},
      {"zero\xE2\x80\x8Bwidth", "\"zero\\u200bwidth\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(quoteText(c.in), c.out);
  }
}

TEST(SupportFileName, LocalDateAndTimeToTheMinute) {
  setenv("TZ", "UTC", 1);
  tzset();
  // The moment is 23:59:59, so the seconds are dropped; rounding would give the next day.
  EXPECT_EQ(supportFileName(1798675199), "Quillomar-support-2026-12-30-2359.zip");
}

// The header's zone is short: the system's abbreviation, or the offset where
// the zone has none (glibc then gives a bare "+08").
TEST(SupportTimeZone, AnAbbreviationOrTheOffset) {
  struct Case {
    const char* tz;
    int64_t at;
    const char* want;
  };
  // St John's and Kolkata have letter abbreviations, which are kept. The others have only numeric
  // ones and turn into an offset, with minutes where needed, as in +05:45.
  const Case cases[] = {
      {"UTC", 0, "UTC"},
      {"Asia/Kuala_Lumpur", 1798675199, "UTC+08:00"},
      {"America/St_Johns", 1798675199, "NST"},
      {"Asia/Kolkata", 1798675199, "IST"},
      {"America/Sao_Paulo", 1798675199, "UTC-03:00"},
      {"Asia/Kathmandu", 1798675199, "UTC+05:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(platform::timeZoneName(c.at), c.want);
  }
  // Puts the zone back, because later tests in the same process would otherwise inherit Kathmandu.
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
}  // namespace quillomar::maintenance
