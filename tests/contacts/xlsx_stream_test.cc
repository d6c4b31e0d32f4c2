// The workbook read as a stream of batches gives the table the whole-file
// reader gives, its faults included, whatever the pieces and batches the
// sheet falls into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/xlsx_reader.h"
#include "support/temp_dir.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

using testing::workbookParts;
using testing::zipOf;

const std::string kNs =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The text goes into the XML as it is, so callers must pass text that needs no escaping.
std::string inl(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A row of a phone (stored as a number) and a name.
std::string contact(size_t row, size_t i) {
  // The row sets the place and i the content, so the two can disagree: contact(3, 99) puts "name
  // 99" on row 3, and contact(2, 0) puts phone 60123000000 on row 2.
  std::string r = std::to_string(row);
  return "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>6012" + std::to_string(3000000 + i) + "</v></c>" +
         inl("B" + r, "name " + std::to_string(i)) + "</row>";
}

std::string header(size_t row) {
  std::string r = std::to_string(row);
  return "<row r=\"" + r + "\">" + inl("A" + r, "phone") + inl("B" + r, "name") + "</row>";
}

// The content restarts at 0 on each call, so contacts(2, 10) and contacts(30, 10) hold the same
// ten people on different rows.
std::string contacts(size_t from, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += contact(from + i, i);
  return s;
}

// A workbook of several sheets, each with its name, state and sheet data.
struct SheetDef {
  // An empty state leaves the attribute out, which the format takes as a visible sheet.
  std::string name, state, data;
};
// The number n ties a sheet's three places together: its entry in the workbook, the relationship
// rIdn and the part sheetn.xml. If one of them were numbered differently, the reader would open
// the wrong sheet or none.
std::string bookOf(const std::vector<SheetDef>& sheets) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  auto parts = workbookParts("");
  std::string list, rels;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
            (sheets[i].state.empty() ? "" : " state=\"" + sheets[i].state + "\"") + "/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet" + n +
            ".xml\"/>";
    parts["xl/worksheets/sheet" + n + ".xml"] = "<worksheet " + kNs + "><sheetData>" + sheets[i].data +
                                                "</sheetData></worksheet>";
  }
  // These two parts replace whatever the base workbook had under the same names, so the sheet list
  // is exactly the one passed in.
  parts["xl/workbook.xml"] = "<workbook " + kNs + "><sheets>" + list + "</sheets></workbook>";
  parts["xl/_rels/workbook.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
      "</Relationships>";
  return zipOf(parts);
}

std::string sheetBook(const std::string& data) { return zipOf(workbookParts(data)); }

struct Drained {
  Result<Table> rows = Table{};
  FileInfo info;
  // Tells a fault reported by streamXLSX itself from one that next() reports later; both end up as
  // the error in rows.
  bool startedOk = false;
  size_t batchesBeforeEnd = 0;
};

// Drains the stream, checking each batch's shape on the way.
Drained drainStream(const std::string& bytes, const XlsxLimits& limits, const XlsxChoice& choice) {
  // On a fault the rows gathered so far are dropped and info stays at its defaults, so a failed
  // drain yields the error and the batch count alone.
  Drained d;
  auto s = streamXLSX(bytes, limits, choice);
  if (!s) {
    d.rows = s.error();
    return d;
  }
  d.startedOk = true;
  Table all, batch;
  for (;;) {
    // The result has three outcomes: an error, false at the end of the sheet, or true with a
    // filled batch. The error has to be ruled out before the flag is read.
    auto more = (*s)->next(batch);
    if (!more) {
      d.rows = more.error();
      return d;
    }
    if (!*more) break;
    EXPECT_FALSE(batch.empty());
    EXPECT_LE(batch.size(), kStreamBatch);
    ++d.batchesBeforeEnd;
    // The rows are moved out but the batch keeps its size, and the same table goes back to next(),
    // which must replace its contents and not append to them.
    for (auto& r : batch) all.push_back(std::move(r));
  }
  d.rows = std::move(all);
  // Read after the last batch, when the whole sheet has been through the stream.
  d.info = (*s)->info();
  return d;
}

TEST(XlsxStream, BatchesPutTogetherAreTheWholeReadersTable) {
  XlsxLimits small;
  small.minPiece = 4096;  // a sheet of a few hundred rows falls into many pieces
  std::string dir = std::string(QUILLOMAR_SOURCE_DIR) + "/tests/contacts/fixtures/";

  // A comment whose text holds row tags, across the cuts of the pieces.
  std::string commented = header(1) + contacts(2, 300) + "<!-- " + contacts(302, 200) + " -->" + contacts(302, 300);
  // Rows a little out of order, and rows from the last upwards.
  std::string shuffled = header(1) + contacts(3, 1) + contacts(2, 1) + contacts(4, 3000);
  // Rows 3001 down to 2 come first and the header on row 1 comes last, so nothing can be placed
  // under its column until the sheet ends. Stopping at 1 also keeps the unsigned counter from
  // wrapping.
  std::string reversed;
  for (size_t i = 3000; i >= 1; --i) reversed += contact(i + 1, i);
  reversed += header(1);
  // Neither rows nor cells carry a reference here, so a row's number follows from how many came
  // before it, across the cuts between pieces.
  std::string unnumbered = header(1);
  for (size_t i = 0; i < 3000; ++i)
    unnumbered += "<row><c><v>6012" + std::to_string(3000000 + i) + "</v></c><c t=\"inlineStr\"><is><t>n" +
                  std::to_string(i) + "</t></is></c></row>";
  // A value hidden by its format still keeps its row at the end.
  std::string hidden = header(1) + contacts(2, 5) + "<row r=\"9\"><c r=\"A9\" s=\"1\"><v>5</v></c></row>" +
                       "<row r=\"12\"></row>";
  // The cell's s="1" picks the second cellXfs entry, whose number format 164 is ";;;". Its
  // sections are empty, so the 5 is displayed as nothing while the row still counts.
  auto hiddenParts = workbookParts(hidden);
  hiddenParts["xl/styles.xml"] = "<styleSheet " + kNs +
                                 "><numFmts><numFmt numFmtId=\"164\" formatCode=\";;;\"/></numFmts>"
                                 "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
  {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // A reference, so the insertion changes the part inside the map. Without this relationship the
    // styles part would be in the archive with nothing leading to it.
    auto& rels = hiddenParts["xl/_rels/workbook.xml.rels"];
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId3\" Type=\"" + rel + "styles\" Target=\"styles.xml\"/>");
  }

  // Row 3000 alone holds three names of 30,000 characters, about 90,000 bytes against pieces of
  // 4096.
  std::string farBelow = "<row r=\"3000\"><c r=\"A3000\"><v>601234567890123</v></c>";
  for (const char* col : {"B", "C", "D"}) farBelow += inl(std::string(col) + "3000", std::string(30000, 'n'));
  // The header row is longer than a piece, so the first piece ends before it.
  farBelow += "</row><row r=\"1\">" + inl("A1", "phone") + inl("B1", std::string(30000, 'h')) + "</row>";
  // Rows 2 to 11 hold a single boolean in column A, so how they read depends on whether that
  // column is already known to hold phones.
  for (int r = 2; r < 12; ++r)
    farBelow += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"b\"><v>1</v></c></row>";

  struct Case {
    std::string name, bytes;
    XlsxLimits limits;
    XlsxChoice choice;
  };
  // Empty braces mean the default limits or no choice. In the case that passes a limit, the header
  // has 2 cells and the 6000 contacts have 12,000, so 12,002 cells go over maxCells of 12,000
  // right at the end. The damaged and out-of-range rows also stand last, so good rows come before
  // each fault.
  std::vector<Case> cases = {
      {"exceljs fixture", testing::readFile(dir + "exceljs_formats.xlsx"), {}, {}},
      {"libreoffice fixture", testing::readFile(dir + "libreoffice_formats.xlsx"), {}, {}},
      {"sheetjs inline fixture", testing::readFile(dir + "sheetjs_inline.xlsx"), {}, {}},
      {"sheetjs shared fixture", testing::readFile(dir + "sheetjs_shared.xlsx"), {}, {}},
      {"header found late among the first rows",
       sheetBook("<row r=\"1\">" + inl("A1", "Customers of May") + "</row><row r=\"3\">" + inl("A3", "note") +
                 "</row>" + header(6) + contacts(7, 50)),
       small, {}},
      {"no header among the first ten rows",
       sheetBook(contacts(1, 12) + header(13) + contacts(14, 3)), small, {}},
      {"empty rows in the middle and at the end",
       sheetBook(header(1) + contacts(2, 10) + "<row r=\"20\"/>" + contacts(30, 10) + "<row r=\"60\"/>" +
                 "<row r=\"70\"><c r=\"A70\"/></row>"),
       small, {}},
      {"a value hidden by its format at the end", zipOf(hiddenParts), {}, {}},
      {"a sheet of many pieces and more rows than a batch", sheetBook(header(1) + contacts(2, 5000)), small, {}},
      {"the same in the default pieces", sheetBook(header(1) + contacts(2, 5000)), {}, {}},
      {"rows without numbers across pieces", sheetBook(unnumbered), small, {}},
      {"row tags inside a comment across pieces", sheetBook(commented), small, {}},
      {"rows a little out of order", sheetBook(shuffled), small, {}},
      {"rows from the last upwards", sheetBook(reversed), small, {}},
      // The first piece is a row far down alone, so the rows above it look
      // settled and blank until the header comes; the phone column keeps the
      // stored 1 of its TRUE only when the header is found.
      {"the header after a row far below it", sheetBook(farBelow), small, {}},
      {"a limit passed after the first batches", sheetBook(header(1) + contacts(2, 6000)),
       {.maxUnpacked = size_t(448) << 20, .maxCells = 12000, .minPiece = 4096}, {}},
      {"damaged XML after the first batches",
       sheetBook(header(1) + contacts(2, 6000) + "<row r=\"9000\"><c><v>1</v></row>"), small, {}},
      {"a shared string out of range after the first batches",
       sheetBook(header(1) + contacts(2, 6000) + "<row r=\"9000\"><c t=\"s\"><v>7</v></c></row>"), small, {}},
      {"a hidden sheet and a sheet of instructions before the list",
       bookOf({{"Hidden", "hidden", header(1) + contacts(2, 3)},
               {"Read me", "", "<row r=\"1\">" + inl("A1", "Fill in the list") + "</row>"},
               {"List", "", header(1) + contacts(2, 3000)}}),
       small, {}},
      {"no sheet with a phone column: the first with a row",
       bookOf({{"Empty", "", ""}, {"Notes", "", contacts(1, 3000)}, {"More", "", contacts(1, 5)}}), small, {}},
      {"no sheet with a row", bookOf({{"Empty", "", ""}, {"Blank", "", "<row r=\"4\"/>"}}), small, {}},
      {"the chosen sheet and phone column",
       bookOf({{"List", "", header(1) + contacts(2, 5)}, {"Other", "", contacts(1, 3000)}}), small,
       {.sheet = "Other", .phoneColumn = 0}},
      {"a chosen sheet that is not there", bookOf({{"List", "", header(1)}}), small, {.sheet = "Nope"}},
      {"not a workbook", "not a zip at all", {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileInfo wantInfo;
    // The whole-file reader sets the expectation with the same limits and choice, so these cases
    // check agreement and not particular values.
    auto want = parseXLSX(c.bytes, c.limits, &wantInfo, c.choice);
    auto got = drainStream(c.bytes, c.limits, c.choice);
    // The message is taken from the side that failed: the stream's if the whole reader succeeded,
    // otherwise the whole reader's.
    ASSERT_EQ(got.rows.ok(), want.ok()) << (want ? got.rows.message() : want.message());
    // For a file both refuse, the wording of the error must match too; there is no table or info
    // left to compare.
    if (!want.ok()) {
      EXPECT_EQ(got.rows.message(), want.message());
      continue;
    }
    // The sizes must agree before the loop, which indexes both tables by the same i.
    ASSERT_EQ(got.rows->size(), want->size());
    for (size_t i = 0; i < want->size(); ++i) ASSERT_EQ((*got.rows)[i], (*want)[i]) << "row " << i;
    EXPECT_EQ(got.info.sheet, wantInfo.sheet);
    EXPECT_EQ(got.info.sheets, wantInfo.sheets);
    EXPECT_EQ(got.info.headerRow, wantInfo.headerRow);
  }
}

// A caller may already hold good batches when the error arrives, so a successful start says
// nothing about the rest of the file. Anything done with earlier batches has to allow for that.
TEST(XlsxStream, FaultsFoundLateComeFromTheBatchesNotTheStart) {
  XlsxLimits small;
  small.minPiece = 4096;
  struct Case {
    std::string name, bytes;
    XlsxLimits limits;
  };
  // The first sheet has 2 + 10,000 x 2 = 20,002 cells, two more than its limit, so the fault lies
  // in its last row.
  std::vector<Case> cases = {
      {"too many cells", sheetBook(header(1) + contacts(2, 10000)),
       {.maxUnpacked = size_t(448) << 20, .maxCells = 20000, .minPiece = 4096}},
      {"damaged XML", sheetBook(header(1) + contacts(2, 6000) + "<row r=\"9000\"><c><v>1</v></row>"), small},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = drainStream(c.bytes, c.limits, {});
    EXPECT_TRUE(got.startedOk);
    // At least one batch must come out before the fault; a stream that read the whole sheet ahead
    // would report the error with none.
    EXPECT_GE(got.batchesBeforeEnd, 1u);
    ASSERT_FALSE(got.rows.ok());
    EXPECT_EQ(got.rows.message(), kExcelUnreadable);
  }
}

TEST(XlsxStream, ARowThatComesBackAfterItsRowsWereHandedOnFailsTheFile) {
  // No spreadsheet program writes rows out of order; a stream cannot take
  // back rows it handed on, so it refuses the file where the whole reader
  // puts the row in its place.
  std::string data = header(1) + contacts(2, 6000) + contact(3, 99);
  XlsxLimits small;
  small.minPiece = 4096;
  // contacts(2, 6000) fills rows 2 to 6001, so the final contact names row 3 a second time. The
  // whole reader must accept this file, or the stream's refusal would show nothing about
  // streaming.
  auto whole = parseXLSX(sheetBook(data), small);
  ASSERT_TRUE(whole.ok()) << whole.message();
  auto got = drainStream(sheetBook(data), small, {});
  ASSERT_FALSE(got.rows.ok());
  EXPECT_EQ(got.rows.message(), kExcelUnreadable);
}

TEST(XlsxStream, AStreamLeftUnfinishedStopsCleanly) {
  XlsxLimits small;
  small.minPiece = 4096;
  std::string bytes = sheetBook(header(1) + contacts(2, 20000));
  // Covers a stream dropped before its first batch, after one and after three. Each is destroyed
  // at the end of its turn with rows of the 20,001 still unread, while bytes outlives it.
  for (int batches : {0, 1, 3}) {
    auto s = streamXLSX(bytes, small);
    ASSERT_TRUE(s.ok()) << s.message();
    Table batch;
    // The outer star reads the flag inside the result, so the sheet must be long enough to give
    // three batches.
    for (int i = 0; i < batches; ++i) ASSERT_TRUE(*(*s)->next(batch));
  }
}

}  // namespace
}  // namespace quillomar::contacts

namespace quillomar::contacts {
namespace {

// A big shared strings part is read in pieces side by side, cut before item
// tags; whatever it holds, its strings are the ones a reading in one gives.
TEST(XlsxStream, SharedStringsReadInPiecesAreTheOnesReadInOne) {
  // One shared string per contact row: row i + 2 points to string i, so a string lost or added at
  // a cut would shift the names after it.
  const size_t n = 20000;
  std::string sheet = header(1);
  for (size_t i = 0; i < n; ++i) {
    std::string r = std::to_string(i + 2);
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>6012" + std::to_string(3000000 + i) + "</v></c><c r=\"B" +
             r + "\" t=\"s\"><v>" + std::to_string(i) + "</v></c></row>";
  }
  // The second argument is where the comment goes, not how many items to write: each call writes n
  // items. items("", n) has no comment, as i never reaches n, while items("", n / 2) puts one
  // before item 10,000.
  auto items = [&](const std::string& prefix, size_t commentAt) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i == commentAt) s += "<!-- <" + prefix + "si><" + prefix + "t>not a string</" + prefix + "t></" + prefix + "si> -->";
      // Items 0, 3, 6 and so on are rich text in two runs whose texts must be joined, "rich " and
      // "0" into "rich 0". The others hold an escaped ampersand.
      s += i % 3 == 0 ? "<" + prefix + "si><" + prefix + "r><" + prefix + "t>rich </" + prefix + "t></" + prefix +
                            "r><" + prefix + "r><" + prefix + "t>" + std::to_string(i) + "</" + prefix + "t></" +
                            prefix + "r></" + prefix + "si>"
                      : "<" + prefix + "si><" + prefix + "t>name &amp; " + std::to_string(i) + "</" + prefix +
                            "t></" + prefix + "si>";
    }
    return s;
  };
  auto bookWith = [&](const std::string& sst) {
    auto parts = workbookParts(sheet);
    parts["xl/sharedStrings.xml"] = sst;
    return zipOf(parts);
  };
  const std::string open = "<?xml version=\"1.0\"?>\n<sst " + kNs + ">";
  // The prefix x is bound to the same namespace, so x:si is the same element as si, and a search
  // for places to cut has to recognise both spellings.
  const std::string prefixed = "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  struct Case {
    std::string name, bytes;
    bool ok;
  };
  std::vector<Case> cases = {
      {"plain and rich items", bookWith(open + items("", n) + "</sst>"), true},
      {"item tags inside a comment", bookWith(open + items("", n / 2) + "</sst>"), true},
      {"prefixed names", bookWith(prefixed + items("x:", n) + "</x:sst>"), true},
      {"items after the root are none", bookWith(open + items("", n) + "</sst><sst>" + items("", n) + "</sst>"), false},
      {"an item cut short in the middle",
       bookWith(open + items("", n / 2) + "<si><t>x</si>" + items("", n / 2) + "</sst>"), false},
  };
  // Pieces of 16 KiB cut a strings part of roughly 700 KB into dozens, while the 64 MiB minimum
  // below is larger than any part built here and keeps each in one.
  XlsxLimits pieces;
  pieces.minPiece = 16 << 10;
  XlsxLimits whole;
  whole.minPiece = size_t(64) << 20;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = parseXLSX(c.bytes, whole);
    auto b = parseXLSX(c.bytes, pieces);
    // Both readings must agree on success first; for a refused file the messages are compared,
    // otherwise the full tables.
    ASSERT_EQ(a.ok(), b.ok());
    if (!a.ok()) {
      EXPECT_EQ(b.message(), a.message());
      continue;
    }
    EXPECT_EQ(*b, *a);
    // The header row adds one to the n contacts, so index 1 is the contact with string 0 and index
    // 2 the one with string 1. These fixed values catch a mistake that both readings share.
    ASSERT_EQ(a->size(), n + 1);
    EXPECT_EQ((*a)[1][1], "rich 0");
    EXPECT_EQ((*a)[2][1], "name & 1");
  }
}

}  // namespace
}  // namespace quillomar::contacts
