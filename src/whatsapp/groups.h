// Group import: the groups a linked number is in, built from the library's
// answer with the admin rule, and the preview and import of a group's members
// into the contacts.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "contacts/importer.h"
#include "core/db.h"
#include "core/json.h"
#include "core/result.h"
#include "whatsapp/client.h"

namespace quillomar::whatsapp {

inline constexpr const char* kAdminRule =
    "Contacts can be imported only from a group this number is an admin of: your own customers or members. "
    "People in other groups have not agreed to hear from you, and messaging them gets numbers reported and "
    "banned.";

struct GroupMember {
  std::string phone;  // stored phone form; empty in groups where this number is no admin
  std::string name;
};

struct WaGroup {
  std::string id;  // the group's JID text
  std::string name;
  bool admin = false;
  std::vector<GroupMember> members;
  int hidden = 0;  // members whose number WhatsApp does not reveal
};

struct GroupRow {
  std::string phone, name;
  std::string status;  // "optout", "existing" or "new"
};

// The library's groups as the page lists them: own identities excluded, phones
// normalised, names looked up on the device, sorted (admin, size, name).
std::vector<WaGroup> buildGroups(const std::vector<GroupInfo>& info, Device& device, Deadline deadline);
// Admin groups first, then more members, then name in lower case; stable.
void sortGroups(std::vector<WaGroup>& groups);

Result<std::vector<GroupRow>> previewGroup(db::Db& db, const std::set<std::string>& ownPhones, const WaGroup& g);

Result<contacts::MemberCounts> importGroup(db::Db& db, const std::set<std::string>& ownPhones,
                                          const std::set<std::string>& chosen, const std::vector<std::string>& tags,
                                          bool tagExisting, const WaGroup& g);

}  // namespace quillomar::whatsapp
