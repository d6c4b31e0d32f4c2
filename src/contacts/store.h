// Contacts store: the contact list behind the contacts API. Owns the reads and
// writes of the contacts, contact_tags and optouts tables that the page's
// contact screen makes; file import lives in importer.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "contacts/csv_writer.h"
#include "core/db.h"
#include "core/json.h"

namespace quillomar::contacts {

struct contact {
  int64_t id = 0;
  std::string phone, name;
  int optedOut = 0;
  std::string optReason, optAt;
  std::vector<std::string> tags;  // case-insensitive order
};
ojson toJSON(const contact& c);

// The columns of a contact row of the list, for "SELECT ... FROM contacts c":
// id, phone, name, opted_out, the opt-out's reason and time, and the tags in
// order, the last two each joined by the unit separator (char 31).
extern const std::string kContactColumns;
// A text joined by the unit separator taken apart; an empty text has no parts.
std::vector<std::string> splitUnit(const std::string& s);

// GET /api/contacts: rows, matching, total, optedIn, optedOut, variables,
// sample and tags. Fails only when the row query fails.
Result<ojson> listContacts(db::Db& db, const std::string& q, const std::string& tag);
// The list's `variables`, as the page gets them: the names a message's
// placeholders may use besides name, phone and tags.
std::vector<std::string> variableKeys(db::Conn& c);

struct Added {
  bool existing = false;
};
// Adds a typed number (or renames the contact that has it) and re-applies the
// opt-out list.
Result<Added> addContact(db::Db& db, const std::string& phone, const std::string& name,
                         const std::string& countryCode);

// Replaces all tags of the contact with splitTags(text); an unknown id changes nothing.
Status setTags(db::Db& db, int64_t id, const std::string& text);
// Opting out also puts the phone (and the wa_user) on the opt-out list; opting
// in takes both off again.
Status setOptedOut(db::Db& db, int64_t id, bool optedOut);
Status deleteContact(db::Db& db, int64_t id);
Result<int64_t> deleteAllContacts(db::Db& db);

// The export's header row: phone, name, status, tags, then one column per
// variable key of any contact, in sorted order.
Result<std::vector<std::string>> exportHeader(db::Db& db);
// The export's rows of the next contacts by id after `after`, which moves on;
// none when all are out.
Status exportPage(db::Db& db, const std::vector<std::string>& header, int64_t& after, CsvRows& rows);
// The header, then one row per contact by id.
Result<CsvRows> exportRows(db::Db& db);

}  // namespace quillomar::contacts
