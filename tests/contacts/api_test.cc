// The contacts routes end to end, against the real program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/body.h"
#include "support/server_process.h"

namespace quillomar::contacts {
namespace {

using nlohmann::json;
using testing::ServerProcess;
using testing::expectBody;

class ContactsApi : public ::testing::Test {
 protected:
  json list(const std::string& query = "") { return expectBody(server.get("/api/contacts" + query)); }
  json add(const std::string& phone, const std::string& name, const std::string& cc, int status = 200) {
    auto r = server.post("/api/contacts", json{{"phone", phone}, {"name", name}, {"countryCode", cc}}.dump());
    EXPECT_EQ(r ? r->status : 0, status) << phone;
    return expectBody(r);
  }
  ServerProcess server;
};

TEST_F(ContactsApi, AddListSearchAndCount) {
  struct Case { std::string phone, name, cc; int status; json want; };
  std::vector<Case> cases = {
      {"012-345 6789", "Aminah", "+60", 200, {{"ok", true}, {"existing", false}}},
      {"+60123456789", "", "", 200, {{"ok", true}, {"existing", true}}},  // empty name keeps the stored one
      {"0123456789", "A", "", 400, {{"error", "Type the country code first (e.g. 60), or write the number with + in front"}}},
      {"12", "A", "60", 400, {{"error", "That phone number does not look right"}}},
      {"6.01E+10", "A", "60", 400, {{"error", "That phone number does not look right"}}},
      {"+6591234567", "Bob_1", "60", 200, {{"ok", true}, {"existing", false}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.phone);
    EXPECT_EQ(add(c.phone, c.name, c.cc, c.status), c.want);
  }
  // Keys are matched without regard to letter case.
  auto r = server.post("/api/contacts", R"({"PHONE":"+60111111111","Name":"Case"})");
  EXPECT_EQ(expectBody(r), json({{"ok", true}, {"existing", false}}));

  json all = list();
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["matching"], 3);
  EXPECT_EQ(all["optedIn"], 3);
  EXPECT_EQ(all["optedOut"], 0);
  ASSERT_EQ(all["rows"].size(), 3u);
  EXPECT_EQ(all["rows"][0]["phone"], "60111111111");  // newest first
  EXPECT_EQ(all["rows"][2], json({{"id", 1}, {"phone", "60123456789"}, {"name", "Aminah"}, {"opted_out", 0},
                                  {"opt_reason", ""}, {"opt_at", ""}, {"tags", json::array()}}));
  EXPECT_EQ(all["sample"], json({{"name", "Aminah"}, {"phone", "60123456789"}, {"tags", ""}}));
  EXPECT_EQ(all["variables"], json::array());
  EXPECT_EQ(all["tags"], json::array());

  struct Search { std::string q; size_t matching; };
  std::vector<Search> searches = {
      {"?q=aminah", 1}, {"?q=3456789", 1}, {"?q=%2B60", 0}, {"?q=_", 1}, {"?q=%25", 0}, {"?q=%20%20", 3},
  };
  for (auto& s : searches) {
    SCOPED_TRACE(s.q);
    EXPECT_EQ(list(s.q)["matching"], s.matching);
  }
}

TEST_F(ContactsApi, TagsOptOutDeleteAndExport) {
  add("0123456789", "Aminah", "60");
  add("0123456780", "=Bob", "60");
  auto put = server.send("PUT", "/api/contacts/1/tags", R"({"tags":"VIP; vip | New  customers,,"})");
  EXPECT_EQ(expectBody(put), json({{"ok", true}}));
  (void)server.send("PUT", "/api/contacts/2/tags", R"({"tags":"vip"})");
  EXPECT_EQ(expectBody(server.send("PUT", "/api/contacts/99/tags", R"({"tags":"x"})")), json({{"ok", true}}));

  json l = list();
  EXPECT_EQ(l["rows"][1]["tags"], json({"New customers", "VIP"}));
  EXPECT_EQ(l["tags"], json::parse(R"([{"tag":"New customers","count":1,"optedIn":1},{"tag":"VIP","count":2,"optedIn":2}])"));
  EXPECT_EQ(list("?tag=%20vip%20")["matching"], 2);
  EXPECT_EQ(list("?tag=new%20customers")["matching"], 1);

  EXPECT_EQ(expectBody(server.send("PATCH", "/api/contacts/2", R"({"opted_out":true})")), json({{"ok", true}}));
  l = list();
  EXPECT_EQ(l["optedOut"], 1);
  EXPECT_EQ(l["rows"][0]["opted_out"], 1);
  EXPECT_EQ(l["rows"][0]["opt_reason"], "opted out by hand");
  EXPECT_EQ(l["rows"][0]["opt_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(l["tags"][1]["optedIn"], 1);

  auto csv = server.get("/api/contacts.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"contacts.csv\"");
  EXPECT_EQ(csv->body,
            "\xEF\xBB\xBF" "phone,name,status,tags\n"
            "60123456789,Aminah,opted in,\"New customers, VIP\"\n"
            "60123456780,'=Bob,opted out,vip\n");

  // Deleting the contact keeps its opt-out: added again, it is opted out again.
  EXPECT_EQ(expectBody(server.send("DELETE", "/api/contacts/2")), json({{"ok", true}}));
  add("0123456780", "Bob", "60");
  EXPECT_EQ(list()["optedOut"], 1);

  // Opting in by hand clears the list entry.
  std::string bobId = std::to_string(list()["rows"][0]["id"].get<int>());
  (void)server.send("PATCH", "/api/contacts/" + bobId, R"({"opted_out":0})");
  l = list();
  EXPECT_EQ(l["optedOut"], 0);
  EXPECT_EQ(l["rows"][0]["opt_reason"], "");

  EXPECT_EQ(expectBody(server.send("DELETE", "/api/contacts")), json({{"deleted", 2}}));
  EXPECT_EQ(list()["total"], 0);
  EXPECT_EQ(list()["sample"], nullptr);
}

TEST_F(ContactsApi, OptOutByHandTakesOnlyAPlainYesOrNo) {
  add("0123456789", "Aminah", "60");
  struct Case {
    std::string body;
    int status;
    int optedOut;  // afterwards, starting from opted out
  };
  std::vector<Case> cases = {
      {R"({"opted_out":1})", 200, 1},
      {R"({"opted_out":true})", 200, 1},
      {R"({"Opted_Out":1})", 200, 1},
      {R"({"opted_out":0})", 200, 0},  // what the page sends
      {R"({"opted_out":false})", 200, 0},
      // None of these says "opt back in": a contact that replied STOP must stay out.
      {R"({})", 400, 1},
      {R"({"optedOut":0})", 400, 1},
      {R"({"opted_out":null})", 400, 1},
      {R"({"opted_out":"0"})", 400, 1},
      {R"({"opted_out":"1"})", 400, 1},
      {R"({"opted_out":2})", 400, 1},
      {R"({"opted_out":0.5})", 400, 1},
      {R"({"opted_out":[0]})", 400, 1},
      {R"({"opted_out":{}})", 400, 1},
      {R"([{"opted_out":0}])", 400, 1},
      {"opted_out=0", 400, 1},
      {"", 400, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(expectBody(server.send("PATCH", "/api/contacts/1", R"({"opted_out":true})")), json({{"ok", true}}));
    auto r = server.send("PATCH", "/api/contacts/1", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(expectBody(r), c.status == 200 ? json({{"ok", true}}) : json({{"error", "The request could not be read"}}));
    json row = list()["rows"][0];
    EXPECT_EQ(row["opted_out"], c.optedOut);
    EXPECT_EQ(row["opt_reason"], c.optedOut ? "opted out by hand" : "");
  }
}

TEST_F(ContactsApi, ImportUploadsAndSettings) {
  EXPECT_EQ(expectBody(server.get("/api/settings"))["countryCode"], "60");

  auto r = server.post("/api/contacts/import",
                       json{{"csv", "name;phone;tags;city\nA;0123456789;x;Ipoh\nB;;;\n"}, {"countryCode", "+60"}, {"tag", "Fair 2024"}}.dump());
  EXPECT_EQ(expectBody(r), json({{"imported", 1}, {"invalid", 1}, {"created", 1}, {"updated", 0}, {"repeats", 0}, {"blank", 0},
                          {"skipped", {{{"row", 3}, {"value", ""}, {"reason", "no number"}, {"cells", {"B", "", "", ""}}}}},
                          {"encoding", "UTF-8"}}));
  json l = list();
  EXPECT_EQ(l["rows"][0]["tags"], json({"Fair 2024", "x"}));
  EXPECT_EQ(l["variables"], json({"city"}));
  EXPECT_EQ(l["sample"], json({{"city", "Ipoh"}, {"name", "A"}, {"phone", "60123456789"}, {"tags", "Fair 2024, x"}}));

  std::string book = testing::readFile(std::string(QUILLOMAR_SOURCE_DIR) + "/tests/contacts/fixtures/exceljs_formats.xlsx");
  r = server.post("/api/contacts/import", json{{"XLSX", base64Encode(book)}, {"csv", "ignored"}, {"countryCode", "65"}}.dump());
  EXPECT_EQ(expectBody(r), json({{"imported", 3}, {"invalid", 0}, {"created", 3}, {"updated", 0}, {"repeats", 0}, {"blank", 0},
                         {"skipped", json::array()}}));
  EXPECT_EQ(expectBody(server.get("/api/settings"))["countryCode"], "65");

  // Texts the page could not read as UTF-8 come as bytes; cards as text or bytes.
  struct Shape { json body; std::string encoding, name; };
  std::vector<Shape> shapes = {
      {{{"csvBytes", base64Encode("phone,name\r0123456701,Jos\xE9\r")}, {"lang", "ms"}}, "windows-1252", "Jos\xC3\xA9"},
      {{{"csvBytes", base64Encode("phone,name\n0123456702,\xD5\xC5\xCE\xB0\n")}, {"lang", "zh"}}, "GB18030",
       "\xE5\xBC\xA0\xE4\xBC\x9F"},
      {{{"vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Card\nTEL;TYPE=CELL:0123456703\nEND:VCARD\n"}}, "UTF-8", "Card"},
      {{{"vcfBytes", base64Encode("BEGIN:VCARD\nVERSION:2.1\nFN:M\xFCller\nTEL;CELL:0123456704\nEND:VCARD\n")}},
       "windows-1252", "M\xC3\xBCller"},
  };
  for (auto& s : shapes) {
    SCOPED_TRACE(s.name);
    json req = s.body;
    req["countryCode"] = "65";  // as the workbook before, which the checks below expect saved
    r = server.post("/api/contacts/import", req.dump());
    EXPECT_EQ(expectBody(r), json({{"imported", 1}, {"invalid", 0}, {"created", 1}, {"updated", 0}, {"repeats", 0},
                            {"blank", 0}, {"skipped", json::array()}, {"encoding", s.encoding}}));
    EXPECT_EQ(list()["rows"][0]["name"], s.name);
  }

  struct Bad { std::string body, error; };
  std::vector<Bad> bad = {
      {"not json", "The file is too large or could not be read"},
      {R"({"xlsx":"***"})", "The Excel file could not be read"},
      {R"({"xlsx":"bm90IGEgemlw"})", "This Excel file could not be read. Open it in Excel, save it again as .xlsx and try again."},
      {R"({"csv":"name\nA\n","countryCode":"1"})", "The file needs a \"phone\" column"},
  };
  for (auto& b : bad) {
    SCOPED_TRACE(b.body);
    auto res = server.post("/api/contacts/import", b.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(expectBody(res), json({{"error", b.error}}));
  }
  EXPECT_EQ(expectBody(server.get("/api/settings"))["countryCode"], "65");  // failures save nothing

  std::string big = R"({"csv":")" + std::string(31457280, 'a') + "\"}";
  auto res = server.post("/api/contacts/import", big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(expectBody(res), json({{"error", "The file is too large or could not be read"}}));

  // The folder import saves the code first, even an empty one.
  r = server.post("/api/contacts/load-folder", R"({"countryCode":""})");
  json f = expectBody(r);
  EXPECT_TRUE(f["files"].is_array());
  EXPECT_FALSE(f["folder"].get<std::string>().empty());
  json s = expectBody(server.get("/api/settings"));
  EXPECT_EQ(s["countryCode"], "");
  EXPECT_EQ(s["folder"], f["folder"]);
}

}  // namespace
}  // namespace quillomar::contacts
