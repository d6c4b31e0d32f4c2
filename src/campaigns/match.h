// The number match: which contacts a number from WhatsApp belongs to. A
// contact matches when its phone or its WhatsApp user number equals the
// number, or when its phone without leading zeros has at least 8 digits and
// the number ends with it (a reply with the country code finds a contact
// stored without it).
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace quillomar::campaigns {

// The condition in SQL over the contacts table; it takes the number three
// times, as ?1 (phone, wa_user, then the suffix rule).
inline constexpr const char* kMatchSQL =
    "(phone = ?1 OR wa_user = ?1 OR (length(ltrim(phone, '0')) >= 8 AND ?1 LIKE '%' || ltrim(phone, '0')))";

bool numberMatches(std::string_view phone, std::string_view waUser, std::string_view number);

// For many numbers at once (lists and downloads): the name of the matching
// contact with the smallest id for each number that has one. Two queries,
// whatever the number of rows.
Result<std::map<std::string, std::string>> namesFor(db::Db& db, const std::vector<std::string>& numbers);

}  // namespace quillomar::campaigns
