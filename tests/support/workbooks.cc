/*
 * Builds small .xlsx files in memory for tests, as a zip archive of hand-written XML parts.
 * workbookParts() wraps the given rows and shared strings in the fixed parts of a one-sheet
 * workbook, and zipOf() packs that map through a temporary file and returns its bytes. The two
 * generators at the end use both to make extreme workbooks, one with deep nesting and one whose
 * text grows greatly when expanded.
 */
#include "support/workbooks.h"

#include <zip.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace quillomar::testing {

std::string zipOf(const std::map<std::string, std::string>& parts) {
  TempDir dir;
  std::string path = dir.file("book.xlsx");
  int e = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  if (!z) throw std::runtime_error("zip_open failed");
  // libzip reads the buffers at zip_close, while `parts` is still alive.
  for (auto& [name, content] : parts) {
    // The final 0 tells libzip not to free the buffer, which still belongs to `parts`.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) throw std::runtime_error("zip_file_add failed");
  }
  // The archive is written out only here, so the file must not be read back any earlier.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  return readFile(path);
}

// Both arguments go in as raw XML without escaping. A cell with t="s" holds a zero-based position
// among sharedItems, so a sheet with such cells needs those items too.
std::map<std::string, std::string> workbookParts(const std::string& sheetData, const std::string& sharedItems) {
  const std::string ns =
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::map<std::string, std::string> parts = {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"r1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook " + ns + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "</Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + sheetData + "</sheetData></worksheet>"},
  };
  if (!sharedItems.empty()) parts["xl/sharedStrings.xml"] = "<sst " + ns + ">" + sharedItems + "</sst>";
  return parts;
}

namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Depth 2 with text "a" gives <r><r><t>a</t></r></r>; depth 0 leaves just the <t> element.
std::string nested(size_t depth, const std::string& text) {
  return repeat("<r>", depth) + "<t>" + text + "</t>" + repeat("</r>", depth);
}

}  // namespace

std::string deeplyNestedWorkbook(size_t depth, const std::string& header) {
  // The nesting appears both in a shared string (A1) and in an inline string (B1), so a reader
  // meets it on either path. Row 2 is an ordinary flat record.
  std::string sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is>" + nested(depth, "name") +
      "</is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>60123456789</v></c><c r=\"B2\" t=\"inlineStr\"><is><t>Ali</t></is></c></row>";
  return zipOf(workbookParts(sheet, "<si>" + nested(depth, header) + "</si>"));
}

// The long text is stored once, as shared item 2, and every data row points to it. With 1,000
// chars and 500 rows the file holds it once, but copying it into each cell takes 500,000
// characters.
std::string sharedStringAmplifier(size_t chars, size_t rows) {
  std::string sheet = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";
  for (size_t i = 0; i < rows; ++i) {
    // Row 1 is the header, so i = 0 becomes row 2 with number 60120000000, and each later row gets
    // a different number.
    std::string r = std::to_string(i + 2);
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(60120000000 + i) + "</v></c><c r=\"B" +
             r + "\" t=\"s\"><v>2</v></c></row>";
  }
  return zipOf(workbookParts(sheet, "<si><t>phone</t></si><si><t>name</t></si><si><t>" + std::string(chars, 'x') +
                                        "</t></si>"));
}

}  // namespace quillomar::testing
