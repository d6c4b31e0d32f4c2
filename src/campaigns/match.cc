/*
 * Decides whether a stored contact belongs to a number, for one pair or for a whole list. The
 * single test strips the phone's leading zeros and compares endings. The list version works
 * backwards: it spells out the phones that could match each number, fetches those contacts in one
 * statement and picks a winner per number in memory. Both must follow the same rule.
 */
#include "campaigns/match.h"

#include <optional>
#include <set>

#include "core/json.h"

namespace quillomar::campaigns {
namespace {

// All zeros give an empty view, which the length test in numberMatches then rejects.
std::string_view trimZeros(std::string_view s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool numberMatches(std::string_view phone, std::string_view waUser, std::string_view number) {
  if (phone == number || (!waUser.empty() && waUser == number)) return true;
  std::string_view core = trimZeros(phone);
  return core.size() >= 8 && endsWith(number, core);
}

Result<std::map<std::string, std::string>> namesFor(db::Db& db, const std::vector<std::string>& numbers) {
  auto rd = db.read();
  std::map<std::string, std::string> out;
  std::set<std::string> distinct(numbers.begin(), numbers.end());
  distinct.erase("");
  if (distinct.empty()) return out;

  // Phones a suffix match can come from: a suffix of 8 or more digits that
  // does not start with 0, with any number of zeros in front, up to the
  // longest stored form.
  auto candidates = [](const std::string& n) {
    std::vector<std::string> out;
    for (size_t len = 8; len <= n.size(); ++len) {
      std::string tail = n.substr(n.size() - len);
      // A shorter tail with zeros put back covers this one, unless fewer than 8 digits remain,
      // which must not match. For 491234567 the tails are 91234567, 091234567 and so on to 15
      // characters, then 491234567 likewise.
      if (tail[0] == '0') continue;
      for (std::string p = tail; p.size() <= std::max<size_t>(15, n.size()); p.insert(0, 1, '0')) out.push_back(p);
    }
    return out;
  };
  // The suffix rule holds for phones only, so wa_user is looked up by the exact numbers.
  json wanted = json::array(), phones = json::array();
  for (const auto& n : distinct) {
    wanted.push_back(n);
    phones.push_back(n);
    for (auto& p : candidates(n)) phones.push_back(p);
  }

  auto rows = rd.rows(
      "SELECT id, phone, COALESCE(wa_user, ''), name FROM contacts"
      " WHERE phone IN (SELECT value FROM json_each(?1))"
      " UNION SELECT id, phone, COALESCE(wa_user, ''), name FROM contacts"
      " WHERE wa_user IN (SELECT value FROM json_each(?2)) ORDER BY 1",
      phones.dump(), wanted.dump());
  if (!rows) return rows.error();
  struct Hit {
    int64_t id;
    // Points into rows, which must outlive both maps.
    const std::string* name;
  };
  std::map<std::string, Hit> byPhone, byWaUser;  // rows come by ascending id: keep the first
  for (const auto& r : *rows) {
    Hit h{std::stoll(r[0]), &r[3]};
    byPhone.emplace(r[1], h);
    if (!r[2].empty()) byWaUser.emplace(r[2], h);
  }
  for (const auto& n : distinct) {
    std::optional<Hit> best;
    // Compares ids across both maps, so the smallest id wins whichever way it matched.
    auto consider = [&](const std::map<std::string, Hit>& m, const std::string& key) {
      auto it = m.find(key);
      if (it != m.end() && (!best || it->second.id < best->id)) best = it->second;
    };
    consider(byPhone, n);
    consider(byWaUser, n);
    for (auto& p : candidates(n)) consider(byPhone, p);
    if (best) out[n] = *best->name;
  }
  return out;
}

}  // namespace quillomar::campaigns
