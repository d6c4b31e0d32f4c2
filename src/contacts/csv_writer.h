// The CSV writer behind every CSV download (contacts, inbox, campaign
// results): UTF-8 with a byte order mark, LF line ends, usual quoting, and a
// formula guard so spreadsheet programs show text instead of running it.
#pragma once
#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillomar::contacts {

using CsvRows = std::vector<std::vector<std::string>>;

// A field whose first byte is = + - @ tab or CR gets a ' in front.
std::string csvSafe(std::string_view field);
// The whole file: byte order mark, then every row (header first), each field
// guarded and quoted when it holds , " CR LF or begins with white space.
std::string csvText(const CsvRows& rows);
// Answers with the file as an attachment named `fileName`.
void sendCSV(httplib::Response& res, const std::string& fileName, const CsvRows& rows);

}  // namespace quillomar::contacts
