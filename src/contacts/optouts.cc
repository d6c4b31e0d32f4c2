/*
 * Answers which numbers are opted out and edits the opt-out list, one SQL statement per call. The
 * lookup joins the list with contacts marked opted out, by phone or wa_user; the two writes touch
 * the list and leave contacts.opted_out alone.
 */
#include "contacts/optouts.h"

#include "core/json.h"

namespace quillomar::contacts {

Result<std::set<std::string>> optedOutAmong(db::Conn& c, const std::vector<std::string>& numbers) {
  // The numbers go in as one JSON array bound to ?1, which json_each unfolds into rows; an empty
  // list simply matches nothing.
  json list = numbers;
  // Read for the given numbers only, so a long list costs no more than a short one.
  auto rows = c.rows(
      "WITH wanted(p) AS (SELECT value FROM json_each(?1))"
      " SELECT phone FROM optouts WHERE phone IN (SELECT p FROM wanted)"
      " UNION SELECT phone FROM contacts WHERE opted_out = 1 AND phone IN (SELECT p FROM wanted)"
      " UNION SELECT wa_user FROM contacts WHERE opted_out = 1 AND wa_user IN (SELECT p FROM wanted)",
      list.dump());
  if (!rows) return rows.error();
  std::set<std::string> out;
  for (auto& r : *rows) out.insert(r[0]);
  return out;
}

Status putOnList(db::Conn& c, const std::string& number, const char* reason) {
  return c.exec(
      "INSERT INTO optouts(phone, reason, at) VALUES(?1, ?2, datetime('now'))"
      " ON CONFLICT(phone) DO UPDATE SET reason = excluded.reason, at = excluded.at",
      number, reason);
}

Status takeOffList(db::Conn& c, const std::string& number) {
  return c.exec("DELETE FROM optouts WHERE phone = ?", number);
}

}  // namespace quillomar::contacts
