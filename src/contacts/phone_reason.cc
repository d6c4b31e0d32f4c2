#include "contacts/phone_reason.h"

#include "contacts/phone.h"
#include "core/text.h"

namespace quillomar::contacts {

const char* phoneRefusal(std::string_view cell, std::string_view countryCode) {
  std::string text = trimUnicodeSpace(cell);
  if (text.empty()) return kNoNumber;
  if (!normalizePhone(text, countryCode).empty()) return nullptr;
  std::string digits = digitsOnly(text);
  if (digits.empty()) return kNotAPhoneNumber;
  std::string_view lead = text;
  while (!lead.empty() && std::string_view(" \t([{'\"").find(lead.front()) != std::string_view::npos)
    lead.remove_prefix(1);
  bool international = !lead.empty() && lead.front() == '+';
  // The digits that came before a spreadsheet's exponent are not the number.
  if (!international && text.find_first_of("eE") != std::string::npos && text.find('+') != std::string::npos)
    return kNotAPhoneNumber;
  if (digits.size() >= 2 && digits.compare(0, 2, "00") == 0) {
    digits.erase(0, 2);
    international = true;
  }
  if (!international && countryCode.empty() && digits[0] == '0') return kNeedsCountryCode;
  // Every other refusal is the length rule. With a country code the number
  // may have had the code put in front, so the length is judged on what
  // normalizePhone would have built; with the digits alone, too few is the
  // only other way to fail short.
  size_t built = digits.size();
  if (!international && !countryCode.empty()) {
    if (digits[0] == '0') {
      size_t nz = digits.find_first_not_of('0');
      built = countryCode.size() + (nz == std::string::npos ? 0 : digits.size() - nz);
    } else {
      bool holds = false;
      if (digits.compare(0, countryCode.size(), countryCode) == 0) {
        int rest = int(digits.size() - countryCode.size());
        NationalLength b = nationalLengths(countryCode);
        holds = rest >= b.fewest && (b.most == 0 || rest <= b.most);
      }
      if (!holds) built = countryCode.size() + digits.size();
    }
  }
  return built > 15 ? kTooLong : kTooShort;
}

}  // namespace quillomar::contacts
