// What a search of one or two characters finds, kept in memory for one
// settled version of the contact list. Such a search is too short for the
// trigram index, and at a million contacts reading every row for it takes
// longer than the list may; its count and first page are instead gathered
// once per version, in the background, by reading every contact once.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "contacts/contact_index.h"
#include "core/db.h"

namespace quillomar::contacts {

struct ShortHits {
  int64_t matching = 0;
  std::vector<int64_t> ids;  // the newest 200 that match (the list's page), newest first
};

// Gathers the texts for the version a read sees now, when it is settled and
// they were not gathered for it already. Reads only: never waits for a writer.
Status gatherShortTexts(db::Db& db);

// What `needle` (one or two code points of valid UTF-8, no NUL) matches in the
// name or the phone as LIKE '%needle%' does, when the texts were gathered at
// `version`; nothing otherwise.
std::optional<ShortHits> shortHits(const ContactsVersion& version, std::string_view needle);

}  // namespace quillomar::contacts
