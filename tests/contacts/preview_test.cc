// The import's preview and its honest result: what a preview shows against
// what the import then does, the sheet and phone column choices, the reasons
// given for refused numbers, and that a preview writes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contacts/phone.h"
#include "contacts/phone_reason.h"
#include "core/text.h"
#include "reliability/snapshot.h"
#include "support/body.h"
#include "support/server_process.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

using nlohmann::json;
using testing::ServerProcess;
using testing::expectBody;

// Calls the two functions directly, without a server. A null expected reason means the number is
// taken: 0123456789 passes with code 60 but needs a country code without one.
TEST(PhoneRefusal, NamesWhyNormalizePhoneRefuses) {
  struct Case { std::string cc, cell; const char* want; };
  std::vector<Case> cases = {
      {"60", "", kNoNumber},
      {"60", "   ", kNoNumber},
      {"60", "n/a", kNotAPhoneNumber},
      {"60", "6.01E+10", kNotAPhoneNumber},
      {"", "0123456789", kNeedsCountryCode},
      {"", "12345", kTooShort},
      {"60", "12", kTooShort},       // 6012: the code in front is still too few
      {"", "1234567890123456", kTooLong},
      {"60", "123456789012345", kTooLong},  // 17 digits once 60 is put in front
      {"", "+1234567", kTooShort},
      {"60", "0123456789", nullptr},
      {"", "+60123456789", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cc + " / " + c.cell);
    const char* got = phoneRefusal(c.cell, c.cc);
    // Both sides become strings because comparing const char* values would compare addresses. Null
    // is swapped for a word first, since building a std::string from a null pointer is undefined.
    EXPECT_EQ(got ? std::string(got) : "(taken)", c.want ? std::string(c.want) : "(taken)");
    // A reason exactly when the number is refused.
    EXPECT_EQ(got == nullptr, !normalizePhone(c.cell, c.cc).empty());
  }
}

// GoogleTest builds a new fixture for each test, so each has its own ServerProcess, while the
// requests inside one test share it and see what earlier imports stored. The order of the posts
// therefore matters.
class ImportPreview : public ::testing::Test {
 protected:
  // A missing reply is reported as status 0, so it fails the check without being dereferenced
  // there. The check is non-fatal, so the test goes on after a mismatch.
  json post(const json& b, int status = 200) {
    auto r = server.post("/api/contacts/import", b.dump());
    EXPECT_EQ(r ? r->status : 0, status) << (r ? r->body : "");
    return expectBody(r);
  }
  ServerProcess server;
};

TEST_F(ImportPreview, ShowsWhatTheImportDoesAndWritesNothing) {
  // Stores 60123456700, which makes row 2 below an update, and leaves 65 as the saved country
  // code, which the preview with 60 must not change. The plus sign makes the number ignore the 65.
  post({{"csv", "phone,name\n+60123456700,Known\n"}, {"countryCode", "65"}});
  const std::string csv =
      "Phone,Name,City,status,tags\n"
      "0123456700,Known again,Ipoh,opted in,VIP\n"  // 2: in the contacts already
      "0123456701,Fresh,KL,,\n"                      // 3
      "+60123456701,Same number,,,\n"                // 4: repeats row 3
      ",No number,,,\n"                              // 5
      "6.01E+10,Excel,,,\n"                          // 6
      ",,,,\n"                                       // 7: blank
      "12,Short,,,\n";                               // 8
  auto before = quillomar::testing::takeSnapshot(server.dataDir());
  json p = post({{"csv", csv}, {"countryCode", "60"}, {"tag", "March"}, {"preview", true}})["preview"];
  EXPECT_EQ(quillomar::testing::takeSnapshot(server.dataDir()), before);
  EXPECT_EQ(expectBody(server.get("/api/settings"))["countryCode"], "65") << "a preview saves no country code";

  EXPECT_EQ(p["sheet"], nullptr);
  EXPECT_EQ(p["encoding"], "UTF-8");
  EXPECT_EQ(p["headerRow"], 1);
  // The counts add up to the seven data rows: row 2 updates, row 3 is new, row 4 gives the same
  // 60123456701 as row 3, rows 5, 6 and 8 are refused and row 7 is blank.
  EXPECT_EQ(p["counts"], json({{"new", 1}, {"update", 1}, {"repeat", 1}, {"invalid", 3}, {"blank", 1}}));
  json roles = json::array();
  for (auto& c : p["columns"]) roles.push_back(c["key"].get<std::string>() + ":" + c["role"].get<std::string>());
  EXPECT_EQ(roles, json({"phone:phone", "name:name", "city:variable", "status:ignored", "tags:tags"}));
  ASSERT_EQ(p["rows"].size(), 7u);
  // Rows are numbered as in the file, with the header as row 1, so index 0 is row 2. The request's
  // tag March is joined with the VIP of the row's own cell, and the ignored status column adds
  // nothing to vars.
  EXPECT_EQ(p["rows"][0], json({{"row", 2}, {"phone", "60123456700"}, {"name", "Known again"}, {"tags", {"March", "VIP"}},
                                {"vars", {{"city", "Ipoh"}}}, {"status", "update"}, {"reason", ""}}));
  std::vector<std::string> statuses, reasons;
  for (auto& r : p["rows"]) {
    statuses.push_back(r["status"]);
    reasons.push_back(r["reason"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"update", "new", "repeat", "invalid", "invalid", "blank", "invalid"}));
  EXPECT_EQ(reasons, (std::vector<std::string>{"", "", "", "no number", "not a phone number", "", "too short"}));
  EXPECT_EQ(p["rows"][4]["phone"], "6.01E+10") << "an invalid row shows its cell";

  // The import of the same request counts the same rows.
  json r = post({{"csv", csv}, {"countryCode", "60"}});
  // The repeat counts as imported: 1 created, 1 updated and 1 repeated make 3. With 3 invalid and
  // 1 blank that is again seven rows.
  EXPECT_EQ(r["imported"], 3);
  EXPECT_EQ(r["invalid"], 3);
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(r["updated"], 1);
  EXPECT_EQ(r["repeats"], 1);
  EXPECT_EQ(r["blank"], 1);
  ASSERT_EQ(r["skipped"].size(), 3u);
  EXPECT_EQ(r["skipped"][1], json({{"row", 6}, {"value", "6.01E+10"}, {"reason", "not a phone number"},
                                   {"cells", {"6.01E+10", "Excel", "", "", ""}}}));
  EXPECT_EQ(r["skipped"][2]["row"], 8);
}

// The preview shows what the readers found in the file: the header below a
// title, the character set, the sheet; a chosen phone column goes on top.
TEST_F(ImportPreview, ShowsWhatTheReadersFound) {
  auto cell = [](const char* ref, const char* text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  // Both number columns hold a valid phone, written as text to keep the leading zero. The result
  // therefore tells which column was used: 60123456789 from B3 or 60198765432 from C3.
  std::string book = base64Encode(quillomar::testing::zipOf(quillomar::testing::workbookParts(
      "<row r=\"1\">" + cell("A1", "Customer list") + "</row>"
      "<row r=\"2\">" + cell("A2", "name") + cell("B2", "phone") + cell("C2", "Ref") + "</row>"
      "<row r=\"3\">" + cell("A3", "Ali") + cell("B3", "0123456789") + cell("C3", "0198765432") + "</row>")));
  struct Case { json request; json sheet, encoding; int headerRow; std::string phone, name; };
  // Null is expected where a field does not apply: CSV and cards have no sheet, a workbook no
  // encoding. The second CSV goes as base64 because its lone E9 byte is not valid UTF-8, which
  // JSON text must be; read as windows-1252 it becomes C3 A9 in UTF-8. Its rows end in a bare
  // carriage return.
  std::vector<Case> cases = {
      {{{"csv", "Customer list\nname,phone\nAli,0123456789\n"}}, nullptr, "UTF-8", 2, "60123456789", "Ali"},
      {{{"csvBytes", base64Encode("phone,name\r0123456701,Jos\xE9\r")}, {"lang", "ms"}}, nullptr, "windows-1252", 1,
       "60123456701", "Jos\xC3\xA9"},
      {{{"vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Card\nTEL;TYPE=CELL:0123456703\nEND:VCARD\n"}}, nullptr, "UTF-8", 1,
       "60123456703", "Card"},
      {{{"xlsx", book}}, "S", nullptr, 2, "60123456789", "Ali"},
      {{{"xlsx", book}, {"phoneColumn", 3}}, "S", nullptr, 2, "60198765432", "Ali"},
  };
  for (auto& c : cases) {
    json req = c.request;
    SCOPED_TRACE(req.dump().substr(0, 60));
    req["countryCode"] = "60";
    req["preview"] = true;
    json p = post(req)["preview"];
    EXPECT_EQ(p["sheet"], c.sheet);
    EXPECT_EQ(p["encoding"], c.encoding);
    EXPECT_EQ(p["headerRow"], c.headerRow);
    ASSERT_EQ(p["rows"].size(), 1u);
    // The one contact sits right under the header, so a title that pushes the header to row 2 puts
    // it at row 3. The card is numbered as if it followed a header too, at row 2.
    EXPECT_EQ(p["rows"][0]["row"], c.headerRow + 1);
    EXPECT_EQ(p["rows"][0]["phone"], c.phone);
    EXPECT_EQ(p["rows"][0]["name"], c.name);
    // 60123456789 appears in the first case and again in the first workbook case, and still counts
    // as new because the earlier preview stored nothing.
    EXPECT_EQ(p["counts"]["new"], 1);
  }
  // The chosen column replaces the detected one, which is then a variable.
  json p = post({{"xlsx", book}, {"phoneColumn", 3}, {"countryCode", "60"}, {"preview", true}})["preview"];
  json roles = json::array();
  for (auto& c : p["columns"]) roles.push_back(c["key"].get<std::string>() + ":" + c["role"].get<std::string>());
  EXPECT_EQ(roles, json({"name:name", "phone:variable", "ref:phone"}));
  json r = post({{"xlsx", book}, {"phoneColumn", 3}, {"countryCode", "60"}});
  EXPECT_EQ(r["created"], 1);
  EXPECT_EQ(expectBody(server.get("/api/contacts"))["rows"][0]["phone"], "60198765432");
  // A header with nothing under it fails in the preview as in the import.
  for (bool preview : {true, false})
    EXPECT_EQ(post({{"csv", "phone,name\n,\n"}, {"preview", preview}}, 400),
              json({{"error", "The file has a header row but no contacts under it."}}));
}

TEST_F(ImportPreview, SheetAndPhoneColumnChoices) {
  auto parts = quillomar::testing::workbookParts(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>phone</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Staff</t></is></c><c r=\"B2\"><v>60123456789</v></c></row>");
  const std::string ns =
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Each r:id is looked up in the relationships below, which name the sheet's file. Old points at
  // the same sheet1.xml as Staff, so it is left out of the offered sheets for its hidden state,
  // not for want of rows.
  parts["xl/workbook.xml"] = "<workbook " + ns + "><sheets><sheet name=\"Staff\" sheetId=\"1\" r:id=\"rId1\"/>"
                             "<sheet name=\"Customers\" sheetId=\"2\" r:id=\"rId3\"/>"
                             "<sheet name=\"Old\" sheetId=\"3\" state=\"hidden\" r:id=\"rId4\"/></sheets></workbook>";
  parts["xl/_rels/workbook.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  // The second sheet's phone column has a header no rule knows, and a number
  // the sheet shows shortened: the chosen column keeps its stored value.
  parts["xl/worksheets/sheet2.xml"] =
      "<worksheet " + ns + "><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Nama</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>Ref</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Customer</t></is></c><c r=\"B2\" s=\"1\"><v>60123456780</v></c></row>"
      "</sheetData></worksheet>";
  // The s="1" of cell B2 is a zero-based index into cellXfs and picks the second entry, whose
  // format shows 60123456780 as 6.01E+10. That shown text would be refused as a phone number.
  parts["xl/styles.xml"] = "<styleSheet " + ns.substr(0, ns.find(' ')) + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.00E+00\"/></numFmts>"
                           "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
  // The last 16 characters are the closing Relationships tag, so the new entry lands just inside
  // it. Text added after that tag would shift the offset and break the XML.
  parts["xl/_rels/workbook.xml.rels"].insert(parts["xl/_rels/workbook.xml.rels"].size() - 16,
                                             "<Relationship Id=\"rId5\" Type=\"" + rel + "styles\" Target=\"styles.xml\"/>");
  std::string book = base64Encode(quillomar::testing::zipOf(parts));

  json p = post({{"xlsx", book}, {"countryCode", "60"}, {"preview", true}})["preview"];
  EXPECT_EQ(p["sheet"], "Staff");
  EXPECT_EQ(p["sheets"], json({"Staff", "Customers"})) << "hidden sheets are not offered";
  EXPECT_EQ(p["encoding"], nullptr);

  p = post({{"xlsx", book}, {"countryCode", "60"}, {"preview", true}, {"sheet", "Customers"}})["preview"];
  EXPECT_EQ(p["sheet"], "Customers");
  EXPECT_EQ(p["columns"][1]["role"], "variable") << "no column is the phone one yet";
  // The preview is answered with 200 even without a phone column and counts the row as invalid; an
  // import with the same choice is refused with 400 further down.
  EXPECT_EQ(p["counts"]["invalid"], 1);
  p = post({{"xlsx", book}, {"countryCode", "60"}, {"preview", true}, {"sheet", "Customers"}, {"phoneColumn", 2}})["preview"];
  EXPECT_EQ(p["columns"][1]["role"], "phone");
  EXPECT_EQ(p["rows"][0]["phone"], "60123456780");
  EXPECT_EQ(p["rows"][0]["status"], "new");

  struct Bad { json extra; std::string error; };
  // With no sheet named, Staff is read, which has two columns: 3 is one past the end, and 0 is
  // below the first because columns count from 1. The doubled inner braces make each extra a JSON
  // object; a lone pair of strings would become an array.
  std::vector<Bad> bad = {
      {{{"sheet", "Nope"}}, "The chosen sheet is not in this file"},
      {{{"phoneColumn", 3}}, "The chosen phone column is not in this file"},
      {{{"phoneColumn", 0}}, "The chosen phone column is not in this file"},
      {{{"phoneColumn", "x"}}, "The chosen phone column is not in this file"},
  };
  for (bool preview : {true, false}) {
    for (auto& b : bad) {
      SCOPED_TRACE(b.extra.dump() + (preview ? " preview" : " import"));
      json req = {{"xlsx", book}, {"countryCode", "60"}, {"preview", preview}};
      req.update(b.extra);
      EXPECT_EQ(post(req, 400), json({{"error", b.error}}));
    }
  }
  // Without a choice the import still wants a phone header.
  EXPECT_EQ(post({{"xlsx", book}, {"sheet", "Customers"}, {"countryCode", "60"}}, 400),
            json({{"error", "The file needs a \"phone\" column"}}));
  // The column is sent as a string here and is accepted like the number 2. One contact created,
  // and one in the list, also shows that the previews and refused imports above stored nothing.
  json r = post({{"xlsx", book}, {"countryCode", "60"}, {"sheet", "Customers"}, {"phoneColumn", "2"}});
  EXPECT_EQ(r["created"], 1);
  json list = expectBody(server.get("/api/contacts"));
  ASSERT_EQ(list["rows"].size(), 1u);
  EXPECT_EQ(list["rows"][0]["phone"], "60123456780");
  EXPECT_EQ(list["rows"][0]["name"], "Customer");
}

}  // namespace
}  // namespace quillomar::contacts
