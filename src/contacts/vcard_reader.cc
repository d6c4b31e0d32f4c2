/*
 * Reads contact cards into table rows in one pass over the bytes. Lines hands out logical lines
 * with folds and soft breaks undone, parseProperty takes each apart, and parseVCard gathers names,
 * numbers and categories in a Card until END, when rowOf picks one number and one name. A value is
 * decoded in a fixed order, quoted-printable, then charset, then backslash escapes, since each
 * step works on what the one before produced. A running byte count, which is never lowered, ends
 * the reading with an error once it passes the caller's limit.
 */
#include "contacts/vcard_reader.h"

#include <algorithm>
#include <vector>

#include "contacts/encoding.h"
#include "core/log.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

struct Property {
  std::string name;                 // upper case, group prefix dropped
  std::vector<std::string> params;  // upper case, "TYPE=CELL,VOICE" split into CELL and VOICE
  std::string charset;
  bool quotedPrintable = false;
  std::string value;  // raw, escapes still in
};

// Changes ASCII letters only, so the bytes of other characters pass through whole.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// One logical line: folded lines (a line end followed by a space or tab) are
// joined, and so are the soft line breaks of a quoted-printable value.
class Lines {
 public:
  explicit Lines(std::string_view s) : s_(s) {}

  bool next(std::string& out) {
    out.clear();
    std::string_view line;
    if (!physical(line)) return false;
    out.append(line);
    for (;;) {
      // The joined line is tested afresh on each turn, so a value may span several physical lines.
      bool qp = softBreak(out);
      if (pos_ >= s_.size()) break;
      char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        physical(line);
        out.append(line.substr(1));
      } else if (qp) {
        // "=C3=" with "=A9" on the next line becomes "=C3=A9", which decodes to a single "é".
        out.pop_back();  // the "=" of the soft break
        physical(line);
        out.append(line);
      } else {
        break;
      }
    }
    return true;
  }

 private:
  // Whether the line is a quoted-printable value that goes on in the next line.
  static bool softBreak(const std::string& l) {
    // A closing "=" may also be Base64 padding, so the part before the colon must name the
    // encoding as well.
    if (l.empty() || l.back() != '=') return false;
    size_t colon = l.find(':');
    if (colon == std::string::npos) return false;
    return upper(std::string_view(l).substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
  }

  bool physical(std::string_view& line) {
    if (pos_ >= s_.size()) return false;
    // CRLF, a lone CR and a lone LF each end one line.
    size_t e = s_.find_first_of("\r\n", pos_);
    if (e == std::string_view::npos) e = s_.size();
    line = s_.substr(pos_, e - pos_);
    pos_ = e;
    if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

bool parseProperty(const std::string& line, Property& p) {
  // The name and its parameters end at the first colon outside quotes.
  size_t colon = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return false;
  // The caller reuses one Property for all lines, so what the last line set must go first.
  p = Property{};
  p.value = line.substr(colon + 1);
  std::vector<std::string> parts;
  std::string cur;
  // A quoted semicolon stays inside its parameter; the quote marks themselves are dropped.
  quoted = false;
  for (size_t i = 0; i < colon; ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) parts.push_back(std::move(cur)), cur.clear();
    else cur += c;
  }
  parts.push_back(std::move(cur));
  p.name = upper(parts[0]);
  // "item1.TEL" becomes "TEL", so grouped properties match the plain names.
  if (size_t dot = p.name.rfind('.'); dot != std::string::npos) p.name.erase(0, dot + 1);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string param = parts[i];
    size_t eq = param.find('=');
    std::string key = upper(eq == std::string::npos ? param : param.substr(0, eq));
    std::string val = eq == std::string::npos ? "" : param.substr(eq + 1);
    if (eq == std::string::npos) {
      // 2.1 writes bare types and encodings: TEL;CELL;VOICE, ;QUOTED-PRINTABLE.
      if (key == "QUOTED-PRINTABLE") p.quotedPrintable = true;
      else p.params.push_back(key);
    } else if (key == "ENCODING") {
      p.quotedPrintable = upper(val) == "QUOTED-PRINTABLE";
    } else if (key == "CHARSET") {
      p.charset = val;
    } else if (key == "TYPE") {
      size_t start = 0;
      for (;;) {
        size_t comma = val.find(',', start);
        // For "CELL,VOICE" the comma at 4 gives "CELL"; the next search finds none, and npos - 5
        // is still longer than the rest, so substr takes "VOICE" to its end.
        p.params.push_back(upper(val.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (key == "PREF") {
      // The number in PREF=1 is not kept: any PREF marks the property as preferred.
      p.params.push_back("PREF");
    }
  }
  return true;
}

std::string decodeQuotedPrintable(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Both hex digits must lie inside the value; an "=" without them is kept as written.
    if (v[i] == '=' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
      out += char(hexValue(v[i + 1]) << 4 | hexValue(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The value's text in UTF-8.
std::string text(const Property& p, const std::string& fallback) {
  std::string raw = p.quotedPrintable ? decodeQuotedPrintable(p.value) : p.value;
  if (!p.charset.empty() && upper(p.charset) != "UTF-8")
    if (auto t = convertToUTF8(raw, p.charset)) return *t;
  // Tested before the fallback, because a single-byte charset would accept UTF-8 too: the bytes C3
  // A9 of "é" would read as two characters in windows-1252.
  if (validUTF8(raw)) return raw;
  if (auto t = convertToUTF8(raw, fallback)) return *t;
  return dropInvalidUTF8(raw);
}

// Splits at `sep` outside backslash escapes, and undoes the escapes.
std::vector<std::string> components(std::string_view v, char sep) {
  // Starts with one piece, so even an empty value has an element 0 for callers to take.
  std::vector<std::string> out(1);
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      char e = v[++i];
      out.back() += e == 'n' || e == 'N' ? '\n' : e;
    } else if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

struct Card {
  // fn is stored with its escapes undone; n keeps them, as rowOf must still tell "\;" from a
  // separator.
  std::string fn, n;
  std::vector<std::pair<int, std::string>> phones;  // rank (0 best), number
  std::vector<std::string> categories;
};

int phoneRank(const Property& p) {
  bool cell = false, pref = false;
  for (auto& t : p.params) {
    cell = cell || t == "CELL" || t == "MOBILE" || t == "IPHONE";
    pref = pref || t == "PREF";
  }
  // A mobile number without PREF (1) still goes before a preferred number of another type (2).
  return cell ? (pref ? 0 : 1) : (pref ? 2 : 3);
}

Row rowOf(Card& c) {
  std::string phone;
  int best = 99;
  // The strict comparison keeps the first of several numbers with equal rank; 99 lies above every
  // rank, and without numbers the phone stays empty.
  for (auto& [rank, number] : c.phones)
    if (rank < best) best = rank, phone = number;
  std::string name = trimUnicodeSpace(c.fn);
  if (name.empty() && !c.n.empty()) {
    // N is family; given; additional; prefixes; suffixes.
    auto parts = components(c.n, ';');
    // Programs may leave out trailing parts, so "Doe;Jane" is filled up to make the indexes below
    // valid.
    parts.resize(5);
    // Puts the parts in spoken order: "Doe;Jane;;Dr.;" becomes "Dr. Jane Doe".
    for (size_t i : {3, 1, 2, 0, 4}) {
      std::string part = trimUnicodeSpace(parts[i]);
      if (part.empty()) continue;
      name += (name.empty() ? "" : " ") + part;
    }
  }
  std::string tags;
  for (auto& t : c.categories) tags += (tags.empty() ? "" : ", ") + t;
  return {phone, name, tags};
}

}  // namespace

Result<Table> parseVCard(std::string_view bytes, const std::string& fallbackCharset, size_t maxMemory) {
  // Left in place, the byte order mark would become part of the first property name, and that
  // BEGIN would not match.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  Table rows = {{"phone", "name", "tags"}};
  Lines lines(bytes);
  std::string line;
  Property p;
  Card card;
  bool inCard = false, sawCard = false;
  size_t used = 0;
  auto tooLarge = [] {
    log::info("[contacts] vcard: the cards take more memory than an import may");
    return err(kVCardUnreadable);
  };
  while (lines.next(line)) {
    // A line splits into at most one piece per byte, each a string while the
    // line is read: that much must still be free, without being kept.
    if ((line.size() + 1) * (sizeof(std::string) + 1) > maxMemory - std::min(used, maxMemory)) return tooLarge();
    if (!parseProperty(line, p)) continue;
    if (p.name == "BEGIN" && upper(trimUnicodeSpace(p.value)) == "VCARD") {
      card = Card{};
      inCard = sawCard = true;
      continue;
    }
    if (!inCard) continue;
    if (p.name == "END" && upper(trimUnicodeSpace(p.value)) == "VCARD") {
      rows.push_back(rowOf(card));
      used += rowCost(rows.back());
      if (used > maxMemory) return tooLarge();
      inCard = false;
    } else if (p.name == "FN") {
      // Nothing is to be split here: the separator is a control character not expected in text, so
      // the call serves to undo the escapes.
      card.fn = components(text(p, fallbackCharset), '\x01')[0];
    } else if (p.name == "N") {
      card.n = text(p, fallbackCharset);
    } else if (p.name == "TEL") {
      std::string number = trimUnicodeSpace(components(text(p, fallbackCharset), '\x01')[0]);
      // Version 4.0 may write the number as a URI, so "tel:+1555;ext=1" is reduced to "+1555".
      if (asciiLower(number.substr(0, 4)) == "tel:") number.erase(0, 4);
      if (size_t semi = number.find(';'); semi != std::string::npos) number.resize(semi);  // tel:...;ext=1
      if (!number.empty()) card.phones.emplace_back(phoneRank(p), number);
      // Checked with the next line: once the limit is used up, no line fits any more.
      used += sizeof(card.phones[0]) + number.capacity();
    } else if (p.name == "CATEGORIES") {
      for (auto& c : components(text(p, fallbackCharset), ',')) {
        std::string t = trimUnicodeSpace(c);
        if (!t.empty()) card.categories.push_back(t);
        used += cellCost(t);
      }
      if (used > maxMemory) return tooLarge();
    }
  }
  if (inCard) rows.push_back(rowOf(card));  // the last card without its END
  // A file without any BEGIN:VCARD is refused, while a card without a number still gives a row.
  if (!sawCard) return err(kVCardUnreadable);
  for (auto& r : rows)
    for (auto& c : r) cutToCodePoints(c, kMaxCellChars);
  return rows;
}

}  // namespace quillomar::contacts
