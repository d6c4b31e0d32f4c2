// The workbook of the workbook benchmarks: 250,000 customers in ten columns as
// spreadsheet programs write them (shared strings, number formats), from a
// fixed seed.
#pragma once
#include <zip.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "import_server.h"

namespace quillomar::bench {

// Builds an .xlsx file from generated customers, so the import benchmark has a workbook to read.
// writeWorkbook makes the sheet XML row by row and, as it goes, gathers the texts into a table
// that the cells refer to by index. That table becomes XML only after the last row, when xmlEscape
// makes its texts fit for element content. Both parts then join the fixed package parts in a map,
// and libzip writes each entry of it to the archive.
inline std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Going character by character keeps the ampersands of inserted references from being escaped
    // again: "a<b" becomes "a&lt;b". Quotes stay as they are, since the result is used as element
    // text, not in an attribute.
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Holds for 0 to 25 only, one letter a column: 0 gives A, and 9, the last used here, gives J.
inline std::string colName(int c) { return std::string(1, char('A' + c)); }

// A workbook as spreadsheet programs write it: shared strings for text,
// numbers with formats (the phone as a plain number, an amount with two
// decimals, a date).
inline bool writeWorkbook(const std::string& path, size_t rows) {
  Customers gen(20240602);
  std::vector<std::string> strings;
  std::map<std::string, size_t> index;
  // Gives the index of a text in the shared strings, adding it at first sight. For a text already
  // there emplace changes nothing and returns the old entry, so a repeated city costs one string.
  // "Name" gets 0 and "Postcode" 9.
  auto sst = [&](const std::string& s) {
    auto [it, fresh] = index.emplace(s, strings.size());
    if (fresh) strings.push_back(s);
    return it->second;
  };
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
  // The order is that of the letters A to J written below. The import benchmark compares columns
  // 0, 2, 3, 4 and 7 as text by position, so moving a column means changing that check too.
  const char* header[] = {"Name", "Phone", "Tags", "City", "Email", "Amount", "Joined", "Notes", "Member", "Postcode"};
  sheet += "<row r=\"1\">";
  for (int c = 0; c < 10; ++c)
    sheet += "<c r=\"" + colName(c) + "1\" t=\"s\"><v>" + std::to_string(sst(header[c])) + "</v></c>";
  sheet += "</row>";
  std::mt19937 rng(7);
  for (size_t i = 0; i < rows; ++i) {
    auto p = gen.next(i);
    // Sheet rows count from 1 and the header has row 1, so customer 0 goes to row 2.
    std::string r = std::to_string(i + 2);
    sheet += "<row r=\"" + r + "\">";
    sheet += "<c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.name)) + "</v></c>";
    // Without t="s" the value is a number, not an index. The phone's first character gives way to
    // a 6: "0123" would be written as 6123. An empty phone would make substr throw.
    sheet += "<c r=\"B" + r + "\"><v>6" + p.phone.substr(1) + "</v></c>";
    sheet += "<c r=\"C" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.tags)) + "</v></c>";
    sheet += "<c r=\"D" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.city)) + "</v></c>";
    sheet += "<c r=\"E" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.email)) + "</v></c>";
    // s="1" picks the second entry of cellXfs in the styles part, counted from 0: number format 4,
    // two decimals.
    sheet += "<c r=\"F" + r + "\" s=\"1\"><v>" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "</v></c>";
    // Day serials from 40000 to 45999, shown as dates only through style 2, the yyyy-mm-dd format;
    // 40000 is 2009-07-06.
    sheet += "<c r=\"G" + r + "\" s=\"2\"><v>" + std::to_string(40000 + rng() % 6000) + "</v></c>";
    // These texts seldom repeat, so unlike the header they add about one shared string a row.
    sheet += "<c r=\"H" + r + "\" t=\"s\"><v>" + std::to_string(sst("order no. " + std::to_string(rng() % 1000000) + "/" + std::to_string(rng() % 100000))) + "</v></c>";
    sheet += "<c r=\"I" + r + "\" t=\"s\"><v>" + std::to_string(sst("M-" + std::to_string(10000000 + rng() % 90000000))) + "</v></c>";
    sheet += "<c r=\"J" + r + "\"><v>" + std::to_string(10000 + rng() % 90000) + "</v></c>";
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  // Must come after the last sst call, as the counts and the list take in every text the cells
  // point to.
  std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                       std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  // Written in index order, because a cell finds its text by position alone.
  for (auto& s : strings) shared += "<si><t>" + xmlEscape(s) + "</t></si>";
  shared += "</sst>";

  std::map<std::string, std::string> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
       "</Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"Customers\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
       "</Relationships>"},
      {"xl/styles.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
       "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
       "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
       "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
       "<borders count=\"1\"><border/></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
       "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
       "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
       "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
       "</styleSheet>"},
      {"xl/worksheets/sheet1.xml", std::move(sheet)},
      {"xl/sharedStrings.xml", std::move(shared)},
  };
  int e = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  if (!z) return false;
  for (auto& [name, content] : parts) {
    // The 0 leaves the buffer ours. libzip reads it only at zip_close, so parts must live
    // unchanged until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) return false;
  }
  // The archive is compressed and written here, so a full disk, say, shows up only in this result.
  return zip_close(z) == 0;
}

}  // namespace quillomar::bench
