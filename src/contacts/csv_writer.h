// The CSV writer behind every CSV download (contacts, inbox, campaign
// results): UTF-8 with a byte order mark, LF line ends, usual quoting, and a
// formula guard so spreadsheet programs show text instead of running it.
#pragma once
#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillomar::contacts {

using CsvRows = std::vector<std::vector<std::string>>;

// A field whose first byte is = + - @ tab or CR gets a ' in front.
std::string csvSafe(std::string_view field);
// The whole file: byte order mark, then every row (header first), each field
// guarded and quoted when it holds , " CR LF or begins with white space.
std::string csvText(const CsvRows& rows);
// Answers with the file as an attachment named `fileName`.
void sendCSV(httplib::Response& res, const std::string& fileName, const CsvRows& rows);

// The rows of a download too large to build whole, a page at a time: each
// call replaces `rows` with the next page, empty once all are out.
using CsvPages = std::function<Status(CsvRows& rows)>;
// Answers like sendCSV, the header row first, the pages read from `next` as
// the client takes the file. The first page is read now, so a failure to read
// it is returned for the route to answer; a later one cuts the file short.
Status streamCSV(httplib::Response& res, const std::string& fileName, std::vector<std::string> header,
                 CsvPages next);

}  // namespace quillomar::contacts
