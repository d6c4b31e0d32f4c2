#include "contacts/text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quillomar::contacts {

int32_t nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) { ++i; return c; }
  // F5 to FF never start a sequence.
  int len = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > s.size()) { ++i; return -1; }
  int32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) { ++i; return -1; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const int32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minFor[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return -1; }
  i += len;
  return cp;
}

void appendUTF8(std::string& out, int32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

void cutToCodePoints(std::string& s, size_t max) {
  if (s.size() <= max) return;  // never more code points than bytes
  size_t i = 0;
  for (size_t n = 0; n < max && i < s.size(); ++n) (void)nextCodePoint(s, i);
  s.resize(i);
}

namespace {

bool isSpace(int32_t cp) { return cp >= 0 && u_isUWhiteSpace(cp); }

// Byte length of the white space that ends s.
size_t trailingSpace(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    unsigned char c = s[end - 1];
    if (c < 0x80) {
      if (!isSpace(c)) break;
      --end;
      continue;
    }
    // Step back over one multi-byte sequence.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t j = start;
    int32_t cp = nextCodePoint(s, j);
    if (j != end || !isSpace(cp)) break;
    end = start;
  }
  return s.size() - end;
}

}  // namespace

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (!isSpace(s[i])) break;
      ++i;
      continue;
    }
    size_t j = i;
    if (!isSpace(nextCodePoint(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string trimSpace(std::string_view s) {
  s = trimLeft(s);
  return std::string(s.substr(0, s.size() - trailingSpace(s)));
}

std::string columnKey(std::string_view header) {
  std::string t = trimSpace(header);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), int32_t(t.size())));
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
