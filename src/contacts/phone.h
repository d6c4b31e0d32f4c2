// Phone numbers: the one stored form (8 to 15 ASCII digits, calling code first,
// no plus sign), the normaliser every typed, imported or group number passes
// through, and the pattern that finds and masks numbers in free text.
// Pure functions over tables built once; safe to call from any thread.
#pragma once
#include <re2/re2.h>

#include <string>
#include <string_view>

namespace quillomar::contacts {

// The stored phone form of `raw`, or "" when it is rejected. `countryCode` is
// digits only, or empty when none is set.
std::string normalizePhone(std::string_view raw, std::string_view countryCode);

// A phone cell as a number copied from a chat or a contact card reads: its
// invisible marks (format characters such as direction marks, and
// non-breaking spaces) removed, full-width digits and plus made ASCII.
std::string cleanPhoneCell(std::string_view cell);

// Keeps the ASCII digits 0-9 only (digits of other scripts are dropped too).
std::string digitsOnly(std::string_view text);

// An optional plus, a digit, and at least six more digits, each after up to two
// of space ( ) . - : a match holds at least 7 digits.
const re2::RE2& phoneFinder();

// Every phoneFinder match becomes "…" and the match's last four digits.
std::string maskNumbers(std::string_view text);

// National digits after a calling code: fewest and most (most 0 = no bound).
struct NationalLength {
  int fewest = 8;
  int most = 0;
};
NationalLength nationalLengths(std::string_view callingCode);

}  // namespace quillomar::contacts
