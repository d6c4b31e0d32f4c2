// Contact files in the shapes their programs write: character sets, line
// ends, title rows, header words, contact-program exports, contact cards and
// workbook cells, each read and imported as that program shows it.
#include <gtest/gtest.h>

#include "contacts/contact_file.h"
#include "contacts/headers.h"
#include "contacts/importer.h"
#include "contacts/phone.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

// gtest makes a new object of this class for each test, so every test has its own directory and an
// empty, migrated database. The usual path is bytes through readContactFile, its rows through
// importRecords, and contacts() to see what was stored.
class ShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
  }

  // phone|name|vars|tags for every contact by id.
  Lines contacts() {
    // Joining with || gives NULL as soon as one part is NULL, and group_concat over no tags is
    // NULL, hence the COALESCE. Tags are sorted in the inner query, so the text does not depend on
    // the order they were added; contacts come in id order, the order of creation.
    auto rows = db->rows(
        "SELECT phone || '|' || name || '|' || vars || '|' ||"
        " COALESCE((SELECT group_concat(tag, ',') FROM (SELECT tag FROM contact_tags WHERE contact_id = c.id"
        " ORDER BY tag)), '') FROM contacts c ORDER BY id");
    Lines out;
    for (auto& r : *rows) out.push_back(r[0]);
    return out;
  }

  // Declared before db on purpose: members are destroyed in reverse order, so the database is
  // closed before its directory goes away.
  TempDir dir;
  std::unique_ptr<db::Db> db;
};

// `want` holds lines as contacts() writes them. `encoding` is what the reader should report for a
// text file and is not used for workbooks; `language` is passed to the reader, as in the GBK case
// with "zh".
struct Case {
  std::string name;
  FileKind kind;
  std::string bytes;
  Lines want;
  std::string encoding = "UTF-8";
  std::string language = "en";
};

// A workbook of several sheets: each one's name, state ("" for visible) and
// sheet data, in workbook order.
std::string workbook(const std::vector<std::array<std::string, 3>>& sheets, const std::string& styles = "") {
  // Starts from the one-sheet parts and rewrites the sheet list, so at least one sheet is needed.
  // Names and sheet data go into the XML unescaped.
  auto parts = testing::workbookParts(sheets[0][2]);
  std::string list, rels;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    // The ids s1, s2 and so on link each list entry to its relationship and through that to its
    // part; all three places must use the same number. The state attribute is written only for
    // sheets that are not visible.
    list += "<sheet name=\"" + sheets[i][0] + "\" sheetId=\"" + n + "\" r:id=\"s" + n + "\"" +
            (sheets[i][1].empty() ? "" : " state=\"" + sheets[i][1] + "\"") + "/>";
    rels += "<Relationship Id=\"s" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts["xl/worksheets/sheet" + n + ".xml"] =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
        sheets[i][2] + "</sheetData></worksheet>";
  }
  auto& book = parts["xl/workbook.xml"];
  // Replaces from the opening tag up to, but not including, the closing one. The new list brings
  // its own opening tag, so exactly one pair remains.
  book.replace(book.find("<sheets>"), book.find("</sheets>") - book.find("<sheets>"), "<sheets>" + list);
  auto& r = parts["xl/_rels/workbook.xml.rels"];
  r.insert(r.rfind("</Relationships>"), rels);
  if (!styles.empty()) {
    r.insert(r.rfind("</Relationships>"),
             "<Relationship Id=\"st\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
             "relationships/styles\" Target=\"styles.xml\"/>");
    parts["xl/styles.xml"] =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + styles + "</styleSheet>";
  }
  return testing::zipOf(parts);
}

// An inline string cell. The text is not escaped, so a caller must pass it as valid XML, and `ref`
// has to fit the row it is placed in.
std::string is(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// Starts with the byte order mark FF FE and writes each unit low byte first, so U+00E9 becomes E9
// 00. Characters above U+FFFF are already two units in the input and need no extra step.
std::string utf16le(const std::u16string& s) {
  std::string out = "\xFF\xFE";
  for (char16_t c : s) out += char(c & 0xFF), out += char(c >> 8);
  return out;
}

TEST_F(ShapesTest, EachShapeImportsAsItsProgramShowsIt) {
  // Style 1 is built-in id 49, the Text format, and style 2 a date written day first; the workbook
  // cases refer to them by position.
  const std::string styles =
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"49\"/><xf numFmtId=\"164\"/></cellXfs>";
  // Columns the reader knows become phone, name and tags; the rest turn into variables under keys
  // such as phone_1_type. Where a program writes several numbers, a mobile one wins, even from the
  // second pair: Ali gets 012-345 6789 and not his home number. Without a mobile number another is
  // taken, as for Bo and Ben. The column used as the phone is not repeated among the variables,
  // and the "* myContacts" group gives no tag.
  std::vector<Case> cases = {
      // Text files.
      {"old Mac line ends", FileKind::Csv, "phone,name\r0123456789,A\r0123456780,B\r",
       {"60123456789|A|{}|", "60123456780|B|{}|"}},
      {"mixed line ends", FileKind::Csv, "phone,name\r\n0123456789,A\n0123456780,B\r",
       {"60123456789|A|{}|", "60123456780|B|{}|"}},
      {"windows-1252", FileKind::Csv, "phone,name\n0123456789,Jos\xE9 M\xFCller\n",
       {"60123456789|Jos\xC3\xA9 M\xC3\xBCller|{}|"}, "windows-1252"},
      {"GBK from a Chinese Windows", FileKind::Csv,
       "phone,name\n0123456789,\xD5\xC5\xCE\xB0\xC3\xF7\n0123456780,\xC0\xEE\xD0\xA1\xC1\xFA\n",
       {"60123456789|\xE5\xBC\xA0\xE4\xBC\x9F\xE6\x98\x8E|{}|", "60123456780|\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99|{}|"},
       "GB18030", "zh"},
      {"Unicode Text: UTF-16 with tabs", FileKind::Csv, utf16le(u"phone\tname\tcity\r\n0123456789\tJos\u00e9\t\r\n"),
       {"60123456789|Jos\xC3\xA9|{\"city\":\"\"}|"}, "UTF-16LE"},
      {"a title row and a blank row above the header", FileKind::Csv,
       "Customer list 2024,,\n,,\nName,Handphone,Kumpulan\nAli,012-3456789,VIP\n", {"60123456789|Ali|{}|VIP"}},
      {"header words people write", FileKind::Csv,
       "No. H/P,Nama Pelanggan,\xE5\x88\x86\xE7\xB1\xBB\n0123456789,Siti,KL\n", {"60123456789|Siti|{}|KL"}},
      {"first and last name joined", FileKind::Csv, "First Name,Last Name,Tel No\nMary,Tan,0123456789\n",
       {"60123456789|Mary Tan|{}|"}},
      {"family name first in Chinese", FileKind::Csv,
       "\xE5\xA7\x93,\xE5\x90\x8D,\xE8\x81\x94\xE7\xB3\xBB\xE7\x94\xB5\xE8\xAF\x9D\n\xE5\xBC\xA0,\xE4\xBC\x9F,0123456789\n",
       {"60123456789|\xE5\xBC\xA0\xE4\xBC\x9F|{}|"}},
      {"a name column makes the name parts variables", FileKind::Csv, "Name,First Name,phone\nAli B,Ali,0123456789\n",
       {"60123456789|Ali B|{\"first_name\":\"Ali\"}|"}},
      {"invisible marks and full-width digits in the phone", FileKind::Csv,
       "phone\n\xE2\x80\xAA+65 9123 4568\xE2\x80\xAC\n\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x92" "3456789\n"
       "012\xC2\xA0" "345\xE2\x80\x8B" "6780\n",
       {"6591234568||{}|", "60123456789||{}|", "60123456780||{}|"}},
      {"Google Contacts: the first mobile number", FileKind::Csv,
       "Name,Group Membership,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\n"
       "Ali,* myContacts ::: Friends ::: Work,Home,03-1234 5678,Mobile,012-345 6789 ::: 019-999 9999\n"
       "Bo,* myContacts,Work,0123456780 ::: 0111111111,,\n",
       {"60123456789|Ali|{\"phone_1_type\":\"Home\",\"phone_2_type\":\"Mobile\",\"phone_2_value\":\"012-345 6789 ::: "
        "019-999 9999\"}|Friends,Work",
        "60123456780|Bo|{\"phone_1_type\":\"Work\",\"phone_2_type\":\"\",\"phone_2_value\":\"\"}|"}},
      {"Outlook: Mobile Phone, else another number", FileKind::Csv,
       "First Name,Last Name,Business Phone,Home Phone,Mobile Phone,Categories\n"
       "Ann,Lee,0311111111,,0123456789,VIP;KL\nBen,Ng,,0123456780,,\n",
       {"60123456789|Ann Lee|{\"business_phone\":\"0311111111\",\"home_phone\":\"\"}|KL,VIP",
        "60123456780|Ben Ng|{\"business_phone\":\"\",\"home_phone\":\"0123456780\"}|"}},
      // Contact cards.
      {"vCard 3.0: cell first, categories, folded line, escapes", FileKind::Vcf,
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Tan\\, Mary\r\nTEL;TYPE=HOME:03-1111 1111\r\nitem1.TEL;TYPE=CELL,VOICE:+60 12-\r\n"
       " 345 6789\r\nCATEGORIES:VIP,KL\r\nEND:VCARD\r\n",
       {"60123456789|Tan, Mary|{}|KL,VIP"}},
      {"vCard 2.1: quoted-printable, its charset, N without FN, many cards", FileKind::Vcf,
       "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Jos=\n=C3=A9;;;\n"
       "TEL;CELL:0123456789\nEND:VCARD\n"
       "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=GBK;QUOTED-PRINTABLE:=D5=C5=CE=B0\nTEL;HOME;VOICE:0123456780\n"
       "END:VCARD\n",
       {"60123456789|Jos\xC3\xA9 M\xC3\xBCller|{}|", "60123456780|\xE5\xBC\xA0\xE4\xBC\x9F|{}|"}},
      {"vCard 4.0: tel URI and quoted types", FileKind::Vcf,
       "BEGIN:VCARD\nVERSION:4.0\nFN:Ali\nTEL;VALUE=uri;TYPE=\"voice,cell\":tel:+65-9123-4568\nEND:VCARD\n",
       {"6591234568|Ali|{}|"}},
      // Workbooks.
      {"a number formatted as Text shows as General", FileKind::Xlsx,
       workbook({{{"S", "", "<row r=\"1\">" + is("A1", "name") + is("B1", "phone") + is("C1", "code") +
                                "</row><row r=\"2\">" + is("A2", "Ali") +
                                "<c r=\"B2\" s=\"1\"><v>60123456789</v></c><c r=\"C2\" s=\"1\"><v>42.5</v></c></row>"}}},
                styles),
       {"60123456789|Ali|{\"code\":\"42.5\"}|"}},
      {"cells missing at a row's end give their keys", FileKind::Xlsx,
       workbook({{{"S", "", "<row r=\"1\">" + is("A1", "phone") + is("B1", "city") + is("C1", "note") +
                                "</row><row r=\"2\"><c r=\"A2\"><v>60123456789</v></c></row>"}}}),
       {"60123456789||{\"city\":\"\",\"note\":\"\"}|"}},
      {"date cells by their number format", FileKind::Xlsx,
       workbook({{{"S", "", "<row r=\"1\">" + is("A1", "phone") + is("B1", "born") + is("C1", "since") +
                                "</row><row r=\"2\"><c r=\"A2\"><v>60123456789</v></c>"
                                "<c r=\"B2\" t=\"d\" s=\"2\"><v>1990-05-17T00:00:00.000Z</v></c>"
                                "<c r=\"C2\" t=\"d\"><v>2024-01-02</v></c></row>"}}},
                styles),
       {"60123456789||{\"born\":\"17/05/1990\",\"since\":\"2024-01-02\"}|"}},
      {"a hidden sheet and an instructions sheet before the list", FileKind::Xlsx,
       workbook({{{"Old", "hidden", "<row r=\"1\">" + is("A1", "phone") + "</row><row r=\"2\"><c r=\"A2\"><v>60111111111</v></c></row>"}},
                 {{"Read me", "", "<row r=\"1\">" + is("A1", "Fill in the list on the next sheet") + "</row>"}},
                 {{"List", "", "<row r=\"1\">" + is("A1", "My customers") + "</row><row r=\"3\">" + is("A3", "Mobile No") +
                                   is("B3", "Name") + "</row><row r=\"4\"><c r=\"A4\"><v>60123456789</v></c>" +
                                   is("B4", "Ali") + "</row>"}}}),
       {"60123456789|Ali|{}|"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and mostly the same phone numbers, so contacts left from one
    // case would mix with the next one's result.
    ASSERT_TRUE(db->exec("DELETE FROM contacts").ok());
    auto file = readContactFile(c.kind, c.bytes, c.language);
    ASSERT_TRUE(file.ok()) << file.message();
    // A workbook reports no character set, so the field must be empty whatever default the case
    // carries.
    EXPECT_EQ(file->info.encoding, c.kind == FileKind::Xlsx ? "" : c.encoding);
    // "60" is the country code for numbers written the local way: 0123456789 becomes 60123456789,
    // while +65 9123 4568 keeps its own code.
    auto r = importRecords(*db, file->rows, "60", {});
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(contacts(), c.want);
  }
}

TEST_F(ShapesTest, WhatTheReaderTellsAboutTheFile) {
  // The very hidden sheet has to stay out of the list, and the first visible one has no header, so
  // the reader must go on to the third. Its header is in row 2 to tell the sheet's row number from
  // the position in the returned rows.
  auto book = workbook({{{"Hidden", "veryHidden", ""}}, {{"Intro", "", "<row r=\"1\">" + is("A1", "hi") + "</row>"}},
                        {{"List", "", "<row r=\"2\">" + is("A2", "WhatsApp No") + is("B2", "Nama") + is("C2", "#") +
                                          is("D2", "Label") + is("E2", "Given Name") + "</row>"}}});
  auto file = readContactFile(FileKind::Xlsx, book, "en");
  ASSERT_TRUE(file.ok()) << file.message();
  EXPECT_EQ(file->info.sheet, "List");
  EXPECT_EQ(file->info.sheets, Lines({"Intro", "List"}));
  // The row is counted from 1 as the spreadsheet shows it, although the same header is rows[0] in
  // the result.
  EXPECT_EQ(file->info.headerRow, 2u);
  Header h = describeHeader(file->rows[0]);
  Lines roles;
  for (auto& c : h.cells) roles.push_back(c.key + ":" + roleName(c.role));
  // "#" leaves no usable key, so its column is ignored. "Given Name" is a variable here because
  // "Nama" already supplies the full name.
  EXPECT_EQ(roles, Lines({"whatsapp_no:phone", "nama:name", ":ignored", "label:tags", "given_name:variable"}));
}

TEST_F(ShapesTest, FilesWithoutContactsAreNoSilentSuccess) {
  struct Bad { std::string name; FileKind kind; std::string bytes, error; };
  // The texts with only a header or blank rows must report that there is no data, and the sheet
  // without a phone column must name what it needs instead of that more general message.
  std::vector<Bad> cases = {
      {"only a header", FileKind::Csv, "phone,name\n", kNoDataRows},
      {"a header and blank rows", FileKind::Csv, "phone,name\n,\n  \n", kNoDataRows},
      {"a sheet without a phone column keeps its message",  FileKind::Xlsx,
       workbook({{{"S", "", "<row r=\"1\">" + is("A1", "name") + "</row>"}}}), "The file needs a \"phone\" column"},
      {"no card in a .vcf", FileKind::Vcf, "hello\n", kVCardUnreadable},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = readContactFile(c.kind, c.bytes, "en");
    // A file may be turned down by the reader or only by the importer. Either stage will do as
    // long as the user sees the expected message.
    if (!file) {
      EXPECT_EQ(file.message(), c.error);
      continue;
    }
    auto r = importRecords(*db, file->rows, "60", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.error);
  }
  // An empty file stays an import of nothing.
  auto empty = readContactFile(FileKind::Csv, "", "en");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(importRecords(*db, empty->rows, "60", {}).ok());
}

TEST_F(ShapesTest, TheFolderImportReadsTheSameShapes) {
  TempDir folder;
  // The three files differ in line ends, character set and kind, so the folder import has to
  // detect each one by itself and not carry a setting over from the file before.
  testing::writeFile(folder.file("latin.csv"), "phone,name\r0123456789,Jos\xE9\r");
  testing::writeFile(folder.file("phone.vcf"), "BEGIN:VCARD\nVERSION:3.0\nFN:Ali\nTEL;TYPE=CELL:0123456780\nEND:VCARD\n");
  testing::writeFile(folder.file("unicode.csv"), utf16le(u"phone\tname\r\n0123456781\t\u674e\r\n"));
  auto results = importFolder(*db, folder.path(), "60", "en");
  Lines got;
  for (auto& r : results) got.push_back(toJSON(r).dump());
  // The .csv files come before the .vcf one, so "unicode.csv" precedes "phone.vcf" although the
  // names sort the other way. Each result counts its own file only.
  EXPECT_EQ(got, Lines({R"({"file":"latin.csv","imported":1,"invalid":0,"created":1,"updated":0,"repeats":0,"blank":0,"encoding":"windows-1252"})",
                        R"({"file":"unicode.csv","imported":1,"invalid":0,"created":1,"updated":0,"repeats":0,"blank":0,"encoding":"UTF-16LE"})",
                        R"({"file":"phone.vcf","imported":1,"invalid":0,"created":1,"updated":0,"repeats":0,"blank":0,"encoding":"UTF-8"})"}));
  // Ids follow the order of import, so the contacts appear in the same sequence as the results
  // above.
  EXPECT_EQ(contacts(), Lines({"60123456789|Jos\xC3\xA9|{}|", "60123456781|\xE6\x9D\x8E|{}|", "60123456780|Ali|{}|"}));
}

TEST(CleanPhoneCell, MarksGoAndFullWidthBecomesASCII) {
  struct C { std::string in, want; };
  // An ordinary space stays, but no-break spaces, direction marks and a byte order mark go, and
  // full-width signs become ASCII. A byte that is not valid UTF-8 passes through unchanged. The
  // literals are split after an escape because \x takes in every hex digit that follows, so "\xA0"
  // and "12" have to be separate.
  for (auto& c : std::vector<C>{{"+60 12", "+60 12"},
                                {"\xE2\x80\x8E+60\xC2\xA0" "12\xE2\x80\xAF" "3", "+60123"},
                                {"\xEF\xBC\x8B\xEF\xBC\x96\xEF\xBC\x90", "+60"},
                                {"\xEF\xBB\xBF" "012", "012"},
                                {"\xFF" "1", "\xFF" "1"}}) {
    EXPECT_EQ(cleanPhoneCell(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace quillomar::contacts
