/*
 * Lists the groups of the linked number and carries their members into the contacts. WA::groups()
 * answers from a short-lived cache or asks the client, and buildGroups() turns the answer into
 * rows, resolving numbers and names only where the linked number is an admin. The preview and the
 * import then work on one such group, and both leave out the program's own numbers.
 */
#include "whatsapp/groups.h"

#include <algorithm>
#include <map>

#include "contacts/importer.h"
#include "contacts/phone.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp {
namespace {

// An answer 89,999 ms old is still served; at 90,000 ms the groups are fetched again.
constexpr int64_t kGroupsFresh = 90'000;  // ms
const char* kNotConnected = "This number is not connected to WhatsApp right now.";

// Tries the names in the order listed and takes the first that is not blank. A failed look-up
// gives an empty name, not an error, so a member is never lost for want of one.
std::string contactName(Device& device, const JID& j, Deadline deadline) {
  auto c = device.contact(j, deadline);
  if (!c || !c->found) return "";
  for (const std::string* n : {&c->fullName, &c->firstName, &c->businessName, &c->pushName}) {
    std::string t = trimAsciiSpace(*n);
    if (!t.empty()) return t;
  }
  return "";
}

}  // namespace

// An admin group of 3 comes before a plain group of 500; among equals in size "alpha" comes before
// "Beta". Hidden members don't count towards the size.
void sortGroups(std::vector<WaGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const WaGroup& a, const WaGroup& b) {
    if (a.admin != b.admin) return a.admin;
    if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
    return asciiLower(a.name) < asciiLower(b.name);
  });
}

std::vector<WaGroup> buildGroups(const std::vector<GroupInfo>& info, Device& device, Deadline deadline) {
  auto ownId = device.id();
  auto ownLid = device.lid();
  std::string ownPhone = ownId ? ownId->user : "";
  std::string ownLidUser = ownLid ? ownLid->user : "";

  std::vector<WaGroup> out;
  for (const auto& gi : info) {
    if (gi.jid.empty() || gi.isParent) continue;
    WaGroup g;
    g.id = gi.jid.str();
    g.name = trimAsciiSpace(gi.name);
    if (g.name.empty()) g.name = "(group without a name)";

    int self = -1;
    for (size_t i = 0; i < gi.participants.size(); ++i) {
      const auto& p = gi.participants[i];
      // The number can appear under its phone or its LID, so either match will do. The checks for
      // empty keep an unknown own identity from matching a participant whose field is empty too.
      if ((!ownPhone.empty() && p.phoneNumber.user == ownPhone) || (!ownLidUser.empty() && p.lid.user == ownLidUser)) {
        self = int(i);
        break;
      }
    }
    // When the number is not found among the participants, self is -1 and the group counts as one
    // without admin rights.
    g.admin = self >= 0 && (gi.participants[self].isAdmin || gi.participants[self].isSuperAdmin);

    std::set<std::string> taken;
    for (size_t i = 0; i < gi.participants.size(); ++i) {
      if (int(i) == self) continue;
      const auto& p = gi.participants[i];
      if (!g.admin) {
        // Outside the admin rule the members only count: no look-ups.
        if (!p.phoneNumber.empty() || p.jid.server == kUserServer) g.members.push_back({});
        else ++g.hidden;
        continue;
      }
      JID phoneJid = p.phoneNumber;
      if (phoneJid.empty() && p.jid.server == kUserServer) phoneJid = p.jid;
      // Last resort after the participant's own phone fields, and it asks the device; when that
      // fails the member ends up in hidden.
      if (phoneJid.empty() && !p.lid.empty())
        if (auto r = device.lidToPhone(p.lid, deadline)) phoneJid = *r;
      // The user part of a phone JID has the digits without a plus sign, so the sign is added to
      // mark the number as international.
      std::string phone = phoneJid.empty() ? "" : contacts::normalizePhone("+" + phoneJid.user, "");
      if (phone.empty()) {
        ++g.hidden;
        continue;
      }
      // A number listed twice is kept once; the repeat is counted neither as a member nor as
      // hidden.
      if (!taken.insert(phone).second) continue;
      std::string name;
      if (!phoneJid.empty()) name = contactName(device, phoneJid, deadline);
      // The device may hold the name under the LID instead of the phone, so both are tried.
      if (name.empty() && !p.lid.empty()) name = contactName(device, p.lid, deadline);
      g.members.push_back({phone, name});
    }
    out.push_back(std::move(g));
  }
  return out;
}

Result<std::vector<WaGroup>> WA::groups() {
  std::string own = me();
  {
    MutexLock l(mu_);
    // The cache belongs to one number: after linking another, groupsMe_ differs and the old list
    // is not shown. The lock is released before the fetch, so a slow answer does not block other
    // users of mu_.
    if (groupsValid_ && clock_.nowMs() - groupsAt_ < kGroupsFresh && groupsMe_ == own) return groupsCache_;
  }
  if (own.empty()) return err(kNotConnected);
  std::vector<WaGroup> list;
  if (line_) {
    list = line_->groups();
  } else {
    auto c = cli();
    auto device = c ? c->device() : nullptr;
    if (!c || !device) return err(kNotConnected);
    // One limit of 40 seconds covers the group list and all the look-ups that follow, not each of
    // them.
    Deadline deadline = after(std::chrono::seconds(40));
    auto joined = c->joinedGroups(deadline);
    if (!joined) return err(fmt::format("WhatsApp did not send the group list: {}", joined.message()));
    list = buildGroups(*joined, *device, deadline);
    // Look-ups cut short by the deadline would leave members hidden or nameless, so a late list is
    // refused before it can reach the cache.
    if (std::chrono::steady_clock::now() >= deadline)
      return err("WhatsApp took too long to send the groups. Try again in a moment.");
  }
  sortGroups(list);
  MutexLock l(mu_);
  groupsCache_ = list;
  groupsAt_ = clock_.nowMs();
  groupsMe_ = own;
  groupsValid_ = true;
  return list;
}

Result<std::vector<GroupRow>> previewGroup(db::Db& db, const std::set<std::string>& ownPhones, const WaGroup& g) {
  auto rd = db.read();
  auto status = contacts::knownNumbers(rd);
  if (!status) return status.error();

  std::vector<GroupRow> rows;
  for (const auto& m : g.members) {
    if (ownPhones.count(m.phone)) continue;
    auto it = status->find(m.phone);
    // A number the contacts don't know is "new"; otherwise the status stored for it is shown.
    rows.push_back({m.phone, m.name, it == status->end() ? "new" : it->second});
  }
  return rows;
}

Result<contacts::MemberCounts> importGroup(db::Db& db, const std::set<std::string>& ownPhones,
                                          const std::set<std::string>& chosen, const std::vector<std::string>& tags,
                                          bool tagExisting, const WaGroup& g) {
  std::vector<contacts::memberRecord> members;
  for (const auto& m : g.members)
    if (!m.phone.empty() && chosen.count(m.phone) && !ownPhones.count(m.phone)) members.push_back({m.phone, m.name});
  return contacts::importMembers(db, members, tags, tagExisting);
}

}  // namespace quillomar::whatsapp
