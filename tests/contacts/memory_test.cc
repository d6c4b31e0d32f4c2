// Hostile files near the upload limit, each sent to a fresh program: what
// they cost in parsed objects, far more than their text, must not take the
// process's memory past a loose bound, whether the import is refused or not.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.h"
#include "core/text.h"
#include "support/server_process.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

// The process's peak resident memory, in MiB.
long peakMiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// `unit` repeated after `head` to `bytes`, which JSON's escapes must keep
// under the 30 MiB upload limit.
std::string filled(const std::string& head, const std::string& unit, size_t bytes = (size_t(29) << 20)) {
  std::string s = head;
  s.reserve(bytes + unit.size());
  while (s.size() + unit.size() <= bytes) s += unit;
  return s;
}

std::string emptyCellsWorkbook() {
  // Five million number cells: each a shown text and a stored value.
  std::string sheet = R"(<row r="1"><c t="inlineStr"><is><t>phone</t></is></c></row>)";
  std::string row = "<row><c><v>0</v></c><c><v>0</v></c><c><v>0</v></c><c><v>0</v></c><c><v>0</v></c></row>";
  sheet.reserve(row.size() * 1'000'000);
  for (int i = 0; i < 999'999; ++i) sheet += row;
  return testing::zipOf(testing::workbookParts(sheet));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

TEST(ImportMemory, HostileFilesStayUnderTheBound) {
  if (kSanitized) GTEST_SKIP() << "resident memory is not the program's own under the sanitizer";
  constexpr long kBoundMiB = 600;
  struct Case {
    std::string name;
    std::string key, file;
  };
  std::vector<Case> cases = {
      {"a CSV of commas alone", "csv", filled("phone\n", std::string(99, ',') + "\n")},
      {"a CSV of millions of one-cell rows", "csv", filled("phone\n", "1\n", size_t(19) << 20)},
      {"a workbook of millions of value cells", "xlsx", base64Encode(emptyCellsWorkbook())},
      {"contact cards with millions of categories", "vcf",
       filled("BEGIN:VCARD\r\nTEL:60123456789\r\nCATEGORIES:a", ",a") + "\r\nEND:VCARD\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ServerProcess server;
    auto r = server.post("/api/contacts/import", ojson{{c.key, c.file}, {"countryCode", "60"}}.dump());
    ASSERT_TRUE(r);
    // Refused as too large, or imported: either way the answer came.
    EXPECT_TRUE(r->status == 200 || r->status == 400) << r->status << " " << r->body;
    long peak = peakMiB(server.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, kBoundMiB) << r->body;
  }
}

}  // namespace
}  // namespace quillomar::contacts
