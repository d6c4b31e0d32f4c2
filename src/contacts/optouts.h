// The opt-out rule, for every part of the program that reads or writes the
// opt-out list. A row of the list stands for a contact when it holds the
// contact's phone or its WhatsApp user number; a contact is opted out when it
// is marked so or stands on the list. A bare number (a sender in the inbox) is
// opted out when it is on the list or belongs to a marked contact.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace quillomar::contacts {

// In SQL over contact `c` and opt-out row `o`.
inline constexpr const char* kListedSQL = "(o.phone = c.phone OR o.phone = c.wa_user)";
// Contact `c` stands on the list.
inline const std::string kOnListSQL = std::string("EXISTS (SELECT 1 FROM optouts o WHERE ") + kListedSQL + ")";
// Contact `c` must not be messaged.
inline const std::string kOptedOutSQL = "(c.opted_out = 1 OR " + kOnListSQL + ")";

// Of `numbers`, those that are opted out as bare numbers.
Result<std::set<std::string>> optedOutAmong(db::Conn& c, const std::vector<std::string>& numbers);

// The writes below run in the caller's transaction. `who` is a condition over
// the contacts table that takes `arg` as ?1. Every statement runs even when an
// earlier one failed; the first error is returned.

// Puts `number` on the list with `reason` and the current time, replacing an
// earlier reason and time.
Status putOnList(db::Conn& c, const std::string& number, const char* reason);
Status takeOffList(db::Conn& c, const std::string& number);

// Puts the phone of every contact `who` picks on the list like putOnList and
// marks those contacts opted out.
template <class A>
Status optOutContacts(db::Conn& c, std::string_view who, const A& arg, const char* reason) {
  Status first;
  auto keep = [&](Status st) {
    if (!st && first) first = st;
  };
  keep(c.exec("INSERT INTO optouts(phone, reason, at) SELECT phone, ?2, datetime('now') FROM contacts WHERE " +
                  std::string(who) + " ON CONFLICT(phone) DO UPDATE SET reason = excluded.reason, at = excluded.at",
              arg, reason));
  keep(c.exec("UPDATE contacts SET opted_out = 1 WHERE " + std::string(who), arg));
  return first;
}

// Takes the phone and the WhatsApp user number of every contact `who` picks
// off the list and marks those contacts opted in.
template <class A>
Status optInContacts(db::Conn& c, std::string_view who, const A& arg) {
  Status first;
  auto keep = [&](Status st) {
    if (!st && first) first = st;
  };
  keep(c.exec("DELETE FROM optouts WHERE phone IN (SELECT phone FROM contacts WHERE " + std::string(who) +
                  " UNION SELECT wa_user FROM contacts WHERE wa_user IS NOT NULL AND " + std::string(who) + ")",
              arg));
  keep(c.exec("UPDATE contacts SET opted_out = 0 WHERE " + std::string(who), arg));
  return first;
}

}  // namespace quillomar::contacts
