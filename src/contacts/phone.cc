/*
 * Turns phone text into the stored form and masks numbers inside free text. Normalising trims the
 * cell, decides whether it is written internationally, then works on the bare digits, putting the
 * country code in front where it is lacking and checking the length last. The calling-code table
 * settles the ambiguous case, digits that begin with the country code but have no plus or 00.
 */
#include "contacts/phone.h"

#include <unicode/uchar.h>

#include <map>

#include "core/text.h"

namespace quillomar::contacts {
namespace {

const std::map<std::string, NationalLength, std::less<>>& lengthTable() {
  static const std::map<std::string, NationalLength, std::less<>> table = {
      {"1", {10, 10}},  {"44", {9, 10}},  {"60", {8, 10}},  {"61", {9, 9}},   {"62", {8, 12}},
      {"63", {9, 10}},  {"64", {8, 10}},  {"65", {8, 8}},   {"66", {8, 9}},   {"84", {9, 10}},
      {"86", {10, 11}}, {"91", {10, 10}}, {"852", {8, 8}},  {"853", {8, 8}},  {"886", {8, 9}},
      {"966", {9, 9}},  {"971", {8, 9}},
  };
  return table;
}


bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

NationalLength nationalLengths(std::string_view callingCode) {
  auto& t = lengthTable();
  auto it = t.find(callingCode);
  return it == t.end() ? NationalLength{} : it->second;
}

std::string cleanPhoneCell(std::string_view cell) {
  bool ascii = true;
  for (char c : cell) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(cell);
  std::string out;
  out.reserve(cell.size());
  for (size_t i = 0; i < cell.size();) {
    size_t at = i;
    int32_t cp = nextCodePoint(cell, i);
    // For a negative result the bytes it spans are copied as they stand, since there is no
    // character to write.
    if (cp < 0x80) {
      if (cp >= 0) out += char(cp);
      else out.append(cell.substr(at, i - at));
      continue;
    }
    if (cp >= 0xFF10 && cp <= 0xFF19) out += char('0' + (cp - 0xFF10));
    else if (cp == 0xFF0B) out += '+';
    else if (cp == 0x00A0 || cp == 0x2007 || cp == 0x202F || u_charType(cp) == U_FORMAT_CHAR) continue;
    else out.append(cell.substr(at, i - at));
  }
  return out;
}

std::string digitsOnly(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string normalizePhone(std::string_view raw, std::string_view countryCode) {
  std::string text = trimUnicodeSpace(raw);
  // Brackets and quotes before the plus are skipped, so "(+60) 12" still counts as international.
  std::string_view lead = text;
  while (!lead.empty() && std::string_view(" \t([{'\"").find(lead.front()) != std::string_view::npos)
    lead.remove_prefix(1);
  bool international = !lead.empty() && lead.front() == '+';

  // A spreadsheet that wrote the number as 6.01234E+10 has lost its digits.
  if (!international && text.find_first_of("eE") != std::string::npos && text.find('+') != std::string::npos)
    return "";

  std::string digits = digitsOnly(text);
  // A leading 00 means the same as the plus: 0060123456789 becomes 60123456789 and gets no country
  // code in front.
  if (startsWith(digits, "00")) {
    digits.erase(0, 2);
    international = true;
  }

  std::string result;
  if (international) {
    result = digits;
  } else if (countryCode.empty()) {
    if (startsWith(digits, "0")) return "";  // national number of no known country
    result = digits;
  } else if (startsWith(digits, "0")) {
    // With code 60, 0123456789 becomes 60123456789. A lone 0 leaves just the code, which is too
    // short to pass the length check.
    size_t nz = digits.find_first_not_of('0');
    result = std::string(countryCode) + (nz == std::string::npos ? "" : digits.substr(nz));
  } else if (startsWith(digits, countryCode)) {
    // With code 60, 60123456789 leaves 9 digits, within 8 to 10, so it is kept. 6012345 leaves 5,
    // so its 60 is taken as part of the national number and the result is 606012345.
    int rest = int(digits.size() - countryCode.size());
    NationalLength b = nationalLengths(countryCode);
    bool holdsCode = rest >= b.fewest && (b.most == 0 || rest <= b.most);
    result = holdsCode ? digits : std::string(countryCode) + digits;
  } else {
    result = std::string(countryCode) + digits;
  }
  if (result.size() < 8 || result.size() > 15) return "";
  return result;
}

const re2::RE2& phoneFinder() {
  // Compiled once, on first use (thread-safe), and only read afterwards.
  static const re2::RE2 finder(R"(\+?\d(?:[ ().-]{0,2}\d){6,})");
  return finder;
}

std::string maskNumbers(std::string_view text) {
  const re2::RE2& finder = phoneFinder();
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  // Matching starts at pos within the whole text, so m points into text and its offset is a plain
  // pointer difference.
  while (pos <= text.size() && finder.Match(input, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) {
    size_t start = size_t(m.data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string d = digitsOnly(std::string_view(m.data(), m.size()));
    out += "\xE2\x80\xA6";
    // A match holds at least 7 digits, so size minus 4 cannot wrap; 60123456789 becomes …6789.
    out += d.substr(d.size() - 4);
    pos = start + m.size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace quillomar::contacts
