// The support file and data routes in the real program.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
#include <regex>

#include "core/json.h"
#include "maintenance/support.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/server_process.h"

namespace quillomar::maintenance {
namespace {

using quillomar::testing::body;
using quillomar::testing::eventually;
using quillomar::testing::ServerOptions;
using quillomar::testing::ServerProcess;
using quillomar::testing::readFile;
using quillomar::testing::writeFile;

// Reads one file out of a zip held in memory. Failures come back as marker texts, so a failed
// expectation prints "<not a zip>" or "<missing>" instead of an empty string.
std::string entry(const std::string& archive, const std::string& name) {
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer. The archive string keeps ownership and must stay
  // alive until zip_close.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &ze);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) return "<not a zip>";
  zip_stat_t st;
  std::string out = "<missing>";
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    // The size from zip_stat is the unpacked size, so the string is made that long first and
    // zip_fread writes straight into it.
    out.assign(size_t(st.size), '\0');
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    zip_fread(f, out.data(), out.size());
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

// A second connection to the running program's database, to put rows in
// that other parts of the program would write.
void seed(const std::string& dataDir, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT returns from this helper only; the calling test still goes on to its next line.
  ASSERT_EQ(sqlite3_open((dataDir + "/app.db").c_str(), &db), SQLITE_OK);
  // The server has the same file open, so a write may meet its lock. This waits up to 10 seconds
  // before giving up with a busy error.
  sqlite3_busy_timeout(db, 10000);
  char* msg = nullptr;
  // EXPECT and not ASSERT, so the message is freed and the connection closed even when the SQL
  // fails. Freeing a null message does nothing.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

// Used by the support and clearing tests; the folder-opening test builds its own options because
// it has to change PATH.
ServerOptions mock() {
  ServerOptions o;
  o.env = {{"WA_MOCK", "1"}, {"QUILLOMAR_SERVER", ""}};
  return o;
}

TEST(SupportEndToEnd, DownloadIsAZipNamedAfterTheMinute) {
  ServerProcess app(mock());
  seed(app.dataDir(), "UPDATE accounts SET label = 'Shop 0123456789' WHERE id = 1");
  // The file name carries the minute, which can change during the request. If it starts at
  // 10:00:59 and ends at 10:01:00, either name is right, so both times are kept.
  std::time_t before = std::time(nullptr);
  auto res = app.get("/api/support.zip");
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
  std::string disposition = res->get_header_value("Content-Disposition");
  EXPECT_TRUE(disposition == "attachment; filename=\"" + supportFileName(before) + "\"" ||
              disposition == "attachment; filename=\"" + supportFileName(after) + "\"")
      << disposition;
  std::string info = entry(res->body, "info.txt");
  EXPECT_EQ(info.rfind("Quillomar support file\nMade: ", 0), 0u) << info;
  // The label's long number is cut to its last four digits: "Shop 0123456789" becomes "Shop
  // …6789". The three bytes are the UTF-8 ellipsis, and the literal is split after them because a
  // hex escape would otherwise swallow the digits that follow.
  EXPECT_NE(info.find("\nNumbers:\n  1 \"Shop \xE2\x80\xA6" "6789\": "), std::string::npos) << info;
  std::string log = entry(res->body, "quillomar.log");
  // The log inside the zip has the real folder path replaced by a placeholder, and the next check
  // makes sure the path is nowhere else in it.
  EXPECT_NE(log.find("started; data folder: <data folder>"), std::string::npos) << log;
  EXPECT_EQ(log.find(app.dataDir()), std::string::npos);
}

TEST(DataEndToEnd, CountsAndClearing) {
  ServerProcess app(mock());
  // Account 7 is marked removed but still has the campaign pointing at it, which keeps it from
  // being dropped before the campaigns are cleared.
  seed(app.dataDir(), R"sql(
    INSERT INTO contacts(id, phone) VALUES (1, '60111111111'), (2, '60122222222');
    INSERT INTO optouts(phone) VALUES ('60122222222');
    INSERT INTO templates(name, body) VALUES ('t', 'hi');
    INSERT INTO campaigns(id, name, body, rate_per_min, scheduled_at, status) VALUES (1, 'a', 'x', 10, 0, 'done');
    INSERT INTO messages(campaign_id, contact_id, status) VALUES (1, 1, 'sent');
    INSERT INTO inbox(phone, body) VALUES ('60111111111', 'ok');
    INSERT INTO settings(key, value) VALUES ('server_url', 'https://u.example'), ('country_code', '60');
    INSERT INTO accounts(id, label, removed) VALUES (7, 'Old', 1);
    UPDATE campaigns SET account_id = 7;
  )sql");
  auto data = body(app.get("/api/data"));
  EXPECT_EQ(data["folder"], app.dataDir());
  EXPECT_EQ(data["contacts"], 2);
  EXPECT_EQ(data["campaigns"], 1);
  EXPECT_EQ(data["inbox"], 1);
  EXPECT_EQ(data["templates"], 1);
  EXPECT_GT(data["bytes"].get<int64_t>(), 0);

  // Wrong case, a table that is not a choice, a missing key and a body that is not JSON all get
  // the same 400 and the same text.
  for (std::string bad : {R"({"what":"Everything"})", R"({"what":"optouts"})", "{}", "not json"}) {
    SCOPED_TRACE(bad);
    auto res = app.post("/api/data/clear", bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(body(res)["error"], "Unknown choice");
  }

  // Clearing campaigns lets the removed account that only they used go.
  auto res = app.post("/api/data/clear", R"({"what":"campaigns"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(body(res), json::parse(R"({"ok":true})"));
  auto accounts = body(app.get("/api/accounts"))["accounts"];
  for (auto& a : accounts) EXPECT_NE(a["id"], 7);
  EXPECT_EQ(body(app.get("/api/data"))["campaigns"], 0);
  // The inbox row is still there, so the route cleared only what was asked for.
  EXPECT_EQ(body(app.get("/api/data"))["inbox"], 1);

  // The key is accepted as "What" while the value must match exactly: "Everything" was refused
  // above.
  res = app.post("/api/data/clear", R"({"What":"everything"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  data = body(app.get("/api/data"));
  EXPECT_EQ(data["contacts"], 0);
  EXPECT_EQ(data["inbox"], 0);
  EXPECT_EQ(data["templates"], 0);
  accounts = body(app.get("/api/accounts"))["accounts"];
  // A full clear does not leave the account list empty: one account remains, and it carries the
  // default label instead of a seeded one.
  ASSERT_EQ(accounts.size(), 1u) << accounts.dump();
  EXPECT_EQ(accounts[0]["label"], "My Number 1");
  // The log was cut; only what came after the reset is in it.
  std::string log = readFile(app.dataDir() + "/quillomar.log");
  EXPECT_EQ(log.find("started; data folder:"), std::string::npos) << log;
}

// The folders are shown by the computer's file manager (xdg-open here), never
// on a page's say-so alone.
TEST(DataEndToEnd, OpensTheDataAndProgramFoldersInTheFileManager) {
  quillomar::testing::TempDir home;
  std::filesystem::create_directories(home.file("bin"));
  // A small script takes the file manager's place and appends its arguments to a file, one line
  // per call.
  writeFile(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$@\" >> " + home.file("opened") + "\n");
  std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
  ServerOptions o;
  // The first match in PATH wins, so the script's folder goes in front; the rest stays for the
  // shell and other tools.
  o.env["PATH"] = home.file("bin") + ":" + std::string(std::getenv("PATH"));
  ServerProcess app(o);
  // The script may still be running when the response arrives, so the file is polled for up to 3
  // seconds. The whole content must match, which also catches an extra call.
  auto opened = [&](const std::string& want) {
    return eventually([&] { return readFile(home.file("opened")) == want; }, std::chrono::seconds(3));
  };

  // Sent with a bare client that adds only a Host header. The same route answers 200 to app.post
  // below.
  auto plain = httplib::Client(app.url()).Post("/api/data/open", httplib::Headers{{"Host", "127.0.0.1:" + std::to_string(app.port())}}, "", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 403) << "a request without the page's header opens nothing";

  auto res = app.post("/api/data/open");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Exactly one line is expected, so this also shows that the refused request did not open the
  // folder.
  EXPECT_TRUE(opened(app.dataDir() + "\n"));
  res = app.post("/api/program/open");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  std::string program = std::filesystem::path(QUILLOMAR_TEST_BINARY).parent_path().string();
  // The file is never emptied between calls, so the second check expects both lines in the order
  // of the requests.
  EXPECT_TRUE(opened(app.dataDir() + "\n" + program + "\n")) << readFile(home.file("opened"));
}

}  // namespace
}  // namespace quillomar::maintenance
