// The two file readers: CSV text and .xlsx workbooks (fixtures written by real
// spreadsheet writers, plus hand-made archives for the broken cases).
#include <gtest/gtest.h>
#include <zip.h>

#include <pthread.h>

#include <functional>
#include <map>
#include <random>

#include "contacts/csv_reader.h"
#include "contacts/numfmt.h"
#include "contacts/xlsx_reader.h"
#include "support/temp_dir.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

// Builds an absolute path from the QUILLOMAR_SOURCE_DIR macro, so the tests find their workbooks
// whatever the working directory is.
std::string fixture(const std::string& name) {
  return testing::readFile(std::string(QUILLOMAR_SOURCE_DIR) + "/tests/contacts/fixtures/" + name);
}

// Each case gives a whole text and the exact table it must become. Rows keep their own width, so
// {"1"} and {"1", ""} are different results and a reader that pads short rows would fail here.
TEST(ParseCSV, Cases) {
  struct Case { std::string name, text; Table want; };
  // The first line alone picks the separator: with "name;phone,extra" the comma wins and
  // "name;phone" stays one cell, while a first line without a comma is split at semicolons. A line
  // with no characters gives no row, but a line of spaces gives a row with one empty cell, because
  // leading white space is trimmed from a cell that does exist.
  std::vector<Case> cases = {
      {"semicolons when the first line has no comma", "name;phone;tags\nA;601;x\n",
       {{"name", "phone", "tags"}, {"A", "601", "x"}}},
      {"commas when the first line has both", "name;phone,extra\na;b,c\n", {{"name;phone", "extra"}, {"a;b", "c"}}},
      {"byte order mark dropped", "\xEF\xBB\xBFphone,name\n1,2\n", {{"phone", "name"}, {"1", "2"}}},
      {"blank lines skipped, CR LF ends", "a,b\r\n\r\n\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"ragged rows", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"leading white space trimmed, trailing kept", "a,  b  ,\t\"c\"\n", {{"a", "b  ", "c"}}},
      {"quoted separator, doubled quote, line break", "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\n",
       {{"x,y", "say \"hi\"", "two\nlines"}}},
      {"quote inside an unquoted field is text", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"lone quote inside a quoted field is text", "\"a\"b\",c\n", {{"a\"b", "c"}}},
      {"unterminated quote runs to the end", "\"abc\ndef", {{"abc\ndef"}}},
      {"no final line end", "a,b", {{"a", "b"}}},
      {"trailing CR at the end", "a,b\r", {{"a", "b"}}},
      {"spaces-only line is a record", "a\n   \nb\n", {{"a"}, {""}, {"b"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"empty text", "", {}},
      {"UTF-8 kept as it is", "\xE6\x89\x8B\xE6\x9C\xBA;\xC3\xA9\n", {{"\xE6\x89\x8B\xE6\x9C\xBA", "\xC3\xA9"}}},
  };
  // Every text here reads successfully, even the empty one and the one with an unterminated quote,
  // so a result that is not ok is a failure in its own right before the tables are compared.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parseCSV(c.text);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, c.want);
  }
}

TEST(ParseCSV, ALargeFileReadsTheSameWhetherSplitOrNot) {
  // Without quotes the text is read in parts at line ends; with one it is read
  // whole. Blank lines, CR LF and a cell-less line fall on part boundaries too.
  std::string text;
  Table want;
  // The periods 5, 7, 11 and 13 share no factor, so empty cells, CR LF ends, blank lines and lines
  // of spaces meet in changing combinations along the text instead of repeating in one fixed
  // pattern.
  for (int i = 0; i < 300000; ++i) {
    std::string a = "r" + std::to_string(i), b = i % 5 ? "x y" : "";
    text += a + "," + b + (i % 7 ? "\n" : "\r\n");
    want.push_back({a, b});
    if (i % 11 == 0) text += "\n";
    // Unlike the blank line above, this one counts as a record: its two spaces are trimmed and one
    // empty cell is left, so the expected table grows by a row.
    if (i % 13 == 0) {
      text += "  \n";
      want.push_back({""});
    }
  }
  auto split = parseCSV(text);
  ASSERT_TRUE(split.ok());
  EXPECT_TRUE(*split == want);
  // One quoted cell at the very end is enough to switch the same text to the other way of reading.
  // All rows before it must come out unchanged, which ties both ways to the one expected table.
  text += "\"q\"\n";
  want.push_back({"q"});
  auto whole = parseCSV(text);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(*whole == want);
}

// Checks the text a number shows under a format code. Halves round away from zero (1234.5 under
// "0" gives 1235, -1234.5 gives -1235), and a percent sign scales before rounding, so 0.125 under
// "0%" is 12.5 and shows as 13%.
TEST(FormatNumber, CommonFormats) {
  struct Case { double v; std::string code, want; };
  // Dates are day counts with the time as the fraction: 45322 is 2024-01-31 and .75 is 18:00. Day
  // 60 shows as 1900-02-29, a day the calendar never had but spreadsheets count, so 61 must be
  // March 1. Brackets around h let hours run past a day: 1.5 gives 36:00:00. "##0.0E+0" keeps the
  // exponent a multiple of three, so 12345 is 12.3E+3. Sections split by semicolons serve
  // positive, negative and zero values, and a negative section writes its own sign or brackets.
  std::vector<Case> cases = {
      {60123456789, "General", "60123456789"},
      {1234.5, "General", "1234.5"},
      {0.1 + 0.2, "General", "0.3"},
      {-7, "General", "-7"},
      {1e20, "General", "1E+20"},
      {1234.5, "0", "1235"},
      {-1234.5, "0", "-1235"},
      {1234.5, "0.00", "1234.50"},
      {0.005, "0.00", "0.01"},
      {1234567.891, "#,##0", "1,234,568"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {-9876, "#,##0", "-9,876"},
      {12, "#,##0", "12"},
      {0, "#,##0", "0"},
      {0.125, "0%", "13%"},
      {0.5, "0.00%", "50.00%"},
      {60123456789, "0.00E+00", "6.01E+10"},
      {0.000123, "0.00E+00", "1.23E-04"},
      {12345, "##0.0E+0", "12.3E+3"},
      {0.5, "# ?/?", "1/2"},
      {1.25, "# ?/?", "1 1/4"},
      {45322, "yyyy-mm-dd", "2024-01-31"},
      {45322, "mm-dd-yy", "01-31-24"},
      {45322, "d-mmm-yy", "31-Jan-24"},
      {45322, "dddd, mmmm d", "Wednesday, January 31"},
      {45322.75, "h:mm AM/PM", "6:00 PM"},
      {45322.75, "m/d/yy h:mm", "1/31/24 18:00"},
      {0.5 + 1.0 / 86400 * 5, "h:mm:ss", "12:00:05"},
      {1.5, "[h]:mm:ss", "36:00:00"},
      {60, "yyyy-mm-dd", "1900-02-29"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      {1, "yyyy-mm-dd", "1900-01-01"},
      {1234.5, "\"RM\"#,##0.00", "RM1,234.50"},
      {1234.5, "[$RM-43E]#,##0.00", "RM1,234.50"},
      {-5, "#,##0;(#,##0)", "(5)"},
      {-5, "#,##0;[Red]-#,##0", "-5"},
      {0, "#,##0;-#,##0;\"-\"", "-"},
      {123456789, "000-000-000", "123-456-789"},
      {5, "000", "005"},
      {1234.5, "#,##0 ;(#,##0)", "1,235 "},
  };
  // The trace carries the value as well as the code, since several codes appear with more than one
  // value.
  for (auto& c : cases) {
    SCOPED_TRACE(c.code + " " + std::to_string(c.v));
    EXPECT_EQ(formatNumber(c.v, c.code), c.want);
  }
  // The third argument switches to the calendar that starts in 1904, where day 0 is already a
  // date.
  EXPECT_EQ(formatNumber(0, "yyyy-mm-dd", true), "1904-01-01");
  // Built-in ids stand for codes that a workbook uses without spelling them out in its styles
  // part, so the reader needs this table to format such cells. The Date1904 test depends on id 14
  // in the same way.
  EXPECT_EQ(builtinNumFmt(14), "mm-dd-yy");
  EXPECT_EQ(builtinNumFmt(11), "0.00E+00");
}

TEST(ParseXLSX, WorkbookWithFormatsAndAnEmptyFirstSheet) {
  // Both programs' files are held to one expected table, so a fixture that is written anew must
  // keep the same cell contents and formats as the other.
  for (std::string name : {"exceljs_formats.xlsx", "libreoffice_formats.xlsx"}) {
  SCOPED_TRACE(name);
  auto t = parseXLSX(fixture(name));
  ASSERT_TRUE(t.ok()) << t.message();
  // The cells are the text as shown, not the stored values: dates, percentages and exponents
  // arrive formatted, while the phone numbers come out as plain digits.
  Table want = {
      {"Name", "Phone Number", "Joined", "Amount", "Share", "Big", "Count", "Tags", "Time"},
      {"Aminah", "60123456789", "2024-01-31", "1234.50", "13%", "6.01E+10", "1,234,567", "VIP; new", "6:00 PM"},
      {"Bob", "6598765432", "1999-12-01", "-2.00", "100%", "1.23E-04", "0", "vip", "12:00 PM"},
      {"Chen", "+44 20 7946 0000", "2024-02-29", "0.01", "50%", "1.00E+20", "-9,876", "", "12:00 AM"},
  };
  EXPECT_EQ(*t, want);
  }
}

// The same sheet stored two ways, with text inside the cells and with text in the shared table,
// must give the same rows.
TEST(ParseXLSX, SheetJSInlineAndSharedStrings) {
  for (std::string name : {"sheetjs_inline.xlsx", "sheetjs_shared.xlsx"}) {
    SCOPED_TRACE(name);
    auto t = parseXLSX(fixture(name));
    ASSERT_TRUE(t.ok()) << t.message();
    // A gap before a filled cell becomes an empty string, as in the last row, but nothing is added
    // after the last filled cell, so Ali's row has three cells and not four. The leading zero of
    // 0123456789 must survive.
    Table want = {
        {"WhatsApp #", "Nama", "Kumpulan", "City"},
        {"60198765432", "Siti", "Kedah", "Alor Setar"},
        {"0123456789", "Ali", "Kedah, Perlis"},
        {"", "No number", "", "Ipoh"},
    };
    EXPECT_EQ(*t, want);
  }
}

// A workbook archive from its parts.
std::string makeZip(const std::map<std::string, std::string>& parts) {
  // libzip writes to a path here, so the archive goes through a file in a temporary directory and
  // comes back as bytes, which is what parseXLSX takes.
  testing::TempDir dir;
  std::string path = dir.file("book.xlsx");
  int e = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  EXPECT_NE(z, nullptr);
  for (auto& [name, content] : parts) {
    auto* copy = new std::string(content);  // libzip reads it at close
    // The last argument, 0, tells libzip not to free the buffer, so ownership stays on this side
    // and the bytes must remain valid until zip_close has run.
    zip_source_t* src = zip_source_buffer(z, copy->data(), copy->size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    // Static, so the copies outlive the loop and the close. Growth of the vector moves only the
    // pointers; the strings stay where they are, and the addresses already given to libzip remain
    // valid.
    static std::vector<std::unique_ptr<std::string>> keep;
    keep.emplace_back(copy);
  }
  // The archive is written to disk at this point. Reading the path any earlier would find no
  // finished file.
  zip_close(z);
  return testing::readFile(path);
}

// Makes the spreadsheet namespace the default and binds the prefix r, which the r:id attribute in
// the workbook part needs to be valid XML with namespaces.
const char* kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Builds the parts of a workbook with one sheet as a map from path to content, so a test can
// erase, replace or damage a part before makeZip packs it. The arguments are XML fragments that go
// in unescaped. An empty `shared` or `styles` leaves that part out, though the relationships still
// name it, so a reader has to cope with a target that is not in the archive.
std::map<std::string, std::string> book(const std::string& sheetData, const std::string& shared = "",
                                        const std::string& styles = "", const std::string& workbookPr = "") {
  // The styles target is absolute ("/xl/styles.xml") while the other two are relative to the xl
  // folder, so books from here exercise both ways of resolving a target.
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"/xl/styles.xml\"/>"
      "</Relationships>";
  std::map<std::string, std::string> parts = {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml", std::string("<workbook ") + kNs + ">" + workbookPr +
                              "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/worksheets/sheet1.xml", std::string("<worksheet ") + kNs + "><sheetData>" + sheetData + "</sheetData></worksheet>"},
  };
  // Only a non-empty fragment creates the part, so a test that has no use for shared strings or
  // styles also checks that a sheet can be read without them.
  if (!shared.empty()) parts["xl/sharedStrings.xml"] = std::string("<sst ") + kNs + ">" + shared + "</sst>";
  if (!styles.empty()) parts["xl/styles.xml"] = std::string("<styleSheet ") + kNs + ">" + styles + "</styleSheet>";
  return parts;
}

// Gives a book made by workbookParts a styles part holding `styles`.
void addStyles(std::map<std::string, std::string>& parts, const std::string& styles) {
  // The entry has to land inside the Relationships element, hence the insertion just before its
  // closing tag. The part must already exist and hold that tag: without it rfind gives npos and
  // insert throws.
  auto& rels = parts["xl/_rels/workbook.xml.rels"];
  rels.insert(rels.rfind("</Relationships>"),
              "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships/styles\" Target=\"styles.xml\"/>");
  parts["xl/styles.xml"] =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + styles + "</styleSheet>";
}

TEST(ParseXLSX, HandMadeCells) {
  // Entry 1 is made of two runs that join to "Rich text"; the phonetic text in rPh must not be
  // added. Entry 2 holds the escape _x000D_, which reads as a carriage return.
  std::string shared =
      "<si><t>phone</t></si><si><r><t>Rich </t></r><r><t xml:space=\"preserve\">text</t></r><rPh><t>x</t></rPh></si>"
      "<si><t>a_x000D_b</t></si>";
  // A cell's s attribute is a position in cellXfs, not a format id: s="1" leads to id 164 and its
  // code "0.0", so 2.25 shows as 2.3, and s="2" leads to built-in id 3, which groups thousands.
  std::string styles =
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"3\"/></cellXfs>";
  std::string data =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"2\"><v>60123456789</v></c><c r=\"B3\" t=\"b\"><v>1</v></c>"
      "<c r=\"C3\" s=\"1\"><v>2.25</v></c><c r=\"D3\" t=\"e\"><v>#N/A</v></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>+60 11</t></is></c><c r=\"B4\" t=\"s\"><v>2</v></c>"
      "<c r=\"C4\" t=\"str\"><f>A1</f><v>calc</v></c><c r=\"D4\"><f>1+1</f></c></row>"
      "<row r=\"5\"><c r=\"A5\"><v>6.0123456789E+10</v></c></row>";
  auto t = parseXLSX(makeZip(book(data, shared, styles)));
  ASSERT_TRUE(t.ok()) << t.message();
  // The sheet has no row 2, yet an empty row stands in its place so that later rows keep their
  // positions. B1 is a gap and becomes an empty string, while D4 has a formula without a stored
  // value and adds no cell at the end of its row.
  Table want = {
      {"phone", "", "Rich text"},
      {},
      {"60123456789", "TRUE", "2.3", "#N/A"},  // the phone column keeps the raw value, not 60,123,456,789
      {"+60 11", "a\rb", "calc"},
      {"60123456789"},
  };
  EXPECT_EQ(*t, want);
}

TEST(ParseXLSX, XmlAsWritten) {
  // Entities, line ends, CDATA, comments, processing instructions, prefixes
  // and quoting as XML allows them.
  std::string data =
      "<?pi x?><row r='1'><c r='A1' t='inlineStr'><is><t>a &lt;&amp;&gt; &#233;&#x4E2D; &foo; &#0; b</t></is></c>"
      "<!-- between cells <row r=\"9\"> --><c r=\"B1\" t=\"str\"><v>one\r\ntwo\rthree</v></c>"
      "<c r=\"C1\" t=\"str\"><v><![CDATA[<kept> & \r\n]]></v></c><c r=\"D1\"/></row>"
      "<x:row r=\"2\" xmlns:x=\"urn:x\"><x:c r=\"A2\" t=\"inlineStr\"><x:is><x:r><x:t>p</x:t></x:r></x:is></x:c></x:row>";
  // What XML does not define is kept as written: &foo; and &#0; stay literal. Line ends become a
  // single \n, also within CDATA. The row tag inside the comment is no row, the empty D1 adds no
  // cell, and the second row shows that elements are matched by local name, whatever prefix or
  // namespace they carry.
  auto t = parseXLSX(testing::zipOf(testing::workbookParts(data)));
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_EQ(*t, Table({{"a <&> \xC3\xA9\xE4\xB8\xAD &foo; &#0; b", "one\ntwo\nthree", "<kept> & \n"}, {"p"}}));
}

TEST(ParseXLSX, CellsOfOneRowSpreadOverTheFileAndLaterCellsWin) {
  // Style 1 groups thousands, so a phone number that went through its format would show commas and
  // be told apart from the raw value.
  std::string styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"3\"/></cellXfs>";
  // A cell belongs where its own reference says, not to the row element around it: A2 sits in row
  // 1 but lands in row 2 beside "late". A3 is first a number, then text, and the text stays. B3 is
  // first 5, then an empty string, which also wins and leaves the row with a single cell.
  std::string data =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>phone</t></is></c><c r=\"A2\" s=\"1\"><v>601111111</v></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"A3\" s=\"1\"><v>602222222</v></c></row>"
      "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>late</t></is></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>text</t></is></c><c r=\"B3\" s=\"1\"><v>5</v></c>"
      "<c r=\"B3\" t=\"inlineStr\"><is><t></t></is></c></row>";
  auto t = parseXLSX(makeZip(book(data, "", styles)));
  ASSERT_TRUE(t.ok()) << t.message();
  // The phone column keeps raw values only where a number is the last word.
  EXPECT_EQ(*t, Table({{"phone", "n"}, {"601111111", "late"}, {"text"}}));
}

TEST(ParseXLSX, Date1904) {
  // Id 14 has no numFmt entry here, so the code has to come from the built-in table. With date1904
  // set, day 0 shows as 01-01-04.
  std::string styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
  auto t = parseXLSX(makeZip(book("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>", "", styles,
                                  "<workbookPr date1904=\"1\"/>")));
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_EQ(*t, Table({{"01-01-04"}}));
}

// A sheet without rows is a success with an empty table and not an error. The book also lacks its
// shared strings and styles parts, which must not matter.
TEST(ParseXLSX, NoRowsIsAnEmptyTable) {
  auto t = parseXLSX(makeZip(book("")));
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_TRUE(t->empty());
}

TEST(ParseXLSX, RefusesBrokenAndHostileWorkbooks) {
  // A valid row, so that in the cases built on it the one thing taken away or added is the reason
  // for the refusal.
  std::string ok = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>phone</t></is></c></row>";
  auto without = [&](const std::string& part) {
    auto p = book(ok);
    p.erase(part);
    return makeZip(p);
  };
  auto withSheet = [&](const std::string& data) { return makeZip(book(data)); };
  // Each row has one cell, in column Z, the 26th. Filling the gaps makes 26 cells a row and 520 in
  // all, far over the limit of 100 in the case below, although only 20 cells are written.
  std::string manyRows;
  for (int i = 1; i <= 20; ++i) manyRows += "<row r=\"" + std::to_string(i) + "\"><c r=\"Z" + std::to_string(i) + "\"><v>1</v></c></row>";

  struct Case { std::string name, bytes; XlsxLimits limits; };
  // Empty braces mean the default limits. Cutting the archive at 200 bytes loses the directory a
  // zip keeps at its end. XFD is column 16384 and 1048576 the last row, so XFE and 1048577 are
  // each one step too far. In the last case 5000 spaces exceed an unpacked limit of 4000 bytes.
  std::vector<Case> cases = {
      {"not a zip", "phone,name\n601234,x\n", {}},
      {"empty input", "", {}},
      {"truncated archive", withSheet(ok).substr(0, 200), {}},
      {"missing workbook", without("xl/workbook.xml"), {}},
      {"missing sheet part", without("xl/worksheets/sheet1.xml"), {}},
      {"missing workbook relations", without("xl/_rels/workbook.xml.rels"), {}},
      {"malformed sheet XML", withSheet("<row><c><v>1</v></row>"), {}},
      {"shared string out of range", withSheet("<row><c t=\"s\"><v>7</v></c></row>"), {}},
      {"column beyond XFD", withSheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), {}},
      {"row beyond the last", withSheet("<row r=\"1048577\"><c><v>1</v></c></row>"), {}},
      {"bad cell reference", withSheet("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>"), {}},
      {"more cells than allowed (padding counts)", withSheet(manyRows), {size_t(256) << 20, 100}},
      {"unpacks beyond the cap", withSheet(ok + std::string(5000, ' ')), {4000, 5'000'000}},
  };
  // Whatever the cause, the caller gets the same message, so the details of a broken file do not
  // reach the user.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parseXLSX(c.bytes, c.limits);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.message(), kExcelUnreadable);
  }
}

TEST(ParseXLSX, RefusesAZipBomb) {
  // Spaces past the unpacked limit inside the sheet compress to well under 1 MiB.
  std::string sheet = std::string("<worksheet ") + kNs + "><sheetData>";
  // The size is derived from the default limit plus 1 MiB, so the test still goes over when the
  // limit changes.
  sheet.append(XlsxLimits{}.maxUnpacked + (size_t(1) << 20), ' ');
  sheet += "</sheetData></worksheet>";
  auto parts = book("");
  parts["xl/worksheets/sheet1.xml"] = std::move(sheet);
  std::string bytes = makeZip(parts);
  // Makes sure the archive itself is small, which leaves the unpacked size as the reason for the
  // refusal.
  ASSERT_LT(bytes.size(), size_t(4) << 20);
  auto t = parseXLSX(bytes);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.message(), kExcelUnreadable);
}

}  // namespace
}  // namespace quillomar::contacts

namespace quillomar::contacts {
namespace {

// Damaged parts must give a table or the Excel message, never a crash or a
// hang (the sanitizer build runs this too).
TEST(ParseXLSX, SurvivesDamagedParts) {
  // The three rows bring shared, inline, boolean, styled number and date cells together, so damage
  // to the strings or styles part reaches code that the sheet really uses.
  std::string sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>name</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>60123456789</v></c><c r=\"B2\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"2\"><v>45322.5</v></c><c r=\"B3\" t=\"b\"><v>0</v></c></row>";
  std::string shared = "<si><t>phone</t></si><si><r><t>Ami</t></r><r><t>nah</t></r></si>";
  std::string styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"[$RM-43E]#,##0.00;[Red](#,##0.00);&quot;-&quot;\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"22\"/></cellXfs>";
  // A fixed seed makes the damage the same on every run, and mt19937 with plain remainders gives
  // the same numbers on every platform, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // Characters with a meaning in markup, cell references and format codes, which are likelier to
  // produce nearly valid input than random bytes would be.
  const std::string alphabet = "<>/\"=& ;:._-#0123456789ABCrstvcEe[]$?@\\";
  for (int i = 0; i < 400; ++i) {
    // A fresh book each round keeps damage from piling up; otherwise later rounds would soon test
    // nothing but unreadable files.
    auto parts = book(sheet, shared, styles);
    std::string names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml",
                           "xl/_rels/workbook.xml.rels"};
    std::string& target = parts[names[rng() % 5]];
    // One to four edits. The check for an empty part is needed because the remainder by its size
    // would divide by zero.
    for (int k = 0, n = 1 + int(rng() % 4); k < n && !target.empty(); ++k) {
      size_t pos = rng() % target.size();
      // Replaces one character, deletes up to eight (erase stops at the end by itself) or inserts
      // one.
      switch (rng() % 3) {
        case 0: target[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: target.erase(pos, 1 + rng() % 8); break;
        default: target.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    auto t = parseXLSX(makeZip(parts));
    // Some damage is harmless and still gives a table, so success is accepted with any content;
    // only a refusal has something to compare.
    if (!t) {
      EXPECT_EQ(t.message(), kExcelUnreadable);
    }
  }
}

TEST(FormatNumber, SurvivesOddFormatCodes) {
  std::mt19937 rng(777);
  const std::string alphabet = "0#?,.%E+-/\"\\_*[]$@;hmsdyAMP/ ";
  // Zero, a negative, extremely large and small magnitudes, a date with a time and ordinary
  // fractions, so that each random code meets different sections and digit counts.
  const double values[] = {0, -1.5, 1e300, -1e-300, 45322.75, 123456789.123, 0.5};
  // Codes have 0 to 15 characters, the empty code included. The results are dropped because only
  // returning at all is tested.
  for (int i = 0; i < 2000; ++i) {
    std::string code;
    for (int k = 0, n = int(rng() % 16); k < n; ++k) code += alphabet[rng() % alphabet.size()];
    for (double v : values) (void)formatNumber(v, code);
  }
}

}  // namespace
}  // namespace quillomar::contacts

namespace quillomar::contacts {
namespace {

using testing::deeplyNestedWorkbook;
using testing::sharedStringAmplifier;
using testing::workbookParts;
using testing::zipOf;

// Runs f on a thread with a 1 MiB stack, what a Windows program's threads
// get, so that a walk that recurses per nesting level fails here as it would
// on the users' machines.
void onSmallStack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size must be in the attributes before pthread_create, since a thread's stack cannot be
  // resized later.
  pthread_attr_setstacksize(&attr, size_t(1) << 20);
  pthread_t t;
  // A lambda without captures converts to the plain function pointer that pthread_create expects;
  // the real work travels through the void pointer as the address of f.
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
  // The thread uses f from this frame, so the function must not return before the thread has
  // ended. The join also lets the caller rely on f's effects afterwards.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Here a refusal is not enough: the deeply nested text must be read correctly. A 1 MiB stack
// shared by 100000 levels leaves about 10 bytes for each, too little for any call frame.
TEST(ParseXLSX, TextNestedVeryDeepIsReadWithoutRecursion) {
  const Table want = {{"phone", "name"}, {"60123456789", "Ali"}};
  onSmallStack([&] {
    auto t = parseXLSX(deeplyNestedWorkbook(100000));
    ASSERT_TRUE(t.ok()) << t.message();
    EXPECT_EQ(*t, want);
  });
}

TEST(ParseXLSX, DeepNestingInAnyPartIsNoCrash) {
  const size_t depth = 200000;
  // Opening and closing tags balance, so the parts stay well-formed XML and depth is the only
  // unusual thing about them.
  std::string deep;
  for (size_t i = 0; i < depth; ++i) deep += "<x>";
  for (size_t i = 0; i < depth; ++i) deep += "</x>";
  std::string sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>name</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>60123456789</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>Ali</t></is></c></row>";
  struct Case { std::string part, before; };
  // `before` marks the text in front of which the nest goes. Its first occurrence counts, so
  // "</row>" means the end of the header row and "<v>0" puts the nest inside cell A1 ahead of its
  // value.
  std::vector<Case> cases = {
      {"_rels/.rels", "</Relationships>"},
      {"xl/_rels/workbook.xml.rels", "</Relationships>"},
      {"xl/workbook.xml", "</workbook>"},
      {"xl/workbook.xml", "</sheets>"},
      {"xl/styles.xml", "</cellXfs>"},
      {"xl/styles.xml", "</styleSheet>"},
      {"xl/sharedStrings.xml", "</si>"},
      {"xl/worksheets/sheet1.xml", "</sheetData>"},
      {"xl/worksheets/sheet1.xml", "</row>"},
      {"xl/worksheets/sheet1.xml", "</c>"},
      {"xl/worksheets/sheet1.xml", "<v>0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.part + " before " + c.before);
    auto parts = workbookParts(sheet, "<si><t>phone</t></si>");
    addStyles(parts, "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"3\"/></cellXfs>");
    auto& part = parts[c.part];
    size_t at = part.find(c.before);
    // Stops the test when a marker no longer occurs in what the builders write, as the nest would
    // then have no place to go.
    ASSERT_NE(at, std::string::npos);
    part.insert(at, deep);
    std::string bytes = zipOf(parts);
    // The archive is built beforehand, so only the parsing runs on the small stack.
    onSmallStack([&] {
      auto t = parseXLSX(bytes);
      // A reader may ignore the nest or refuse the file, but if it gives a table, the unknown
      // elements must not have changed any cell.
      if (t) {
        EXPECT_EQ(*t, Table({{"phone", "name"}, {"60123456789", "Ali"}}));
      } else {
        EXPECT_EQ(t.message(), kExcelUnreadable);
      }
    });
  }
}

TEST(ParseXLSX, OneHugeSharedStringInManyCellsIsCutAndCounted) {
  // 8 MiB of text behind 400 cells: each cell holds at most a cell's worth.
  auto t = parseXLSX(sharedStringAmplifier(8 << 20, 400));
  ASSERT_TRUE(t.ok()) << t.message();
  // One header row and 400 rows that refer to the same string.
  ASSERT_EQ(t->size(), 401u);
  for (size_t i = 1; i < t->size(); ++i)
    ASSERT_TRUE((*t)[i][1] == std::string(kMaxCellChars, 'x')) << "row " << i << ": " << (*t)[i][1].size() << " bytes";

  // The copies count against the unpacked limit even when the parts are small.
  std::string bytes = sharedStringAmplifier(40000, 1000);
  XlsxLimits limits{.maxUnpacked = 16 << 20};
  ASSERT_LT(bytes.size(), size_t(1) << 20);
  auto refused = parseXLSX(bytes, limits);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kExcelUnreadable);
}

TEST(ParseXLSX, AFormatCodeLongerThanSpreadsheetsWriteShowsAsGeneral) {
  // A million placeholders would make every cell that uses them a megabyte of
  // work; 255 characters are the most a spreadsheet program writes.
  std::string sheet;
  // Row i uses style i, which puts one value, 1.5, under three different formats.
  for (int i = 1; i <= 3; ++i)
    sheet += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\" s=\"" + std::to_string(i) +
             "\"><v>1.5</v></c></row>";
  // Style 1 has the code of a million characters. Style 2 has "0." and 253 zeros, exactly 255
  // characters, the longest that is still applied. Style 3 is built-in id 2, two decimals.
  std::string styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"" + std::string(1000000, '0') + "\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0." + std::string(253, '0') + "\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"2\"/></cellXfs>";
  auto parts = workbookParts(sheet);
  addStyles(parts, styles);
  auto t = parseXLSX(zipOf(parts));
  ASSERT_TRUE(t.ok()) << t.message();
  // The overlong code falls back to 1.5, the code at the limit gives its full 253 decimals (a 5
  // and 252 zeros), and the built-in one gives 1.50.
  EXPECT_EQ(*t, Table({{"1.5"}, {"1.5" + std::string(252, '0')}, {"1.50"}}));
}

// A big sheet is read in pieces side by side, cut at row tags; whatever the
// rows look like, the table must be the one a reading in one piece gives (a
// comment in the sheet data makes the reader take it in one piece).
TEST(ParseXLSX, ABigSheetReadsTheSameInPiecesAsWhole) {
  const int n = 20000;
  // Row i of the data is sheet row i + 2, after the header. Without numbering, neither the row nor
  // its cells carry a reference, so their places follow from order alone, and a piece cannot know
  // its first row until the rows before it are counted.
  auto rowXml = [](int i, bool numbered) {
    std::string r = std::to_string(i + 2);
    std::string open = numbered ? "<row r=\"" + r + "\">" : "<row>";
    std::string a = numbered ? " r=\"A" + r + "\"" : "", b = numbered ? " r=\"B" + r + "\"" : "";
    std::string c = numbered ? " r=\"C" + r + "\"" : "", d = numbered ? " r=\"D" + r + "\"" : "";
    return open + "<c" + a + "><v>6012" + std::to_string(3000000 + i) + "</v></c><c" + b + " t=\"s\"><v>" +
           std::to_string(2 + i % 3) + "</v></c><c" + c + " t=\"inlineStr\"><is><t>n&amp;" + std::to_string(i) +
           "</t></is></c><c" + d + " s=\"1\"><v>" + std::to_string(i) + ".5</v></c></row>";
  };
  const std::string header =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>note</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
  // Entries 0 and 1 are header words and 2 to 4 the cities, matching the index 2 + i % 3 in
  // rowXml. The last city is made of two runs, so joining them is covered as well.
  const std::string shared = "<si><t>phone</t></si><si><t>city</t></si><si><t>Ipoh</t></si><si><t>Penang</t></si>"
                             "<si><r><t>Kuala </t></r><r><t>Lumpur</t></r></si>";
  auto bookOf = [&](const std::string& data) {
    auto parts = workbookParts(data, shared);
    addStyles(parts, "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"4\"/></cellXfs>");
    return zipOf(parts);
  };
  Table want = {{"phone", "city", "note", "x"}};
  const char* cities[] = {"Ipoh", "Penang", "Kuala Lumpur"};
  std::string plain = header, unnumbered = header, reversed;
  for (int i = 0; i < n; ++i) {
    plain += rowXml(i, true);
    unnumbered += rowXml(i, false);
    std::string amount = std::to_string(i) + ".50";
    // Puts in the commas that the sheet's number format shows: in "12345.50" the point is at 5, a
    // comma goes in at 2, and the loop ends with "12,345.50". "999.50" has its point at 3 and
    // stays as it is.
    for (size_t k = amount.find('.'); k > 3; k -= 3) amount.insert(k - 3, ",");
    want.push_back({"6012" + std::to_string(3000000 + i), cities[i % 3], "n&" + std::to_string(i), amount});
  }
  // The header is last in the file but carries r="1", so the table must be ordered by row number
  // and not by appearance.
  for (int i = n - 1; i >= 0; --i) reversed += rowXml(i, true);
  reversed += header;
  // Pieces of a quarter megabyte: eight of them, on as many threads as there are.
  XlsxLimits limits;
  limits.minPiece = size_t(256) << 10;
  // Guards the test itself: with less data than eight pieces the sheet might be read whole and the
  // comparison would prove nothing.
  ASSERT_GT(plain.size(), 8 * limits.minPiece);

  struct Case { std::string name, data; bool ok; Table want; };
  // Rows inside another element are no rows of the sheet, also where a piece
  // would start at one of them.
  Table nested = want;
  std::string wrapped = header;
  for (int i = 0; i < n; ++i) {
    bool inside = i >= 5000 && i < 15000;
    wrapped += inside ? "<x>" + rowXml(i, true) + "</x>" : rowXml(i, true);
    // A wrapped row leaves an empty row in its place, because the numbered rows after it keep
    // their positions. The index is i + 1 since the header is row 0 of the table.
    if (inside) nested[i + 1] = {};
  }
  std::string broken = plain;
  // The extra cell is well-formed XML between two rows deep in the sheet, so the error arises away
  // from the start and must still fail the whole reading.
  broken.insert(broken.find(rowXml(15000, true)), "<c><v>1</v>");
  std::vector<Case> cases = {
      {"in pieces", plain, true, want},
      {"in one piece", plain + "<!-- one piece -->", true, want},
      {"rows without numbers", unnumbered, true, want},
      {"rows in reverse order", reversed, true, want},
      {"rows inside another element count not", wrapped, true, nested},
      {"a cell outside any row in the middle", broken, false, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parseXLSX(bookOf(c.data), limits);
    ASSERT_EQ(t.ok(), c.ok) << (t ? "" : t.message());
    if (!c.ok) {
      EXPECT_EQ(t.message(), kExcelUnreadable);
      continue;
    }
    ASSERT_EQ(t->size(), c.want.size());
    // Compares row by row and stops at the first difference, so a failure names the row instead of
    // showing two tables of 20001 rows.
    for (size_t i = 0; i < t->size(); ++i) ASSERT_EQ((*t)[i], c.want[i]) << "row " << i;
  }
}

TEST(Readers, CellsAreCutAtTheMostASpreadsheetCellHolds) {
  struct Case { std::string name, unit; };
  // The limit counts characters, not bytes: the same number must be kept whether each takes one,
  // three or four bytes in UTF-8. The last one would be two units in UTF-16 but counts once.
  std::vector<Case> cases = {{"one byte", "x"}, {"three bytes", "\xE2\x82\xAC"}, {"four bytes", "\xF0\x9F\x98\x80"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The single "a" in front shifts the multi-byte characters off multiples of their length, so a
    // cut at a rounded byte offset would split one and show.
    std::string cell = "a", want = "a";
    for (int i = 1; i < 40000; ++i) cell += c.unit;
    for (size_t i = 1; i < kMaxCellChars; ++i) want += c.unit;

    // The cell is tried bare and in quotes, since the two kinds of field end by different rules
    // and both have to be cut.
    for (std::string csv : {"phone,note\n1," + cell + "\n", "phone,note\n1,\"" + cell + "\"\n"}) {
      auto t = parseCSV(csv);
      ASSERT_TRUE(t.ok());
      ASSERT_EQ(t->size(), 2u);
      EXPECT_TRUE((*t)[1][1] == want) << (*t)[1][1].size() << " bytes";
    }
    // The same text as an inline string, a shared string and a formula's string result, the three
    // ways a text cell can arrive.
    std::string sheet = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + cell +
                        "</t></is></c><c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"str\"><v>" + cell +
                        "</v></c></row>";
    auto x = parseXLSX(zipOf(workbookParts(sheet, "<si><t>" + cell + "</t></si>")));
    ASSERT_TRUE(x.ok()) << x.message();
    ASSERT_EQ(x->size(), 1u);
    ASSERT_EQ((*x)[0].size(), 3u);
    for (auto& got : (*x)[0]) EXPECT_TRUE(got == want) << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace quillomar::contacts
