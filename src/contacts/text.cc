/*
 * Builds the key in one pass over the code points of the trimmed, lower-cased header, holding each
 * separator back until a kept character follows.
 */
#include "contacts/text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace quillomar::contacts {

std::string columnKey(std::string_view header) {
  std::string t = trimUnicodeSpace(header);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), int32_t(t.size())));
  // The root locale keeps keys independent of the host's language: Turkish rules would turn the
  // "I" of "ID" into a dotless letter.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  bool gap = false;
  for (int32_t i = 0; i < u.length();) {
    UChar32 cp = u.char32At(i);
    i += U16_LENGTH(cp);
    uint32_t mask = U_GET_GC_MASK(cp);
    bool keep = (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '_';
    gap = false;
    appendUTF8(out, cp);
  }
  // A run at the end leaves exactly one "_", which is dropped: never written.
  return out;
}

}  // namespace quillomar::contacts
