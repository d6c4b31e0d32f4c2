#include "contacts/tags.h"

#include <unicode/uchar.h>

#include <set>

#include "contacts/optouts.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

constexpr size_t kMaxTagCodePoints = 40;

// Lower case for comparing, as the stored NOCASE collation would see a repeat
// written in another case; non-ASCII letters are folded too so "É" and "é" meet.
std::string foldKey(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    int32_t cp = nextCodePoint(s, i);
    appendUTF8(out, u_tolower(cp));
  }
  return out;
}

// Collapses white space runs to one space, trims, cuts to 40 code points and
// drops bytes that are not UTF-8 (a tag is shown and compared as text).
std::string cleanPiece(std::string_view piece) {
  std::string out;
  size_t count = 0;
  bool space = false;
  for (size_t i = 0; i < piece.size() && count < kMaxTagCodePoints;) {
    int32_t cp = nextCodePoint(piece, i);
    if (cp < 0) continue;
    if (isUnicodeSpace(cp)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) {
      out += ' ';
      ++count;
      if (count == kMaxTagCodePoints) break;
    }
    space = false;
    appendUTF8(out, cp);
    ++count;
  }
  return out;
}

}  // namespace

std::vector<std::string> splitTags(std::string_view text) {
  std::vector<std::string> tags;
  std::set<std::string> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;|", start);
    if (end == std::string_view::npos) end = text.size();
    std::string tag = cleanPiece(text.substr(start, end - start));
    if (!tag.empty() && seen.insert(foldKey(tag)).second) tags.push_back(std::move(tag));
    start = end + 1;
  }
  return tags;
}

// The contacts not yet marked whose phone or WhatsApp number is on the list
// (kListedSQL), in two statements so that neither reads every contact for
// every list entry: the phone is found through its unique index; the WhatsApp
// number has no index (few contacts carry one), so it takes one scan, and
// none while the list is empty. A contact matched by both is marked by the
// first and left alone by the second.
Status applyOptOuts(db::Conn& c) {
  if (auto st = c.exec("UPDATE contacts SET opted_out = 1 WHERE opted_out = 0 AND phone IN (SELECT phone FROM optouts)");
      !st)
    return st;
  return c.exec(
      "UPDATE contacts SET opted_out = 1 WHERE EXISTS (SELECT 1 FROM optouts) AND opted_out = 0"
      " AND wa_user IN (SELECT phone FROM optouts)");
}

}  // namespace quillomar::contacts
