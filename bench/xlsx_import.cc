// 250,000 contacts from a workbook of about 21 MB, end to end through POST
// /api/contacts/import, against the time the npm package xlsx (SheetJS) needs
// just to read the same file in the same run.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "contacts/xlsx_reader.h"
#include "core/text.h"
#include "import_server.h"

using namespace quillomar::bench;

namespace {

const char* kGoal = ">= 10x faster than SheetJS read";

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string colName(int c) { return std::string(1, char('A' + c)); }

// A workbook as spreadsheet programs write it: shared strings for text,
// numbers with formats (the phone as a plain number, an amount with two
// decimals, a date).
bool writeWorkbook(const std::string& path, size_t rows) {
  Customers gen(20240602);
  std::vector<std::string> strings;
  std::map<std::string, size_t> index;
  auto sst = [&](const std::string& s) {
    auto [it, fresh] = index.emplace(s, strings.size());
    if (fresh) strings.push_back(s);
    return it->second;
  };
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
  const char* header[] = {"Name", "Phone", "Tags", "City", "Email", "Amount", "Joined", "Notes", "Member", "Postcode"};
  sheet += "<row r=\"1\">";
  for (int c = 0; c < 10; ++c)
    sheet += "<c r=\"" + colName(c) + "1\" t=\"s\"><v>" + std::to_string(sst(header[c])) + "</v></c>";
  sheet += "</row>";
  std::mt19937 rng(7);
  for (size_t i = 0; i < rows; ++i) {
    auto p = gen.next(i);
    std::string r = std::to_string(i + 2);
    sheet += "<row r=\"" + r + "\">";
    sheet += "<c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.name)) + "</v></c>";
    sheet += "<c r=\"B" + r + "\"><v>6" + p.phone.substr(1) + "</v></c>";
    sheet += "<c r=\"C" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.tags)) + "</v></c>";
    sheet += "<c r=\"D" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.city)) + "</v></c>";
    sheet += "<c r=\"E" + r + "\" t=\"s\"><v>" + std::to_string(sst(p.email)) + "</v></c>";
    sheet += "<c r=\"F" + r + "\" s=\"1\"><v>" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "</v></c>";
    sheet += "<c r=\"G" + r + "\" s=\"2\"><v>" + std::to_string(40000 + rng() % 6000) + "</v></c>";
    sheet += "<c r=\"H" + r + "\" t=\"s\"><v>" + std::to_string(sst("order no. " + std::to_string(rng() % 1000000) + "/" + std::to_string(rng() % 100000))) + "</v></c>";
    sheet += "<c r=\"I" + r + "\" t=\"s\"><v>" + std::to_string(sst("M-" + std::to_string(10000000 + rng() % 90000000))) + "</v></c>";
    sheet += "<c r=\"J" + r + "\"><v>" + std::to_string(10000 + rng() % 90000) + "</v></c>";
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                       std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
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
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) return false;
  }
  return zip_close(z) == 0;
}

// Seconds SheetJS takes to read the file (node's own start left out), from
// the copy that bench/run.sh installs in bench/node.
double sheetjsRead(const std::string& file) {
  const char* env = std::getenv("BENCH_NODE");
  std::string mod = env && *env ? env : (std::filesystem::path(__FILE__).parent_path() / "node").string();
  if (!std::filesystem::exists(mod + "/node_modules/xlsx")) {
    std::fprintf(stderr, "no xlsx package in %s: bench/run.sh installs it\n", mod.c_str());
    return -1;
  }
  std::string out = file + ".time";
  std::string script =
      "const X=require('" + mod + "/node_modules/xlsx');const fs=require('fs');const b=fs.readFileSync('" + file +
      "');const t=process.hrtime.bigint();X.read(b,{type:'buffer'});"
      "fs.writeFileSync('" + out + "',String(Number(process.hrtime.bigint()-t)/1e9));";
  std::string cmd = "node --max-old-space-size=8192 -e \"" + script + "\"";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(out);
  double s = -1;
  in >> s;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();
  std::string book = dir + "/contacts.xlsx";
  if (!writeWorkbook(book, rows)) {
    failed("workbook import", "could not write the workbook", kGoal);
    return 0;
  }
  std::string bytes;
  {
    std::ifstream in(book, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  double anchor = sheetjsRead(book);

  double ours = -1;
  std::string answer;
  {
    Server server(bin, dir + "/data", freePort());
    auto start = std::chrono::steady_clock::now();
    // End to end: the page's Base64 of the file, the request, the import.
    std::string body = "{\"countryCode\":\"60\",\"xlsx\":\"" + quillomar::base64Encode(bytes) + "\"}";
    auto [status, text] = server.post("/api/contacts/import", body);
    ours = status == 200 ? seconds(start) : -1;
    answer = text;
  }
  std::string work = "workbook import, " + std::to_string(rows) + " rows (" + std::to_string(bytes.size() / 1000000) +
                     " MB .xlsx), POST /api/contacts/import";
  if (ours < 0) {
    std::fprintf(stderr, "import failed: %s\n", answer.c_str());
    failed(work, "the import did not answer 200", kGoal);
  } else {
    report(work, ours, "s", anchor, kGoal, anchor > 0 && ours * 10 <= anchor);
    // Reader against reader: the same file through the import's workbook
    // reader alone, in this process, without the database.
    auto start = std::chrono::steady_clock::now();
    auto table = quillomar::contacts::parseXLSX(bytes);
    double reading = seconds(start);
    if (table) part("↳ of it, reading the workbook alone (in process)", reading, "s", anchor);
  }
  (void)std::system(("rm -rf " + dir + " " + dir + "/data-cfg").c_str());
  return 0;
}
