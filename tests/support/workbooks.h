// Workbooks built in memory for the tests: an archive from its parts, and the
// hostile shapes that reached the program from outside (text nested very
// deep, one huge shared string used by many cells).
#pragma once
#include <cstddef>
#include <map>
#include <string>

namespace quillomar::testing {

// A ZIP archive (deflated) holding the given parts.
std::string zipOf(const std::map<std::string, std::string>& parts);

// The parts of a one-sheet workbook around the sheet's <sheetData> content and
// the shared strings' <si> elements (no sharedStrings part when empty).
std::map<std::string, std::string> workbookParts(const std::string& sheetData, const std::string& sharedItems = "");

// Header cells `header` (a shared string) and "name" (inline), both with their
// text inside `depth` nested runs, then one row: 60123456789 and Ali.
std::string deeplyNestedWorkbook(size_t depth, const std::string& header = "phone");

// A header phone, name, then `rows` rows of a number each and, as the name,
// one shared string of `chars` letters x.
std::string sharedStringAmplifier(size_t chars, size_t rows);

}  // namespace quillomar::testing
