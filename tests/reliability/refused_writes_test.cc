// The write routes of the accounts, the group import, the attachments and the
// data screen, on the real program in mock mode, once its database refuses
// every write and its attachment files cannot be written: each answers an
// error, never success, and the accounts stay as they were.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "media/images.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/refuse_writes.h"
#include "support/server_process.h"

namespace quillomar::testing {
namespace {

namespace fs = std::filesystem;

void sqlOn(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* e = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &e);
  std::string message = e ? e : "";
  sqlite3_free(e);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

TEST(StorageFailures, EveryWriteOfAccountsMediaAndDataAnswersAnError) {
  ServerProcess s(ServerOptions{.env = {{"WA_MOCK", "1"}}});
  auto ok = [&](const std::string& method, const std::string& path, const std::string& body) {
    auto r = s.send(method, path, body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
  };
  // Something in every table the data screen empties, so that each delete
  // has a row to refuse.
  ok("POST", "/api/contacts", R"({"phone": "+60123456701", "name": "Aminah"})");
  ok("POST", "/api/templates", R"({"name": "Promo", "body": "Hi {name}"})");
  ok("POST", "/api/campaigns",
     R"({"name": "Later", "body": "Hi", "tags": [], "ratePerMin": 6, "scheduledAt": "2099-01-01T00:00:00Z"})");
  ok("POST", "/api/accounts", R"({"label": "Second"})");
  const std::string appDb = s.dataDir() + "/app.db";
  sqlOn(appDb, "INSERT INTO inbox(phone, body, account_id) VALUES ('60123456701', 'hi', 1)");

  auto picture = s.client()->Post("/api/media", {{"X-File-Name", "shop.jpg"}}, media::makeJPEG(20, 20),
                                  "application/octet-stream");
  ASSERT_TRUE(picture && picture->status == 200);
  const std::string id = body(picture)["id"];
  const std::string mediaDir = s.dataDir() + "/media";

  auto accounts = [&] { return body(s.get("/api/accounts"))["accounts"].dump(); };
  ASSERT_TRUE(eventually([&] {
    auto list = body(s.get("/api/accounts"))["accounts"];
    return list.size() == 2 && list[0]["status"] == "ready" && list[1]["status"] == "ready";
  }));
  const std::string before = accounts();
  ASSERT_EQ(refuseWrites(appDb), "");

  const std::string vip = "/api/accounts/1/groups/120363000000000001@g.us";
  struct Case {
    std::string name, method, path, body;
    int status;
    std::function<void()> fault;  // a file fault for the routes that write files
    httplib::Headers headers;
  };
  std::vector<Case> cases = {
      {"add a number", "POST", "/api/accounts", R"({"label": "Third"})", 400},
      {"rename", "PATCH", "/api/accounts/1", R"({"label": "Shop"})", 500},
      {"daily limit", "PATCH", "/api/accounts/1", R"({"dailyCap": 50})", 500},
      {"remove", "DELETE", "/api/accounts/2", "", 500},
      {"import group members", "POST", vip + "/import", R"({"agreed": true, "phones": ["60120001001"]})", 500},
      {"clear campaigns", "POST", "/api/data/clear", R"({"what": "campaigns"})", 500},
      {"clear the inbox", "POST", "/api/data/clear", R"({"what": "inbox"})", 500},
      {"clear contacts", "POST", "/api/data/clear", R"({"what": "contacts"})", 500},
      {"clear templates", "POST", "/api/data/clear", R"({"what": "templates"})", 500},
      {"clear everything", "POST", "/api/data/clear", R"({"what": "everything"})", 500},
      // A folder in the preview's place: the new one cannot be moved over it.
      {"an attachment's preview", "POST", "/api/media/" + id + "/thumb", media::makeJPEG(8, 8), 400,
       [&] {
         fs::remove(mediaDir + "/" + id + ".thumb");
         fs::create_directories(mediaDir + "/" + id + ".thumb/inside");
       }},
      // A file in the attachment folder's place: nothing can be written in it.
      {"an upload", "POST", "/api/media", media::makeJPEG(30, 30), 400,
       [&] {
         fs::remove_all(mediaDir);
         std::ofstream(mediaDir) << "not a folder";
       },
       {{"X-File-Name", "new.jpg"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) c.fault();
    auto client = s.client();
    std::string type = c.path.rfind("/api/media", 0) == 0 ? "application/octet-stream" : "application/json";
    auto r = c.method == "POST"    ? client->Post(c.path, c.headers, c.body, type)
             : c.method == "PATCH" ? client->Patch(c.path, c.headers, c.body, type)
                                   : client->Delete(c.path, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    auto error = body(r)["error"];
    EXPECT_TRUE(error.is_string() && !error.get<std::string>().empty()) << r->body;
  }
  EXPECT_EQ(accounts(), before);
}

}  // namespace
}  // namespace quillomar::testing
