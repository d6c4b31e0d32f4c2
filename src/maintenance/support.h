// The support file: a ZIP for the maker's help desk with a short report of the
// program's state and its log, phone numbers cut to their last four digits and
// the data and program folders' paths replaced by placeholders.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/result.h"
#include "whatsapp/accounts.h"

namespace quillomar::maintenance {

inline constexpr size_t kMaxSupportLog = 2u << 20;

struct SupportInput {
  db::Db* db = nullptr;
  std::string dataDir;
  std::string appDir;  // empty when unknown
  std::vector<whatsapp::AccountInfo> accounts;
  std::time_t now = 0;
};

// info.txt of the archive.
std::string supportReport(const SupportInput& in);
// quillomar.log of the archive: the log's last 2 MiB, prepared; "(no log)"
// when it cannot be read.
std::string supportLog(const SupportInput& in);
// The archive's bytes.
Result<std::string> supportFile(const SupportInput& in);
// "Quillomar-support-YYYY-MM-DD-HHMM.zip" in local time.
std::string supportFileName(std::time_t now);

// A text in double quotes with C's backslash escapes for quotes, backslashes
// and characters that do not print, and hex escapes for invisible characters
// and bytes that are not UTF-8: a label in the report shows what it holds.
std::string quoteText(std::string_view s);

}  // namespace quillomar::maintenance
